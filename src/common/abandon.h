#pragma once

#include <stdexcept>
#include <string>

namespace skelvanto {

// Thrown wherever an action cannot go on: a control text that does not parse, a video that cannot
// be read, a file that cannot be written. Each user action catches it exactly once at its boundary
// (see run_action), so the event loop goes on and nothing is written to the message log. The
// message is for developers and tests only; the user never sees it.
class Abandon : public std::runtime_error {
  public:
    explicit Abandon(const std::string& why) : std::runtime_error(why) {}
};

// Runs one user action and swallows an Abandon thrown inside it. Effects made before the throw
// stay; readers and writers are released by their destructors on the way out.
template <typename F>
bool run_action(F&& action) {
    try {
        action();
        return true;
    } catch (const Abandon&) {
        return false;
    }
}

}  // namespace skelvanto
