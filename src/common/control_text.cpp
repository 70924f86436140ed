/*
 * Turns the text of a control into a number, or throws with a message that quotes the text. Each
 * parser strips the blanks and checks the characters itself before a library function converts
 * them, so forms that only the library would accept never get through. parse_check and reads_as
 * are built on the same parsers and so accept and refuse the same texts.
 */
#include "common/control_text.h"

#include <locale.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "common/abandon.h"

namespace skelvanto {

namespace {

// Compares characters directly, so the process locale has no say in what counts as blank.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view strip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

size_t skip_digits(std::string_view s, size_t i) {
    while (i < s.size() && is_digit(s[i]))
        ++i;
    return i;
}

// True when `s` is exactly [sign] (digits [. digits*] | . digits) [(e|E) [sign] digits].
bool is_decimal_real(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const size_t int_start = i;
    i = skip_digits(s, i);
    size_t mantissa_digits = i - int_start;
    if (i < s.size() && s[i] == '.') {
        const size_t frac_start = ++i;
        i = skip_digits(s, i);
        mantissa_digits += i - frac_start;
    }
    // Digits on both sides of the point count together: ".5" gives 0 + 1 and "5." gives 1 + 0,
    // while "." gives 0 and is refused.
    if (mantissa_digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const size_t exp_start = i;
        i = skip_digits(s, i);
        if (i == exp_start)
            return false;
    }
    // Leftover characters refuse the text: in "4,8" the scan stops at index 1 of 3.
    return i == s.size();
}

// strtod in the "C" locale, whatever locale the toolkit has set for the process: the decimal
// separator is always a point.
double c_locale_strtod(const std::string& s) {
    // Created on the first call and kept for the life of the process.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(s.c_str(), nullptr, c_locale);
}

}  // namespace

long long parse_whole(std::string_view text) {
    std::string_view s = strip_blanks(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        // Only one sign is taken off, so the digit check below refuses "+-5". A plus is not put
        // back, because from_chars does not accept one.
        s.remove_prefix(1);
    }
    if (s.empty())
        throw Abandon("not a whole number: '" + std::string(text) + "'");
    for (char c : s) {
        if (!is_digit(c))
            throw Abandon("not a whole number: '" + std::string(text) + "'");
    }
    // Parse the digits with their sign so that the lowest long long is reachable.
    std::string signed_digits = (negative ? "-" : "") + std::string(s);
    long long value = 0;
    auto res =
        std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
    // With only digits left, this catches overflow: 9223372036854775808 is refused, but the same
    // digits after a minus fit.
    if (res.ec != std::errc() || res.ptr != signed_digits.data() + signed_digits.size()) {
        throw Abandon("whole number out of range: '" + std::string(text) + "'");
    }
    return value;
}

double parse_real(std::string_view text) {
    std::string_view s = strip_blanks(text);
    // strtod by itself would also take "inf", "nan" and "0x10", and would stop quietly at the
    // comma in "4,8".
    if (!is_decimal_real(s))
        throw Abandon("not a real number: '" + std::string(text) + "'");
    return c_locale_strtod(std::string(s));
}

bool parse_check(std::string_view text) {
    // "+1" and "01" are on and "2" is off; a text that is not a whole number throws instead of
    // counting as off.
    return parse_whole(text) == 1;
}

namespace {

// The text as the message quotes it: a text of a thousand digits is cut short.
std::string quoted(std::string_view text) {
    constexpr std::size_t kShown = 24;
    if (text.size() <= kShown)
        return "\"" + std::string(text) + "\"";
    return "\"" + std::string(text.substr(0, kShown)) + "...\"";
}

}  // namespace

const char* needs_text(ControlNeeds needs) {
    return needs == ControlNeeds::WholeNumber ? "a whole number" : "a number with a decimal point";
}

ControlTextError::ControlTextError(const std::string& control, const std::string& label,
                                   ControlNeeds needs, std::string_view text)
    : Abandon(label + " " + quoted(text) + " does not read as " + needs_text(needs)),
      control_(control),
      needs_(needs) {}

// Only Abandon becomes false; other exceptions pass through. A whole number out of range gives
// false, while a real such as "1e999" gives true.
bool reads_as(ControlNeeds needs, std::string_view text) {
    try {
        if (needs == ControlNeeds::WholeNumber)
            parse_whole(text);
        else
            parse_real(text);
        return true;
    } catch (const Abandon&) {
        return false;
    }
}

}  // namespace skelvanto
