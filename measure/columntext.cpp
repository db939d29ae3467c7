/*
 * Splits column text into numbered lines and fields and words the messages about them. A reader
 * takes lines from SplitLines, trims them, and tests for decimal commas on the whole line, since
 * SplitFields treats a comma as a separator.
 */
#include "columntext.h"

#include "textfile.h"

#include <cctype>

std::vector<TextLine> SplitLines(const std::string& text) {
    std::vector<TextLine> lines;
    // A byte order mark left in place would become part of the first field and hide its leading
    // digit.
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (size_t number = 1; pos < text.size(); ++number) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string row = text.substr(pos, end - pos);
        if (!row.empty() && row.back() == '\r')
            row.pop_back();
        lines.push_back({number, row});
        pos = end + 1;
    }
    return lines;
}

std::string Trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string::npos)
        return std::string();
    const size_t last = line.find_last_not_of(" \t\r\v\f");
    return line.substr(first, last - first + 1);
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    const char* separators = " \t\r\v\f,;";
    size_t pos = 0;
    while (true) {
        // Skips a whole run of separators, so empty fields never appear: "100,,3" gives two
        // fields.
        const size_t start = line.find_first_not_of(separators, pos);
        if (start == std::string::npos)
            break;
        const size_t end = line.find_first_of(separators, start);
        fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        pos = end;
    }
    return fields;
}

bool HasDecimalComma(const std::string& line) {
    bool comma = false;
    for (size_t i = 1; i + 1 < line.size(); ++i)
        if (line[i] == ',' && std::isdigit(static_cast<unsigned char>(line[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(line[i + 1])))
            comma = true;
    // Without another separator the comma itself parts the columns, as in "1000,5". Pass a trimmed
    // line, since a trailing blank would count as a separator.
    return comma && line.find_first_of(" \t;") != std::string::npos;
}

bool StartsLikeNumber(const std::string& field) {
    if (field.empty())
        return false;
    const char c = field[0];
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string LineError(size_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

std::string ShortField(const std::string& field) {
    // 37 characters and three dots keep the result at 40.
    return field.size() <= 40 ? field : field.substr(0, 37) + "...";
}

std::string NumberText(double v) {
    return FormatGeneral(v, 10);
}
