#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPixmap>
#include <QWidget>

class QLabel;

// A picture at full size, in a window of its own. It opens fitted to the
// window (a small picture is never enlarged) and keeps fitting as the window
// is resized, until it is zoomed: Ctrl and the wheel, "+" and "-" (with or
// without Ctrl), "1" for its own size and "0" to fit it again. Esc closes.
class PictureViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PictureViewer(const QImage& image, QWidget* parent = nullptr);

    // Shown pixels for each pixel of the picture.
    double scale() const { return m_scale; }
    bool fitting() const { return m_fit; }
    // Where the picture is drawn in the viewport (partly outside when zoomed in).
    QRect pictureRect() const;

    void zoomIn();
    void zoomOut();
    void showActualSize();
    void fitToWindow();

signals:
    void scaleChanged(double scale);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    double fitScale() const;
    // Zooms to `scale`, keeping the picture's point under `anchor` (a viewport point) there.
    void zoomTo(double scale, QPointF anchor);
    void syncScrollBars();

    QImage m_image;
    QPixmap m_scaled; // the picture at m_scale when that is below 1, made once for each scale
    double m_scale = 1;
    bool m_fit = true;
};

// The window around a PictureViewer: its buttons and the zoom in words.
class PictureWindow : public QWidget {
    Q_OBJECT
public:
    PictureWindow(const QImage& image, const QString& name, QWidget* parent = nullptr);
    PictureViewer* viewer() const { return m_viewer; }

private:
    PictureViewer* m_viewer;
    QLabel* m_zoom;
};
