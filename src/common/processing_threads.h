#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

namespace skelvanto {

// Sets up how the program spreads its image work over the cores; called once at start-up.
// A run already keeps the cores busy with threads of its own: decoding ahead, encoding behind, two
// detector threads and the live pictures. OpenCV's own worker pool on top of that only adds threads
// that spin while they wait, taking CPU time from the run's threads, so its functions run
// single-threaded on the thread that calls them. It also has the allocator keep freed image memory
// for reuse.
void configure_processing_threads();

// Gives the memory that the freed images of a run hold back to the system; called when a run's
// frames are done, so that what comes after them does not add to the frames' peak.
void release_free_memory();

// How many cores the program's image work may keep busy at once; 0 (the default) or more than 1
// lets it use threads of its own beside the calling one. Set before a run, e.g. when several
// processes share the cores.
inline std::atomic<int> core_budget{0};

// Runs the tasks on this thread and one helper thread (or, with a core budget of 1, on this
// thread alone, one after the other), each taking the next task not yet taken,
// in order, and waits for all of them. The first failure, in task order, is thrown again here,
// once every task has ended.
template <size_t N>
void run_side_by_side(const std::function<void()> (&tasks)[N]) {
    std::exception_ptr failures[N];
    std::atomic<size_t> next{0};
    auto take_tasks = [&] {
        for (size_t i = next++; i < N; i = next++) {
            try {
                tasks[i]();
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    if (core_budget.load() == 1) {
        take_tasks();
    } else {
        std::thread helper(take_tasks);
        take_tasks();
        helper.join();
    }
    for (const auto& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

}  // namespace skelvanto
