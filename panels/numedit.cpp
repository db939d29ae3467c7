#include "numedit.h"

#include "numtext.h"

#include "text.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QStatusTipEvent>
#include <QKeyEvent>
#include <QMetaObject>

#include <algorithm>

namespace {
const CText kAllowedRange = QEL_TEXT("CNumEdit", "允许范围: %1 ~ %2");
} // namespace

CNumEdit::CNumEdit(QWidget* parent, int id) : QLineEdit(parent), m_id(id) {
    // Pasting and dropping would bypass the key filter.
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setDragEnabled(false);
}

void CNumEdit::SetRange(double min, double max) {
    m_min = min;
    m_max = max;
}

void CNumEdit::GetRange(double& min, double& max) const {
    min = m_min;
    max = m_max;
}

void CNumEdit::SetValue(double v) {
    // Kept as shown: a float read from a mode (2.3f is 2.2999999523...) steps from 2.3.
    if (v >= m_min && v <= m_max)
        m_value = NumText::ShownValue(v, m_precision);
    RefreshText();
}

double CNumEdit::SteppedValue(int delta) const {
    if (!m_octaveSteps)
        return NumText::StepValue(m_value, delta, m_precision);
    return std::clamp(NumText::StepOctaves(m_value, delta), m_min, m_max);
}

void CNumEdit::RefreshText() {
    setText(QString::fromStdString(NumText::Format(m_value, m_precision)));
}

bool CNumEdit::CommitText() {
    const std::string typed = text().toStdString();
    // Rounded once, to what the entry shows: the value shown, stored and sent is one value.
    const double v = NumText::RoundToShown(NumText::Parse(typed), m_precision);
    const bool accepted = NumText::HasNumber(typed) && v >= m_min && v <= m_max;
    if (accepted) {
        m_value = v;
        if (m_refusalShown) {
            // The range hint answered the refused text; a good value makes it stale.
            QStatusTipEvent clear{QString()};
            QCoreApplication::sendEvent(this, &clear);
            m_refusalShown = false;
        }
        QMetaObject::invokeMethod(
            this, [this] { emit Commit(m_id, m_value); }, Qt::QueuedConnection);
    } else {
        // Nothing is applied; say why where the window shows such hints (its status bar).
        const QString range =
            QString(kAllowedRange)
                .arg(QString::fromStdString(NumText::Format(m_min, m_precision)),
                     QString::fromStdString(NumText::Format(m_max, m_precision)));
        QStatusTipEvent tip(range);
        QCoreApplication::sendEvent(this, &tip);
        m_lastRefusal = range;
        m_refusalShown = true;
    }
    RefreshText();
    return accepted;
}

bool CNumEdit::HasPendingText() const {
    return text() != QString::fromStdString(NumText::Format(m_value, m_precision));
}

void CNumEdit::focusOutEvent(QFocusEvent* event) {
    // Leaving the entry takes a typed value as a spin box does; anything else is put back.
    if (HasPendingText())
        CommitText();
    QLineEdit::focusOutEvent(event);
}

void CNumEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The value is taken on the release; the press must not reach a dialog's default button.
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Undo) ||
        event->matches(QKeySequence::Redo)) {
        event->accept();
        return;
    }
    if (key == Qt::Key_Backspace) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QString t = event->text();
    if (!t.isEmpty()) {
        const char32_t ch = t.toUcs4().value(0);
        const bool printable = ch >= 0x20 && ch != 0x7F;
        if (printable || (event->modifiers() & Qt::ControlModifier)) {
            if (!NumText::AcceptsChar(text().toStdString(),
                                      hasSelectedText() ? selectionStart() : cursorPosition(),
                                      ch)) {
                event->accept();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}

void CNumEdit::keyReleaseEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat()) {
        CommitText();
        event->accept();
        return;
    }
    QLineEdit::keyReleaseEvent(event);
}

void CNumEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Text composed by an input method passes the same filter as typed keys, all or nothing.
    const QString commit = event->commitString();
    if (!commit.isEmpty()) {
        std::string text = this->text().toStdString();
        int pos = hasSelectedText() ? selectionStart() : cursorPosition();
        if (hasSelectedText())
            text.erase(size_t(selectionStart()), size_t(selectedText().toStdString().size()));
        for (char32_t ch : commit.toUcs4()) {
            if (!NumText::AcceptsChar(text, pos, ch)) {
                event->ignore();
                return;
            }
            text.insert(size_t(pos), 1, char(ch));
            ++pos;
        }
    }
    QLineEdit::inputMethodEvent(event);
}
