#pragma once

#include "measurement.h"
#include "measurementinfo.h"

#include <QObject>
#include <QString>

#include <functional>

class CQelDlg;
class QMenu;
class QWidget;

// What the window does with measurements: the measured response of each channel's driver
// (loaded from FRD files and remembered per parameter file), its overlay on the channel's EQ
// graph and on the system page, the automatic EQ, and the exchange of curves and bands with
// measurement programs. Its commands sit in the context menus of the channel pages and of the
// system page. Every failure is reported through the window's message box and changes nothing.
// UI thread only.
class CMeasureTools : public QObject {
    Q_OBJECT
public:
    // Curves that can be written as FRD text.
    enum CurveKind { CURVE_DSP, CURVE_PREDICTED, CURVE_SYSTEM, CURVE_MEASURED };

    explicit CMeasureTools(CQelDlg* window);

    // Loads the FRD file at path as the measurement of channel ch (CH_HIGH, CH_LOW or CH_MAIN)
    // and shows it; remembered for the window's parameter file. A channel's measurement is its
    // driver (for Main: the whole speaker before the Main bands and volume): a file that says it
    // was heard through a processing it names is divided by that processing; a file that says it
    // is another way, or the whole speaker on a way, is refused. On failure the message names
    // the file and the line, and every measurement stays as it was.
    bool ImportMeasurement(int ch, const QString& path);
    const FreqResponse& Measurement(int ch) const;
    const MeasurementInfo& Info(int ch) const { return m_info[ch]; }
    QString MeasurementPath(int ch) const { return m_paths[ch]; }

    // Measures through a microphone (CMeasureDlg), by default what the page of channel ch shows
    // (a way alone; the whole speaker for Main and for the system page, ch -1). A way's driver
    // becomes that way's measurement; the whole speaker is drawn on the system page against the
    // predicted sum and, divided by the Main bands, becomes Main's measurement. Kept as if
    // imported until it is saved as FRD, with what it is in the file's comments.
    void RunMeasure(int ch);

    // Writes a curve of channel ch (ch is ignored for CURVE_SYSTEM) to path as FRD text. A
    // measurement made in the window that is written this way is then remembered as that file.
    bool ExportCurve(int ch, CurveKind kind, const QString& path);
    // The channel's five bands as parametric-filter text, and back (one undoable edit; the
    // message lists each converted band with its largest deviation).
    bool ExportPeq(int ch, const QString& path);
    bool ImportPeq(int ch, const QString& path);
    // Opens the automatic EQ dialog for ch; Apply makes the fitted bands one undoable edit.
    void RunAutoEq(int ch);

    // The menu of a page (channel -1: the system page): its commands, then the window's own
    // context menu items.
    QMenu* BuildPageMenu(int ch, QWidget* parent);
    // Receives the menu a right click on a page opens instead of showing it (tests); the sink
    // does not own it.
    void SetMenuSink(std::function<void(QMenu*)> sink) { m_menuSink = std::move(sink); }

    // The window opened or saved a parameter file: measurements are reloaded from, or
    // remembered for, its path.
    void FileOpened();
    void FileSaved();

    // The settings group the measurements of a parameter file are kept under.
    static QString SettingsGroup(const QString& qelPath);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetMeasurement(int ch, const FreqResponse& m, const QString& path,
                        const MeasurementInfo& info = MeasurementInfo());
    // Reads an FRD file as the measurement of ch (ForChannel); false with the message shown.
    bool ReadMeasurement(int ch, const QString& path, FreqResponse& m, MeasurementInfo& info,
                         QString& error, bool* phaseComputed = nullptr) const;
    void Remember(int ch);
    void Fail(const QString& text);
    void Tell(const QString& text);
    // A status bar message that goes when the user turns to another page.
    void ShowStatus(const QString& text);
    QString AskOpen(const QString& filter);
    QString AskSave(const QString& filter, const QString& suffix);

    CQelDlg* m_window;
    FreqResponse m_measured[3]; // by channel number
    QString m_paths[3];
    QString m_descriptions[3]; // how a measurement made in the window was made
    MeasurementInfo m_info[3];
    FreqResponse m_speaker; // the whole speaker as heard, on the system page
    MeasurementInfo m_speakerInfo;
    std::function<void(QMenu*)> m_menuSink;
    QString m_status; // the status message shown last, until the page changes
};
