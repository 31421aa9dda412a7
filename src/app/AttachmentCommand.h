#pragma once

#include <cstdint>
#include <functional>

class Database;
class Dialogs;
class MessageGrid;
class MessageQuery;
class QMenu;
class QPoint;
class QWidget;

// The grid's own menu at `at` (in its viewport): the items `firstItems` adds
// for the row, then "Save attachments…" on a message that has attachments; no
// menu when that leaves it empty. The row under the pointer, or else the
// current one, is the message. Returns the menu shown (it goes when it
// closes), or null.
QMenu* popupGridMenu(QWidget* parent, MessageGrid& grid, MessageQuery& query, Database& db, Dialogs& dialogs,
                     const QPoint& at, const std::function<void(QMenu&, int row)>& firstItems = {});

// "Save attachments…": asks for a folder, saves the message's attachments
// there on a thread of its own with a progress window, and says in a box
// what it saved.
void SaveAttachmentsClick(QWidget* parent, Database& db, Dialogs& dialogs, std::int64_t messageId);
