#pragma once

#include <QString>
#include <QUrl>

#include <vector>

// A link found in a text: `start` and `length` in that text.
struct TextLink {
    int start = 0;
    int length = 0;
    QUrl url;
};

// The links in `text` that may be opened: http, https, mailto and tel only.
// Punctuation after a link belongs to the sentence, not the link.
std::vector<TextLink> findLinks(const QString& text);
