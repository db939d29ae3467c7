#pragma once

#include "virtualspeaker.h"

#include <QDir>
#include <QWidget>

#include <memory>
#include <string>

inline std::unique_ptr<CVirtualSpeaker> StartSpeaker(bool pacing = false) {
    SpeakerOptions o;
    o.pacing = pacing;
    auto s = std::make_unique<CVirtualSpeaker>(o);
    std::string err;
    if (!s->Start(&err))
        qFatal("virtual speaker did not start: %s", err.c_str());
    return s;
}

// Saves a picture of the widget for a person to look at (QEL_SCREENSHOT_DIR).
inline void SaveScreenshot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    w->grab().save(dir + "/" + name + ".png");
}

// A menu item's text as the user reads it: without the '&' before its keyboard letter.
inline QString WithoutMnemonic(QString text) {
    return text.remove(QLatin1Char('&'));
}
