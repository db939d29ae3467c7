/*
 * Builds the oscillator dialog, fills it from the settings the session holds, and passes each user
 * change straight back to that session. The constructor creates and connects the widgets, then
 * calls InitDialog to load the values. The buttons and the slider are connected through signals
 * that report user actions, so loading values into them does not echo back to the session.
 * Frequency changes from the entry and from the spin button meet in SendFrequency.
 */
#include "oscdlg.h"

#include "modesession.h"
#include "numedit.h"
#include "panel.h"
#include "paramtable.h"
#include "spinbutton.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {
// User-facing texts of the oscillator.
const char* const kCaption = "Oscillator";
const char* const kOnOff = "On/Off";
const char* const kSine = "Sine Tone";
const char* const kNoise = "White Noise";
const char* const kVol = "Vol";
const char* const kExit = "EXIT";
} // namespace

COscDlg::COscDlg(CModeSession* session, QWidget* parent) : QDialog(parent), m_session(session) {
    setWindowTitle(QString::fromUtf8(kCaption));
    setFont(CPanel::DialogFont());

    m_onOff = new QCheckBox(QString::fromUtf8(kOnOff), this);
    m_sine = new QRadioButton(QString::fromUtf8(kSine), this);
    m_noise = new QRadioButton(QString::fromUtf8(kNoise), this);
    // The group makes the two waveforms exclusive, so checking one clears the other.
    auto* waveGroup = new QButtonGroup(this);
    waveGroup->addButton(m_sine);
    waveGroup->addButton(m_noise);
    m_freq = new CNumEdit(this, IDC_FREQ);
    m_freq->setFixedWidth(CPanel::DuX(40));
    m_freq->setAlignment(Qt::AlignRight);
    m_freq->SetOctaveSteps(true);
    m_freqSpin = new CSpinButton(this, IDC_FREQ_SPIN);
    m_freqSpin->SetBuddy(m_freq);
    m_freqSpin->setFixedSize(CPanel::DuX(10), m_freq->sizeHint().height());
    m_level = new QSlider(Qt::Horizontal, this);
    m_level->setTickPosition(QSlider::NoTicks);
    m_level->setMinimumWidth(CPanel::DuX(120));
    auto* exitButton = new QPushButton(QString::fromUtf8(kExit), this);
    // Push buttons in a QDialog are auto-default, so without these two calls Enter pressed in the
    // frequency entry could trigger the button and close the dialog.
    exitButton->setAutoDefault(false);
    exitButton->setDefault(false);

    // The table only serves lookup by id; the widgets belong to their Qt parents.
    m_controls = {{IDC_ONOFF, m_onOff},  {IDC_SINE, m_sine},          {IDC_NOISE, m_noise},
                  {IDC_FREQ, m_freq},    {IDC_FREQ_SPIN, m_freqSpin}, {IDC_LEVEL, m_level},
                  {IDC_EXIT, exitButton}};

    // Two frames without caption: the switch and waveform above, frequency and level below.
    auto* top = new QGroupBox(this);
    auto* topLayout = new QGridLayout(top);
    // Adding a widget to the frame's layout makes it a child of the frame instead of the dialog;
    // the lookup by id is not affected.
    topLayout->addWidget(m_onOff, 0, 0, 1, 2);
    topLayout->addWidget(m_sine, 1, 0);
    topLayout->addWidget(m_noise, 1, 1);
    topLayout->setHorizontalSpacing(CPanel::DuX(12));

    auto* bottom = new QGroupBox(this);
    auto* bottomLayout = new QGridLayout(bottom);
    auto* freqRow = new QHBoxLayout;
    freqRow->setSpacing(0);
    freqRow->addWidget(m_freq);
    freqRow->addWidget(m_freqSpin);
    freqRow->addSpacing(CPanel::DuX(2));
    freqRow->addWidget(new QLabel(QStringLiteral("Hz"), bottom));
    freqRow->addStretch(1);
    bottomLayout->addLayout(freqRow, 0, 1);
    bottomLayout->addWidget(new QLabel(QString::fromUtf8(kVol), bottom), 1, 0);
    bottomLayout->addWidget(m_level, 1, 1);
    // The level as a number: the slider alone does not say how loud the tone is.
    m_levelText = new QLabel(bottom);
    // Room for the widest level, the lowest one.
    const QString widest = QStringLiteral("%1 dB").arg(int(MinOf(ParamKind::OSC_LEVEL)));
    // Reserving this width keeps the slider from changing its length as the digits of the level
    // come and go.
    m_levelText->setMinimumWidth(m_levelText->fontMetrics().horizontalAdvance(widest) + 4);
    m_levelText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bottomLayout->addWidget(m_levelText, 1, 2);
    // valueChanged also fires for changes made by the program, so the label follows those too. It
    // only updates the text; sending is connected separately below.
    connect(m_level, &QSlider::valueChanged, this, [this](int db) {
        m_levelText->setText(QStringLiteral("%1 dB").arg(db));
    });
    bottomLayout->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(exitButton);

    auto* main = new QVBoxLayout(this);
    main->addWidget(top);
    main->addWidget(bottom);
    main->addLayout(buttons);
    // Ties the dialog to its layout's size hint, so the user cannot resize it.
    main->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_onOff, &QCheckBox::clicked, this, &COscDlg::OnOnOff);
    connect(m_sine, &QRadioButton::clicked, this, &COscDlg::OnSine);
    connect(m_noise, &QRadioButton::clicked, this, &COscDlg::OnNoise);
    connect(m_freq, &CNumEdit::Commit, this, &COscDlg::OnFreqCommit);
    connect(m_freqSpin, &CSpinButton::DeltaPos, this, &COscDlg::OnFreqSpin);
    // actionTriggered is emitted for user steps but not for setValue, which lets InitDialog move
    // the slider without sending.
    connect(m_level, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderNoAction)
            OnLevelScroll();
    });
    // The release sends the final position once more, even when the drag moved nothing.
    connect(m_level, &QSlider::sliderReleased, this, &COscDlg::OnLevelScroll);
    // Nothing is left to apply on closing, because the changes went out as they were made.
    connect(exitButton, &QPushButton::clicked, this, &COscDlg::accept);

    InitDialog();
    // Fix the size now, before the window exists, so showing it changes no size constraints.
    ensurePolished();
    // Polishing has to come first, so that the layout measures with the final style and font.
    main->activate();
}

void COscDlg::InitDialog() {
    // Without a session the default-constructed settings are shown. Wave 1 selects noise and every
    // other value sine, matching the 1 and 0 that OnNoise and OnSine send.
    const OscillatorSettings shown = m_session ? m_session->Oscillator() : OscillatorSettings();
    m_onOff->setChecked(shown.on);
    (shown.wave == 1 ? m_noise : m_sine)->setChecked(true);
    const ParamRange& freq = RangeOf(ParamKind::OSC_FREQ);
    const ParamRange& level = RangeOf(ParamKind::OSC_LEVEL);
    m_freq->SetPrecision(freq.decimals);
    m_freq->SetRange(freq.min, freq.max);
    m_freq->SetValue(shown.frequency);
    // The range must precede the value: a new slider spans 0 to 99 and would clamp a negative
    // level to 0.
    m_level->setRange(int(level.min), int(level.max));
    m_level->setSingleStep(int(level.step));
    m_level->setPageStep(6);
    m_level->setValue(shown.level);
    // Set by hand because valueChanged stays silent when the level equals the slider's current
    // value, which would leave a new label empty.
    m_levelText->setText(QStringLiteral("%1 dB").arg(m_level->value()));
}

void COscDlg::OnOnOff() {
    if (m_session)
        m_session->SetOscillatorOn(m_onOff->isChecked());
}

void COscDlg::OnSine() {
    if (m_session)
        m_session->SetOscillatorWave(0);
}

void COscDlg::OnNoise() {
    if (m_session)
        m_session->SetOscillatorWave(1);
}

// The conversion cuts a fraction instead of rounding it: 99.7 would be sent as 99.
void COscDlg::SendFrequency() {
    if (m_session)
        m_session->SetOscillatorFrequency(int(m_freq->GetValue()));
}

void COscDlg::OnFreqCommit(int, double) {
    SendFrequency();
}

// The new value goes through the entry first and is read back by SendFrequency, so what is sent is
// what the entry holds after the step.
void COscDlg::OnFreqSpin(int, int delta) {
    m_freq->SetValue(m_freq->SteppedValue(delta));
    SendFrequency();
}

// During actionTriggered the slider's value() is still the old one; sliderPosition() already holds
// the new position.
void COscDlg::OnLevelScroll() {
    if (m_session)
        m_session->SetOscillatorLevel(m_level->sliderPosition());
}
