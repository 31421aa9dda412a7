#include "ui/Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

namespace Fonts {

namespace {

void registerTahoma() {
    static const bool done = [] {
        if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
            return true;
        const QStringList candidates{QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"),
                                     QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf"),
                                     QStringLiteral("/usr/share/fonts/truetype/wine/tahoma.ttf")};
        for (const QString& file : candidates) {
            if (QFile::exists(file))
                QFontDatabase::addApplicationFont(file);
        }
        return true;
    }();
    (void)done;
}

} // namespace

QFont tahoma8() {
    registerTahoma();
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace Fonts
