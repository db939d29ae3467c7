/*
 * Shows and edits the equaliser bands of one channel in a grid, with a row per band holding
 * frequency, boost, Q and a reset button. A typed or stepped value is read back from its entry,
 * checked against the parameter table and given to the session by ApplyBandValue. In the other
 * direction ShowMode, also handed to the session as a callback, fills the entries through SetBand.
 * Create must run before SetSession, because it stores the channel that the later calls use.
 */
#include "ptdlg.h"

#include "data.h"
#include "numedit.h"
#include "paramtable.h"
#include "spinbutton.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
// User-facing texts of the panel.
const char* const kTitle = "EqParameter";
const char* const kHeadNumber = "#";
const char* const kHeadFreq = "frequence(Hz)";
const char* const kHeadBoost = "Boost(dB)";
const char* const kHeadQ = "Q";
const char* const kHeadReset = "Reset";

// Entry widths in dialog units, by kind.
constexpr double kEntryDu[3] = {44, 34, 28};

// What the panel's entries take, indexed by kind of band value.
constexpr ParamKind kKinds[3] = {ParamKind::EQ_FREQ, ParamKind::EQ_BOOST, ParamKind::EQ_Q};
// Entries and limits share this index, so a reordered enum has to stop the build instead of
// checking a value against another kind's limits.
static_assert(EQ_FREQUENCY == 0 && EQ_BOOST == 1 && EQ_Q == 2, "kKinds follows EqValueKind");
} // namespace

CPtDlg::CPtDlg() {
    auto* group = new QGroupBox(QString::fromUtf8(kTitle), this);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(DuX(5));
    grid->setVerticalSpacing(DuY(2));

    const char* const heads[5] = {kHeadNumber, kHeadFreq, kHeadBoost, kHeadQ, kHeadReset};
    for (int c = 0; c < 5; ++c) {
        auto* head = new QLabel(QString::fromUtf8(heads[c]), group);
        head->setAlignment(Qt::AlignCenter);
        // A fixed height keeps the heading row from taking spare height, which is meant for the
        // band rows.
        head->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        grid->addWidget(head, 0, c);
    }

    for (int b = 0; b < BAND_COUNT; ++b) {
        auto* number = new QLabel(QString::number(b + 1), group);
        number->setAlignment(Qt::AlignCenter);
        // The band numbers carry the rows' share of any spare height.
        number->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        grid->addWidget(number, b + 1, 0);
        for (int k = 0; k < 3; ++k) {
            // The entry is created as a child of the panel and registered there, then moved into
            // the frame. Lookup by id goes through the panel's table and still finds it.
            CNumEdit* e = AddEdit(EditId(b, k), kEntryDu[k]);
            e->setParent(group);
            e->SetOctaveSteps(k == EQ_FREQUENCY);
            CSpinButton* s = AddSpin(SpinId(b, k), e);
            s->setParent(group);
            m_edits[b][k] = e;
            m_spins[b][k] = s;
            auto* pair = new QHBoxLayout;
            pair->setSpacing(0);
            // The stretches on both sides centre the entry and its button in the cell as one
            // piece.
            pair->addStretch(1);
            pair->addWidget(e);
            pair->addWidget(s);
            pair->addStretch(1);
            grid->addLayout(pair, b + 1, k + 1);
            connect(s, &CSpinButton::DeltaPos, this, &CPtDlg::OnSpin);
            connect(e, &CNumEdit::Commit, this, &CPtDlg::OnCommit);
        }
        auto* reset = new QPushButton(group);
        reset->setIcon(ResetIcon());
        // Taking the height from the entry's size hint lines the button up with its row.
        reset->setFixedSize(DuX(15) + 2, m_edits[b][0]->sizeHint().height());
        reset->setIconSize(QSize(reset->height() - 5, reset->height() - 5));
        reset->setAutoDefault(false);
        // The button can be reached with Tab, but a click does not take the focus away from an
        // entry being edited.
        reset->setFocusPolicy(Qt::TabFocus);
        RegisterControl(IDC_RESET1 + b, reset);
        m_resets[b] = reset;
        grid->addWidget(reset, b + 1, 4, Qt::AlignCenter);
        // The band is captured by value, so each button keeps its own number after the loop has
        // moved on.
        connect(reset, &QPushButton::clicked, this, [this, b] { OnResetBand(b); });
    }

    auto* inner = new QVBoxLayout(group);
    inner->setContentsMargins(DuX(4), DuY(3), DuX(4), DuY(3));
    inner->addLayout(grid);
    // The rows share the height the page gives the panel.
    for (int b = 1; b <= BAND_COUNT; ++b)
        grid->setRowStretch(b, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DuX(2), DuY(1), DuX(2), DuY(2));
    outer->addWidget(group);
}

bool CPtDlg::Create(QWidget* parent, int channel) {
    // Stored first, since it selects the bands that ShowMode reads and the session calls address.
    m_channel = channel;
    setParent(parent);
    show();
    return true;
}

QIcon CPtDlg::ResetIcon() {
    // Drawn rather than loaded so it stays sharp at every scale.
    QIcon icon;
    // The shape is laid out on a square of 32 units and scaled by s, which is 0.5 for 16 pixels
    // and 2 for 64.
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pix(size, size);
        pix.fill(Qt::transparent);
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size / 32.0;
        const QColor green(0, 150, 60);
        QPen pen(green, 4.2 * s, Qt::SolidLine, Qt::FlatCap);
        p.setPen(pen);
        // A circle of radius 10 around (16, 16). drawArc counts sixteenths of a degree
        // anticlockwise from three o'clock, so the arc starts at 60 degrees and sweeps 270, ending
        // at 330.
        const QRectF arc(6 * s, 6 * s, 20 * s, 20 * s);
        // Three quarters of a circle, open at the top right, turning anticlockwise.
        p.drawArc(arc, 60 * 16, 270 * 16);
        // Arrow head at the arc's start, pointing along the turn.
        const qreal a = 60.0 * M_PI / 180.0;
        // The sine is subtracted because y grows downwards: at 32 pixels the point lies near (21,
        // 7.3).
        const QPointF tip(16 * s + 10 * s * std::cos(a), 16 * s - 10 * s * std::sin(a));
        QPainterPath head;
        head.moveTo(tip + QPointF(-7.5 * s, -4.5 * s));
        head.lineTo(tip + QPointF(3.0 * s, -6.0 * s));
        head.lineTo(tip + QPointF(0.5 * s, 4.5 * s));
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        p.drawPath(head);
        // The painter has to release the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(pix);
    }
    return icon;
}

// Bands count from 0 here, although the labels start at 1. A band outside the grid is ignored, as
// in the five setters that follow.
void CPtDlg::SetFreqPrecision(int band, int decimals) {
    if (band >= 0 && band < BAND_COUNT)
        m_edits[band][EQ_FREQUENCY]->SetPrecision(decimals);
}

void CPtDlg::SetBoostPrecision(int band, int decimals) {
    if (band >= 0 && band < BAND_COUNT)
        m_edits[band][EQ_BOOST]->SetPrecision(decimals);
}

void CPtDlg::SetQPrecision(int band, int decimals) {
    if (band >= 0 && band < BAND_COUNT)
        m_edits[band][EQ_Q]->SetPrecision(decimals);
}

void CPtDlg::SetFreqRange(int band, double min, double max) {
    if (band >= 0 && band < BAND_COUNT)
        m_edits[band][EQ_FREQUENCY]->SetRange(min, max);
}

void CPtDlg::SetBoostRange(int band, double min, double max) {
    if (band >= 0 && band < BAND_COUNT)
        m_edits[band][EQ_BOOST]->SetRange(min, max);
}

void CPtDlg::SetQRange(int band, double min, double max) {
    if (band >= 0 && band < BAND_COUNT)
        m_edits[band][EQ_Q]->SetRange(min, max);
}

// Fills the three entries and calls nothing on the session itself, which lets ShowMode and the
// reset without a session share it.
void CPtDlg::SetBand(int band, unsigned frequency, float boost, float q) {
    if (band < 0 || band >= BAND_COUNT)
        return;
    m_edits[band][EQ_FREQUENCY]->SetValue(double(frequency));
    m_edits[band][EQ_BOOST]->SetValue(double(boost));
    m_edits[band][EQ_Q]->SetValue(double(q));
}

// Both ends belong to the range, and NaN fails because its comparisons are false. The limits come
// from the parameter table, not from whatever range an entry was given through the setters.
bool CPtDlg::WithinLimits(int kind, double v) {
    return kind >= 0 && kind < 3 && v >= MinOf(kKinds[kind]) && v <= MaxOf(kKinds[kind]);
}

void CPtDlg::ShowMode(const CData& mode) {
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand e = mode.GetEqBand(m_channel, b);
        SetBand(b, e.freq, e.boost, e.q);
    }
}

void CPtDlg::SetSession(CModeSession* session) {
    // The same session receives the hold and release reports of the spin buttons, so a held button
    // and the values it produces reach one place.
    SetGestureSession(session);
    CModeSession::Attach(this, m_session, session, m_channel,
                         [this](const CData& mode) { ShowMode(mode); });
}

// Without a session the edit stays in the entry and goes no further.
void CPtDlg::ApplyBandValue(int band, int kind, double value) {
    if (band < 0 || band >= BAND_COUNT || !m_session)
        return;
    m_session->SetEqValue(m_channel, band, kind, value);
}

// Takes precision and range from the same table that WithinLimits consults, so after this call the
// entries and the check work with the same bounds.
void CPtDlg::SetUpForPage() {
    for (int b = 0; b < BAND_COUNT; ++b) {
        for (int k = 0; k < 3; ++k) {
            const ParamRange& r = RangeOf(kKinds[k]);
            m_edits[b][k]->SetPrecision(r.decimals);
            m_edits[b][k]->SetRange(r.min, r.max);
        }
    }
}

void CPtDlg::OnResetBand(int band) {
    if (band < 0 || band >= BAND_COUNT)
        return;
    if (m_session) {
        // With a session the entries are not touched here; the default values are written directly
        // only in the branch without one.
        m_session->ResetEqBand(m_channel, band);
        return;
    }
    const EqBand d = CData::DefaultEqBand(m_channel, band);
    SetBand(band, d.freq, d.boost, d.q);
}

void CPtDlg::OnSpin(int id, int delta) {
    if (id < IDC_SPIN_FIRST || id > IDC_SPIN_LAST)
        return;
    // Spin ids run through the five bands of one kind before the next kind begins: offset 8 is
    // band 3, kind 1.
    const int band = (id - IDC_SPIN_FIRST) % 5;
    const int kind = (id - IDC_SPIN_FIRST) / 5;
    CNumEdit* e = m_edits[band][kind];
    e->SetValue(e->SteppedValue(delta));
    // The stored value, not the candidate: at a range end the same value is applied again.
    const double v = e->GetValue();
    // A value outside the table's limits stays in the entry but is not passed on.
    if (WithinLimits(kind, v))
        ApplyBandValue(band, kind, v);
}

// The value carried by the signal is ignored; the entry is asked instead, as in OnSpin.
void CPtDlg::OnCommit(int id, double) {
    if (id < IDC_EDIT_FIRST || id > IDC_EDIT_LAST)
        return;
    // Entry ids are ordered the other way round, with the three kinds of one band together: offset
    // 8 is band 2, kind 2. Swapping the two formulas would address the wrong entry.
    const int band = (id - IDC_EDIT_FIRST) / 3;
    const int kind = (id - IDC_EDIT_FIRST) % 3;
    const double v = m_edits[band][kind]->GetValue();
    if (WithinLimits(kind, v))
        ApplyBandValue(band, kind, v);
}
