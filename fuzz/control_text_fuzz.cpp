// libFuzzer target for the control-text parsers and the number printing in src/common.
//
// Every input is read three ways:
//   - as a control text, given to parse_whole, parse_real and parse_check, whose answers are
//     compared with reference rules written here from scratch (a hand-rolled grammar check, a
//     std::regex of the same grammar for short texts, __int128 accumulation, and strtod in the
//     "C" locale);
//   - as raw 8-byte doubles and whole numbers, given to format_real, format_whole, round_to and
//     round_half_even;
//   - the doubles that the text itself reads as are printed and rounded as well, so that values
//     a person would type (2.675, 0.125, 2.5) get the same checks.
// Any disagreement prints the input and what differed to stderr, then aborts, which libFuzzer
// reports as a crash and saves as an artifact.
//
// The process runs in a decimal-comma locale when one is installed (de_DE.UTF-8), as the program
// may under Qt: none of the parsers or printers may depend on it. The reference rules switch
// their own thread to the "C" locale while they run.

#include <fenv.h>
#include <locale.h>

#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "common/abandon.h"
#include "common/control_text.h"
#include "common/number_text.h"

namespace {

using skelvanto::Abandon;

// ---------------------------------------------------------------------------------------------
// Reporting

std::string_view g_input;  // the current fuzz input, for messages

std::string escaped(std::string_view s, size_t limit = 300) {
    std::string out;
    for (size_t i = 0; i < s.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\v':
                out += "\\v";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    if (s.size() > limit)
        out += "...(" + std::to_string(s.size()) + " bytes in all)";
    return out;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr,
                 "\n==== control_text_fuzz: DISAGREEMENT ====\n"
                 "input (%zu bytes): \"%s\"\n%s\n"
                 "=========================================\n",
                 g_input.size(), escaped(g_input).c_str(), what.c_str());
    std::fflush(stderr);
    std::abort();
}

bool same_bits(double a, double b) {
    uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// ---------------------------------------------------------------------------------------------
// "C" locale for the reference rules

locale_t g_c_locale = nullptr;

// Switches this thread to the "C" locale for the lifetime of the object.
class CLocale {
  public:
    CLocale() : previous_(uselocale(g_c_locale)) {}
    ~CLocale() { uselocale(previous_); }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;

  private:
    locale_t previous_;
};

std::string describe(double x) {
    char buf[96];
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    {
        CLocale c;
        std::snprintf(buf, sizeof buf, "%.17g (%a, bits 0x%016" PRIx64 ")", x, x, bits);
    }
    return buf;
}

// strtod of the whole of `s` in the "C" locale; the reference rules only call it on texts that
// their own grammar accepted, so anything left unread is a fault of the reference itself.
double reference_strtod(const std::string& s) {
    CLocale c;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size())
        fail("reference fault: strtod stopped early on \"" + escaped(s) + "\"");
    return v;
}

// ---------------------------------------------------------------------------------------------
// Reference rules for the parsers

bool blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

std::string_view without_blanks(std::string_view s) {
    size_t first = 0;
    size_t last = s.size();
    while (first < last && blank(static_cast<unsigned char>(s[first])))
        ++first;
    while (last > first && blank(static_cast<unsigned char>(s[last - 1])))
        --last;
    return s.substr(first, last - first);
}

struct WholeReference {
    bool grammar = false;  // matches  blanks [+-] digits+ blanks
    bool fits = false;     // and the value fits in long long
    long long value = 0;
};

// ^[ \t\n\r\v\f]*[+-]?[0-9]+[ \t\n\r\v\f]*$ with the value summed in 128 bits.
WholeReference reference_whole(std::string_view text) {
    WholeReference r;
    const std::string_view s = without_blanks(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size())
        return r;
    const __int128 limit = static_cast<__int128>(std::numeric_limits<long long>::max()) + 1;
    __int128 magnitude = 0;
    bool too_big = false;
    for (; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!digit(c))
            return r;
        if (!too_big) {
            magnitude = magnitude * 10 + (c - '0');
            if (magnitude > limit)
                too_big = true;
        }
    }
    r.grammar = true;
    if (too_big)
        return r;
    if (!negative && magnitude == limit)
        return r;  // 9223372036854775808 without a minus
    r.fits = true;
    r.value = static_cast<long long>(negative ? -magnitude : magnitude);
    return r;
}

// Stripped text is exactly  [+-]? ( [0-9]+ ( \. [0-9]* )? | \. [0-9]+ ) ( [eE] [+-]? [0-9]+ )?
bool reference_real_grammar(std::string_view s) {
    enum State { Start, Sign, IntDigits, PointNoInt, Point, FracDigits, E, ESign, EDigits };
    State st = Start;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (st) {
            case Start:
            case Sign:
                if (st == Start && (c == '+' || c == '-'))
                    st = Sign;
                else if (digit(c))
                    st = IntDigits;
                else if (c == '.')
                    st = PointNoInt;
                else
                    return false;
                break;
            case IntDigits:
                if (digit(c))
                    st = IntDigits;
                else if (c == '.')
                    st = Point;
                else if (c == 'e' || c == 'E')
                    st = E;
                else
                    return false;
                break;
            case PointNoInt:
                if (digit(c))
                    st = FracDigits;
                else
                    return false;
                break;
            case Point:
            case FracDigits:
                if (digit(c))
                    st = FracDigits;
                else if (c == 'e' || c == 'E')
                    st = E;
                else
                    return false;
                break;
            case E:
                if (c == '+' || c == '-')
                    st = ESign;
                else if (digit(c))
                    st = EDigits;
                else
                    return false;
                break;
            case ESign:
            case EDigits:
                if (digit(c))
                    st = EDigits;
                else
                    return false;
                break;
        }
    }
    return st == IntDigits || st == Point || st == FracDigits || st == EDigits;
}

// The same two grammars as regular expressions, to keep the hand-rolled checks honest on short
// texts (std::regex recurses per character, so long texts are left to the hand-rolled check).
constexpr size_t kRegexMaxLength = 64;
const std::regex& whole_regex() {
    static const std::regex re(R"([ \t\n\r\v\f]*[+-]?[0-9]+[ \t\n\r\v\f]*)");
    return re;
}
const std::regex& real_regex() {
    static const std::regex re(
        R"([ \t\n\r\v\f]*[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?[ \t\n\r\v\f]*)");
    return re;
}

// ---------------------------------------------------------------------------------------------
// Calling the code under test

template <typename T>
struct Outcome {
    bool accepted = false;
    T value{};
};

template <typename T, typename F>
Outcome<T> call(const char* name, F&& f) {
    try {
        return {true, f()};
    } catch (const Abandon&) {
        return {false, T{}};
    } catch (const std::exception& e) {
        fail(std::string(name) + " threw a std::exception that is not Abandon: " + e.what());
    } catch (...) {
        fail(std::string(name) + " threw something that is not Abandon");
    }
}

// ---------------------------------------------------------------------------------------------
// Parser checks

void check_parsers(std::string_view text, double* real_out, bool* real_ok, long long* whole_out,
                   bool* whole_ok) {
    // parse_whole
    const WholeReference ref = reference_whole(text);
    if (text.size() <= kRegexMaxLength) {
        const bool re = std::regex_match(text.begin(), text.end(), whole_regex());
        if (re != ref.grammar) {
            fail(std::string("reference fault: whole-number regex says ") +
                 (re ? "match" : "no match") + ", hand-rolled check says " +
                 (ref.grammar ? "match" : "no match"));
        }
    }
    const auto whole = call<long long>("parse_whole", [&] { return skelvanto::parse_whole(text); });
    const bool whole_expected = ref.grammar && ref.fits;
    if (whole.accepted != whole_expected) {
        fail(std::string("parse_whole ") + (whole.accepted ? "accepted" : "refused") +
             " the text, the reference " + (whole_expected ? "accepts" : "refuses") + " it" +
             (ref.grammar && !ref.fits ? " (grammar matches, value beyond long long)" : "") +
             (whole.accepted ? "; parse_whole gave " + std::to_string(whole.value) : "") +
             (whole_expected ? "; reference value " + std::to_string(ref.value) : ""));
    }
    if (whole.accepted && whole.value != ref.value) {
        fail("parse_whole gave " + std::to_string(whole.value) + ", the reference value is " +
             std::to_string(ref.value));
    }
    *whole_ok = whole.accepted;
    *whole_out = whole.value;

    // parse_check
    const auto check = call<bool>("parse_check", [&] { return skelvanto::parse_check(text); });
    if (check.accepted != whole.accepted) {
        fail(std::string("parse_check ") + (check.accepted ? "accepted" : "refused") +
             " the text but parse_whole " + (whole.accepted ? "accepted" : "refused") + " it");
    }
    if (check.accepted && check.value != (whole.value == 1)) {
        fail(std::string("parse_check gave ") + (check.value ? "true" : "false") +
             " while parse_whole gave " + std::to_string(whole.value));
    }

    // parse_real
    const std::string_view stripped = without_blanks(text);
    const bool real_grammar = reference_real_grammar(stripped);
    if (text.size() <= kRegexMaxLength) {
        const bool re = std::regex_match(text.begin(), text.end(), real_regex());
        if (re != real_grammar) {
            fail(std::string("reference fault: real-number regex says ") +
                 (re ? "match" : "no match") + ", hand-rolled check says " +
                 (real_grammar ? "match" : "no match"));
        }
    }
    const auto real = call<double>("parse_real", [&] { return skelvanto::parse_real(text); });
    if (real.accepted != real_grammar) {
        fail(std::string("parse_real ") + (real.accepted ? "accepted" : "refused") +
             " the text, the reference " + (real_grammar ? "accepts" : "refuses") + " it" +
             (real.accepted ? "; parse_real gave " + describe(real.value) : ""));
    }
    if (real.accepted) {
        const double expected = reference_strtod(std::string(stripped));
        if (!same_bits(real.value, expected)) {
            fail("parse_real gave " + describe(real.value) + ", strtod in the C locale gives " +
                 describe(expected));
        }
    }
    *real_ok = real.accepted;
    *real_out = real.value;
}

// ---------------------------------------------------------------------------------------------
// Printing and rounding checks

// Number of significant digits in a decimal text: digits of the mantissa without leading and
// trailing zeros.
int significant_digits(std::string_view mantissa) {
    std::string d;
    for (char c : mantissa) {
        if (digit(static_cast<unsigned char>(c)))
            d += c;
    }
    const size_t first = d.find_first_not_of('0');
    if (first == std::string::npos)
        return 0;
    const size_t last = d.find_last_not_of('0');
    return static_cast<int>(last - first + 1);
}

bool all_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (!digit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

void check_format_real(double x) {
    const std::string t = skelvanto::format_real(x);
    const std::string where = "format_real(" + describe(x) + ") = \"" + escaped(t) + "\": ";
    if (std::isnan(x)) {
        if (t != "nan")
            fail(where + "not-a-number must print as \"nan\"");
        return;
    }
    if (std::isinf(x)) {
        if (t != (x > 0 ? "inf" : "-inf"))
            fail(where + "infinity must print as \"inf\"/\"-inf\"");
        return;
    }

    if (t.empty())
        fail(where + "empty text");

    // Shape: -?digits.digits  or  -?d(.digits)?e[+-]dd(d)?
    std::string_view body = t;
    if (!body.empty() && body.front() == '-')
        body.remove_prefix(1);
    if (std::signbit(x) != (t.front() == '-'))
        fail(where + "sign does not match the value");
    const size_t e = body.find('e');
    const std::string_view mantissa = body.substr(0, e);
    const size_t point = mantissa.find('.');
    const std::string_view int_part = mantissa.substr(0, point);
    const std::string_view frac_part =
        point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    if (!all_digits(int_part))
        fail(where + "no digits before the point");
    if (point != std::string_view::npos && !all_digits(frac_part)) {
        fail(where + "a point must have digits after it");
    }
    if (e == std::string_view::npos) {
        if (point == std::string_view::npos)
            fail(where + "neither a point nor an exponent");
        if (int_part.size() > 1 && int_part.front() == '0')
            fail(where + "leading zero");
        if (frac_part.size() > 1 && frac_part.back() == '0')
            fail(where + "trailing zero");
        if (frac_part == "0" && x != std::trunc(x))
            fail(where + "\".0\" on a non-whole value");
        if (frac_part != "0" && x == std::trunc(x))
            fail(where + "a whole value must end in \".0\"");
    } else {
        const std::string_view exponent = body.substr(e + 1);
        if (exponent.size() < 3 || (exponent[0] != '+' && exponent[0] != '-') ||
            !all_digits(exponent.substr(1)) || exponent.size() > 4 ||
            (exponent.size() == 4 && exponent[1] == '0')) {
            fail(where + "exponent must be a sign and two or three digits");
        }
        if (int_part.size() != 1 || int_part == "0") {
            fail(where + "exponent form must have one non-zero digit before the point");
        }
        if (!frac_part.empty() && frac_part.back() == '0')
            fail(where + "trailing zero");
    }

    // Positional exactly from 1e-4 up to below 1e16 (and for zero).
    const double m = std::fabs(x);
    const bool positional_expected = m == 0.0 || (m >= 1e-4 && m < 1e16);
    if (positional_expected != (e == std::string_view::npos)) {
        fail(where +
             (positional_expected ? "expected positional notation" : "expected exponent notation"));
    }

    // Reads back to the same bits, with strtod and with our own parser.
    const double back = reference_strtod(t);
    if (!same_bits(back, x))
        fail(where + "strtod reads it back as " + describe(back));
    const auto parsed = call<double>("parse_real", [&] { return skelvanto::parse_real(t); });
    if (!parsed.accepted)
        fail(where + "parse_real refuses the printed text");
    if (!same_bits(parsed.value, x)) {
        fail(where + "parse_real reads it back as " + describe(parsed.value));
    }

    // Shortest: no text with fewer significant digits reads back to x.
    const int digits = significant_digits(mantissa);
    if (x != 0.0 && digits < 1)
        fail(where + "no significant digit");
    for (int p = 1; p < digits; ++p) {
        char buf[64];
        {
            CLocale c;
            std::snprintf(buf, sizeof buf, "%.*e", p - 1, x);
        }
        if (same_bits(reference_strtod(buf), x)) {
            fail(where + "not the shortest: \"" + buf + "\" (" + std::to_string(p) +
                 " significant digits) reads back to the same double");
        }
    }
}

void check_round_to(double x) {
    for (int n = 0; n <= 6; ++n) {
        const double got = skelvanto::round_to(x, n);
        if (!std::isfinite(x)) {
            const bool passes = std::isnan(x) ? std::isnan(got) : same_bits(got, x);
            if (!passes) {
                fail("round_to(" + describe(x) + ", " + std::to_string(n) + ") = " + describe(got) +
                     ": non-finite values must pass through");
            }
            continue;
        }
        char buf[400];  // %.6f of the largest double is 316 characters
        {
            CLocale c;
            std::snprintf(buf, sizeof buf, "%.*f", n, x);
        }
        const double expected = reference_strtod(buf);
        if (!same_bits(got, expected)) {
            fail("round_to(" + describe(x) + ", " + std::to_string(n) + ") = " + describe(got) +
                 ", printf(\"%." + std::to_string(n) + "f\") gives \"" + buf +
                 "\" which reads as " + describe(expected));
        }
    }
}

void check_round_half_even(double x) {
    const double got = skelvanto::round_half_even(x);
    const std::string where = "round_half_even(" + describe(x) + ") = " + describe(got) + ": ";
    if (std::isnan(x)) {
        if (!std::isnan(got))
            fail(where + "not-a-number must pass through");
        return;
    }
    const double expected = std::nearbyint(x);  // the process stays in FE_TONEAREST
    if (!same_bits(got, expected))
        fail(where + "nearbyint gives " + describe(expected));
    if (std::isinf(x))
        return;
    if (got != std::floor(got))
        fail(where + "not a whole number");
    const double distance = std::fabs(got - x);  // exact: both are within one unit of each other
    if (distance > 0.5)
        fail(where + "more than one half away");
    if (distance == 0.5 && std::fmod(got, 2.0) != 0.0)
        fail(where + "tie not rounded to even");
}

void check_format_whole(long long v) {
    const std::string got = skelvanto::format_whole(v);
    char buf[32];
    {
        CLocale c;
        std::snprintf(buf, sizeof buf, "%lld", v);
    }
    if (got != buf) {
        fail("format_whole(" + std::string(buf) + ") = \"" + escaped(got) + "\"");
    }
}

void check_double(double x) {
    check_format_real(x);
    check_round_to(x);
    check_round_half_even(x);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    if (g_c_locale == nullptr) {
        std::fprintf(stderr, "control_text_fuzz: cannot create the C locale\n");
        std::abort();
    }
    const char* comma = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (comma == nullptr)
        comma = std::setlocale(LC_ALL, "de_DE.utf8");
    std::fprintf(stderr, "control_text_fuzz: process locale %s\n",
                 comma ? comma : "C (no de_DE.UTF-8 installed; the locale check is weaker)");
    if (fesetround(FE_TONEAREST) != 0) {
        std::fprintf(stderr, "control_text_fuzz: cannot set round-to-nearest\n");
        std::abort();
    }
    (void)whole_regex();
    (void)real_regex();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    g_input = text;

    double real = 0.0;
    bool real_ok = false;
    long long whole = 0;
    bool whole_ok = false;
    check_parsers(text, &real, &real_ok, &whole, &whole_ok);

    if (real_ok)
        check_double(real);
    if (whole_ok) {
        check_format_whole(whole);
        check_double(static_cast<double>(whole));
    }

    // The longest leading piece that strtod reads, whatever follows it: brings values close to
    // typed ones ("2.675xyz", "0x1.8p1", "inf") to the printing checks too.
    if (size > 0 && size <= 512) {
        const std::string copy(text);
        char* end = nullptr;
        double lead = 0.0;
        {
            CLocale c;
            lead = std::strtod(copy.c_str(), &end);
        }
        if (end != copy.c_str())
            check_double(lead);
    }

    // Raw 8-byte values, up to four of them.
    for (size_t off = 0; off + 8 <= size && off < 32; off += 8) {
        double x;
        std::memcpy(&x, data + off, sizeof x);
        check_double(x);
        long long v;
        std::memcpy(&v, data + off, sizeof v);
        check_format_whole(v);
    }
    return 0;
}
