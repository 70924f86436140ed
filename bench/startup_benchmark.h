#pragma once

namespace skelvanto::bench {

// The start-up of the command: `skelvanto --help` and a 2-frame 640x480 `skelvanto track`, each
// started `runs` times as a shell starts a program (fork, exec, wait), their medians beside that
// of `true` started the same way, and whether each meets its goal. Returns 0.
int measure_startup(int runs);

}  // namespace skelvanto::bench
