#pragma once

#include <string>

// Text rules of the numeric entry, kept free of any widget so they can be tested alone.
namespace NumText {

// Decimals actually shown: the precision when it lies in 0..5, otherwise 5.
int ShownDecimals(int precision);

// The value in fixed-point notation with ShownDecimals(precision) decimals, rounded to the
// nearest, C locale, no grouping. A result that rounds to zero carries no minus sign.
std::string Format(double value, int precision);

// Reads the leading decimal number of text as strtod does in the C locale: leading white space,
// optional sign, digits with an optional fraction and exponent; reading stops at the first
// character that does not fit. Text without a leading number gives 0.0. Infinities and NaN are
// not numbers here (they also give 0.0).
double Parse(const std::string& text);

// Whether text starts with a number Parse can read (an empty text or a lone sign does not).
bool HasNumber(const std::string& text);

// value rounded to the decimals the entry shows (ShownDecimals(precision)): what is shown is
// what is stored and sent.
double RoundToShown(double value, int precision);
// value exactly as Format shows it (a tie such as 7.25 shows, and so is, 7.2).
double ShownValue(double value, int precision);

// Whether a typed character may reach the entry. text is the entry's text before the key,
// selectionStart the start of the selection or the caret position. Digits and backspace (0x08)
// pass; "." only while the text has none; "-" only at position 0 when the text does not start
// with "-" already. Everything else, control characters included, is dropped.
bool AcceptsChar(const std::string& text, int selectionStart, char32_t ch);

// The value one spinner step away: value - delta / 10^precision, delta -1 for the up arrow and +1
// for the down arrow. When the result lies within rounding noise of a multiple of the step it is
// snapped onto it, so repeated steps land exactly on the range ends.
double StepValue(double value, int delta, int precision);
// The whole number delta steps of 1/24 octave away from value (delta as for StepValue), at least
// one unit away from it.
double StepOctaves(double value, int delta);

} // namespace NumText
