#pragma once

#include <QByteArray>
#include <QString>

// The code pages the report exports write. The system's code page is the
// locale's encoding; the OEM code page is the DOS one that goes with the
// locale's language. Characters a code page cannot hold become "?".
class CodePage {
public:
    enum class Kind { System, Oem };

    static QByteArray encode(const QString& text, Kind kind);

    // IBM 437, the DOS code page of English and the fallback for languages
    // this program has no DOS table for.
    static QByteArray toCp437(const QString& text);
};
