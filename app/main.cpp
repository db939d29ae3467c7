#include "artwork.h"
#include "qelapp.h"
#include "qeldlg.h"
#include "seriallayer.h"
#include "virtualspeaker.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("QEL");
    CQelApp qel;
    if (!qel.AcquireInstanceLock())
        return 0; // another copy runs: end silently

    const CQelApp::Options options = CQelApp::ParseArguments(QApplication::arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr,
                     "qel: %s\nUsage: qel [--port PATH]... [--simulate]\n"
                     "  --port PATH  look for the speaker on this port only (repeatable)\n"
                     "  --simulate   start a virtual speaker and use it as the only port\n",
                     qPrintable(options.error));
        return 2;
    }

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
    CSerialLayer::SetPortList(ports);

    QApplication::setWindowIcon(ProgramIcon());
    int result = 0;
    {
        CQelDlg dlg;
        dlg.show();
        result = app.exec();
    }
    return result;
}
