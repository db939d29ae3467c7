/*
 * Reads microphone calibration text into ascending frequency and level points and corrects
 * measured responses with them. ParseCalibration checks one line after another and stops at the
 * first fault, with the message as its result. The order and range it enforces are what
 * CalibrationDbAt relies on for its search and its logarithms, so a Calibration filled by other
 * means must keep them too. ApplyCalibration then looks up a level for each point of the response.
 */
#include "calibration.h"

#include "columntext.h"
#include "textfile.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Reads "Sens Factor = -1.2dB, ..." (any case, any spacing, quotes around it allowed) into db.
bool ReadSensFactor(const std::string& header, double& db) {
    // Dropping quotes and blanks lets one prefix comparison cover the spellings: "Sens Factor =
    // -1.2dB, X" becomes sensfactor=-1.2db,x.
    std::string lower;
    for (char c : header)
        if (c != '"' && c != ' ' && c != '\t')
            lower += char(std::tolower(static_cast<unsigned char>(c)));
    const std::string key = "sensfactor=";
    if (lower.compare(0, key.size(), key) != 0)
        return false;
    // Takes the run of digits, points and signs after the key, here -1.2, and stops at the unit.
    // Whether that run is a number is left to ParseNumber.
    size_t end = key.size();
    while (end < lower.size() && (std::isdigit(static_cast<unsigned char>(lower[end])) ||
                                  lower[end] == '.' || lower[end] == '+' || lower[end] == '-'))
        ++end;
    return ParseNumber(lower.substr(key.size(), end - key.size()), db);
}

} // namespace

std::string ParseCalibration(const std::string& text, Calibration& out) {
    // Filled locally and moved to out only at the end, so the error returns on the way leave the
    // caller's data untouched.
    Calibration cal;
    size_t columns = 0;
    for (const TextLine& line : SplitLines(text)) {
        const std::string row = Trimmed(line.text);
        if (row.empty() || row[0] == '*' || row[0] == '#' || row[0] == ';' || row[0] == '"') {
            double db = 0;
            // A quoted line counts as a comment, yet it may hold the sensitivity, so it is looked
            // at as long as no data point has been read.
            if (cal.freq.empty() && !row.empty() && row[0] == '"' && ReadSensFactor(row, db)) {
                cal.hasSensFactor = true;
                cal.sensFactorDb = db;
            }
            continue;
        }
        // Comes after the comment test, so a NUL inside a comment line is not reported.
        if (row.find('\0') != std::string::npos)
            return LineError(line.number, "not text (contains a NUL byte)");
        const std::vector<std::string> fields = SplitFields(row);
        // A row of separators alone, such as ",,", is not blank but yields no fields.
        if (fields.empty())
            continue;
        // Text is a header only until the first point is stored; cal.freq doubles as the mark that
        // data has begun.
        if (!StartsLikeNumber(fields[0])) {
            if (!cal.freq.empty())
                return LineError(line.number, "expected a frequency and a level, found text '" +
                                                  ShortField(row) + "'");
            double db = 0;
            if (ReadSensFactor(row, db)) {
                cal.hasSensFactor = true;
                cal.sensFactorDb = db;
            }
            continue;
        }
        // Must come before the fields are counted: "100,5 3" splits into 100, 5 and 3 and would
        // otherwise pass as frequency, level and phase.
        if (HasDecimalComma(row))
            return LineError(line.number, "decimal comma? numbers need a decimal point: '" +
                                              ShortField(row) + "'");
        if (fields.size() < 2 || fields.size() > 3)
            return LineError(line.number, "expected a frequency and a level (and an optional "
                                          "phase), found " +
                                              std::to_string(fields.size()) +
                                              (fields.size() == 1 ? " field" : " fields"));
        // Zero means no data line has been read yet; the first one sets the count for the rest.
        if (columns != 0 && fields.size() != columns)
            return LineError(line.number, std::to_string(fields.size()) +
                                              " columns where the lines before have " +
                                              std::to_string(columns));
        columns = fields.size();
        // A third column has to parse as a number although its value is not stored.
        double v[3] = {0, 0, 0};
        static const char* const kNames[3] = {"frequency", "level", "phase"};
        for (size_t k = 0; k < fields.size(); ++k)
            if (!ParseNumber(fields[k], v[k]))
                return LineError(line.number, std::string(kNames[k]) + " is not a number: '" +
                                                  ShortField(fields[k]) + "'");
        if (v[0] < kMinCalibrationHz || v[0] > kMaxCalibrationHz)
            return LineError(line.number, "frequency " + NumberText(v[0]) + " Hz is outside " +
                                              NumberText(kMinCalibrationHz) + ".." +
                                              NumberText(kMaxCalibrationHz) + " Hz");
        if (std::abs(v[1]) > kMaxCalibrationDb)
            return LineError(line.number, "level " + NumberText(v[1]) + " dB is outside " +
                                              NumberText(-kMaxCalibrationDb) + ".." +
                                              NumberText(kMaxCalibrationDb) + " dB");
        // Equal frequencies are refused as well, because CalibrationDbAt divides by the logarithm
        // of the ratio of neighbouring points, which would be zero.
        if (!cal.freq.empty() && !(v[0] > cal.freq.back()))
            return LineError(line.number,
                             "frequency " + NumberText(v[0]) +
                                 (v[0] == cal.freq.back() ? " Hz is given twice"
                                                          : " Hz is below the line before's " +
                                                                NumberText(cal.freq.back()) +
                                                                " Hz (frequencies must rise)"));
        cal.freq.push_back(v[0]);
        cal.db.push_back(v[1]);
    }
    if (cal.freq.empty())
        return "no data lines (frequency and level)";
    out = std::move(cal);
    return std::string();
}

std::string LoadCalibrationFile(const std::string& path, Calibration& out) {
    std::string text;
    const std::string err = ReadTextFile(path, text);
    if (!err.empty())
        return err;
    return ParseCalibration(text, out);
}

double CalibrationDbAt(const Calibration& cal, double f) {
    if (cal.freq.empty())
        return 0.0;
    // With both ends answered here, f lies strictly inside the range below, so points i and i + 1
    // both exist. A single point is also covered.
    if (f <= cal.freq.front())
        return cal.db.front();
    if (f >= cal.freq.back())
        return cal.db.back();
    // The first point above f, less one, starts the segment. With points at 100, 1000 and 10000
    // Hz, f = 1000 finds index 2, so i is 1 and t is 0.
    const size_t i =
        size_t(std::upper_bound(cal.freq.begin(), cal.freq.end(), f) - cal.freq.begin()) - 1;
    // Between 100 Hz at 0 dB and 1000 Hz at 2 dB, 316 Hz gives t of about 0.5 and so 1 dB.
    const double t = std::log(f / cal.freq[i]) / std::log(cal.freq[i + 1] / cal.freq[i]);
    return cal.db[i] + t * (cal.db[i + 1] - cal.db[i]);
}

void ApplyCalibration(FreqResponse& response, const Calibration& cal, double levelOffsetDb) {
    // The factor is real and positive, which is why phases survive. A microphone reading 2 dB high
    // with no offset gives 10^(-0.1), about 0.79.
    for (size_t i = 0; i < response.Size(); ++i)
        response.value[i] *=
            std::pow(10.0, (levelOffsetDb - CalibrationDbAt(cal, response.freq[i])) / 20.0);
}
