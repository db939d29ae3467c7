#pragma once

#include "data.h"
#include "linktexts.h"

#include <QObject>
#include <QString>

#include <limits>

class CSpeakerLink;

// How a unit's check after its download went.
struct UnitCheckResult {
    bool pass = false;
    // Why the check could not judge the unit (no sound, an audio device missing, the speaker
    // not taking a step); empty when it measured. A check that could not judge fails the unit,
    // unless the station is at fault (stationFault).
    QString error;
    // The worst point: its margin to the limits (dB, negative outside them) and its frequency;
    // NaN without a measurement.
    double worstDb = std::numeric_limits<double>::quiet_NaN();
    double worstHz = std::numeric_limits<double>::quiet_NaN();
    // The check could not judge the unit because the station failed (its audio input went away,
    // the audio server died): error says why. The unit is neither OK nor NG.
    bool stationFault = false;
    // Why the unit failed the polarity check of its ways; empty when it passed or was not
    // checked.
    QString polarity;
    // What was measured, "Hz dB" lines, with "Hz dB high-dB low-dB" where the ways were also
    // heard alone; empty without a measurement.
    QString curve;
};

// A test a unit goes through once its modes are stored, over the speaker link still connected to
// the unit (DownloadRequest::stayConnected). The production station starts it and turns its
// result into the unit's verdict; it lives on the station's thread.
class CUnitCheck : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Why the check cannot run at all (a device missing); empty when it can. Asked before a unit
    // is started.
    virtual QString Problem() const = 0;
    // Starts on a connected link to a unit whose working parameters are working (the mode the
    // download wrote last); Finished follows exactly once, also after Cancel.
    virtual void Start(CSpeakerLink& link, const CData& working) = 0;
    // Stops after the step in flight.
    virtual void Cancel() = 0;

signals:
    void Logged(const LogLine& line);
    void Progress(int percent);
    void Finished(const UnitCheckResult& result);
};

Q_DECLARE_METATYPE(UnitCheckResult)
