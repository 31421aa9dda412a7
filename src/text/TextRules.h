#pragma once

#include <QString>
#include <QStringView>

// Small rules on texts and file names that the message views, the export
// writers and the report engine share. Nothing here knows a message.
namespace TextRules {

// Line breaks written on other systems, CR LF or a lone CR, each become
// `replacement` (a line feed unless given).
QString unifyLineBreaks(QString text, QChar replacement = QLatin1Char('\n'));

// The last position at or before `at` where `text` can be cut without
// splitting what a reader sees as one character: the two code units of a
// character beyond the first plane, a letter and its accents, a flag (a pair
// of regional indicators), emoji joined into one. A cluster longer than any
// real character (a run of dozens of accents) is cut between code points.
qsizetype characterBoundary(QStringView text, qsizetype at);

// `fileName` with the extension of its name part replaced by `extension`
// (which starts with its dot), or `extension` added where it has none. A
// leading dot names a hidden file and does not start an extension.
QString withExtension(const QString& fileName, QLatin1String extension);

// The count with the words that agree with it: "1 message has", "3 messages have".
QString counted(qint64 count, const char* one, const char* many);

// `text` as a sentence of its own: its first letter a capital and a full
// stop at its end, unless it ends in one already.
QString asSentence(const QString& text);

// The first sentence of `text`, up to a full stop followed by a space, a
// semicolon or a line break, as a sentence of its own; empty for empty text.
QString firstSentence(const QString& text);

// A CSV field in double quotes, with every quote inside doubled. Works on
// any character type: `Out` is an output iterator, `Text` a range.
template <class Out, class Text, class Char = typename Text::value_type>
Out quoteCsv(Out out, const Text& text) {
    const Char quote = Char(u'"');
    *out++ = quote;
    for (const Char c : text) {
        *out++ = c;
        if (c == quote)
            *out++ = quote;
    }
    *out++ = quote;
    return out;
}

} // namespace TextRules
