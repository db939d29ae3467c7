// Start-up: from starting the program to its window on the screen, against a bare Qt window
// started the same way. Each run is a new process: the parent starts this program again as a
// child ("qel" or "bare"), which builds its window, shows it and prints one line once the window
// is exposed; the parent times from starting the child to that line. Prints the medians and
// their ratio (goal <= 2.0). Needs a display (e.g. under Xvfb); the offscreen platform exposes
// windows at once and measures less.
//   bench_startup [ROUNDS]
#include "artwork.h"
#include "language.h"
#include "qeldlg.h"
#include "speakerlink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Shows window and prints "mapped" once it is exposed, then quits.
int ShowAndReport(QWidget& window) {
    window.show();
    auto poll = std::make_shared<QTimer>();
    QObject::connect(poll.get(), &QTimer::timeout, [poll, &window] {
        if (window.windowHandle() != nullptr && window.windowHandle()->isExposed()) {
            poll->stop();
            std::puts("mapped");
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    });
    poll->start(1);
    return QApplication::exec();
}

int Child(int argc, char** argv, bool bare) {
    QApplication app(argc, argv);
    if (bare) {
        QMainWindow window;
        window.resize(CQelDlg::kMinWidth, CQelDlg::kMinHeight + 80);
        return ShowAndReport(window);
    }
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
double TimeChild(const QString& program, const QString& kind) {
    QProcess child;
    QElapsedTimer t;
    t.start();
    child.start(program, {kind});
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
    if (argc > 1 && (std::string(argv[1]) == "bare" || std::string(argv[1]) == "qel"))
        return Child(argc, argv, std::string(argv[1]) == "bare");
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<double> bare, qel;
    for (int i = 0; i < rounds; ++i) {
        const double b = TimeChild(self, "bare");
        const double q = TimeChild(self, "qel");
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
