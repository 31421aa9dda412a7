#include "text/TextRules.h"

namespace TextRules {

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

} // namespace TextRules
