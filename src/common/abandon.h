#pragma once

#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace skelvanto {

// Thrown wherever an action cannot go on: a control text that does not parse, a video that cannot
// be read, a file that cannot be written. Each user action catches it exactly once at its boundary
// (see run_action), so the event loop goes on. Where an action says why it stopped (a run's stop
// line, a refused opening), the message is part of what it says.
class Abandon : public std::runtime_error {
  public:
    explicit Abandon(const std::string& why) : std::runtime_error(why) {}
};

// What stopped an action, in words for the user and on one line: an Abandon's own message, or
// what kind of failure it was.
inline std::string failure_reason(const std::exception_ptr& failure) {
    std::string why;
    try {
        std::rethrow_exception(failure);
    } catch (const Abandon& e) {
        why = e.what();
    } catch (const std::bad_alloc&) {
        why = "there is not enough memory";
    } catch (const std::exception& e) {
        why = std::string("an unexpected error: ") + e.what();
    } catch (...) {
        why = "an unexpected error";
    }
    // Library messages may span lines or end with one (OpenCV's do).
    for (char& c : why) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    while (!why.empty() && (why.back() == ' ' || why.back() == '.'))
        why.pop_back();
    return why;
}

// Runs one user action; true when it ran to its end. An Abandon ends it as the action's rules
// say, without a word here. Anything else thrown inside it (an OpenCV error, a failure passed on
// from a worker thread, memory running out) ends it as well, and `report`, when given, receives
// failure_reason's words for it; nothing ever reaches the event loop. Effects made before the
// throw stay; readers and writers are released by their destructors on the way out.
template <typename F>
bool run_action(F&& action, const std::function<void(const std::string&)>& report = {}) {
    try {
        action();
        return true;
    } catch (const Abandon&) {
        return false;
    } catch (...) {
        const std::string why = failure_reason(std::current_exception());
        if (report) {
            try {
                report(why);
            } catch (...) {
            }
        }
        return false;
    }
}

}  // namespace skelvanto
