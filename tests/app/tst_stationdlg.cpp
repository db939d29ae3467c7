#include "apptesthelpers.h"
#include "stationdlg.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestStationDlg : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    QByteArray SettingsBytes() const {
        QFile f(ProgramSettings()->fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.path());
    }
    void init() { ProgramSettings()->clear(); }

    void storesWhatIsTyped_data();
    void storesWhatIsTyped();
    void unusableTargetIsRefused_data();
    void unusableTargetIsRefused();
    void passwordIsNeverStored();
};

void TestStationDlg::storesWhatIsTyped_data() {
    QTest::addColumn<QString>("typed");  // the log target as typed
    QTest::addColumn<QString>("stored"); // what the settings keep
    const QString file = m_home.filePath("line.sqlite");
    QTest::newRow("default file") << ""
                                  << "";
    QTest::newRow("sqlite file") << "  " + file + " " << file;
    QTest::newRow("server") << "postgresql://line@10.0.0.5:5433/production"
                            << "postgresql://line@10.0.0.5:5433/production";
}

void TestStationDlg::storesWhatIsTyped() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    StationSettings before;
    before.verify = false;
    before.Save();
    {
        CStationDlg dlg(nullptr);
        QVERIFY(dlg.StationEdit()->text().isEmpty());
        QVERIFY(!dlg.StationEdit()->placeholderText().isEmpty()); // the host name
        dlg.StationEdit()->setText("line2-a");
        dlg.OperatorEdit()->setText(" 王工 ");
        dlg.LogEdit()->setText(typed);
        QVERIFY(dlg.Apply());
        QVERIFY(dlg.Message().isEmpty());
    }
    const StationSettings s = StationSettings::Load();
    QCOMPARE(s.station, QString("line2-a"));
    QCOMPARE(s.operatorName, QString("王工"));
    QCOMPARE(s.logTarget, stored);
    QCOMPARE(s.verify, false); // the download dialog's tick is not this dialog's
    CStationDlg again(nullptr);
    QCOMPARE(again.StationEdit()->text(), QString("line2-a"));
    QCOMPARE(again.OperatorEdit()->text(), QString("王工"));
    QCOMPARE(again.LogEdit()->text(), stored);
}

void TestStationDlg::unusableTargetIsRefused_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QVERIFY(QDir(m_home.path()).mkpath("folder.sqlite"));
    QTest::newRow("url without database")
        << "postgresql://line@10.0.0.5"
        << "the log URL is not of the form postgresql://user@host[:port]/dbname";
    QTest::newRow("url with query")
        << "postgresql://line@10.0.0.5/db?sslmode=require"
        << "the log URL is not of the form postgresql://user@host[:port]/dbname";
    QTest::newRow("folder") << m_home.filePath("folder.sqlite")
                            << "记录位置是一个文件夹: " + m_home.filePath("folder.sqlite");
    QTest::newRow("missing folder") << m_home.filePath("no/such/units.sqlite")
                                    << "记录文件的文件夹不存在: " + m_home.filePath("no/such");
}

void TestStationDlg::unusableTargetIsRefused() {
    QFETCH(QString, typed);
    QFETCH(QString, message);
    StationSettings before;
    before.station = "kept";
    before.logTarget = m_home.filePath("kept.sqlite");
    before.Save();
    CStationDlg dlg(nullptr);
    dlg.StationEdit()->setText("line2-a");
    dlg.LogEdit()->setText(typed);
    QVERIFY(!dlg.Apply());
    QCOMPARE(dlg.Message(), message);
    QCOMPARE(dlg.LogEdit()->text(), typed); // nothing typed is lost
    const StationSettings s = StationSettings::Load();
    QCOMPARE(s.station, QString("kept"));
    QCOMPARE(s.logTarget, before.logTarget);
}

void TestStationDlg::passwordIsNeverStored() {
    CStationDlg dlg(nullptr);
    dlg.LogEdit()->setText("postgresql://line:s3cret@10.0.0.5/production");
    QVERIFY(!dlg.Apply());
    QCOMPARE(dlg.Message(), QString("the password in the log URL was ignored; give it in "
                                    "PGPASSWORD or ~/.pgpass"));
    QCOMPARE(dlg.LogEdit()->text(), QString("postgresql://line@10.0.0.5/production"));
    QVERIFY(StationSettings::Load().logTarget.isEmpty());
    dlg.show();
    SaveScreenshot(&dlg, "station-password");
    QVERIFY(dlg.Apply()); // the user has seen the warning; what is shown is stored
    QCOMPARE(StationSettings::Load().logTarget, QString("postgresql://line@10.0.0.5/production"));
    ProgramSettings()->sync();
    const QByteArray bytes = SettingsBytes();
    QVERIFY(bytes.contains("10.0.0.5"));
    QVERIFY(!bytes.contains("s3cret"));
}

QTEST_MAIN(TestStationDlg)
#include "tst_stationdlg.moc"
