/*
 * Builds one row each for volume and delay, made of an entry, a spinner and a slider, and keeps
 * the three in step. A user's change is put into the entry, the slider is matched to it, and
 * ApplyVolume or ApplyDelay hands the value to the session. Changes in the session come back
 * through ShowMode, which sets the controls without calling the Apply methods itself. Create has
 * to run before SetSession, which passes on the channel stored there.
 */
#include "voldlg.h"

#include "data.h"
#include "modesession.h"
#include "numedit.h"
#include "spinbutton.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// User-facing texts of the panel.
const char* const kVolumeLabel = "Volume(dB)";
const char* const kDelayLabel = "Delay(ms)";

constexpr double kLabelDu = 46;
constexpr double kEntryDu = 34;
constexpr double kSliderDu = 184;
} // namespace

CVolDlg::CVolDlg() {
    m_volume = AddEdit(IDC_VOLUME, kEntryDu);
    m_delay = AddEdit(IDC_DELAY, kEntryDu);
    m_volumeSpin = AddSpin(IDC_VOLUME_SPIN, m_volume);
    m_delaySpin = AddSpin(IDC_DELAY_SPIN, m_delay);
    m_volumeSlider = AddSlider(IDC_VOLUME_SLIDER, Qt::Horizontal);
    m_delaySlider = AddSlider(IDC_DELAY_SLIDER, Qt::Horizontal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DuX(4), DuY(3), DuX(4), DuY(4));
    outer->setSpacing(DuY(5));
    auto addRow = [&](const char* label, CNumEdit* edit, CSpinButton* spin, QSlider* slider) {
        auto* frame = new QGroupBox(this);
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(DuX(7), DuY(4), DuX(7), DuY(4));
        auto* text = new QLabel(QString::fromUtf8(label), frame);
        text->setFixedWidth(DuX(kLabelDu));
        row->addWidget(text);
        auto* pair = new QHBoxLayout;
        // No gap, so that the spinner sits directly against its entry.
        pair->setSpacing(0);
        pair->addWidget(edit);
        pair->addWidget(spin);
        row->addLayout(pair);
        row->addSpacing(DuX(8));
        slider->setMinimumWidth(DuX(80));
        slider->setMaximumWidth(DuX(kSliderDu));
        // The slider takes the row's spare width between the two limits set above.
        row->addWidget(slider, 1);
        row->addStretch(0);
        outer->addWidget(frame, 1);
    };
    addRow(kVolumeLabel, m_volume, m_volumeSpin, m_volumeSlider);
    addRow(kDelayLabel, m_delay, m_delaySpin, m_delaySlider);

    connect(m_volumeSpin, &CSpinButton::DeltaPos, this, &CVolDlg::OnSpin);
    connect(m_delaySpin, &CSpinButton::DeltaPos, this, &CVolDlg::OnSpin);
    connect(m_volume, &CNumEdit::Commit, this, &CVolDlg::OnCommit);
    connect(m_delay, &CNumEdit::Commit, this, &CVolDlg::OnCommit);
    // Slider positions are whole numbers, so a drag sets whole dB: position -7 puts -7 into the
    // entry and sends -7.
    ConnectScroll(m_volumeSlider, [this](int pos) {
        m_volume->SetValue(pos);
        ApplyVolume(pos);
    });
    // A drag replaces any fraction in the entry: from 2.35, moving to position 3 gives exactly 3.
    ConnectScroll(m_delaySlider, [this](int pos) {
        m_delay->SetValue(pos);
        ApplyDelay(pos);
    });
}

bool CVolDlg::Create(QWidget* parent, int channel) {
    m_channel = channel;
    setParent(parent);
    show();
    return true;
}

void CVolDlg::SetVolumePrecision(int decimals) {
    m_volume->SetPrecision(decimals);
}

void CVolDlg::SetDelayPrecision(int decimals) {
    m_delay->SetPrecision(decimals);
}

void CVolDlg::SetVolumeRange(double min, double max) {
    m_volume->SetRange(min, max);
    // The slider ends are cut toward zero while the entry keeps the exact limits: -60.5 to 10.5
    // gives a slider from -60 to 10.
    SetSliderRange(m_volumeSlider, int(min), int(max));
}

void CVolDlg::SetDelayRange(double min, double max) {
    m_delay->SetRange(min, max);
    SetSliderRange(m_delaySlider, int(min), int(max));
}

void CVolDlg::SetVolume(double value) {
    m_volume->SetValue(value);
    // The slider shows the value cut toward zero, so -3.7 stands at -3 while the entry keeps the
    // fraction.
    m_volumeSlider->setValue(int(value));
}

void CVolDlg::SetDelay(double value) {
    m_delay->SetValue(value);
    m_delaySlider->setValue(int(value));
}

void CVolDlg::ShowMode(const CData& mode) {
    SetVolume(mode.GetVolume());
    SetDelay(mode.GetDelay());
}

void CVolDlg::SetSession(CModeSession* session) {
    SetGestureSession(session);
    // The channel is read at this moment, so a Create that follows would not change what was
    // attached.
    CModeSession::Attach(this, m_session, session, m_channel,
                         [this](const CData& mode) { ShowMode(mode); });
}

void CVolDlg::ApplyVolume(double v) {
    // Without a session the controls still move, but nothing is stored or sent.
    if (m_session)
        m_session->SetVolume(v);
}

void CVolDlg::ApplyDelay(double v) {
    if (m_session)
        m_session->SetDelay(v);
}

void CVolDlg::OnSpin(int id, int delta) {
    // Any id but the volume spinner's counts as delay, which holds because just these two spinners
    // are connected here.
    CNumEdit* edit = id == IDC_VOLUME_SPIN ? m_volume : m_delay;
    QSlider* slider = id == IDC_VOLUME_SPIN ? m_volumeSlider : m_delaySlider;
    edit->SetValue(edit->SteppedValue(delta));
    // This panel moves its slider from the value the entry kept, not from the candidate.
    const double v = edit->GetValue();
    slider->setValue(int(v));
    if (id == IDC_VOLUME_SPIN)
        ApplyVolume(v);
    else
        ApplyDelay(v);
}

void CVolDlg::OnCommit(int id, double) {
    // The entry's stored value at the time the notification is handled.
    if (id == IDC_VOLUME) {
        const double v = m_volume->GetValue();
        m_volumeSlider->setValue(int(v));
        ApplyVolume(v);
    } else if (id == IDC_DELAY) {
        // The session gets the full value and the slider the whole part: 2.35 is applied while the
        // handle stands at 2.
        const double v = m_delay->GetValue();
        m_delaySlider->setValue(int(v));
        ApplyDelay(v);
    }
}
