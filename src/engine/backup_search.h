#pragma once

#include "engine/backup_history.h"
#include "platform/restore_selection.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

// A name found in one backup: one version of a file or folder.
struct FoundVersion
{
    QString backup; // the backup's path
    bool archive = false;
    QDateTime made;
    bool timeKnown = true;
    RestoreSelection::Parts path; // below the backup's top, as a restore of it takes it
    bool folder = false;
    bool link = false; // a symbolic link in a copy folder
    quint64 size = 0;
    std::optional<qint64> mtime;
};

namespace BackupSearch {

// Every file and folder whose name holds `text` (case-insensitively; names that are
// not UTF-8 are matched as their bytes), in each of `backups` in their order (newest
// first as the history lists them). Each backup's matches are handed to `found` as
// soon as that backup has been read, in path order. Stops between two folders once
// `cancel` is set. Returns why each backup that could not be read was passed over.
QStringList Run(const QList<BackupHistoryEntry>& backups, const QString& text,
                const std::function<void(const QList<FoundVersion>&)>& found,
                const std::atomic<bool>& cancel);
// The same, with a file copy's one file under `fileName`, the name it is restored under
// (BackupTree gives it so); above, a file copy goes by its own name.
QStringList Run(const QList<BackupHistoryEntry>& backups, const QString& text,
                const QByteArray& fileName,
                const std::function<void(const QList<FoundVersion>&)>& found,
                const std::atomic<bool>& cancel);

} // namespace BackupSearch
