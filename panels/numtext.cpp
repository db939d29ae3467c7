/*
 * Turns doubles into the text of a numeric entry and back, decides which typed characters get in,
 * and computes the next value for a spinner step. Format and Parse are the two halves, and
 * ShownValue chains them so that the stored number equals the displayed one. ShownDecimals limits
 * the decimals for display and rounding, while StepValue uses the precision as given. Apart from
 * the locale handle kept inside Parse, no state survives a call.
 */
#include "numtext.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace NumText {

int ShownDecimals(int precision) {
    return precision >= 0 && precision <= 5 ? precision : 5;
}

std::string Format(double value, int precision) {
    if (!std::isfinite(value))
        value = 0.0;
    // The largest double has 309 digits before the point, so with a sign, the point, five decimals
    // and the terminator it needs 317 bytes.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", ShownDecimals(precision), value);
    std::string s(buf);
    // A text made only of minus, zeros and point has rounded to zero: -0.004 at two decimals gives
    // "-0.00" and becomes "0.00", while "-0.05" keeps its sign.
    if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    return s;
}

double Parse(const std::string& text) {
    // A hand-written scanner: strtod would follow the process locale and accept "inf", "nan" and
    // hexadecimal forms, none of which belong in these entries.
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    std::string number;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        number += text[i++];
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
        number += text[i++];
        ++digits;
    }
    if (i < n && text[i] == '.') {
        number += text[i++];
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
            number += text[i++];
            ++digits;
        }
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." are numbers but
    // "-." is not.
    if (digits == 0)
        return 0.0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent is collected apart and joined only once a digit has followed, so "2e+"
        // still reads as 2.
        size_t j = i + 1;
        std::string exponent = "e";
        if (j < n && (text[j] == '+' || text[j] == '-'))
            exponent += text[j++];
        size_t expDigits = 0;
        while (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) {
            exponent += text[j++];
            ++expDigits;
        }
        if (expDigits > 0)
            number += exponent;
    }
    // The collected text holds only digits, sign, "." and an exponent; read it in the C locale.
#ifdef _WIN32
    static _locale_t cLocale = _create_locale(LC_NUMERIC, "C");
    double v = _strtod_l(number.c_str(), nullptr, cLocale);
#else
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    double v = strtod_l(number.c_str(), nullptr, cLocale);
#endif
    // An exponent that is too large overflows to infinity, so "1e999" ends here.
    if (!std::isfinite(v))
        return 0.0;
    return v;
}

bool HasNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i < text.size() && text[i] == '.')
        ++i;
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

// Halves go away from zero, unlike in ShownValue: 7.25 at one decimal becomes 7.3.
double RoundToShown(double value, int precision) {
    const double scale = std::pow(10.0, ShownDecimals(precision));
    const double r = std::round(value * scale) / scale;
    return r == 0.0 ? 0.0 : r; // no negative zero
}

double ShownValue(double value, int precision) {
    if (!std::isfinite(value))
        return value;
    const double r = Parse(Format(value, precision));
    return r == 0.0 ? 0.0 : r;
}

bool AcceptsChar(const std::string& text, int selectionStart, char32_t ch) {
    if (ch >= U'0' && ch <= U'9')
        return true;
    if (ch == 0x08)
        return true;
    if (ch == U'.')
        return text.find('.') == std::string::npos;
    if (ch == U'-')
        return selectionStart == 0 && (text.empty() || text[0] != '-');
    return false;
}

double StepValue(double value, int delta, int precision) {
    const double scale = std::pow(10.0, precision);
    const double candidate = value - delta / scale;
    const double snapped = std::round(candidate * scale) / scale;
    // The tolerance is absolute up to 1 and relative above it. A value off the grid stays off it:
    // 2.53 stepped up at one decimal gives 2.63, not 2.6.
    if (std::fabs(candidate - snapped) <= 1e-9 * std::fmax(1.0, std::fabs(candidate)))
        return snapped;
    return candidate;
}

double StepOctaves(double value, int delta) {
    if (delta == 0 || !std::isfinite(value))
        return value;
    const double start = std::round(value);
    // Twenty-four steps double or halve the value, so one step up from 1000 gives 1029. Starting
    // from at least 1 keeps the product from sticking at zero.
    double next = std::round(std::fmax(start, 1.0) * std::pow(2.0, -delta / 24.0));
    // For small values rounding swallows the step: 10 times 1.029 rounds back to 10, so the result
    // is pushed on to 11.
    if (delta < 0 && next <= start)
        next = start + 1.0;
    else if (delta > 0 && next >= start)
        next = start - 1.0;
    return next;
}

} // namespace NumText
