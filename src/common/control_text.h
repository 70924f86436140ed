#pragma once

#include <string_view>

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

}  // namespace skelvanto
