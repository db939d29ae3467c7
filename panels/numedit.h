#pragma once

#include <QLineEdit>

// Message number of the commit notification on the original platform (WM_USER + 100); kept for
// reference by code that logs or dispatches by number.
constexpr int WM_NUMEDIT_COMMIT = 0x464;

// One-line entry holding one real number within [min, max].
//
// Typed keys are filtered (digits, backspace, one ".", a leading "-"); a typed text is taken on
// the release of Enter or when the entry loses the focus, rounded to the decimals shown. An
// accepted value is stored and Commit is posted through the event queue, so receivers run after
// the entry's own key handling and read the value stored at that time. An empty text, a lone
// sign or a value outside the range is never applied: the stored value is shown again and a
// status tip names the allowed range, cleared again when the next typed value is taken. UI
// thread only.
class CNumEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CNumEdit(QWidget* parent = nullptr, int id = 0);

    // Control id carried by Commit; the panels dispatch on it.
    int GetId() const { return m_id; }
    void SetId(int id) { m_id = id; }

    // Decimals shown (0..5; other values show 5) and the spinner step 10^-precision. Storing it
    // does not re-show the text.
    void SetPrecision(int n) { m_precision = n; }
    int GetPrecision() const { return m_precision; }

    // Accepted range, both ends included. Changing it does not re-check the stored value.
    void SetRange(double min, double max);
    void GetRange(double& min, double& max) const;
    double GetMin() const { return m_min; }
    double GetMax() const { return m_max; }

    // Stores v when min <= v <= max, then shows the stored value in every case.
    void SetValue(double v);
    double GetValue() const { return m_value; }

    // Spinner steps of 1/24 octave (whole units, at least one) instead of 10^-precision, for
    // frequency entries; such a step stops at the range ends.
    void SetOctaveSteps(bool on) { m_octaveSteps = on; }
    // The value delta spinner steps away from the stored one (delta -1 is one step up).
    double SteppedValue(int delta) const;

    // Shows the stored value with the entry's decimals, replacing any typed text.
    void RefreshText();
    // Whether the entry shows typed text that is not the stored value yet.
    bool HasPendingText() const;

    // Runs the Enter-release path on the current text: parse, accept when in range, post Commit,
    // re-show. Returns whether the text was accepted.
    bool CommitText();
    // The text of the last refusal's status tip (empty before any).
    QString LastRefusal() const { return m_lastRefusal; }

signals:
    // Posted after a typed value was accepted; value is the entry's stored value when the
    // notification is delivered.
    void Commit(int id, double value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int m_precision = 1;
    double m_value = 0.0;
    double m_min = 0.0;
    double m_max = 100.0;
    int m_id = 0;
    bool m_octaveSteps = false;
    QString m_lastRefusal;
    bool m_refusalShown = false; // the range hint is up and no value has been taken since
};
