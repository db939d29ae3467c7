#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Pieces shared by the readers of column text (calibration and limits files).

// One line of a text: its number (from 1) and its content without the line break ('\r' too).
struct TextLine {
    size_t number;
    std::string text;
};

// The lines of text, split at '\n'; a UTF-8 byte order mark at the start is dropped.
std::vector<TextLine> SplitLines(const std::string& text);

// The line with blanks (spaces, tabs) removed at both ends.
std::string Trimmed(const std::string& line);

// The fields of a data line, separated by blanks, tabs, commas or ';'.
std::vector<std::string> SplitFields(const std::string& line);

// True when line looks written with decimal commas ("1000,5 -3,2"): a comma between two digits
// and fields apart by blanks, tabs or ';' as well.
bool HasDecimalComma(const std::string& line);

// True when field starts as a number does: a digit, a sign or a decimal point.
bool StartsLikeNumber(const std::string& field);

// "line 7: what".
std::string LineError(size_t line, const std::string& what);

// A field shortened for a message ("abc...").
std::string ShortField(const std::string& field);

// v as a message shows it (up to 10 significant digits).
std::string NumberText(double v);
