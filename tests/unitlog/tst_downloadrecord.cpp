#include "downloadrecord.h"
#include "modeframes.h"
#include "speakerlink.h"

#include <QtTest>

// What a station notes about a download, from the speaker link's outcome.
class TestDownloadRecord : public QObject {
    Q_OBJECT
private slots:
    void outcomeBecomesRecord_data();
    void outcomeBecomesRecord();
    void resultLines_data();
    void resultLines();
};

void TestDownloadRecord::outcomeBecomesRecord_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("failedMode");
    QTest::addColumn<int>("failedStep");
    QTest::addColumn<bool>("undecodable");
    QTest::addColumn<bool>("differs");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("message");
    QTest::newRow("good") << int(LINK_OK) << -1 << -1 << false << false << ""
                          << "";
    QTest::newRow("no speaker") << int(LINK_BAD_REPLY) << -1 << DOWNLOAD_SEARCH_STEP << false
                                << false << "connect"
                                << "no speaker answered";
    QTest::newRow("silent at a band")
        << int(LINK_TIMEOUT) << 1 << 12 << false << false << "Mode 2 High EQ 4"
        << "Mode 2: High EQ 4 not acknowledged (time-out)";
    QTest::newRow("refused store")
        << int(LINK_BAD_REPLY) << 4 << 27 << false << false << "Mode 5 保存Mode 5 完成."
        << "Mode 5: 保存Mode 5 完成. not acknowledged (bad reply)";
    QTest::newRow("unplugged") << int(LINK_NOT_OPEN) << 0 << 0 << false << false << "Mode 1 Volume"
                               << "Mode 1: Volume not acknowledged (port not open)";
    QTest::newRow("stored otherwise")
        << int(LINK_BAD_REPLY) << 2 << DOWNLOAD_VERIFY_STEP << false << true << "Mode 3 verify"
        << "Mode 3: High gain -1.5 dB sent, -4.5 dB stored";
    QTest::newRow("no dump") << int(LINK_BAD_REPLY) << 2 << DOWNLOAD_VERIFY_STEP << true << false
                             << "Mode 3 verify"
                             << "解析Mode 3数据出现错误.";
    QTest::newRow("read not answered")
        << int(LINK_TIMEOUT) << 0 << DOWNLOAD_VERIFY_STEP << false << false << "Mode 1 verify"
        << "读取Mode 1 失败.";
    QTest::newRow("cancelled") << int(LINK_CANCELLED) << -1 << -1 << false << false << ""
                               << "cancelled";
}

void TestDownloadRecord::outcomeBecomesRecord() {
    QFETCH(int, code);
    QFETCH(int, failedMode);
    QFETCH(int, failedStep);
    QFETCH(bool, undecodable);
    QFETCH(bool, differs);
    QFETCH(QString, place);
    QFETCH(QString, message);
    DownloadOutcome o;
    o.code = code;
    o.failedMode = failedMode;
    o.failedStep = failedStep;
    o.undecodable = undecodable;
    o.port = code == LINK_OK ? "/dev/ttyUSB3" : "";
    if (code == LINK_OK)
        o.modesStored = {1, 3};
    if (differs)
        o.differences.push_back({"High gain", "-1.5 dB", "-4.5 dB"});
    QCOMPARE(DownloadFailurePlace(o), place);
    QCOMPARE(DownloadFailureMessage(o), message);

    UnitContext context;
    context.station = "line 2";
    context.verify = true;
    SetUnitSource(context, QString());
    const UnitRecord r = MakeUnitRecord(context, o);
    QCOMPARE(r.ok, code == LINK_OK);
    QCOMPARE(r.failedAt, place);
    QCOMPARE(r.message, message);
    QCOMPARE(r.modes, code == LINK_OK ? QString("2,4") : QString());
    QCOMPARE(r.port, QString::fromStdString(o.port));
    QCOMPARE(r.station, QString("line 2"));
    QCOMPARE(r.source, QString("窗口"));
    QVERIFY(r.verified);
}

void TestDownloadRecord::resultLines_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<uint>("color");
    QTest::addColumn<QString>("next");
    QTest::newRow("ok") << int(LINK_OK) << "下载完成,下载成功.\n"
                        << uint(LOG_GREEN) << "点击'Download'按钮继续下载.\n";
    QTest::newRow("bad reply") << int(LINK_BAD_REPLY) << "很遗憾,下载失败,请重试.\n"
                               << uint(LOG_RED) << "点击'Download'按钮重试.\n";
    QTest::newRow("time-out") << int(LINK_TIMEOUT) << "下载超时,下载失败.\n"
                              << uint(LOG_RED) << "点击'Download'按钮重试.\n";
    QTest::newRow("cancelled") << int(LINK_CANCELLED) << "下载已取消.\n"
                               << uint(LOG_BLUE) << "点击'Download'按钮重试.\n";
    QTest::newRow("not counted") << int(LINK_NO_BUFFER) << "" << uint(LOG_BLACK) << "";
}

void TestDownloadRecord::resultLines() {
    QFETCH(int, code);
    QFETCH(QString, outcome);
    QFETCH(uint, color);
    QFETCH(QString, next);
    const DownloadResultText lines = DownloadResultLines(code);
    QCOMPARE(lines.outcome.text, outcome);
    QCOMPARE(uint(lines.outcome.color), color);
    QCOMPARE(lines.next, next);
}

QTEST_GUILESS_MAIN(TestDownloadRecord)
#include "tst_downloadrecord.moc"
