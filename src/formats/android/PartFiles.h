#pragma once

#include "platform/LocalPath.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <string_view>

// Where the files of the phone's MMS parts are on this computer. The phone
// names each in `part._data` by its path there
// ("/data/user/0/<app>/app_parts/PART_1234"), which never exists here; the
// files are found by their name in a folder `app_parts` next to the database
// file or next to its folder (beside `databases/`, as the phone keeps them).
//
// Nothing outside those folders is ever read for a part, whatever its path
// says: a path that exists here as written is taken only when it lies inside
// one of them, and a name that would climb out ("..", a link pointing
// elsewhere) finds nothing.
class PartFiles {
public:
    explicit PartFiles(const QString& databasePath);

    bool any() const { return !m_folders.isEmpty(); }
    // The regular file that `data` names, or empty when there is none.
    QString find(std::string_view data) const;

private:
    using Look = NameLook;
    static Look look(const QByteArray& path);
    QString inside(const QString& path) const;

    QStringList m_folders;           // canonical, each ending in '/'
    QList<QByteArray> m_folderBytes; // the same as the file system names them
};
