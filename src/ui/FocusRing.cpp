/*
 * Draws a black and white frame over whichever widget inside the host holds keyboard focus. It
 * follows focus changes across the whole application, and it watches the current target's move,
 * resize, show and hide events so the frame stays on the target. Focus on the host itself or
 * outside it hides the frame.
 */
#include "ui/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

FocusRing* FocusRing::attach(QWidget* host) {
    return new FocusRing(host);
}

FocusRing::FocusRing(QWidget* host) : QFocusFrame(host), m_host(host) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // Only the widget that now has focus matters; the one that lost focus is ignored.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    follow(QApplication::focusWidget());
}

void FocusRing::follow(QWidget* focused) {
    if (focused && (focused == m_host || !m_host->isAncestorOf(focused)))
        focused = nullptr;
    if (focused == m_target)
        return;
    // The filter moves from the old target to the new one, so only the current target's geometry
    // events reach place().
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = focused;
    if (m_target)
        m_target->installEventFilter(this);
    place();
}

void FocusRing::place() {
    if (!m_target || !m_target->isVisible()) {
        hide();
        return;
    }
    // Target coordinates are mapped into the host, the ring's parent; raise() keeps the ring above
    // its siblings.
    setGeometry(QRect(m_target->mapTo(m_host, QPoint(0, 0)), m_target->size()));
    raise();
    show();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            place();
            break;
        default:
            break;
        }
    }
    return QFocusFrame::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect all = rect();
    // There is an outer black band kDarkWidth wide, with a white band kLightWidth wide just inside
    // it, so the ring shows on both light and dark widgets.
    const QRect inner = all.adjusted(kDarkWidth, kDarkWidth, -kDarkWidth, -kDarkWidth);
    const QRegion dark = QRegion(all) - QRegion(inner);
    const QRegion light =
        QRegion(inner) - QRegion(inner.adjusted(kLightWidth, kLightWidth, -kLightWidth, -kLightWidth));
    for (const QRect& band : dark)
        painter.fillRect(band, Qt::black);
    for (const QRect& band : light)
        painter.fillRect(band, Qt::white);
}
