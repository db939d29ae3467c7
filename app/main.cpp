#include "artwork.h"
#include "language.h"
#include "languagemenu.h"
#include "qelapp.h"
#include "qeldlg.h"
#include "speakerlink.h"
#include "stationdlg.h"
#include "virtualspeaker.h"

#include <QApplication>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("QEL");
    // The installed desktop entry, so that the desktop shows the window with its icon and name.
    QApplication::setDesktopFileName(QEL_APP_ID);

    const CQelApp::Options options = CQelApp::ParseArguments(QApplication::arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr,
                     "qel: %s\nUsage: qel [--port PATH]... [--simulate] [--lang en|zh] [FILE.qel]\n"
                     "  --port PATH  look for the speaker on this port only (repeatable)\n"
                     "  --simulate   start a virtual speaker and use it as the only port\n"
                     "  --lang en|zh English or the default texts (without it: the language\n"
                     "               chosen in the window, else English on an English system)\n"
                     "  FILE.qel     open this parameter file; when a copy of qel already runs,\n"
                     "               that copy opens it\n",
                     qPrintable(options.error));
        return 2;
    }

    CLanguage::Apply(
        CLanguage::Choose(options.language, ProgramSettings()->value(kLanguageKey).toString()));

    CQelApp qel;
    if (!qel.AcquireInstanceLock()) {
        // Another copy runs: it comes to the front (and opens the file) instead of this one.
        QString error;
        if (CQelApp::HandOver(options.file, 5000, &error))
            return 0;
        std::fprintf(stderr, "qel: another copy of qel runs, but %s\n", qPrintable(error));
        return 1;
    }
    QString serverError;
    if (!qel.StartServer(&serverError))
        std::fprintf(stderr, "qel: later copies cannot hand over to this one: %s\n",
                     qPrintable(serverError));

    std::unique_ptr<CVirtualSpeaker> speaker;
    std::vector<std::string> ports;
    for (const QString& p : options.ports)
        ports.push_back(p.toStdString());
    if (options.simulate) {
        speaker = std::make_unique<CVirtualSpeaker>();
        std::string error;
        if (!speaker->Start(&error)) {
            std::fprintf(stderr, "qel: the virtual speaker did not start: %s\n", error.c_str());
            return 1;
        }
        std::printf("Virtual speaker on %s\n", speaker->DevicePath().c_str());
        std::fflush(stdout);
        ports = {speaker->DevicePath()};
    }
    CSpeakerLink::SetPortList(ports);

    QApplication::setWindowIcon(ProgramIcon());
    int result = 0;
    {
        CQelDlg dlg;
        QObject::connect(&qel, &CQelApp::raiseRequested, &dlg,
                         [&dlg] { CQelApp::BringToFront(&dlg); });
        QObject::connect(&qel, &CQelApp::openRequested, &dlg,
                         [&dlg](const QString& path) { dlg.OpenFileAsked(path); });
        dlg.show();
        // The file of the command line, once the window is up (its messages need the window).
        if (!options.file.isEmpty()) {
            const QString path = QFileInfo(options.file).absoluteFilePath();
            QMetaObject::invokeMethod(
                &dlg, [&dlg, path] { dlg.OpenFile(path); }, Qt::QueuedConnection);
        }
        result = app.exec();
    }
    return result;
}
