#pragma once

#include "linkresult.h"
#include "virtualspeaker.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Collects log lines with their colours.
class CCollectLog : public ILogWindow {
public:
    void AppendLog(const std::string& text, uint32_t color) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.emplace_back(QString::fromStdString(text), color);
    }
    std::vector<std::pair<QString, uint32_t>> Lines() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    QStringList Texts() const {
        QStringList t;
        for (const auto& l : Lines())
            t << l.first;
        return t;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<QString, uint32_t>> m_lines;
};

// A started virtual speaker; fails the calling test when it cannot start.
inline std::unique_ptr<CVirtualSpeaker> StartSpeaker(SpeakerOptions o = SpeakerOptions()) {
    auto s = std::make_unique<CVirtualSpeaker>(o);
    std::string err;
    if (!s->Start(&err))
        qFatal("virtual speaker did not start: %s", err.c_str());
    return s;
}

inline SpeakerOptions FastSpeaker() {
    SpeakerOptions o;
    o.pacing = false;
    return o;
}

inline QString HexOf(const std::vector<uint8_t>& b) {
    QStringList parts;
    for (uint8_t x : b)
        parts << QString("%1").arg(x, 2, 16, QChar('0')).toUpper();
    return parts.join(' ');
}
