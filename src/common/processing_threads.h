#pragma once

namespace skelvanto {

// Sets up how the program spreads its image work over the cores; called once at start-up.
// A run already keeps the cores busy with threads of its own: decoding ahead, encoding behind and
// two detector threads. OpenCV's own worker pool on top of that only adds threads that spin
// while they wait, taking CPU time from the run's threads, so its functions run single-threaded
// on the thread that calls them.
void configure_processing_threads();

}  // namespace skelvanto
