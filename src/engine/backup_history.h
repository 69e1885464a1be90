#pragma once

#include "store/run_log.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct RestoreTask;

// One backup of a task as its history lists it.
struct BackupHistoryEntry
{
    enum class Kind
    {
        Folder,
        File,
        Archive, // a ZIP, or an older RAR
    };
    // What the run that made it did, as the run log tells.
    enum class Outcome
    {
        Unknown, // the log no longer holds its run, or never did
        Complete,
        Partial,
    };

    QString path;
    Kind kind = Kind::Folder;
    // Named by its date alone: the day's one copy, replaced by each run that day.
    bool oneADay = false;
    // As its name says; a day's copy when its run started, else its date alone (`timeKnown`
    // false).
    QDateTime made;
    bool timeKnown = true;
    // A folder copy's files and their bytes, an archive's entries and its size on disk, a
    // file copy's size; nothing where neither the log nor a look at it told yet.
    std::optional<qint64> files;
    std::optional<qint64> bytes;
    Outcome outcome = Outcome::Unknown;
    // What the run left out, found changing or shared with the copy before (its reason).
    QString reason;
};

namespace BackupHistory {

// Every backup of the task, newest first, as found on disk, so that backups the run log
// no longer knows show too; `made` is what the log tells of them (ModDB::BackupsMade).
// Only names are read and files' sizes taken: a folder copy the log doesn't know has no
// count yet (Measure).
QList<BackupHistoryEntry> Of(const RestoreTask& task, const QList<MadeBackup>& made);

// Fills in what is not known yet by reading the backup: a folder copy walked, an archive's
// directory or headers. What can't be read stays unknown.
void Measure(BackupHistoryEntry& entry);

} // namespace BackupHistory
