/*
 * Builds the high-pass, low-pass and gain boxes and converts between control positions and
 * crossover values. In the paired arrays index 0 is the high-pass and 1 the low-pass. A user's
 * change first updates the entry and slider; then ApplyParam reads the controls and calls the
 * session, so they must hold the new value by then. Session changes return through ShowMode, which
 * just sets the controls. The ranges should be set before values are shown, since slider positions
 * are worked out from them, and Create has to precede SetSession, which uses the channel.
 */
#include "xvdlg.h"

#include "data.h"
#include "modesession.h"
#include "numedit.h"
#include "numtext.h"
#include "spinbutton.h"
#include "typebox.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// User-facing texts of the panel.
const char* const kTitle = "CrossOver";
const char* const kHighTitle = "High";
const char* const kLowTitle = "Low";
const char* const kGainTitle = "Gain(dB)";
const char* const kFreqLabel = "Freq(Hz)";
const char* const kInvert = "Inv";
// The order must match the columns of kTypeCodes, because the index of the box item is used as the
// column. A new type also needs the limits in TypeCode and TypeIndex raised.
const char* const kTypeNames[5] = {"Bypass", "Butterworth 12", "Butterworth 24", "Butterworth 36",
                                   "Butterworth 48"};

// Type codes by filter (0 high-pass, 1 low-pass) and box item.
constexpr int kTypeCodes[2][5] = {
    {XO_HP_BYPASS, XO_HP_BW12, XO_HP_BW24, XO_HP_BW36, XO_HP_BW48},
    {XO_LP_BYPASS, XO_LP_BW12, XO_LP_BW24, XO_LP_BW36, XO_LP_BW48},
};

constexpr double kFreqEntryDu = 34;
constexpr double kGainEntryDu = 26;
} // namespace

CXvDlg::CXvDlg() {
    auto* group = new QGroupBox(QString::fromUtf8(kTitle), this);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(DuX(3), DuY(3), DuX(3), DuY(3));
    row->setSpacing(DuX(3));

    // Element 0 belongs to the high-pass and element 1 to the low-pass in these lists, matching
    // the filter index used by the other methods.
    const int typeIds[2] = {IDC_HP_TYPE, IDC_LP_TYPE};
    const int freqIds[2] = {IDC_HP_FREQ, IDC_LP_FREQ};
    const int spinIds[2] = {IDC_HP_SPIN, IDC_LP_SPIN};
    const int sliderIds[2] = {IDC_HP_SLIDER, IDC_LP_SLIDER};
    const char* const titles[2] = {kHighTitle, kLowTitle};
    for (int f = 0; f < 2; ++f) {
        auto* box = new QGroupBox(QString::fromUtf8(titles[f]), group);
        m_type[f] = new CTypeBox(box, typeIds[f]);
        for (const char* name : kTypeNames)
            m_type[f]->addItem(QString::fromUtf8(name));
        // The type box is created directly, not through one of the Add helpers, so it is
        // registered under its id here.
        RegisterControl(typeIds[f], m_type[f]);
        // Wide enough for the longest type name.
        m_type[f]->setMinimumWidth(m_type[f]->sizeHint().width());
        m_freq[f] = AddEdit(freqIds[f], kFreqEntryDu);
        // The control moves into the group box whose layout will place it.
        m_freq[f]->setParent(box);
        m_freq[f]->SetOctaveSteps(true);
        m_freqSpin[f] = AddSpin(spinIds[f], m_freq[f]);
        m_freqSpin[f]->setParent(box);
        m_freqSlider[f] = AddSlider(sliderIds[f], Qt::Horizontal);
        m_freqSlider[f]->setParent(box);

        // Stacked: the page gives this panel little width but the full row height.
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(DuX(3), DuY(3), DuX(3), DuY(3));
        layout->setSpacing(DuY(3));
        layout->addWidget(m_type[f]);
        layout->addSpacing(DuY(2));
        layout->addWidget(new QLabel(QString::fromUtf8(kFreqLabel), box));
        auto* freqRow = new QHBoxLayout;
        freqRow->setSpacing(0);
        freqRow->addWidget(m_freq[f]);
        freqRow->addWidget(m_freqSpin[f]);
        freqRow->addStretch(1);
        layout->addLayout(freqRow);
        layout->addWidget(m_freqSlider[f]);
        layout->addStretch(1);
        row->addWidget(box, 3);

        // ListClosed is used because filling the box from ShowMode must not send the type back to
        // the session. The signal arrives after the choice has become current, so ApplyParam reads
        // the new item. Closing the list without a choice applies the current type again. The
        // index f is captured by value since the loop goes on changing it.
        connect(m_type[f], &CTypeBox::ListClosed, this,
                [this, f] { ApplyParam(f == 0 ? PARAM_HIGH_PASS : PARAM_LOW_PASS); });
        connect(m_freqSpin[f], &CSpinButton::DeltaPos, this, &CXvDlg::OnSpin);
        connect(m_freq[f], &CNumEdit::Commit, this, &CXvDlg::OnCommit);
    }
    ConnectScroll(m_freqSlider[0], [this](int pos) { OnHighPassScroll(pos); });
    ConnectScroll(m_freqSlider[1], [this](int pos) { OnLowPassScroll(pos); });

    auto* gainBox = new QGroupBox(QString::fromUtf8(kGainTitle), group);
    m_gain = AddEdit(IDC_GAIN, kGainEntryDu);
    m_gain->setParent(gainBox);
    m_gainSpin = AddSpin(IDC_GAIN_SPIN, m_gain);
    m_gainSpin->setParent(gainBox);
    m_gainSlider = AddSlider(IDC_GAIN_SLIDER, Qt::Vertical);
    m_gainSlider->setParent(gainBox);
    // Position 0 (0 dB) at the top; the Up key moves the handle up, raising the gain.
    m_gainSlider->setInvertedAppearance(true);
    m_gainSlider->setInvertedControls(true);
    m_invert = new QCheckBox(QString::fromUtf8(kInvert), gainBox);
    RegisterControl(IDC_INVERT, m_invert);

    auto* gainLayout = new QVBoxLayout(gainBox);
    gainLayout->setContentsMargins(DuX(3), DuY(3), DuX(3), DuY(3));
    gainLayout->setSpacing(DuY(3));
    auto* gainRow = new QHBoxLayout;
    gainRow->setSpacing(0);
    gainRow->addWidget(m_gain);
    gainRow->addWidget(m_gainSpin);
    gainLayout->addLayout(gainRow);
    gainLayout->addWidget(m_gainSlider, 1, Qt::AlignHCenter);
    gainLayout->addWidget(m_invert, 0, Qt::AlignHCenter);
    // With stretch 0 against 3 for each filter box, the spare width is shared equally by the two
    // filters.
    row->addWidget(gainBox, 0);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DuX(2), DuY(1), DuX(2), DuY(2));
    outer->addWidget(group);

    connect(m_gainSpin, &CSpinButton::DeltaPos, this, &CXvDlg::OnSpin);
    connect(m_gain, &CNumEdit::Commit, this, &CXvDlg::OnCommit);
    ConnectScroll(m_gainSlider, [this](int pos) { OnGainScroll(pos); });
    // QCheckBox emits clicked for user actions but not for setChecked, so SetInvert can show a
    // mode without sending it back.
    connect(m_invert, &QCheckBox::clicked, this, [this] { ApplyParam(PARAM_INVERT); });
}

bool CXvDlg::Create(QWidget* parent, int channel) {
    m_channel = channel;
    setParent(parent);
    show();
    return true;
}

// Gives the type code for a box item. An index outside 0 to 4, such as the -1 of a box with no
// current item, gives 0. Any filter other than 0 is taken as the low-pass.
int CXvDlg::TypeCode(int filter, int index) {
    if (index < 0 || index > 4)
        return 0;
    return kTypeCodes[filter == 0 ? 0 : 1][index];
}

// Searches both rows, so the code alone tells which filter it belongs to; this needs codes that
// differ between the rows. An unknown code returns -1 and leaves filter untouched, so callers must
// test the result first.
int CXvDlg::TypeIndex(int type, int& filter) {
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 5; ++i)
            if (kTypeCodes[f][i] == type) {
                filter = f;
                return i;
            }
    return -1;
}

void CXvDlg::SetFreqPrecision(int filter, int decimals) {
    m_freq[filter == 0 ? 0 : 1]->SetPrecision(decimals);
}

void CXvDlg::SetFreqRange(int filter, double min, double max) {
    const int f = filter == 0 ? 0 : 1;
    m_freq[f]->SetRange(min, max);
    // Logarithmic, as the graph's frequency axis: a small drag is a small fraction of an octave.
    m_freqScale[f] = LogScale{min, max, 600};
    // The slider counts steps of the scale, not Hz. Pos and Value of m_freqScale convert between
    // the two, so the scale has to be replaced together with the range.
    SetSliderRange(m_freqSlider[f], 0, m_freqScale[f].steps);
}

void CXvDlg::SetGainPrecision() {
    m_gain->SetPrecision(RangeOf(ParamKind::GAIN).decimals);
}

void CXvDlg::SetGainRange(double min, double max) {
    m_gain->SetRange(min, max);
    // Kept because slider positions are measured downward from the maximum; GainSliderPos and
    // OnGainScroll both depend on it.
    m_gainMax = max;
    // A range of -40 to 0 gives positions 0 to 40, one for each whole dB.
    SetSliderRange(m_gainSlider, 0, int(max - min));
}

int CXvDlg::GainSliderPos(double gain) const {
    // With a maximum of 0, a gain of -12.5 gives int(12.5), position 12. A gain above the maximum
    // gives 0 or a negative position, which the slider holds at its end.
    return int(m_gainMax - gain);
}

void CXvDlg::SetFilter(int filter, int type, unsigned frequency) {
    if (filter != 0 && filter != 1)
        return;
    m_freq[filter]->SetValue(double(frequency));
    m_freqSlider[filter]->setValue(m_freqScale[filter].Pos(double(frequency)));
    // The type code picks the box, whatever filter was passed, while the frequency goes to the
    // filter passed. An unknown code leaves both boxes as they are.
    int boxFilter = 0;
    const int index = TypeIndex(type, boxFilter);
    if (index >= 0)
        m_type[boxFilter]->setCurrentIndex(index);
}

void CXvDlg::SetGain(double gain) {
    m_gain->SetValue(gain);
    m_gainSlider->setValue(GainSliderPos(gain));
}

void CXvDlg::SetInvert(int value) {
    // A value other than 0 or 1 leaves the check box unchanged.
    if (value == 1)
        m_invert->setChecked(true);
    else if (value == 0)
        m_invert->setChecked(false);
}

void CXvDlg::ShowMode(const CData& mode) {
    for (int f = 0; f < 2; ++f) {
        const CrossoverFilter x = mode.GetCrossover(m_channel, f);
        SetFilter(f, x.type, x.freq);
    }
    SetGain(mode.GetGain(m_channel));
    // The invert flag is kept per way; a channel other than CH_HIGH reads the Low flag.
    SetInvert(mode.GetFlag(m_channel == CH_HIGH ? FLAG_INVERT_HIGH : FLAG_INVERT_LOW));
}

void CXvDlg::SetSession(CModeSession* session) {
    SetGestureSession(session);
    CModeSession::Attach(this, m_session, session, m_channel,
                         [this](const CData& mode) { ShowMode(mode); });
}

// Sends one parameter as the controls show it now. It takes no value, so callers have to update
// the entry before calling.
void CXvDlg::ApplyParam(int p) {
    if (!m_session)
        return;
    switch (p) {
    case PARAM_HIGH_PASS:
    case PARAM_LOW_PASS: {
        // Turns the parameter number into the filter index, which relies on PARAM_HIGH_PASS being
        // 1 and PARAM_LOW_PASS 2.
        const int i = p - 1;
        // Type and frequency go out together, so changing one also passes the other as currently
        // shown.
        m_session->SetCrossover(m_channel, i, TypeCode(i, m_type[i]->currentIndex()),
                                m_freq[i]->GetValue());
        break;
    }
    case PARAM_GAIN:
        m_session->SetGain(m_channel, m_gain->GetValue());
        break;
    case PARAM_INVERT:
        m_session->SetInvert(m_channel, m_invert->isChecked());
        break;
    default:
        break;
    }
}

void CXvDlg::OnHighPassScroll(int pos) {
    // Only a position that differs from the frequency shown is applied.
    const double freq = m_freqScale[0].Value(pos, m_freq[0]->GetValue());
    // Leaving here skips the session as well as the entry.
    if (freq == m_freq[0]->GetValue())
        return;
    m_freq[0]->SetValue(freq);
    ApplyParam(PARAM_HIGH_PASS);
}

void CXvDlg::OnLowPassScroll(int pos) {
    m_freq[1]->SetValue(m_freqScale[1].Value(pos, m_freq[1]->GetValue()));
    ApplyParam(PARAM_LOW_PASS);
}

void CXvDlg::OnGainScroll(int pos) {
    // The reverse of GainSliderPos: with a maximum of 0, position 12 gives -12. A drag therefore
    // replaces any fraction of a dB.
    m_gain->SetValue(m_gainMax - pos);
    ApplyParam(PARAM_GAIN);
}

void CXvDlg::OnSpin(int id, int delta) {
    switch (id) {
    case IDC_HP_SPIN:
    case IDC_LP_SPIN: {
        const int f = id == IDC_HP_SPIN ? 0 : 1;
        m_freq[f]->SetValue(m_freq[f]->SteppedValue(delta));
        // The position is taken from the entry after SetValue, so a step refused at a limit leaves
        // the slider matching the value kept.
        m_freqSlider[f]->setValue(m_freqScale[f].Pos(m_freq[f]->GetValue()));
        ApplyParam(f == 0 ? PARAM_HIGH_PASS : PARAM_LOW_PASS);
        break;
    }
    case IDC_GAIN_SPIN: {
        // Gain steps are worked out from the entry's number of decimals, while the frequency uses
        // the entry's own SteppedValue.
        const double candidate =
            NumText::StepValue(m_gain->GetValue(), delta, m_gain->GetPrecision());
        m_gain->SetValue(candidate);
        // The slider follows the candidate and ApplyParam reads the entry. Beyond a limit they
        // still agree: in a range of -40 to 0, a candidate of -40.1 gives position 40, the lower
        // end, while the entry stays at -40.
        m_gainSlider->setValue(GainSliderPos(candidate));
        ApplyParam(PARAM_GAIN);
        break;
    }
    default:
        break;
    }
}

// Handles a value committed in an entry. The value passed along is ignored; slider and session
// both use what the entry holds now, so they cannot differ from the number shown.
void CXvDlg::OnCommit(int id, double) {
    switch (id) {
    case IDC_HP_FREQ:
        m_freqSlider[0]->setValue(m_freqScale[0].Pos(m_freq[0]->GetValue()));
        ApplyParam(PARAM_HIGH_PASS);
        break;
    case IDC_LP_FREQ:
        m_freqSlider[1]->setValue(m_freqScale[1].Pos(m_freq[1]->GetValue()));
        ApplyParam(PARAM_LOW_PASS);
        break;
    case IDC_GAIN:
        // The slider drops the fraction but the session does not: a committed -12.5 with a maximum
        // of 0 stands at position 12 and is applied as -12.5.
        m_gainSlider->setValue(GainSliderPos(m_gain->GetValue()));
        ApplyParam(PARAM_GAIN);
        break;
    default:
        break;
    }
}
