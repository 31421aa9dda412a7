#pragma once

#include "formats/contacts/ContactBook.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

// Reads the cards of a vCard file (versions 2.1, 3.0 and 4.0) one at a time,
// so a file of any length is read holding one card.
//
// Folded lines, 2.1's quoted-printable soft line breaks and base64 lines,
// QUOTED-PRINTABLE and BASE64/b encodings, CHARSET (UTF-8, ISO-8859-1,
// windows-1252, and what Qt knows besides), escapes, group prefixes
// ("item1.TEL") and a card inside a 2.1 AGENT are read. The name is FN, or
// one made from N; every TEL and EMAIL is kept, and PHOTO given inline (2.1
// BASE64, 3.0 ENCODING=b, a 4.0 data: URI); a photo given by a link is not
// fetched.
//
// A damaged card (no END:VCARD before the next BEGIN:VCARD or the end of the
// file, a name, number or line of no known kind longer than any card has) is
// left out and counted; the cards around it are read. A picture (or a note)
// of that length is left out of its card, which is read: only its start is
// ever held.
class VCardReader {
public:
    // Throws ConversionError when the file cannot be read or holds no vCard.
    explicit VCardReader(const QString& path);

    // The next card; false at the end of the file. Throws ConversionError
    // when reading fails part way.
    bool next(Contact& card);

    // Cards left out as damaged so far.
    std::int64_t skipped() const { return m_skipped; }
    // Cards read without their picture, which was longer than any card's
    // line may be (32 MB).
    std::int64_t photosLeftOut() const { return m_photosLeftOut; }

    // Whether `head`, the first bytes of a file, start a vCard.
    static bool looksLikeVCard(const QByteArray& head);

private:
    enum class Line { Text, End, TooLong };
    // A line too long to keep (TooLong) keeps its start. `softEnd`: it ends
    // with "=", a quoted-printable soft line break.
    Line readLine(QByteArray& line, bool& softEnd);
    Line readLogicalLine(QByteArray& line);
    // Reads up to the next "BEGIN:VCARD", left in `line`; false at the end.
    bool skipToBegin(QByteArray& line);
    bool peekLine();

    QFile m_file;
    QByteArray m_piece;   // what a line is read into, piece by piece
    QByteArray m_pending; // a line read ahead, not yet taken
    bool m_hasPending = false;
    bool m_pendingTooLong = false;
    bool m_pendingSoftEnd = false;
    std::int64_t m_skipped = 0;
    std::int64_t m_photosLeftOut = 0;
};
