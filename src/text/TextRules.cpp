#include "text/TextRules.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace TextRules {

namespace {

// How far before a cut the rules look for the cluster it may split: more
// than the longest emoji sequence (a family, a flag of tags).
constexpr qsizetype kClusterReach = 64;

// Whether a regional indicator ends at `end`. Flags pair these up counted
// from the start of their run, so a look back must not start inside one.
bool regionalIndicatorEndsAt(QStringView text, qsizetype end) {
    if (end < 2 || !text[end - 2].isHighSurrogate() || !text[end - 1].isLowSurrogate())
        return false;
    const char32_t c = QChar::surrogateToUcs4(text[end - 2], text[end - 1]);
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

} // namespace

qsizetype characterBoundary(QStringView text, qsizetype at) {
    if (at <= 0)
        return 0;
    if (at >= text.size())
        return text.size();
    qsizetype from = std::max<qsizetype>(0, at - kClusterReach);
    if (from > 0 && text[from].isLowSurrogate())
        --from;
    while (regionalIndicatorEndsAt(text, from))
        from -= 2;
    const qsizetype to = std::min(text.size(), at + 4);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.mid(from, to - from));
    finder.setPosition(at - from);
    if (finder.isAtBoundary())
        return at;
    // The window's start is a boundary only because the window starts there.
    const qsizetype previous = finder.toPreviousBoundary();
    if (previous > 0)
        return from + previous;
    return text[at - 1].isHighSurrogate() && text[at].isLowSurrogate() ? at - 1 : at;
}

QString unifyLineBreaks(QString text, QChar replacement) {
    if (!text.contains(QLatin1Char('\r')))
        return text;
    text.replace(QLatin1String("\r\n"), QString(replacement));
    text.replace(QLatin1Char('\r'), replacement);
    return text;
}

QString withExtension(const QString& fileName, QLatin1String extension) {
    const qsizetype nameStart = fileName.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot > nameStart)
        return fileName.left(dot) + extension;
    return fileName + extension;
}

QString counted(qint64 count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

QString asSentence(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    QString sentence = trimmed.left(1).toUpper() + trimmed.mid(1);
    if (!sentence.endsWith(QLatin1Char('.')) && !sentence.endsWith(QLatin1Char('!')) &&
        !sentence.endsWith(QLatin1Char('?')))
        sentence += QLatin1Char('.');
    return sentence;
}

QString firstSentence(const QString& text) {
    qsizetype end = text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char(';') ||
            (c == QLatin1Char('.') && i + 1 < text.size() && text[i + 1] == QLatin1Char(' '))) {
            end = i;
            break;
        }
    }
    return asSentence(text.left(end));
}

} // namespace TextRules
