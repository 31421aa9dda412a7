#pragma once

#include <QFont>
#include <QString>

#include <array>
#include <cstddef>

// A font's key (QFont::key()), made again only when a font not among the
// last few asked about comes: making it costs more than most of what a cache
// keyed by it saves, and a page or a bubble draws with a few fonts in turn.
class LastFontKey {
public:
    const QString& of(const QFont& font) {
        for (Known& known : m_known) {
            // A painter hands out a font of its own each time one is set:
            // equal to the one set, not a copy of it.
            if (!known.key.isEmpty() && (font.isCopyOf(known.font) || font == known.font))
                return known.key;
        }
        Known& made = m_known[m_next];
        m_next = (m_next + 1) % m_known.size();
        made.font = font;
        made.key = font.key();
        return made.key;
    }

private:
    struct Known {
        QFont font;
        QString key;
    };
    std::array<Known, 4> m_known;
    std::size_t m_next = 0;
};
