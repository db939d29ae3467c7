#pragma once

#include "acousticmodel.h"
#include "data.h"
#include "measurement.h"

#include <QFile>
#include <QString>

#include <vector>

// Writes an end-of-line limits file at path: the response of mode through the default acoustic
// setup (40 Hz to 20 kHz, 6 points per octave) as the golden curve, +-toleranceDb, compared in
// shape (normalised at normalizeHz). False when the file cannot be written.
inline bool WriteGoldenLimits(const QString& path, const CData& mode, double toleranceDb,
                              double normalizeHz) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QString("* tolerance %1\n* normalize %2\n").arg(toleranceDb).arg(normalizeHz).toUtf8());
    const std::vector<double> freqs = LogFrequencyGrid(40, 20000, 6);
    const std::vector<Complex> golden = SpeakerResponse(mode, DefaultAcousticSetup(), freqs);
    for (size_t i = 0; i < freqs.size(); ++i)
        f.write(QString("%1 %2\n").arg(freqs[i]).arg(LevelDb(golden[i])).toUtf8());
    return f.flush();
}
