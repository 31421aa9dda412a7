#pragma once

#include <QString>

#include <array>
#include <mutex>

namespace weblinks {

// The three Help addresses. The lookup thread writes them while the user-interface thread may read them
// at any moment, so every single read and write holds a short lock: a reader sees either the old text or
// the whole new one.
class WebLinkStore {
public:
    enum class Link { Help, Faq, Site };

    QString read(Link link) const;
    void write(Link link, const QString& text);

    // The links of this process. Never destroyed: a lookup still running while the program exits may
    // write into it after static destruction has begun.
    static WebLinkStore& processLinks();

private:
    mutable std::mutex m_mutex;
    std::array<QString, 3> m_texts;
};

} // namespace weblinks
