#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class Dialogs;
class QWidget;

// Joins backups into a new one, each message once: `sources` are those
// dropped on the window (none from the menu, where the user picks them).
// Asks to join them, with a button to add more; the user picks where the new
// backup goes (a free name beside the first is proposed), a progress window
// with Cancel follows the work, and what was joined is said. Returns the new
// backup's path, or nothing when the user declined or cancelled or the merge
// failed (the failure is shown).
std::optional<QString> offerMerge(QWidget* parent, Dialogs& dialogs, QStringList sources);
