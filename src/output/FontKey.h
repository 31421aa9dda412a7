#pragma once

#include <QFont>
#include <QString>

// A font's key (QFont::key()), made again only when another font is asked
// about: making it costs more than most of what a cache keyed by it saves,
// and a painter hands out the same font again and again.
class LastFontKey {
public:
    const QString& of(const QFont& font) {
        if (!font.isCopyOf(m_font) || m_key.isEmpty()) {
            m_font = font;
            m_key = font.key();
        }
        return m_key;
    }

private:
    QFont m_font;
    QString m_key;
};
