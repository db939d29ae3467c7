// The production station: one unit at a time through the speaker link's download job, counted
// as it ended, recorded in the unit log on the log's own thread.

#include "linktesthelpers.h"
#include "noport.h"
#include "productionstation.h"
#include "unitlog.h"
#include "unitlogworker.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <array>

namespace {

constexpr std::array<bool, MODE_COUNT> kAllModes = {true, true, true, true, true};

// What a station said while it ran: its lines, its units' verdicts and its records' fates.
struct StationSpy {
    explicit StationSpy(CProductionStation& s) {
        QObject::connect(&s, &CProductionStation::Logged, &s,
                         [this](const StationLine& l) { lines << l; });
        QObject::connect(&s, &CProductionStation::UnitFinished, &s,
                         [this](const DownloadOutcome& o, int v) {
                             outcomes.push_back(o);
                             verdicts << v;
                         });
        QObject::connect(&s, &CProductionStation::RecordDone, &s,
                         [this](int fate, const QString&) { fates << fate; });
    }
    int Count(const QString& text) const {
        int n = 0;
        for (const StationLine& l : lines)
            n += l.text == text ? 1 : 0;
        return n;
    }
    QList<StationLine> lines;
    std::vector<DownloadOutcome> outcomes;
    QList<int> verdicts;
    QList<int> fates;
};

QList<UnitRecord> ReadRecords(const QString& target) {
    CUnitLog log(target);
    QList<UnitRecord> records;
    QString error;
    if (!log.Records(QDateTime(), &records, &error))
        qInfo("cannot read %s: %s", qPrintable(target), qPrintable(error));
    return records;
}

CData Modes[MODE_COUNT];

} // namespace

class TestStation : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { ListNoPort(); }
    void unitsAreCountedAsTheyEnded_data();
    void unitsAreCountedAsTheyEnded();
    void busyLinkStartsNoUnit();
    void cancelledUnitIsRecordedNotCounted();
    void lockedLogHoldsNoUnit();

private:
    QTemporaryDir m_dir;
    QString m_logPath;
    int m_number = 0;
};

void TestStation::init() {
    for (int i = 0; i < MODE_COUNT; ++i)
        Modes[i] = Distinct(i + 1);
    m_logPath = m_dir.filePath(QString("units-%1.sqlite").arg(++m_number));
}

// Each kind of unit: what it counts as, what its record says, and the line that ends it.
void TestStation::unitsAreCountedAsTheyEnded_data() {
    QTest::addColumn<QString>("speaker"); // good, silent, garbled, vanishing, corrupt-2, no-port
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QStringList>("counters"); // OK, NG
    QTest::addColumn<QString>("failedAt"); // how the record's place starts; "-": no record
    QTest::addColumn<QString>("lastResult");  // the last result line

    QTest::newRow("good") << "good" << int(UNIT_OK) << QStringList{"1", "0"} << ""
                          << "下载完成,下载成功.\n";
    QTest::newRow("silent unit") << "silent" << int(UNIT_NG) << QStringList{"0", "1"}
                                 << "connect" << "很遗憾,下载失败,请重试.\n";
    QTest::newRow("garbled unit") << "garbled" << int(UNIT_NG) << QStringList{"0", "1"}
                                  << "connect" << "很遗憾,下载失败,请重试.\n";
    QTest::newRow("unit vanishes") << "vanishing" << int(UNIT_NG) << QStringList{"0", "1"}
                                   << "Mode 1 " << "下载超时,下载失败.\n";
    QTest::newRow("check fails on mode 2") << "corrupt-2" << int(UNIT_NG) << QStringList{"0", "1"}
                                           << "Mode 2 verify" << "很遗憾,下载失败,请重试.\n";
    QTest::newRow("no port") << "no-port" << int(UNIT_NOT_STARTED) << QStringList{"0", "0"}
                             << "-" << "没有连接到音箱,没有下载.\n";
}

void TestStation::unitsAreCountedAsTheyEnded() {
    QFETCH(QString, speaker);
    QFETCH(int, verdict);
    QFETCH(QStringList, counters);
    QFETCH(QString, failedAt);
    QFETCH(QString, lastResult);

    SpeakerOptions o = FastSpeaker();
    o.silent = speaker == "silent";
    o.garble = speaker == "garbled";
    o.unplugAfter = speaker == "vanishing" ? 12 : -1;
    o.corruptStore = speaker == "corrupt-2" ? 1 : -1;
    auto sp = StartSpeaker(o);
    if (speaker == "no-port")
        ListNoPort();
    else
        CSpeakerLink::SetPortList({sp->DevicePath()});

    CSpeakerLink link;
    CProductionStation station(&link);
    StationSpy spy(station);
    station.SetSource(Modes);
    station.SetStation("line2-a", "王工");
    station.SetVerify(speaker == "corrupt-2");
    station.SetLog(m_logPath);
    QVERIFY(station.Start(kAllModes));
    QVERIFY(station.IsRunning());
    QTRY_COMPARE_WITH_TIMEOUT(spy.verdicts.size(), 1, 30000);
    QVERIFY(!station.IsRunning());
    QCOMPARE(spy.verdicts[0], verdict);
    QCOMPARE((QStringList{QString::number(station.OkCount()), QString::number(station.NgCount())}),
             counters);
    QString last;
    for (const StationLine& l : spy.lines)
        if (l.result)
            last = l.text;
    QCOMPARE(last, lastResult);

    QVERIFY(station.WaitRecords(10000));
    QTRY_COMPARE(spy.fates.size(), failedAt == "-" ? 0 : 1);
    const QList<UnitRecord> records = ReadRecords(m_logPath);
    if (failedAt == "-") {
        QVERIFY(records.isEmpty());
        return;
    }
    QCOMPARE(spy.fates[0], int(RECORD_STORED));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].ok, verdict == UNIT_OK);
    QVERIFY2(failedAt.isEmpty() ? records[0].failedAt.isEmpty()
                                : records[0].failedAt.startsWith(failedAt),
             qPrintable(records[0].failedAt));
    QCOMPARE(records[0].modes, QString("1,2,3,4,5")); // the modes the unit was to get
    QCOMPARE(records[0].station, QString("line2-a"));
}

// A link that runs another exclusive job takes no unit: nothing is counted or recorded.
void TestStation::busyLinkStartsNoUnit() {
    auto sp = StartSpeaker(); // at the wire's pace: the read is still running
    sp->SetReadDelay(3000);
    CSpeakerLink::SetPortList({sp->DevicePath()});
    CSpeakerLink link;
    link.Connect();
    QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected(), 5000);
    QVERIFY(link.StartRead({0, 1, 2, 3, 4}));
    CProductionStation station(&link);
    StationSpy spy(station);
    station.SetSource(Modes);
    station.SetLog(m_logPath);
    QVERIFY(station.Start(kAllModes));
    QTRY_COMPARE_WITH_TIMEOUT(spy.verdicts.size(), 1, 5000);
    QCOMPARE(spy.verdicts[0], int(UNIT_NOT_STARTED));
    QCOMPARE(station.OkCount() + station.NgCount(), 0);
    QCOMPARE(spy.Count("没有连接到音箱,没有下载.\n"), 1);
    QCOMPARE(spy.Count("下载超时,下载失败.\n"), 0);
    link.Cancel();
    QVERIFY(station.WaitRecords(5000));
    QVERIFY(ReadRecords(m_logPath).isEmpty());
}

// A unit stopped by the operator after its speaker answered is noted, but is neither good nor
// failed.
void TestStation::cancelledUnitIsRecordedNotCounted() {
    auto sp = StartSpeaker(); // at the wire's pace
    CSpeakerLink::SetPortList({sp->DevicePath()});
    CSpeakerLink link;
    CProductionStation station(&link);
    StationSpy spy(station);
    station.SetSource(Modes);
    station.SetLog(m_logPath);
    QVERIFY(station.Start(kAllModes));
    QTRY_VERIFY_WITH_TIMEOUT(spy.Count("开始下载...\n") == 1, 10000);
    station.Cancel();
    QTRY_COMPARE_WITH_TIMEOUT(spy.verdicts.size(), 1, 10000);
    QCOMPARE(spy.verdicts[0], int(UNIT_CANCELLED));
    QCOMPARE(station.OkCount() + station.NgCount(), 0);
    QCOMPARE(spy.Count("下载已取消.\n"), 1);
    QVERIFY(station.WaitRecords(10000));
    const QList<UnitRecord> records = ReadRecords(m_logPath);
    QCOMPARE(records.size(), 1);
    QVERIFY(!records[0].ok);
    QVERIFY(records[0].message.contains("cancelled"));
}

// A log file held by another program: units go on at their own pace, the records wait in the
// fallback file, and once the file is free the next record carries them over, each once.
void TestStation::lockedLogHoldsNoUnit() {
    auto sp = StartSpeaker(FastSpeaker());
    CSpeakerLink::SetPortList({sp->DevicePath()});
    const QString fallback = m_dir.filePath(QString("fallback-%1.sqlite").arg(m_number));
    {
        CUnitLog create(m_logPath); // the table exists before it is locked
        QList<UnitRecord> none;
        QString error;
        QVERIFY2(create.Records(QDateTime(), &none, &error), qPrintable(error));
    }
    CSpeakerLink link;
    CProductionStation station(&link);
    StationSpy spy(station);
    station.SetSource(Modes);
    station.SetLog(m_logPath, fallback);

    // A unit's time with the log free.
    QElapsedTimer t;
    t.start();
    QVERIFY(station.Start(kAllModes));
    QTRY_COMPARE_WITH_TIMEOUT(spy.verdicts.size(), 1, 20000);
    const qint64 normal = t.elapsed();
    QVERIFY(station.WaitRecords(10000));

    {
        QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
        holder.setDatabaseName(m_logPath);
        QVERIFY(holder.open());
        QSqlQuery lock(holder);
        QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
        for (int unit = 0; unit < 3; ++unit) {
            t.restart();
            QVERIFY(station.Start(kAllModes));
            QTRY_COMPARE_WITH_TIMEOUT(spy.verdicts.size(), 2 + unit, 20000);
            QVERIFY2(t.elapsed() < normal + 1000,
                     qPrintable(QString("unit took %1 ms, %2 ms with the log free")
                                    .arg(t.elapsed())
                                    .arg(normal)));
        }
        QVERIFY(station.WaitRecords(20000));
        QTRY_COMPARE(spy.fates.size(), 4);
        QCOMPARE(spy.fates.mid(1), (QList<int>{RECORD_IN_FALLBACK, RECORD_IN_FALLBACK,
                                               RECORD_IN_FALLBACK}));
        QVERIFY(lock.exec("ROLLBACK"));
        holder.close();
    }
    QSqlDatabase::removeDatabase("holder");
    QVERIFY(station.Start(kAllModes));
    QTRY_COMPARE_WITH_TIMEOUT(spy.verdicts.size(), 5, 20000);
    QVERIFY(station.WaitRecords(10000));
    QTRY_COMPARE(spy.fates.size(), 5);
    QCOMPARE(spy.fates.last(), int(RECORD_STORED));
    const QList<UnitRecord> records = ReadRecords(m_logPath);
    QCOMPARE(records.size(), 5);
    QCOMPARE(station.OkCount(), 5);
}

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
