#pragma once

#include "platform/result.h"

#include <QSet>

// Whether a desktop or --headless session still owes its exit backups. Set when a
// session starts and cleared only once its exit sequence has made and logged
// every one, so a set marker at the next start means the last exit was missed.
namespace ModDB {

struct ExitBackupsOwed
{
    bool owed = false;
    // The exit tasks whose backup the owing session's exit sequence made and
    // logged before it was cut short.
    QSet<int> made;
};

Result<ExitBackupsOwed> ReadExitBackupsOwed();
// A session begins: it owes its exit backups and has made none of them.
Status OweExitBackups();
// One exit backup of the session's exit sequence is made and logged.
Status MarkExitBackupMade(int taskId);
// The exit sequence has made and logged every exit backup: nothing is owed.
Status ClearExitBackupsOwed();

} // namespace ModDB
