#include "navigation/NavigationIcons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#ifndef QUILLET_RASTER_ICONS
#include <QSvgRenderer>
#endif

#include <array>
#include <memory>

// The resources live in the core library; without this call a program that
// links it statically would drop them. Outside any namespace, as the macro
// requires.
static void initNavigationResources() {
    Q_INIT_RESOURCE(navigation);
}

namespace {

#ifndef QUILLET_RASTER_ICONS
// Renders the vector picture straight onto whatever it paints on, so no
// bitmap is ever scaled.
class SvgIconEngine : public QIconEngine {
public:
    explicit SvgIconEngine(std::shared_ptr<QSvgRenderer> renderer) : m_renderer(std::move(renderer)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        m_renderer->render(painter, rect);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(0, 0), pixmap.size()), mode, state);
        }
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QIconEngine* clone() const override { return new SvgIconEngine(m_renderer); }

    QString key() const override { return QStringLiteral("QuilletSvg"); }

private:
    std::shared_ptr<QSvgRenderer> m_renderer;
};
#endif

const std::array<const char*, NavigationIcons::Count> kFiles = {
    ":/navigation/icons/folders-root.svg", ":/navigation/icons/contacts-root.svg",
    ":/navigation/icons/folder.svg",       ":/navigation/icons/folder-open.svg",
    ":/navigation/icons/person.svg",       ":/navigation/icons/person-focused.svg",
};

} // namespace

QIcon NavigationIcons::icon(int index) {
    if (index < 0 || index >= Count)
        return QIcon();
    static std::array<QIcon, Count> icons = [] {
        initNavigationResources();
        std::array<QIcon, Count> made;
        for (int i = 0; i < Count; ++i) {
#ifdef QUILLET_RASTER_ICONS
            // A build without Qt SVG holds a PNG rendering under the same name.
            made[size_t(i)] = QIcon(QString::fromLatin1(kFiles[size_t(i)]));
#else
            auto renderer = std::make_shared<QSvgRenderer>(QString::fromLatin1(kFiles[size_t(i)]));
            made[size_t(i)] = QIcon(new SvgIconEngine(std::move(renderer)));
#endif
        }
        return made;
    }();
    return icons[size_t(index)];
}
