#include "output/AttachmentName.h"

#include "output/AttachmentExport.h"
#include "store/BackupDetails.h"

#include <algorithm>

namespace {

// Bytes of UTF-8 a name may have: a folder of attachments also has to fit
// within paths of limited length.
constexpr int kMaxNameBytes = 120;

} // namespace

QString safeAttachmentName(const QString& name, const QString& contentType, const QString& fallback) {
    const QString clean = safeFileName(name, kMaxNameBytes);
    if (!clean.isEmpty() && clean.count(QLatin1Char('_')) != clean.size())
        return clean;
    const QString extension = extensionFor(contentType);
    return safeFileName(extension.isEmpty() ? fallback : fallback + QLatin1Char('.') + extension,
                        kMaxNameBytes);
}

QString savedPartName(const QString& name, const MessagePartInfo& part) {
    return part.holdsSourceText() ? name + QStringLiteral(".txt") : name;
}

QString UniqueNames::take(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString candidate = name;
    // Numbering goes on from where the last search for this name stopped:
    // a thousand pictures all called "image.jpg" are named in one pass.
    int& next = m_next[name.toCaseFolded()];
    for (int n = std::max(next, 2); m_taken.contains(candidate.toCaseFolded()); ++n) {
        candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        next = n + 1;
    }
    m_taken.insert(candidate.toCaseFolded());
    return candidate;
}
