#include "unitcommands.h"

#include "commands.h"
#include "unitlog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTimeZone>

#include <cmath>
#include <cstdio>

namespace {

// "2024-05-01" (local midnight) or an ISO 8601 time ("2024-05-01T08:00", "...Z", "...+08:00").
QDateTime ParseSince(const QString& text) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid() && text.size() == 10)
        return QDateTime(day, QTime(0, 0));
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

QString Field(const QString& s) {
    return s.isEmpty() ? QString("-") : s;
}

} // namespace

void UseProgramDataFolder() {
    QCoreApplication::setApplicationName("QEL");
}

std::vector<CliOption> StationOptionList() {
    return {{{"verify"}, {}},
            {{"log"}, "TARGET"},
            {{"station"}, "NAME"},
            {{"operator"}, "NAME"}};
}

std::string TakeStationOptions(const CliArgs& args, StationOptions& options) {
    options.verify = args.Has("verify");
    for (const char* name : {"log", "station", "operator"}) {
        if (!args.Has(name))
            continue;
        const std::string value = args.Value(name);
        if (value.empty())
            return std::string("download: --") + name + " needs a value";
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
    if (args.Has("log") && target.isEmpty())
        return Usage("units: --log needs a value");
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
        const QByteArray bytes = CUnitLog::Csv(records);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_USAGE;
    }
    for (const UnitRecord& r : records) {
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
                          .arg(r.acoustic,
                               std::isfinite(r.acousticWorstDb)
                                   ? QString(" %1 dB at %2 Hz")
                                         .arg(r.acousticWorstDb, 0, 'f', 2)
                                         .arg(r.acousticWorstHz, 0, 'f', 0)
                                   : QString());
        // Names typed at a station may hold anything: control characters are shown, not sent.
        std::printf("%s\n", CUnitLog::Printable(fields.join("  ")).toUtf8().constData());
    }
    for (const StationTotals& t : CUnitLog::Totals(records))
        std::printf("%s: OK %d, NG %d, Total %d\n",
                    CUnitLog::Printable(t.station).toUtf8().constData(), t.ok, t.ng,
                    t.ok + t.ng);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_USAGE;
}
