// Start-up: from starting the program to its window on the screen, against a bare Qt window
// started the same way. Each run is a new process: the parent starts this program again as a
// child ("qel"), or bench_startup_bare (a program that links Qt Widgets only), which builds its
// window, shows it and prints one line once the window is exposed; the parent times from
// starting the child to that line. Prints the medians and
// their ratio (goal <= 2.0). Needs a display (e.g. under Xvfb); the offscreen platform exposes
// windows at once and measures less.
//   bench_startup [ROUNDS]
#include "artwork.h"
#include "language.h"
#include "qeldlg.h"
#include "speakerlink.h"
#include "startupchild.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

int Child(int argc, char** argv) {
    QApplication app(argc, argv);
    CLanguage::Apply(CLanguage::kDefault);
    CSpeakerLink::SetPortList({"/dev/qel-bench-no-port"});
    QApplication::setWindowIcon(ProgramIcon());
    CQelDlg window;
    return ShowAndReport(window);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds from starting the child to its "mapped" line; negative on failure.
double TimeChild(const QString& program, const QStringList& arguments) {
    QProcess child;
    QElapsedTimer t;
    t.start();
    child.start(program, arguments);
    if (!child.waitForStarted(10000))
        return -1;
    while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
        if (child.canReadLine()) {
            const double ms = double(t.nsecsElapsed()) / 1e6;
            child.waitForFinished(10000);
            return ms;
        }
        child.waitForReadyRead(100);
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "qel")
        return Child(argc, argv);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const QString self = QCoreApplication::applicationFilePath();
    // The bare window is a program of its own that links Qt Widgets only, so it loads none of
    // the libraries qel needs besides.
    const QString bareProgram = QCoreApplication::applicationDirPath() + "/bench_startup_bare";
    const QStringList bareSize = {QString::number(CQelDlg::kMinWidth),
                                  QString::number(CQelDlg::kMinHeight + 80)};
    std::vector<double> bare, qel;
    for (int i = 0; i < rounds; ++i) {
        const double b = TimeChild(bareProgram, bareSize);
        const double q = TimeChild(self, {"qel"});
        if (b < 0 || q < 0) {
            std::fprintf(stderr, "a child did not show its window (is there a display?)\n");
            return 1;
        }
        bare.push_back(b);
        qel.push_back(q);
    }
    const double mb = Median(bare), mq = Median(qel);
    std::printf("bare Qt window %7.1f ms  qel %7.1f ms  ratio %.2f  (median of %d, goal <= 2.0)\n",
                mb, mq, mq / mb, rounds);
    return 0;
}
