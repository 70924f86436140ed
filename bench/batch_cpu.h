#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace skelvanto::bench {

// How busy `skelvanto batch` keeps the cores: 8 generated 640 x 480 videos of `frames` frames,
// run through the command `cli` once for each count of `jobs`. For each: the batch's CPU time
// over its wall time and the cores; what other processes took of the machine meanwhile; how many
// of its threads were runnable (sampled every 20 ms), which tells on a shared machine whether the
// batch could have kept every core busy had it had them to itself; per run
// (from the timing in its run.json) its CPU over its wall time, its phases and its threads; and
// where the batch had fewer runs going than jobs (before the first run, between runs, at the
// end). Ends with the goal line for each. Returns 0, or 1 when a batch failed.
int measure_batch_cpu(const std::filesystem::path& dir, int frames, const std::string& cli,
                      const std::vector<int>& jobs);

}  // namespace skelvanto::bench
