#pragma once

// Marks a function whose loops are written to be vectorised: it is compiled once for each of the
// wider x86 vector units as well as for the baseline, and the program picks the best one the CPU
// has when it loads. The baseline alone only has 128-bit vectors. The versions compute the same
// results: the marked functions do integer work only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SKELVANTO_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define SKELVANTO_VECTOR_CLONES
#endif
