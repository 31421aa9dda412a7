/*
 * Adds files to a folder without replacing anything. begin() creates a temporary through
 * FolderForNewFiles, write() appends to it, and finish() flushes it and renames it, without
 * replacing, to the first free numbered name. Any failing step turns the errno into a sentence in
 * m_error and removes the temporary, as do a new begin() and destruction.
 */
#include "output/NewFilesInFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// How many numbered names are tried for one file before giving up.
constexpr int kMaxNumber = 10000;

// "name (2).jpg" for `number` 2; the first is the name itself.
QString numbered(const QString& name, int number) {
    // Example: "photo.jpg" with number 3 gives "photo (3).jpg", and "notes", which has no
    // extension, gives "notes (3)".
    if (number == 1)
        return name;
    const qsizetype at = extensionStart(name);
    return name.left(at) + QStringLiteral(" (%1)").arg(number) + name.mid(at);
}

QString writingError(int error) {
    switch (error) {
    case ENOSPC:
        return QStringLiteral("the disk is full");
#ifdef EDQUOT
    case EDQUOT:
        return QStringLiteral("the disk quota is used up");
#endif
    case EFBIG:
        return QStringLiteral("the file is larger than the system allows");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case ENOENT:
        return QStringLiteral("the folder is not there");
    case ENOTDIR:
        return QStringLiteral("not a folder");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace

qsizetype extensionStart(const QString& name) {
    constexpr qsizetype kMaxExtensionLength = 16;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // There is no extension when the dot is first (".profile") or last, when more than 16
    // characters follow it, or when a space follows it, as in "v1.2 final".
    if (dot <= 0 || dot == name.size() - 1 || name.size() - dot > kMaxExtensionLength + 1 ||
        name.indexOf(QLatin1Char(' '), dot) >= 0)
        return name.size();
    return dot;
}

NewFilesInFolder::NewFilesInFolder(const QString& folder) : m_folder(folder) {
    if (m_folder.openError() != 0)
        m_error = writingError(m_folder.openError());
}

NewFilesInFolder::~NewFilesInFolder() {
    abandon();
    m_folder.sync();
}

bool NewFilesInFolder::isOpen() const {
    return m_folder.openError() == 0;
}

bool NewFilesInFolder::fail(int error) {
    m_error = writingError(error);
    abandon();
    return false;
}

bool NewFilesInFolder::begin() {
    abandon();
    if (!isOpen())
        return false;
    if (const int error = m_folder.createTemporary(&m_temporary); error != 0)
        return fail(error);
    return true;
}

bool NewFilesInFolder::write(const char* data, std::int64_t size) {
    // writeSome() may take only part of the bytes, so the loop goes on from where it stopped until
    // none are left.
    while (size > 0) {
        std::int64_t written = 0;
        if (const int error = m_folder.writeSome(data, size, &written); error != 0)
            return fail(error);
        data += written;
        size -= written;
    }
    return true;
}

QString NewFilesInFolder::finish(const QString& name) {
    // Some file systems report a full disk only here.
    if (const int error = m_folder.flushAndClose(); error != 0) {
        fail(error);
        return {};
    }
    // Numbering goes on from the number the name last got: many files of
    // one name are named in one pass, not by trying every taken number again.
    int& next = m_next[name];
    // Example: the first "a.jpg" starts at 1 and, once renamed, sets next to 2, so a second
    // "a.jpg" tries "a (2).jpg" first.
    for (int tries = 0, number = std::max(next, 1); tries < kMaxNumber; ++tries, ++number) {
        const QString candidate = numbered(name, number);
        const int error = m_folder.renameNoReplace(m_temporary, candidate);
        if (error == 0) {
            m_temporary.clear();
            next = number + 1;
            return candidate;
        }
        // Only a taken name moves on to the next number; any other error ends the attempt and
        // removes the file.
        if (error != EEXIST) {
            fail(error);
            return {};
        }
    }
    fail(EEXIST);
    return {};
}

void NewFilesInFolder::abandon() {
    m_folder.closeAndRemove(m_temporary);
    m_temporary.clear();
}
