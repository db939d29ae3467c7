#pragma once

#include <QColor>
#include <QFont>
#include <QProgressBar>
#include <memory>

// Progress bar painted as a gradient from green (range minimum) to red (range maximum) with the
// percentage centred over it in blue. Range and position are the base control's; the look is
// fixed. Vertical bars stack their units upwards and write the text turned by 90 degrees.
class CProgressBarEx : public QProgressBar {
    Q_OBJECT
public:
    explicit CProgressBarEx(QWidget* parent = nullptr);

    // A single colour for the filled part instead of the gradient (an invalid colour: the
    // gradient), e.g. green or red once a job has ended.
    void SetFillColor(const QColor& color);
    QColor FillColor() const { return m_fill; }

    // Text placement: 0 left, 1 centred, 2 right.
    static constexpr int kAlignment = 1;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Copies the parent window's font the first time the bar paints.
    void CreateTextFont();

    std::unique_ptr<QFont> m_textFont;
    QColor m_fill;
};
