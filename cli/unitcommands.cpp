/*
 * Lists the units recorded in a production log, makes response limits from recorded or measured
 * curves, and reads the station options for a download. Both commands check their options first,
 * then set the program name, open the log, look at its target error and only then fetch records
 * from an optional start time. Listings go to standard output and messages to standard error. A
 * log that cannot be opened or read ends in EXIT_USAGE, as a bad option does.
 */
#include "unitcommands.h"

#include "commands.h"
#include "limitsmaker.h"
#include "textfile.h"
#include "unitlog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTimeZone>

#include <cmath>
#include <cstdio>

namespace {

// "2024-05-01" (local midnight) or an ISO 8601 time ("2024-05-01T08:00", "...Z", "...+08:00").
QDateTime ParseSince(const QString& text) {
    // The length test keeps a time from being dropped: "2024-05-01" has 10 characters and means
    // midnight, "2024-05-01T08:00" has 16 and goes on to the full parse.
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid() && text.size() == 10)
        return QDateTime(day, QTime(0, 0));
    // Text that cannot be read gives an invalid time, which the callers must test for.
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// The dash keeps an empty value visible as a column, so the ones after it do not move up in the
// line.
QString Field(const QString& s) {
    return s.isEmpty() ? QString("-") : s;
}

} // namespace

// Qt derives the application's data folder from this name, so it has to be set before a CUnitLog
// is made.
void UseProgramDataFolder() {
    QCoreApplication::setApplicationName("QEL");
}

std::vector<CliOption> StationOptionList() {
    return {{{"verify"}, {}}, {{"log"}, "TARGET"}, {{"station"}, "NAME"}, {{"operator"}, "NAME"}};
}

// Options not given leave their fields as they were, except verify, which is always set. It stops
// at the first empty value, with the fields before it already filled.
std::string TakeStationOptions(const CliArgs& args, StationOptions& options) {
    options.verify = args.Has("verify");
    for (const char* name : {"log", "station", "operator"}) {
        if (!args.Has(name))
            continue;
        const std::string value = args.Value(name);
        if (value.empty())
            return std::string("download: --") + name + " needs a value";
        // The names are turned into strings because comparing two char pointers with == would
        // compare addresses, not text.
        std::string& slot = std::string(name) == "log"       ? options.log
                            : std::string(name) == "station" ? options.station
                                                             : options.operatorName;
        slot = value;
    }
    return std::string();
}

std::vector<CliOption> UnitsOptionList() {
    return {{{"log"}, "TARGET"}, {{"since"}, "DATE"}, {{"csv"}, {}}};
}

int CmdUnits(const CliArgs& args) {
    if (!args.positional.empty())
        return Usage("units: unexpected argument '" + args.positional[0] + "'");
    const QString target = QString::fromStdString(args.Value("log"));
    // Without --log the target stays empty and is passed on like that, so an empty value given on
    // purpose is refused here instead of passing for no option at all.
    if (args.Has("log") && target.isEmpty())
        return Usage("units: --log needs a value");
    // Stays null without --since and is handed to Records as it is.
    QDateTime since;
    if (args.Has("since")) {
        since = ParseSince(QString::fromStdString(args.Value("since")));
        if (!since.isValid())
            return Usage("units: --since needs a date (2024-05-01) or an ISO 8601 time, not '" +
                         args.Value("since") + "'");
    }
    const bool csv = args.Has("csv");
    UseProgramDataFolder();
    CUnitLog log(target);
    // A target error ends the command; a warning below is only printed and the listing goes on.
    if (!log.TargetError().isEmpty()) {
        std::fprintf(stderr, "qel-cli: units: --log: %s\n", qPrintable(log.TargetError()));
        return EXIT_USAGE;
    }
    if (!log.Warning().isEmpty())
        std::fprintf(stderr, "qel-cli: warning: %s\n", qPrintable(log.Warning()));
    QList<UnitRecord> records;
    QString error;
    if (!log.Records(since, &records, &error)) {
        std::fprintf(stderr, "qel-cli: units: %s\n", qPrintable(error));
        return EXIT_USAGE;
    }
    if (csv) {
        // The CSV leaves before the listing and carries no totals. It is written by its size, as
        // one block of bytes.
        const QByteArray bytes = CUnitLog::Csv(records);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        // Flushing brings out a write error still hidden by the buffer, such as a full disk, so
        // that it reaches the exit code.
        return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_USAGE;
    }
    for (const UnitRecord& r : records) {
        // The columns have a fixed order and are joined by two spaces. The acoustic one comes last
        // and only when there is a verdict, for example "acoustic NG 3.25 dB at 1250 Hz"; without
        // a finite worst value just the verdict is shown.
        QStringList fields = {QString::number(r.id),
                              r.timeUtc.toString(Qt::ISODateWithMs),
                              r.station,
                              Field(r.port),
                              r.ok ? "OK" : "NG",
                              "modes " + Field(r.modes),
                              r.verified ? "verified" : "unverified",
                              Field(r.operatorName),
                              r.source,
                              Field(r.failedAt),
                              Field(r.message)};
        // A unit heard at the end of the line: its verdict and worst point.
        if (!r.acoustic.isEmpty())
            fields << QString("acoustic %1%2")
                          .arg(r.acoustic, std::isfinite(r.acousticWorstDb)
                                               ? QString(" %1 dB at %2 Hz")
                                                     .arg(r.acousticWorstDb, 0, 'f', 2)
                                                     .arg(r.acousticWorstHz, 0, 'f', 0)
                                               : QString());
        // Names typed at a station may hold anything: control characters are shown, not sent.
        std::printf("%s\n", CUnitLog::Printable(fields.join("  ")).toUtf8().constData());
    }
    // Counted from the same records as the listing, so --since narrows the totals too.
    for (const StationTotals& t : CUnitLog::Totals(records))
        std::printf("%s: OK %d, NG %d, Total %d\n",
                    CUnitLog::Printable(t.station).toUtf8().constData(), t.ok, t.ng, t.ok + t.ng);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_USAGE;
}

std::vector<CliOption> LimitsOptionList() {
    // Here -o and --output are one option, and the command asks for it as "output".
    return {{{"log"}, "TARGET"}, {{"since"}, "DATE"},   {{"tolerance"}, "DB"},
            {{"sigma"}, "K"},    {{"normalize"}, "HZ"}, {{"o", "output"}, "FILE"}};
}

int CmdLimits(const CliArgs& args) {
    const bool fromLog = args.Has("log");
    // True when both sources are given and also when neither is: the log with files compares true
    // with true, nothing at all false with false.
    if (fromLog == !args.positional.empty())
        return Usage("limits: give measurement files or --log TARGET (one of them)");
    if (args.Has("since") && !fromLog)
        return Usage("limits: --since needs --log");
    // Equal means both or neither, so exactly one of the two passes.
    if (args.Has("tolerance") == args.Has("sigma"))
        return Usage("limits: give --tolerance DB or --sigma K (one of them)");
    LimitsRecipe recipe;
    recipe.sigma = args.Has("sigma");
    const std::string k = args.Value(recipe.sigma ? "sigma" : "tolerance");
    // Written as !(k > 0) so that a value that is not a number is refused as well; 100 itself is
    // allowed.
    if (!ParseNumber(k, recipe.k) || !(recipe.k > 0) || recipe.k > 100)
        return Usage(std::string("limits: --") + (recipe.sigma ? "sigma" : "tolerance") +
                     " needs a positive number up to 100, not '" + k + "'");
    if (args.Has("normalize") &&
        (!ParseNumber(args.Value("normalize"), recipe.normalizeHz) || !(recipe.normalizeHz > 0)))
        return Usage("limits: --normalize needs a frequency in Hz, not '" +
                     args.Value("normalize") + "'");
    if (!args.Has("output") || args.Value("output").empty())
        return Usage("limits: -o FILE is required");
    const std::string out = args.Value("output");

    std::vector<LimitsInput> inputs;
    if (fromLog) {
        const QString target = QString::fromStdString(args.Value("log"));
        if (target.isEmpty())
            return Usage("limits: --log needs a value");
        QDateTime since;
        if (args.Has("since")) {
            since = ParseSince(QString::fromStdString(args.Value("since")));
            if (!since.isValid())
                return Usage(
                    "limits: --since needs a date (2024-05-01) or an ISO 8601 time, not '" +
                    args.Value("since") + "'");
        }
        UseProgramDataFolder();
        CUnitLog log(target);
        if (!log.TargetError().isEmpty()) {
            std::fprintf(stderr, "qel-cli: limits: --log: %s\n", qPrintable(log.TargetError()));
            return EXIT_USAGE;
        }
        QList<UnitRecord> records;
        QString error;
        if (!log.Records(since, &records, &error)) {
            std::fprintf(stderr, "qel-cli: limits: %s\n", qPrintable(error));
            return EXIT_USAGE;
        }
        // Only units that passed the acoustic test are good units; their recorded curves share
        // the end-of-line frequencies.
        for (const UnitRecord& r : records) {
            // All three must hold: a unit whose record is NG is left out even if its acoustic test
            // was OK, and so is one without a stored curve.
            if (!r.ok || r.acoustic != "OK" || r.acousticCurve.trimmed().isEmpty())
                continue;
            LimitsInput in;
            in.name = "record " + std::to_string(r.id);
            // A curve that cannot be read ends the command instead of being skipped, so no limits
            // are made from a part of the good units unnoticed.
            if (const std::string err = ParseCheckCurve(r.acousticCurve.toStdString(), in);
                !err.empty()) {
                std::fprintf(stderr, "qel-cli: limits: %s: %s\n", in.name.c_str(), err.c_str());
                return EXIT_USAGE;
            }
            // The frequencies must match exactly. Comparing with the first curve is enough, since
            // all those kept before it matched that one too.
            if (!inputs.empty() && in.response.freq != inputs.front().response.freq) {
                std::fprintf(stderr,
                             "qel-cli: limits: %s was measured at other frequencies than %s\n",
                             in.name.c_str(), inputs.front().name.c_str());
                return EXIT_USAGE;
            }
            inputs.push_back(std::move(in));
        }
        if (inputs.empty()) {
            std::fprintf(stderr, "qel-cli: limits: the log holds no unit that passed the acoustic "
                                 "test\n");
            return EXIT_USAGE;
        }
    } else {
        // Standard input can be read through only once, so this is settled before any file is
        // opened.
        if (int r = CheckOneStdin("limits", args.positional))
            return r;
        for (const std::string& path : args.positional) {
            std::string text;
            if (const std::string err = ReadInput(path, text); !err.empty())
                return FileError(InputName(path), err);
            LimitsInput in;
            in.name = InputName(path);
            bool computed = false;
            if (const std::string err = ParseFrd(text, in.response, &computed); !err.empty())
                return FileError(in.name, err);
            // A phase that ParseFrd computed was not measured, so the curve counts as having none.
            in.hasPhase = !computed;
            inputs.push_back(std::move(in));
        }
    }
    std::string text, note;
    // Fills both the limits text and a note on them; the note is printed only at the end, once the
    // file has been written.
    if (const std::string err = MakeLimitsText(inputs, recipe, text, note); !err.empty())
        return Usage("limits: " + err);
    // What is written must read back as limits.
    ResponseLimits check;
    if (const std::string err = ParseLimits(text, check); !err.empty())
        return Usage("limits: the limits made cannot be read back: " + err);
    // Comes after the read-back, so text that ParseLimits refuses never replaces an existing file.
    if (const std::string err = WriteOutput(out, text); !err.empty())
        return FileError(OutputName(out), "cannot be written: " + err);
    // The point count and the frequency span are taken from the limits read back, not from the
    // inputs, so they describe what the file holds.
    std::fprintf(stderr, "qel-cli: limits: %s: %zu points, %s..%s Hz, from %zu %s\n",
                 OutputName(out).c_str(), check.freq.size(),
                 FormatGeneral(check.freq.front(), 6).c_str(),
                 FormatGeneral(check.freq.back(), 6).c_str(), inputs.size(),
                 inputs.size() == 1 ? "curve" : "curves");
    std::fprintf(stderr, "qel-cli: limits: %s\n", note.c_str());
    return EXIT_OK;
}
