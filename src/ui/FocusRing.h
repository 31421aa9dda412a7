#pragma once

#include <QFocusFrame>
#include <QPointer>

// A frame around whichever control of a window holds the keyboard focus, so
// the focus can be seen on every control, the dark tree and the white grid
// alike: a black band with a white line inside it, one of the two standing
// out against any background. It is drawn over the control's own edge and
// changes nothing else; clicks go through it, and a screen reader does not
// see it.
class FocusRing : public QFocusFrame {
    Q_OBJECT
public:
    static constexpr int kDarkWidth = 2;
    static constexpr int kLightWidth = 1;

    // Puts a ring on `host`: it follows the focus among host's descendants.
    static FocusRing* attach(QWidget* host);

    // The control the ring is drawn around now; none when the focus is
    // outside the host.
    QWidget* target() const { return m_target; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FocusRing(QWidget* host);
    void follow(QWidget* focused);
    void place();

    QWidget* m_host;
    QPointer<QWidget> m_target;
};
