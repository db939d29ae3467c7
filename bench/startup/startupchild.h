/*
 * Polls a shown window from a 1 ms timer inside the event loop, so that a parent process can time
 * the line it prints.
 */
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <memory>

// Shows window and prints "mapped" once it is exposed, then quits.
inline int ShowAndReport(QWidget& window) {
    window.show();
    auto poll = std::make_shared<QTimer>();
    QObject::connect(poll.get(), &QTimer::timeout, [poll, &window] {
        if (window.windowHandle() != nullptr && window.windowHandle()->isExposed()) {
            poll->stop();
            std::puts("mapped");
            // Output to a pipe is normally block-buffered; unflushed, the line would reach the
            // parent late.
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    });
    poll->start(1);
    return QApplication::exec();
}
