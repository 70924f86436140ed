#pragma once

#include <string>
#include <string_view>

#include "common/abandon.h"

// The three ways a control's text becomes a value. Every reader of a control goes through one of
// these, so the rules exist exactly once. A refused text throws Abandon, which ends the action
// that was reading it.
namespace skelvanto {

// Decimal integer: blanks, an optional sign, ASCII digits, blanks. Anything else is refused:
// "12.5", "1e3", "", "0x10", a comma. A value beyond the range of long long is refused as well.
long long parse_whole(std::string_view text);

// Decimal real: blanks, an optional sign, digits with an optional fraction (at least one digit on
// either side of the point), an optional exponent, blanks. "4.8", "10", "1e1", ".5", "5." are
// accepted; "4,8", "inf", "nan", "" are refused. A value too large for a double reads as infinity,
// one too small as zero, both with their sign, as the nearest-double rule gives.
double parse_real(std::string_view text);

// A check button's value: on exactly when it reads as the whole number 1.
bool parse_check(std::string_view text);

// What a control's text must read as.
enum class ControlNeeds { WholeNumber, Real };

// How the window tells the user what a control needs: "a whole number", "a number with a decimal
// point".
const char* needs_text(ControlNeeds needs);

// A control's text that a run could not read. `control` is the control's object name
// ("pixel_size", "global_threshold", ...), so that the window can point at it; the message names
// the control by its `label` as the window shows it, quotes the text and says what it needs.
class ControlTextError : public Abandon {
  public:
    ControlTextError(const std::string& control, const std::string& label, ControlNeeds needs,
                     std::string_view text);
    const std::string& control() const { return control_; }
    ControlNeeds needs() const { return needs_; }

  private:
    std::string control_;
    ControlNeeds needs_;
};

// Whether `text` reads as what a control needs, without throwing.
bool reads_as(ControlNeeds needs, std::string_view text);

}  // namespace skelvanto
