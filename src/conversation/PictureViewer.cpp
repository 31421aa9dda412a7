/*
 * Shows one image in a scroll area with its own zoom, plus a window with buttons and shortcuts
 * around it. Every zoom goes through zoomTo, which clamps the scale, keeps the anchor point still,
 * resets the cached scaled pixmap and the scroll bars, and emits scaleChanged. m_fit records
 * whether the picture should keep fitting the window as it is resized. Painting reads the scale
 * and scroll values through pictureRect.
 */
#include "conversation/PictureViewer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Each zoom in or out multiplies or divides the scale by this, and 16 is the largest scale
// allowed.
constexpr double kZoomStep = 1.25;
constexpr double kLargestScale = 16;
// A picture is never made smaller than this many pixels across by zooming out.
constexpr double kSmallestSide = 32;

} // namespace

PictureViewer::PictureViewer(const QImage& image, QWidget* parent)
    : QAbstractScrollArea(parent), m_image(image) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    // The viewport may not have its final size yet. resizeEvent refits the picture later while
    // m_fit is set.
    m_scale = fitScale();
}

double PictureViewer::fitScale() const {
    if (m_image.isNull())
        return 1;
    const QSize room = viewport()->size();
    if (room.isEmpty())
        return 1;
    // The scale never goes above 1, so a small picture shows at its own size. For example,
    // 4000x3000 in an 800x600 viewport gives 0.2, while an empty viewport or a null image gives 1.
    return std::min({1.0, double(room.width()) / m_image.width(), double(room.height()) / m_image.height()});
}

QRect PictureViewer::pictureRect() const {
    // Rounded, and never less than 1 pixel on either side.
    const QSize shown(std::max(1, int(std::lround(m_image.width() * m_scale))),
                      std::max(1, int(std::lround(m_image.height() * m_scale))));
    const QSize room = viewport()->size();
    // Centred where it is smaller than the window, scrolled where larger.
    const int x =
        shown.width() < room.width() ? (room.width() - shown.width()) / 2 : -horizontalScrollBar()->value();
    const int y =
        shown.height() < room.height() ? (room.height() - shown.height()) / 2 : -verticalScrollBar()->value();
    return QRect(QPoint(x, y), shown);
}

void PictureViewer::syncScrollBars() {
    const QRect shown = pictureRect();
    const QSize room = viewport()->size();
    // The range is how far the picture overhangs the viewport, or 0 when it fits.
    horizontalScrollBar()->setRange(0, std::max(0, shown.width() - room.width()));
    verticalScrollBar()->setRange(0, std::max(0, shown.height() - room.height()));
    horizontalScrollBar()->setPageStep(room.width());
    verticalScrollBar()->setPageStep(room.height());
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
}

void PictureViewer::zoomTo(double scale, QPointF anchor) {
    // For example, a picture 3200 pixels across gives 32 / 3200 = 0.01. The lower bound also takes
    // fitScale, so fitting is always allowed.
    const double smallest =
        std::min(1.0, kSmallestSide / std::max(1, std::max(m_image.width(), m_image.height())));
    scale = std::clamp(scale, std::min(smallest, fitScale()), kLargestScale);
    const QRect before = pictureRect();
    // The picture's point under the anchor, in picture pixels.
    const QPointF point = (anchor - before.topLeft()) / m_scale;
    m_scale = scale;
    // Cleared so that the next paint smooths the picture again at the new scale.
    m_scaled = QPixmap();
    syncScrollBars();
    const QPointF now = point * m_scale;
    horizontalScrollBar()->setValue(int(std::lround(now.x() - anchor.x())));
    verticalScrollBar()->setValue(int(std::lround(now.y() - anchor.y())));
    viewport()->update();
    emit scaleChanged(m_scale);
}

void PictureViewer::zoomIn() {
    m_fit = false;
    zoomTo(m_scale * kZoomStep, QRectF(viewport()->rect()).center());
}

void PictureViewer::zoomOut() {
    m_fit = false;
    zoomTo(m_scale / kZoomStep, QRectF(viewport()->rect()).center());
}

void PictureViewer::showActualSize() {
    m_fit = false;
    zoomTo(1, QRectF(viewport()->rect()).center());
}

void PictureViewer::fitToWindow() {
    m_fit = true;
    zoomTo(fitScale(), QRectF(viewport()->rect()).center());
}

void PictureViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Only a picture in fit mode is rescaled on resize. Otherwise the scroll ranges just follow
    // the new viewport size.
    if (m_fit && fitScale() != m_scale) {
        zoomTo(fitScale(), QRectF(viewport()->rect()).center());
        return;
    }
    syncScrollBars();
}

void PictureViewer::scrollContentsBy(int, int) {
    // pictureRect reads the scroll bar values, so a repaint is enough and no pixels need moving.
    viewport()->update();
}

void PictureViewer::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Dark));
    if (m_image.isNull())
        return;
    const QRect target = pictureRect();
    // Below full size, the smoothed pixmap is cached until zoomTo clears it.
    if (m_scale < 1) {
        // Smoothed once for this scale rather than at each paint.
        if (m_scaled.isNull())
            m_scaled = QPixmap::fromImage(
                m_image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        painter.drawPixmap(target.topLeft(), m_scaled);
        return;
    }
    // At its size or larger only the part in sight is drawn, pixels as squares.
    const QRect visible = target & viewport()->rect();
    // The visible part, mapped back into image pixels, so only that part is drawn.
    const QRectF source(QPointF(visible.topLeft() - target.topLeft()) / m_scale,
                        QSizeF(visible.size()) / m_scale);
    painter.drawImage(QRectF(visible), m_image, source);
}

void PictureViewer::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Only the direction counts: each event with Ctrl is one step, whatever the size of its delta.
    const int steps = event->angleDelta().y();
    if (steps == 0)
        return;
    m_fit = false;
    zoomTo(steps > 0 ? m_scale * kZoomStep : m_scale / kZoomStep, event->position());
    event->accept();
}

void PictureViewer::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomIn();
        return;
    case Qt::Key_Minus:
        zoomOut();
        return;
    case Qt::Key_1:
        showActualSize();
        return;
    case Qt::Key_0:
        fitToWindow();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

PictureWindow::PictureWindow(const QImage& image, const QString& name, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(name + QStringLiteral(" - ") + QApplication::applicationName());
    m_viewer = new PictureViewer(image, this);
    m_viewer->setAccessibleName(name);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(6, 4, 6, 4);
    // Makes a tool button on the bar that calls `action` on the viewer when clicked.
    const auto button = [&](const QString& text, const QString& tip, auto action) {
        auto* b = new QToolButton(bar);
        b->setText(text);
        b->setToolTip(tip);
        connect(b, &QToolButton::clicked, m_viewer, action);
        barLayout->addWidget(b);
    };
    button(QStringLiteral("Fit"), QStringLiteral("Fit to the window (0)"), &PictureViewer::fitToWindow);
    button(QStringLiteral("100%"), QStringLiteral("Actual size (1)"), &PictureViewer::showActualSize);
    button(QStringLiteral("Zoom out"), QStringLiteral("Zoom out (-)"), &PictureViewer::zoomOut);
    button(QStringLiteral("Zoom in"), QStringLiteral("Zoom in (+)"), &PictureViewer::zoomIn);
    m_zoom = new QLabel(bar);
    barLayout->addWidget(m_zoom);
    barLayout->addStretch(1);
    const auto showScale = [this](double scale) {
        m_zoom->setText(QStringLiteral("%1%").arg(std::lround(scale * 100)));
    };
    connect(m_viewer, &PictureViewer::scaleChanged, this, showScale);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_viewer, 1);

    // Ctrl+= is added beside the platform's zoom-in keys.
    for (const QKeySequence& keys :
         {QKeySequence(QKeySequence::ZoomIn), QKeySequence(Qt::CTRL | Qt::Key_Equal)})
        new QShortcut(keys, this, [this] { m_viewer->zoomIn(); });
    new QShortcut(QKeySequence::ZoomOut, this, [this] { m_viewer->zoomOut(); });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), this, [this] { m_viewer->fitToWindow(); });
    new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] { close(); });

    // The picture's own size where the screen has room; it is fitted otherwise.
    const QSize screen = this->screen() ? this->screen()->availableSize() * 9 / 10 : QSize(1024, 768);
    // The window is the picture plus the bar, at least 320x240 and at most nine tenths of the
    // screen. For example, a 200x100 picture with a bar 30 pixels high opens at 320x240.
    resize((image.size() + QSize(0, bar->sizeHint().height())).expandedTo(QSize(320, 240)).boundedTo(screen));
    // Sets the starting label, because the viewer chose its first scale before this connection
    // existed.
    showScale(m_viewer->scale());
    m_viewer->setFocus();
}
