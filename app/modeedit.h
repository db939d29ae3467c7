#pragma once

#include "data.h"

#include <QUndoCommand>

#include <functional>

// One undoable change of one mode: its whole value before and after. Applying a value goes
// through the window (store, show, and send what differs to the speaker). Consecutive changes
// of one gesture (a drag of a marker or a slider with the button held) merge into one step.
class CModeEdit : public QUndoCommand {
public:
    using Apply = std::function<void(int mode, const CData& from, const CData& to)>;

    // text: what changed, as Edit > Undo and Redo name the step.
    CModeEdit(int mode, const CData& before, const CData& after, int gesture, Apply apply,
              const QString& text = QString())
        : m_mode(mode), m_before(before), m_after(after), m_gesture(gesture),
          m_apply(std::move(apply)) {
        setText(text);
    }

    // The change has already been made when the command is pushed: the first redo does nothing.
    void redo() override {
        if (m_done)
            m_apply(m_mode, m_before, m_after);
        m_done = true;
    }
    void undo() override { m_apply(m_mode, m_after, m_before); }
    int id() const override { return 1; }
    bool mergeWith(const QUndoCommand* other) override {
        const auto* o = static_cast<const CModeEdit*>(other);
        if (m_gesture == 0 || o->m_gesture != m_gesture || o->m_mode != m_mode)
            return false;
        m_after = o->m_after;
        return true;
    }
    int Mode() const { return m_mode; }

private:
    int m_mode;
    CData m_before;
    CData m_after;
    int m_gesture; // 0: a change of its own; otherwise the number of the gesture it belongs to
    Apply m_apply;
    bool m_done = false;
};
