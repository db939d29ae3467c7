/*
 * Builds the limiter panel and links each entry, spinner and slider with the mode session. A user
 * change first lands in the entry, then ApplyParam reads it back from there and hands it to the
 * session. In the other direction the session's mode arrives through ShowMode and SetLimiter,
 * which set the controls. Create must run before SetSession, because the channel it stores is
 * passed on when attaching.
 */
#include "lmtdlg.h"

#include "data.h"
#include "modesession.h"
#include "numedit.h"
#include "spinbutton.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {
// User-facing texts of the panel.
const char* const kTitle = "Limiter";
const char* const kOnOff = "On/Off";
const char* const kLevelLabel = "Limiter(dB)";
const char* const kRmstcLabel = "Rmstc(dB/s)";
const char* const kHoldLabel = "Hold(ms)";
const char* const kDecayLabel = "Decay(dB/s)";

constexpr double kEntryDu = 34;
// The rows take at most this many dialog units; the empty frame gets what is left.
constexpr double kRowsDu = 258;
} // namespace

CLmtDlg::CLmtDlg() {
    auto* group = new QGroupBox(QString::fromUtf8(kTitle), this);
    m_onOff = new QCheckBox(QString::fromUtf8(kOnOff), group);
    RegisterControl(IDC_ONOFF, m_onOff);

    struct RowSetup {
        const char* label;
        int edit, spin, slider, param;
    };
    // The order level, rmstc, hold, decay fixes the indices of m_rows. The precision and range
    // setters, SetLimiter and ApplyParam address rows by these indices, so a reordering has to be
    // made in all of them.
    const RowSetup setups[4] = {
        {kLevelLabel, IDC_LEVEL, IDC_LEVEL_SPIN, IDC_LEVEL_SLIDER, PARAM_LEVEL},
        {kRmstcLabel, IDC_RMSTC, IDC_RMSTC_SPIN, IDC_RMSTC_SLIDER, PARAM_RMSTC},
        {kHoldLabel, IDC_HOLD, IDC_HOLD_SPIN, IDC_HOLD_SLIDER, PARAM_HOLD},
        {kDecayLabel, IDC_DECAY, IDC_DECAY_SPIN, IDC_DECAY_SLIDER, PARAM_DECAY},
    };

    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(DuX(3));
    rows->setVerticalSpacing(DuY(3));
    rows->addWidget(m_onOff, 0, 0, 1, 4);
    for (int i = 0; i < 4; ++i) {
        const RowSetup& s = setups[i];
        Row& r = m_rows[i];
        r.edit = AddEdit(s.edit, kEntryDu);
        r.edit->setParent(group);
        r.spin = AddSpin(s.spin, r.edit);
        r.spin->setParent(group);
        r.slider = AddSlider(s.slider, Qt::Horizontal);
        r.slider->setParent(group);
        r.slider->setMinimumWidth(DuX(30));
        r.param = s.param;
        auto* label = new QLabel(QString::fromUtf8(s.label), group);
        rows->addWidget(label, i + 1, 0);
        // The limiter's spinners sit at the left edge of their entries.
        auto* pair = new QHBoxLayout;
        pair->setSpacing(0);
        pair->addWidget(r.spin);
        pair->addWidget(r.edit);
        rows->addLayout(pair, i + 1, 1);
        rows->addWidget(r.slider, i + 1, 2);
    }
    // Just the slider column grows; labels and entries keep their natural width.
    rows->setColumnStretch(2, 1);

    auto* rowsHost = new QWidget(group);
    rowsHost->setLayout(rows);
    rows->setContentsMargins(0, 0, 0, 0);
    // Without this cap the sliders would stretch across the whole group on a wide page.
    rowsHost->setMaximumWidth(DuX(kRowsDu));

    // A frame with an animation area the panel never fills: kept for its control ids only and
    // never shown, so the rows are all the group holds at any size.
    auto* frame = new QGroupBox(group);
    auto* animate = new QLabel(frame);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->addWidget(animate);
    frame->setMinimumWidth(0);
    RegisterControl(IDC_FRAME, frame);
    RegisterControl(IDC_ANIMATE, animate);
    m_frame = frame;

    auto* inner = new QHBoxLayout(group);
    inner->setContentsMargins(DuX(5), DuY(4), DuX(5), DuY(4));
    inner->addWidget(rowsHost, 3);
    inner->addWidget(frame, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DuX(2), DuY(1), DuX(2), DuY(2));
    outer->addWidget(group);

    // clicked fires on user action but not on setChecked, so showing a mode does not send the
    // switch back to the session.
    connect(m_onOff, &QCheckBox::clicked, this, [this] { ApplyParam(PARAM_OFF); });
    for (Row& r : m_rows) {
        connect(r.spin, &CSpinButton::DeltaPos, this, &CLmtDlg::OnSpin);
        connect(r.edit, &CNumEdit::Commit, this, &CLmtDlg::OnCommit);
        // The lambda keeps a pointer into m_rows, which is a member array and so stays in place as
        // long as the panel exists.
        Row* row = &r;
        ConnectScroll(r.slider, [this, row](int pos) {
            // The entry has to take the new value before ApplyParam runs, since that reads the
            // entry and not the slider.
            row->edit->SetValue(SliderValue(*row, pos));
            ApplyParam(row->param);
        });
    }
}

bool CLmtDlg::Create(QWidget* parent, int channel) {
    m_channel = channel;
    setParent(parent);
    show();
    return true;
}

void CLmtDlg::resizeEvent(QResizeEvent* event) {
    // Layouts skip hidden widgets, so hiding the frame leaves the group's width to the rows, up to
    // their maximum.
    m_frame->setVisible(false);
    CPanel::resizeEvent(event);
}

void CLmtDlg::SetLevelPrecision(int decimals) {
    m_rows[0].edit->SetPrecision(decimals);
}
void CLmtDlg::SetRmstcPrecision(int decimals) {
    m_rows[1].edit->SetPrecision(decimals);
}
void CLmtDlg::SetHoldPrecision(int decimals) {
    m_rows[2].edit->SetPrecision(decimals);
}
void CLmtDlg::SetDecayPrecision(int decimals) {
    m_rows[3].edit->SetPrecision(decimals);
}

void CLmtDlg::SetLevelRange(double min, double max) {
    m_rows[0].edit->SetRange(min, max);
    // One slider step is one whole dB: a range of -40 to 6 gives positions 0 to 46.
    SetSliderRange(m_rows[0].slider, 0, int(max - min));
}

void CLmtDlg::SetLogRange(Row& row, unsigned min, unsigned max) {
    row.edit->SetRange(min, max);
    // Thousands of steps on a short slider: spread logarithmically, so that a small drag makes
    // a change in proportion to the value.
    row.logarithmic = true;
    // The scale must be filled in before the slider range is taken from its steps. The 400 steps
    // are independent of how wide the value range is.
    row.scale = LogScale{double(min), double(max), 400};
    SetSliderRange(row.slider, 0, row.scale.steps);
}

void CLmtDlg::SetRmstcRange(unsigned min, unsigned max) {
    SetLogRange(m_rows[1], min, max);
}

void CLmtDlg::SetHoldRange(unsigned min, unsigned max) {
    SetLogRange(m_rows[2], min, max);
}

void CLmtDlg::SetDecayRange(unsigned min, unsigned max) {
    SetLogRange(m_rows[3], min, max);
}

// Level positions are truncated: with a minimum of -40, a value of -1.5 lies 38.5 above it and
// lands on position 38. The entry keeps the exact value. The level range must be set first, as the
// minimum is read from the entry.
int CLmtDlg::SliderPos(const Row& row, double value) const {
    if (row.logarithmic)
        return row.scale.Pos(value);
    const double v = row.param == PARAM_LEVEL ? value - row.edit->GetMin() : value;
    return int(v);
}

double CLmtDlg::SliderValue(const Row& row, int pos) const {
    // Passing the entry's value lets an unmoved handle return exactly that value, where converting
    // the position back could give a neighbouring one.
    if (row.logarithmic)
        return row.scale.Value(pos, row.edit->GetValue());
    return pos + (row.param == PARAM_LEVEL ? row.edit->GetMin() : 0.0);
}

void CLmtDlg::SetLimiter(uint8_t off, float level, unsigned rmstc, unsigned hold, unsigned decay) {
    if (off == 0)
        m_onOff->setChecked(true);
    else if (off == 1)
        m_onOff->setChecked(false);
    const double values[4] = {double(level), double(rmstc), double(hold), double(decay)};
    for (int i = 0; i < 4; ++i) {
        m_rows[i].edit->SetValue(values[i]);
        m_rows[i].slider->setValue(SliderPos(m_rows[i], values[i]));
    }
}

void CLmtDlg::ShowMode(const CData& mode) {
    const LimiterParams l = mode.GetLimiter(m_channel);
    SetLimiter(uint8_t(l.off), l.level, l.rmstc, l.hold, l.decay);
}

// The callback shows just this channel's limiter, as ShowMode picks it out of the mode by
// m_channel.
void CLmtDlg::SetSession(CModeSession* session) {
    SetGestureSession(session);
    CModeSession::Attach(this, m_session, session, m_channel,
                         [this](const CData& mode) { ShowMode(mode); });
}

// Takes the value from the control, so callers update the control first. Before a session is
// attached it does nothing, which lets the panel be set up without one.
void CLmtDlg::ApplyParam(int p) {
    if (!m_session)
        return;
    if (p == PARAM_OFF) {
        m_session->SetLimiterOn(m_channel, m_onOff->isChecked());
        return;
    }
    // Pairs panel parameters with the session's limiter fields, in the order of m_rows: PARAM_HOLD
    // matches at i = 2, so the value comes from m_rows[2] and goes out as LIM_HOLD.
    const int kinds[][2] = {{PARAM_LEVEL, LIM_LEVEL},
                            {PARAM_RMSTC, LIM_RMSTC},
                            {PARAM_HOLD, LIM_HOLD},
                            {PARAM_DECAY, LIM_DECAY}};
    for (int i = 0; i < 4; ++i)
        if (kinds[i][0] == p)
            m_session->SetLimiterValue(m_channel, kinds[i][1], m_rows[i].edit->GetValue());
}

// Finds a row by its entry or spinner id; slider ids are not searched, because the slider lambdas
// already hold their row.
CLmtDlg::Row* CLmtDlg::RowOf(int id) {
    for (Row& r : m_rows)
        if (r.edit->GetId() == id || r.spin->GetId() == id)
            return &r;
    return nullptr;
}

void CLmtDlg::OnSpin(int id, int delta) {
    Row* r = RowOf(id);
    if (!r)
        return;
    // With one decimal, a delta of -1 takes 2.3 to 2.4. A candidate outside the range is refused
    // by SetValue, and ApplyParam then hands over the value the entry kept.
    const double candidate = r->edit->SteppedValue(delta);
    r->edit->SetValue(candidate);
    // The slider follows the candidate; past a range end it stops at the end, which is the value
    // the entry kept.
    r->slider->setValue(SliderPos(*r, candidate));
    ApplyParam(r->param);
}

// The value argument goes unused: the notification is queued, and the entry holds the current
// value by the time it arrives.
void CLmtDlg::OnCommit(int id, double) {
    Row* r = RowOf(id);
    if (!r || r->edit->GetId() != id)
        return;
    r->slider->setValue(SliderPos(*r, r->edit->GetValue()));
    ApplyParam(r->param);
}
