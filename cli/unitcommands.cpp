#include "unitcommands.h"

#include "commands.h"
#include "unitlog.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <cstdio>

namespace {

// qel and qel-cli share one data folder, so both write the same default log.
void UseProgramDataFolder() {
    QCoreApplication::setApplicationName("QEL");
}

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

std::string TakeStationOptions(std::vector<std::string>& args, StationOptions& options) {
    for (size_t i = 0; i < args.size();) {
        const std::string a = args[i];
        if (a == "--verify") {
            options.verify = true;
            args.erase(args.begin() + long(i));
            continue;
        }
        if (a != "--log" && a != "--station" && a != "--operator") {
            ++i;
            continue;
        }
        if (i + 1 >= args.size() || args[i + 1].empty())
            return "download: " + a + " needs a value";
        std::string& slot = a == "--log"       ? options.log
                            : a == "--station" ? options.station
                                               : options.operatorName;
        slot = args[i + 1];
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
    }
    return std::string();
}

CStationLog::CStationLog() = default;
CStationLog::~CStationLog() = default;

std::string CStationLog::Open(const StationOptions& options, const std::string& file) {
    UseProgramDataFolder();
    m_log = std::make_unique<CUnitLog>(QString::fromStdString(options.log));
    if (!m_log->TargetError().isEmpty())
        return "download: --log: " + m_log->TargetError().toStdString();
    if (!m_log->Warning().isEmpty())
        std::fprintf(stderr, "qel-cli: warning: %s\n", qPrintable(m_log->Warning()));
    m_context.station = QString::fromStdString(options.station);
    m_context.operatorName = QString::fromStdString(options.operatorName);
    m_context.verify = options.verify;
    SetUnitSource(m_context, QString::fromStdString(file));
    return std::string();
}

QString CStationLog::Record(const DownloadOutcome& outcome) {
    return m_log->Append(MakeUnitRecord(m_context, outcome));
}

int CmdUnits(const std::vector<std::string>& args) {
    QString target;
    QDateTime since;
    bool csv = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--csv") {
            csv = true;
        } else if (a == "--log" && i + 1 < args.size() && !args[i + 1].empty()) {
            target = QString::fromStdString(args[++i]);
        } else if (a == "--since" && i + 1 < args.size()) {
            since = ParseSince(QString::fromStdString(args[++i]));
            if (!since.isValid()) {
                std::fprintf(stderr,
                             "qel-cli: units: --since needs a date (2024-05-01) or an ISO 8601 "
                             "time, not '%s'\nTry 'qel-cli --help'.\n",
                             args[i].c_str());
                return EXIT_USAGE;
            }
        } else {
            std::fprintf(stderr,
                         "qel-cli: units: unexpected argument '%s'\nTry 'qel-cli --help'.\n",
                         a.c_str());
            return EXIT_USAGE;
        }
    }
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
        const QStringList fields = {QString::number(r.id),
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
        std::printf("%s\n", fields.join("  ").toUtf8().constData());
    }
    for (const StationTotals& t : CUnitLog::Totals(records))
        std::printf("%s: OK %d, NG %d, Total %d\n", t.station.toUtf8().constData(), t.ok, t.ng,
                    t.ok + t.ng);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_USAGE;
}
