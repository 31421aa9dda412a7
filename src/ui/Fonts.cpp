#include "ui/Fonts.h"

#include "platform/SystemFonts.h"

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
    // The colour emoji font comes before the desktop's fallbacks: these
    // cover some emoji (faces, hearts) with plain black outlines, and a
    // message would show a smile in colour beside one in black. Only where
    // the system can measure it: an arbitrary width of millions of pixels for
    // the grid's row marker made its column so wide that the window took
    // minutes to draw. Windows' own fallback finds its emoji font.
    if (systemDrawsPictureFonts())
        font.setFamilies({QStringLiteral("Tahoma"), QLatin1String(kEmojiFamily)});
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace Fonts
