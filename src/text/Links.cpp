#include "text/Links.h"

#include <QRegularExpression>

namespace {

// Whether `text` may hold a link at all: each has "://" or begins "mailto:"
// or "tel:". Most texts have none of them and skip the search.
bool mayHoldLinks(QStringView text) {
    for (qsizetype colon = text.indexOf(QLatin1Char(':')); colon >= 0;
         colon = text.indexOf(QLatin1Char(':'), colon + 1)) {
        if (text.mid(colon + 1).startsWith(QLatin1String("//")) ||
            text.first(colon).endsWith(QLatin1String("tel"), Qt::CaseInsensitive) ||
            text.first(colon).endsWith(QLatin1String("mailto"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

std::vector<TextLink> findLinks(const QString& text) {
    if (!mayHoldLinks(text))
        return {};
    static const QRegularExpression pattern(QStringLiteral(R"((?:https?://|mailto:|tel:)[^\s<>"]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    std::vector<TextLink> links;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString found = match.captured(0);
        // Punctuation after a link belongs to the sentence.
        while (!found.isEmpty() && QStringLiteral(".,;:!?)]}'").contains(found.back()))
            found.chop(1);
        const QUrl url(found, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                               scheme != QLatin1String("mailto") && scheme != QLatin1String("tel")))
            continue;
        if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && url.host().isEmpty())
            continue;
        links.push_back({int(match.capturedStart(0)), int(found.size()), url});
    }
    return links;
}
