#pragma once

#include "unitlog.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>

// Records and probes shared by the unit log tests.
inline UnitRecord Sample(const QString& station, bool ok, int n = 0) {
    UnitRecord r;
    r.station = station;
    r.port = "/dev/ttyUSB0";
    r.operatorName = "王工";
    r.source = n % 2 ? QString("窗口") : QString("/line/speaker A.qel");
    r.sha256 = n % 2 ? QString() : QString(64, 'a');
    r.modes = "1,2,3,4,5";
    r.ok = ok;
    r.failedAt = ok ? QString() : QString("Mode 2 verify");
    r.message = ok ? QString() : QString("Mode 2: High gain -1.5 dB sent, -4.5 dB stored");
    r.verified = n % 3 == 0;
    r.timeUtc = QDateTime(QDate(2024, 5, 1), QTime(8, 30, n % 60, 123), Qt::UTC);
    // Every fourth unit was heard at the end of the line.
    if (n % 4 == 3) {
        r.acoustic = ok ? "OK" : "NG";
        r.acousticWorstDb = ok ? 1.25 : -2.5;
        r.acousticWorstHz = 4000;
        r.acousticCurve = "63 -20.10\n1000 -12.00\n16000 -15.25\n";
    }
    return r;
}

// Every field but the id, for comparisons with readable differences.
inline QString Describe(const UnitRecord& r) {
    return QStringList{r.timeUtc.toString(Qt::ISODateWithMs),
                       r.station,
                       r.port,
                       r.operatorName,
                       r.source,
                       r.sha256,
                       r.modes,
                       r.ok ? "OK" : "NG",
                       r.failedAt,
                       r.message,
                       r.verified ? "verified" : "-",
                       r.acoustic,
                       QString::number(r.acousticWorstDb),
                       QString::number(r.acousticWorstHz),
                       r.acousticCurve}
        .join('|');
}

inline QStringList Describe(const QList<UnitRecord>& rs) {
    QStringList out;
    for (const UnitRecord& r : rs)
        out << Describe(r);
    return out;
}

inline bool IdsIncrease(const QList<UnitRecord>& rs) {
    for (int i = 1; i < rs.size(); ++i)
        if (rs[i].id <= rs[i - 1].id)
            return false;
    return true;
}

// One value from a query on an SQLite file.
inline QVariant SqliteValue(const QString& path, const QString& sql) {
    QVariant v;
    const QString name = "probe-" + QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                v = q.value(0);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return v;
}

