#pragma once

#include "formats/SourceKind.h"

#include <QString>

#include <optional>

class Dialogs;
class QWidget;

// A file that is not a Quillet backup but one of the kinds Quillet reads:
// says what it is and offers to make a Quillet backup from it. The user
// picks where the backup goes, a progress window with Cancel follows the
// work, and a source that ends early offers to keep what was read. Returns
// the new backup's path, or nothing when the user declined or cancelled or
// the conversion failed (the failure is shown).
std::optional<QString> offerConversion(QWidget* parent, Dialogs& dialogs, const QString& source,
                                       SourceKind kind);
