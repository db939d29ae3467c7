/*
 * Turns a MeasurementInfo into "key: value" lines and reads such lines back from the comment lines
 * of FRD text. FormatMeasurementInfo writes no comment sign of its own, while ParseMeasurementInfo
 * skips lines without one, so FormatFrd has to come between them. The keys, units and separators
 * are spelled out in both functions and must change together. Most fields at their default are
 * left out when written and so read back as that default. The speaker's processing is all or
 * nothing: the parser counts the parts it could read and drops them if the count falls short.
 */
#include "measurementinfo.h"

#include "textfile.h"

#include <cctype>
#include <cmath>
#include <sstream>

namespace {

// Indexed directly by CH_HIGH and CH_LOW, so the order must follow those constants. Both
// directions build their "processing high ..." and "processing low ..." keys from these words;
// changing one makes files already saved lose their processing.
const char* const kChannelKey[2] = {"high", "low"};

// Nine digits because ReadBands stores boost and Q as float, and nine significant digits are
// enough for a float to read back as the same number.
std::string Band(const EqBand& b) {
    return std::to_string(b.freq) + " " + FormatGeneral(b.boost, 9) + " " + FormatGeneral(b.q, 9);
}

// Separators go between bands, not after the last, giving "F G Q; F G Q".
std::string Bands(const CData& m, int ch) {
    std::string text;
    for (int b = 0; b < BAND_COUNT; ++b)
        text += (b > 0 ? "; " : "") + Band(m.GetEqBand(ch, b));
    return text;
}

// Whitespace-separated numbers of text; false when any field is not a number.
bool Numbers(const std::string& text, std::vector<double>& out) {
    std::istringstream in(text);
    std::string field;
    // Cleared first, so empty text gives true with an empty list; after a failure out holds the
    // numbers before the bad field. Callers that need a certain count check it themselves.
    out.clear();
    while (in >> field) {
        double v = 0.0;
        if (!ParseNumber(field, v))
            return false;
        out.push_back(v);
    }
    return true;
}

// "F G Q; F G Q; ..." into the five bands of ch.
bool ReadBands(const std::string& text, CData& m, int ch) {
    std::string flat = text;
    for (char& c : flat)
        if (c == ';')
            c = ' ';
    // With ';' turned into a space the grouping is no longer checked, just the total of three
    // numbers per band. m is not touched until that check has passed, so a bad line leaves the
    // channel's bands as they were.
    std::vector<double> v;
    if (!Numbers(flat, v) || v.size() != size_t(3 * BAND_COUNT))
        return false;
    for (int b = 0; b < BAND_COUNT; ++b)
        m.SetEqBand(ch, b, uint32_t(std::lround(v[size_t(3 * b)])), float(v[size_t(3 * b + 1)]),
                    float(v[size_t(3 * b + 2)]));
    return true;
}

// The casts to unsigned char are needed because isspace is undefined for negative values, which
// bytes of UTF-8 text can be. Text of nothing but whitespace ends with a == b and gives an empty
// string.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// The first number of text (a value followed by its unit).
bool LeadingNumber(const std::string& text, double& v) {
    std::istringstream in(text);
    std::string field;
    // The whole first field goes to ParseNumber, so the unit must stand apart from the number:
    // "-12 dBFS" hands over "-12". Later fields are ignored, and empty text gives false with v
    // untouched.
    return bool(in >> field) && ParseNumber(field, v);
}

} // namespace

const char* WayName(MeasuredWay way) {
    switch (way) {
    case WAY_HIGH:
        return "high";
    case WAY_LOW:
        return "low";
    case WAY_SPEAKER:
        return "speaker";
    case WAY_UNKNOWN:
        break;
    }
    return "";
}

// Compares with WayName's own texts, so the two directions cannot drift apart, but a new way must
// be added to this list as well. The match is case-sensitive.
MeasuredWay WayOfName(const std::string& name) {
    for (MeasuredWay w : {WAY_HIGH, WAY_LOW, WAY_SPEAKER})
        if (name == WayName(w))
            return w;
    return WAY_UNKNOWN;
}

std::string FormatMeasurementInfo(const MeasurementInfo& info) {
    std::string text;
    switch (info.way) {
    case WAY_HIGH:
    case WAY_LOW:
        // This sentence must not contain ": ", or ParseMeasurementInfo would split it into a key
        // and a value.
        text = std::string(info.way == WAY_HIGH ? "High" : "Low") + " way measured alone, " +
               (info.curve == CURVE_DRIVER ? "the driver's own response (heard / processing)"
                                           : "as heard through its processing");
        break;
    case WAY_SPEAKER:
        text = "The whole speaker, as heard";
        break;
    case WAY_UNKNOWN:
        text = "A measurement";
        break;
    }
    text += "\n";
    const auto line = [&text](const std::string& key, const std::string& value) {
        text += key + ": " + value + "\n";
    };
    if (info.way != WAY_UNKNOWN)
        line("way", WayName(info.way));
    if (info.curve != CURVE_UNKNOWN)
        line("curve", info.curve == CURVE_DRIVER ? "driver" : "heard");
    if (info.mode > 0)
        line("mode", std::to_string(info.mode));
    if (!info.method.empty())
        line("method", info.method);
    if (std::isfinite(info.levelDb))
        line("level", FormatGeneral(info.levelDb, 6) +
                          (info.levelUnit.empty() ? std::string() : " " + info.levelUnit));
    if (std::isfinite(info.gateMs))
        line("gate", FormatGeneral(info.gateMs, 6) + " ms");
    if (info.holdsAboveHz > 0.0)
        line("holds above", FormatGeneral(info.holdsAboveHz, 6) + " Hz");
    // Written even without a calibration; the parser turns "none" back into an empty string.
    line("calibration", info.calibration.empty() ? std::string("none") : info.calibration);
    if (info.offsetDb != 0.0)
        line("offset", FormatGeneral(info.offsetDb, 6) + " dB");
    if (!info.input.empty())
        line("input", info.input);
    if (!info.output.empty())
        line("output", info.output);
    // Written without decimals, so the delay reads back in whole milliseconds.
    if (std::isfinite(info.pathDelayMs))
        line("path delay", FormatFixed(info.pathDelayMs, 0) + " ms");
    if (!info.date.empty())
        line("date", info.date);
    if (!info.leftOut.empty()) {
        std::string hz;
        for (double f : info.leftOut)
            hz += (hz.empty() ? "" : " ") + FormatGeneral(f, 9);
        // The unit appears once, after the last frequency, as in "left out: 20 25 Hz"; the parser
        // cuts off exactly that ending.
        line("left out", hz + " Hz");
    }
    if (!info.hasProcessing) {
        line("processing", "none known");
        return text;
    }
    const CData& m = info.processing;
    line("processing volume", std::to_string(m.GetVolume()) + " dB");
    line("processing delay", FormatGeneral(m.GetDelay(), 9) + " ms");
    line("processing main eq", Bands(m, CH_MAIN));
    for (int ch : {CH_HIGH, CH_LOW}) {
        const std::string key = std::string("processing ") + kChannelKey[ch];
        line(key + " eq", Bands(m, ch));
        const CrossoverFilter hp = m.GetCrossover(ch, 0), lp = m.GetCrossover(ch, 1);
        // Filter 0 comes first, then filter 1, each as type and frequency. The type is written as
        // its number, so renumbering the types would change the meaning of saved files.
        line(key + " crossover", std::to_string(hp.type) + " " + std::to_string(hp.freq) + "; " +
                                     std::to_string(lp.type) + " " + std::to_string(lp.freq));
        line(key + " gain", FormatGeneral(m.GetGain(ch), 9) + " dB");
        line(key + " invert",
             std::to_string(m.GetFlag(ch == CH_HIGH ? FLAG_INVERT_HIGH : FLAG_INVERT_LOW)));
    }
    return text;
}

bool ParseMeasurementInfo(const std::string& frdText, MeasurementInfo& out) {
    MeasurementInfo info;
    bool any = false;
    // Parts of the processing read so far. A complete set is volume, delay and main eq, plus eq,
    // crossover, gain and invert for each of two ways: 3 + 2 * 4 = 11. A new part needs a line in
    // FormatMeasurementInfo, a branch here and a higher total below.
    int processingParts = 0;
    std::istringstream in(frdText);
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string lineText = Trim(raw);
        if (lineText.empty() || (lineText[0] != '*' && lineText[0] != '#' && lineText[0] != ';'))
            continue;
        const std::string body = Trim(lineText.substr(1));
        // Splits at the first colon followed by a space, so a value may hold further ones: "input:
        // USB: Mic" gives the key "input" and the value "USB: Mic". The colons in a time such as
        // 08:40:00 do not split.
        const size_t colon = body.find(": ");
        if (colon == std::string::npos)
            continue;
        std::string key = Trim(body.substr(0, colon));
        for (char& c : key)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::string value = Trim(body.substr(colon + 2));
        double v = 0.0;
        // Tells whether the key is recognised, not whether its value could be read: "mode: 2.5"
        // leaves mode at 0, yet the text still counts as holding measurement info.
        bool known = true;
        if (key == "way") {
            info.way = WayOfName(value);
        } else if (key == "curve") {
            info.curve = value == "driver"  ? CURVE_DRIVER
                         : value == "heard" ? CURVE_HEARD
                                            : CURVE_UNKNOWN;
        } else if (key == "mode") {
            if (ParseNumber(value, v) && v >= 1 && v <= MODE_COUNT && v == std::floor(v))
                info.mode = int(v);
        } else if (key == "method") {
            info.method = value;
        } else if (key == "level") {
            if (LeadingNumber(value, v)) {
                info.levelDb = v;
                const size_t space = value.find(' ');
                // For "-12 dBFS" the space is at index 3, and the rest, trimmed, is "dBFS".
                info.levelUnit = space == std::string::npos ? "" : Trim(value.substr(space));
            }
        } else if (key == "gate") {
            if (LeadingNumber(value, v))
                info.gateMs = v;
        } else if (key == "holds above") {
            if (LeadingNumber(value, v))
                info.holdsAboveHz = v;
        } else if (key == "calibration") {
            info.calibration = value == "none" ? std::string() : value;
        } else if (key == "offset") {
            if (LeadingNumber(value, v))
                info.offsetDb = v;
        } else if (key == "input") {
            info.input = value;
        } else if (key == "output") {
            info.output = value;
        } else if (key == "path delay") {
            if (LeadingNumber(value, v))
                info.pathDelayMs = v;
        } else if (key == "date") {
            info.date = value;
        } else if (key == "left out") {
            std::string hz = value;
            // The unit has to go first, since Numbers refuses the whole list over one field that
            // is not a number.
            if (hz.size() > 3 && hz.compare(hz.size() - 3, 3, " Hz") == 0)
                hz.resize(hz.size() - 3);
            std::vector<double> f;
            if (Numbers(hz, f))
                info.leftOut = f;
        } else if (key == "processing volume") {
            if (LeadingNumber(value, v) && v == std::floor(v)) {
                info.processing.SetVolume(int32_t(v));
                ++processingParts;
            }
        } else if (key == "processing delay") {
            if (LeadingNumber(value, v)) {
                info.processing.SetDelay(float(v));
                ++processingParts;
            }
        } else if (key == "processing main eq") {
            // ReadBands' bool adds 1 on success and 0 on failure. This key must be tested before
            // the general "processing " branch, which knows just the two ways and would treat it
            // as unknown.
            processingParts += ReadBands(value, info.processing, CH_MAIN);
        } else if (key.rfind("processing ", 0) == 0) {
            // Stays false unless the key names a way and one of its four parts, so "processing
            // high foo" alone does not make the text count as measurement info.
            known = false;
            for (int ch : {CH_HIGH, CH_LOW}) {
                const std::string prefix = std::string("processing ") + kChannelKey[ch] + " ";
                if (key.rfind(prefix, 0) != 0)
                    continue;
                known = true;
                const std::string part = key.substr(prefix.size());
                std::vector<double> n;
                if (part == "eq") {
                    processingParts += ReadBands(value, info.processing, ch);
                } else if (part == "crossover") {
                    std::string flat = value;
                    for (char& c : flat)
                        if (c == ';')
                            c = ' ';
                    if (Numbers(flat, n) && n.size() == 4) {
                        info.processing.SetCrossover(ch, 0, int32_t(n[0]), uint32_t(n[1]));
                        info.processing.SetCrossover(ch, 1, int32_t(n[2]), uint32_t(n[3]));
                        ++processingParts;
                    }
                } else if (part == "gain") {
                    if (LeadingNumber(value, v)) {
                        info.processing.SetGain(ch, float(v));
                        ++processingParts;
                    }
                } else if (part == "invert") {
                    if (ParseNumber(value, v) && (v == 0 || v == 1)) {
                        info.processing.SetFlag(ch == CH_HIGH ? FLAG_INVERT_HIGH : FLAG_INVERT_LOW,
                                                int(v));
                        ++processingParts;
                    }
                } else {
                    known = false;
                }
            }
        } else {
            // A bare "processing" key carries "none known": it is recognised but adds no part, so
            // hasProcessing stays false.
            known = key == "processing";
        }
        any = any || known;
    }
    // The processing counts only when every part of it was read.
    info.hasProcessing = processingParts == 3 + 2 * 4;
    // Parts that did read are already stored, so they are replaced by a default CData; otherwise a
    // caller could see a mixture of read and default values.
    if (!info.hasProcessing)
        info.processing = CData();
    out = info;
    return any;
}
