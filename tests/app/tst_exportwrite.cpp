// The window's pictures and documents reach their files through the program's one writer:
// planted links, linked and private targets, folders that take no file, full disks, folders
// and devices as targets.

#include "graphexport.h"
#include "writecases.h"

#include <QLabel>
#include <QPainter>
#include <QtTest>

#include <functional>

namespace {

struct Export {
    const char* name;
    const char* fileName;
    QByteArray magic; // what a good file starts with
    std::function<QString(QWidget*, const QString&)> run;
};

QList<Export> Exports() {
    return {
        {"PNG picture", "graph.png", QByteArray("\x89PNG"),
         [](QWidget* w, const QString& path) { return ExportPicture(w, path, nullptr); }},
        {"SVG drawing", "graph.svg", QByteArray("<?xml"),
         [](QWidget* w, const QString& path) {
             return ExportPicture(w, path, [](QPainter& p, const QSize& size) {
                 p.drawLine(0, 0, size.width(), size.height());
             });
         }},
        {"PDF report", "report.pdf", QByteArray("%PDF"),
         [](QWidget*, const QString& path) {
             return SaveReportPdf("Mode1\n\tVolume\t0.0 dB\n", "report", path);
         }},
    };
}

} // namespace

class TestExportWrite : public QObject {
    Q_OBJECT
private slots:
    void exportsWriteSafely_data() { AddWriteCases(); }
    void exportsWriteSafely();
};

void TestExportWrite::exportsWriteSafely() {
    QFETCH(int, writeCase);
    QLabel picture("20 Hz - 20 kHz");
    picture.resize(200, 100);
    for (const Export& e : Exports()) {
        WriteScene scene;
        SET_UP_WRITE_CASE(scene, writeCase, e.fileName);
        const QString error = e.run(&picture, scene.target);
        scene.Check(error.isEmpty());
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QString("%1 (said: '%2')").arg(e.name, error)));
        if (error.isEmpty()) {
            QFile written(writeCase == WRITE_SYMLINKED_TARGET
                              ? QFileInfo(scene.target).symLinkTarget()
                              : scene.target);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QVERIFY2(written.read(e.magic.size()) == e.magic, e.name);
        }
    }
}

QTEST_MAIN(TestExportWrite)
#include "tst_exportwrite.moc"
