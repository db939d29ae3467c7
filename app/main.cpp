#include "artwork.h"
#ifdef QEL_HAS_AUDIO
#include "audioexit.h"
#endif
#include "language.h"
#include "languagemenu.h"
#include "qelapp.h"
#include "qelfile.h"
#include "qeldlg.h"
#include "speakerlink.h"
#include "stationdlg.h"
#include "version.h"
#include "virtualspeaker.h"

#include <QApplication>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <memory>

namespace {

// The modes of "qel -": standard input read whole, up to one byte more than a parameter file
// may hold (the loader then refuses it).
QByteArray ReadStandardInput() {
    QByteArray bytes;
    char buf[4096];
    size_t n;
    while (bytes.size() <= qsizetype(kMaxQelFileSize) &&
           (n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
        bytes.append(buf, qsizetype(n));
    return bytes;
}

int RunWindow(int argc, char** argv) {
    // The command line first: --help and --version need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CQelApp::Options options = CQelApp::ParseArguments(arguments);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "qel: %s\nTry 'qel --help'.\n", qPrintable(options.error));
        return 2;
    }
    if (options.help) {
        std::fputs(CQelApp::kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::puts(QEL_PRODUCT_VERSION);
        return 0;
    }
    const bool fromStdin = options.file == QLatin1String("-");
    const QByteArray stdinBytes = fromStdin ? ReadStandardInput() : QByteArray();

    QApplication app(argc, argv);
    QApplication::setApplicationName("QEL");
    // The installed desktop entry, so that the desktop shows the window with its icon and name.
    QApplication::setDesktopFileName(QEL_APP_ID);

    CLanguage::Apply(
        CLanguage::Choose(options.language, ProgramSettings()->value(kLanguageKey).toString()));

    CQelApp qel;
    if (!qel.AcquireInstanceLock()) {
        // Another copy runs: it comes to the front (and opens the file) instead of this one.
        if (fromStdin) {
            std::fprintf(stderr, "qel: another copy of qel runs; it cannot take modes from "
                                 "standard input\n");
            return 1;
        }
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
        std::fprintf(stderr, "Virtual speaker on %s\n", speaker->DevicePath().c_str());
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
        if (fromStdin) {
            QMetaObject::invokeMethod(
                &dlg, [&dlg, &stdinBytes] { dlg.OpenBytes(stdinBytes); }, Qt::QueuedConnection);
        } else if (!options.file.isEmpty()) {
            const QString path = QFileInfo(options.file).absoluteFilePath();
            QMetaObject::invokeMethod(
                &dlg, [&dlg, path] { dlg.OpenFile(path); }, Qt::QueuedConnection);
        }
        result = app.exec();
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const int code = RunWindow(argc, argv);
#ifdef QEL_HAS_AUDIO
    return FinishAudioProcess(code);
#else
    return code;
#endif
}
