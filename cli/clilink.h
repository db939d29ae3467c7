#pragma once

#include "cliio.h"
#include "linktexts.h"
#include "pack.h"
#include "speakerlink.h"

#include <QEventLoop>
#include <QObject>

#include <cstdio>
#include <vector>

// Prints log lines to standard error as they come, coloured when it is a terminal and NO_COLOR
// is not set. Progress lines are left out when quiet; errors and results never are.
class CConsoleLog {
public:
    CConsoleLog() : m_colour(ColourAllowed(stderr)) {}
    void Progress(const LogLine& line) const {
        if (!IsQuiet())
            Print(line);
    }
    void Error(const LogLine& line) const { Print(line); }
    void Result(const LogLine& line) const { Print(line); }

private:
    void Print(const LogLine& line) const {
        const QByteArray text = line.text.toUtf8();
        if (m_colour && line.color != LOG_BLACK)
            std::fprintf(stderr, "\033[38;2;%u;%u;%um%s\033[0m", line.color & 0xFF,
                         (line.color >> 8) & 0xFF, (line.color >> 16) & 0xFF, text.constData());
        else
            std::fputs(text.constData(), stderr);
        std::fflush(stderr);
    }

    bool m_colour = false;
};

// The speaker link of one command, seen from the main thread: the link's signals arrive here
// queued, in the order they were emitted, while the command waits in WaitFor. Every search's
// steps are printed, its closing failure as an error. Automatic connection stays off: the port
// is opened by Connect or a download and closed when the link goes.
class CCliLink {
public:
    explicit CCliLink(const CConsoleLog& log) : m_log(log) {
        QObject::connect(&m_link, &CSpeakerLink::SearchReport, &m_loop,
                         [this](int step, const QString& port) {
                             const LogLine line = SearchLine(step, port);
                             if (step == SEARCH_NONE_ANSWERED || step == SEARCH_NO_PORT)
                                 m_log.Error(line);
                             else
                                 m_log.Progress(line);
                         });
        QObject::connect(&m_link, &CSpeakerLink::SearchFinished, &m_loop, [this](int result) {
            m_searchResult = result;
            m_searchDone = true;
            m_loop.quit();
        });
        QObject::connect(&m_link, &CSpeakerLink::ConnectionChanged, &m_loop,
                         [this](bool connected) {
                             m_lost = m_lost || !connected;
                             m_loop.quit();
                         });
    }

    CSpeakerLink& Link() { return m_link; }
    // The receiver of the link's signals, living on the main thread.
    QObject* Context() { return &m_loop; }

    // Searches the ports as the program does; true when the speaker answered.
    bool Connect() {
        m_searchDone = false;
        m_lost = false;
        m_link.Connect();
        WaitFor([this] { return m_searchDone; });
        return m_searchResult == LINK_OK;
    }
    // True once the link has lost the speaker since the last Connect.
    bool Lost() const { return m_lost; }

    // Runs the main thread's events until done() holds. A handler connected with Context()
    // that changes what done() looks at calls Wake().
    template <class Done> void WaitFor(Done done) {
        while (!done())
            m_loop.exec();
    }
    void Wake() { m_loop.quit(); }

private:
    const CConsoleLog& m_log;
    QEventLoop m_loop;
    bool m_searchDone = false;
    int m_searchResult = LINK_NO_PORT;
    bool m_lost = false;
    // Declared last: it goes first, so no signal of it can reach a handler that is gone.
    CSpeakerLink m_link;
};

// Sends frames to the speaker's working parameters, each with acknowledgement, and returns how
// many were acknowledged.
int SendFrames(CCliLink& cli, const std::vector<CPack>& frames);
