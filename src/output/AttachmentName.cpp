#include "output/AttachmentName.h"

#include <QMimeDatabase>
#include <QRegularExpression>

namespace {

// Bytes of UTF-8 a name may have: most file systems allow 255, and a folder
// of attachments also has to fit within paths of limited length.
constexpr qsizetype kMaxNameBytes = 120;

bool forbidden(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == u'/' || c == u'\\' || c == u':' ||
           c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == 0x2028 ||
           c == 0x2029 || c == 0xFEFF || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with any extension, name a device on Windows.
bool reservedOnWindows(const QString& name) {
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name).hasMatch();
}

QString extensionFor(const QString& contentType) {
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForName(contentType.section(QLatin1Char(';'), 0, 0).trimmed());
    const QString suffix = type.isValid() ? type.preferredSuffix() : QString();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

// Cuts `text` to at most `bytes` of UTF-8 between whole characters.
QString cutToBytes(const QString& text, qsizetype bytes) {
    QString kept;
    qsizetype used = 0;
    for (const char32_t c : text.toUcs4()) {
        const qsizetype size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + size > bytes)
            break;
        used += size;
        kept += QString::fromUcs4(&c, 1);
    }
    return kept;
}

} // namespace

QString safeAttachmentName(const QString& name, const QString& contentType, const QString& fallback) {
    // Only the last part of a path counts: "../../x" and "C:\\x" are both "x".
    QString base = name;
    const qsizetype slash = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        base = base.mid(slash + 1);

    QString clean;
    for (const char32_t c : base.toUcs4()) {
        if (forbidden(c) || (c >= 0xD800 && c <= 0xDFFF))
            clean += QLatin1Char('_');
        else
            clean += QString::fromUcs4(&c, 1);
    }
    while (clean.startsWith(QLatin1Char('.')) || clean.startsWith(QLatin1Char(' ')))
        clean.remove(0, 1);
    while (clean.endsWith(QLatin1Char('.')) || clean.endsWith(QLatin1Char(' ')))
        clean.chop(1);
    if (clean.isEmpty() || clean.count(QLatin1Char('_')) == clean.size())
        clean = fallback + extensionFor(contentType);
    if (reservedOnWindows(clean))
        clean.prepend(QLatin1Char('_'));

    if (clean.toUtf8().size() > kMaxNameBytes) {
        // Keep the extension, when it is a short one, and cut the name before it.
        const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
        const QString extension = dot > 0 && clean.size() - dot <= 10 ? clean.mid(dot) : QString();
        clean =
            cutToBytes(clean.left(clean.size() - extension.size()), kMaxNameBytes - extension.toUtf8().size())
                .trimmed() +
            extension;
    }
    return clean;
}

QString UniqueNames::take(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString candidate = name;
    for (int n = 2; m_taken.contains(candidate.toCaseFolded()); ++n)
        candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
    m_taken.insert(candidate.toCaseFolded());
    return candidate;
}
