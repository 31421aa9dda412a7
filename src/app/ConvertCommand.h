#pragma once

#include "formats/SourceKind.h"

#include <QString>

#include <optional>

class Dialogs;
class QWidget;

// A path for a new backup that no file has: `wanted` (in the user's
// documents when its folder cannot be written), or the same name with -2,
// -3... before its .quillet.db.
QString freeBackupPath(const QString& wanted);

// Where a new backup goes: the save dialog with `caption`, proposing
// `proposed`. Nothing when the user cancelled, or chose a file that exists
// (which is said: a new backup never replaces a file).
std::optional<QString> askNewBackupPath(QWidget* parent, Dialogs& dialogs, const QString& caption,
                                        const QString& proposed);

// A file that is not a Quillet backup but one of the kinds Quillet reads:
// says what it is and offers to make a Quillet backup from it. The user
// picks where the backup goes, a progress window with Cancel follows the
// work, and a source that ends early offers to keep what was read. Returns
// the new backup's path, or nothing when the user declined or cancelled or
// the conversion failed (the failure is shown). An `encrypted` iPhone
// backup asks for its password after the question (openWithPassword()).
std::optional<QString> offerConversion(QWidget* parent, Dialogs& dialogs, const QString& source,
                                       SourceKind kind, bool encrypted = false);
