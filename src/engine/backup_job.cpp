#include "engine/backup_job.h"

#include "engine/backup_notes.h"
#include "engine/path_helpers.h"
#include "engine/previous_copy.h"
#include "engine/retention.h"
#include "engine/task_name.h"
#include "engine/task_texts.h"
#include "platform/archiver.h"
#include "platform/create_path.h"
#include "platform/partial_lock.h"
#include "platform/publish.h"
#include "platform/shell_copy.h"
#include "store/database_snapshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>

using ModFunction::PathAddBackslash;

namespace {

const QString DayFormat = QStringLiteral("yyyy-MM-dd");
const QString StampFormat = QStringLiteral("yyyy-MM-dd HH_mm_ss");

// A temporary without a lock file comes from a version that made none; nothing
// written in it for this long means its run is gone.
constexpr std::chrono::hours UnlockedTemporaryAge{1};

// A folder inside the source, as a path below the source as given; "" when the
// folder is not strictly inside it (or does not exist).
QString folderInside(const QString& source, const QString& folder)
{
    const QString canonicalSource = QFileInfo(source).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalSource.isEmpty() || canonicalFolder.isEmpty())
        return {};
    const QString prefix = PathAddBackslash(canonicalSource);
    if (!canonicalFolder.startsWith(prefix))
        return {};
    return PathAddBackslash(source) + canonicalFolder.mid(prefix.size());
}

// Whatever the path holds is backed up, file or folder, whatever type the task
// declares: the type only decides the copy's name.
Status checkSource(const QString& target)
{
    if (target.isEmpty())
        return Status::failed(QStringLiteral("没有设置要备份的文件或文件夹"));
    if (!QFileInfo::exists(target))
        return Status::failed(QStringLiteral("要备份的“%1”不存在").arg(target));
    return {};
}

// Temporaries that runs of this task killed midway left in its dated folders.
void removeDeadTemporaries(const QString& taskFolder)
{
    const QDir folder(taskFolder);
    for (const QString& name :
         folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (Retention::datedFolderDate(name).isValid())
            RemoveDeadPartials(folder.filePath(name), UnlockedTemporaryAge);
    }
}

TransferResult defaultTransfer(bool canRar, const QString& source, const QString& destination,
                               const TransferOptions& options)
{
    return canRar ? Archiver::PackZip(source, destination, options)
                  : ShellCopy(source, destination, options);
}

} // namespace

QString TaskFolder(const QString& savePath, const QString& taskName)
{
    return PathAddBackslash(savePath) + taskName + u'/';
}

QString TaskFolderOverlap(const QString& savePath, const QString& taskName, const QString& target)
{
    const QString folder = ModFunction::PathTrimBackslash(TaskFolder(savePath, taskName));
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalSource = QFileInfo(target).canonicalFilePath();
    // A task folder not made yet holds nothing.
    if (canonicalFolder.isEmpty() || canonicalSource.isEmpty())
        return {};
    if (canonicalSource != canonicalFolder &&
        !canonicalSource.startsWith(PathAddBackslash(canonicalFolder)))
        return {};
    return QStringLiteral("备份位置“%1”与要备份的“%2”重合，清理旧备份会删掉其中以日期命名的文件夹")
        .arg(folder, target);
}

BackupResult BackupJob::execute(const ProgressCallback& progress) const
{
    QElapsedTimer timer;
    timer.start();
    BackupResult result;
    result.taskId = taskId;
    result.taskName = name;
    const QDateTime firstReading = clock->now();
    result.started = firstReading;
    const auto finish = [&](bool made, const QString& reason) {
        result.success = made;
        result.reason = reason;
        result.finished = clock->now();
        result.durationMs = timer.elapsed();
        return result;
    };
    const auto fail = [&](const QString& reason) {
        return finish(false, reason);
    };

    if (!IsValidFolderName(name))
        return fail(QStringLiteral("任务名称“%1”不能用作文件夹名称").arg(name));
    if (const Status usable = checkSource(target); !usable.ok())
        return fail(usable.error);
    // Before anything is written or deleted under the task folder.
    if (const QString overlap = TaskFolderOverlap(savePath, name, target); !overlap.isEmpty())
        return fail(overlap + QStringLiteral("，已拒绝备份"));

    const QString taskFolder = TaskFolder(savePath, name);
    removeDeadTemporaries(taskFolder);
    // Only what is published counts, so this run's own temporary never does.
    const bool sharing = linkCopies && !canRar && targetType == TaskText::folder();
    const QString previous = sharing ? NewestFolderCopy(taskFolder) : QString();
    const QString day = firstReading.toString(DayFormat);
    const QString datedFolder = taskFolder + day;
    if (const Status made = CreatePath(datedFolder); !made.ok())
        return fail(made.error);

    const QDateTime secondReading = clock->now();
    const QString stamp = secondReading.toString(overrideIntraDay ? DayFormat : StampFormat);
    QString finalPath = datedFolder + u'/' + stamp;
    if (canRar) {
        finalPath += QStringLiteral(".zip");
    } else if (targetType == TaskText::file()) {
        if (const QString extension = ModFunction::PathExtension(target); !extension.isEmpty())
            finalPath += u'.' + extension;
    }
    // Hidden until complete, so neither retention nor a restore ever sees half a copy.
    const QString partialPath =
        datedFolder + QStringLiteral("/.%1.%2.partial")
                          .arg(stamp)
                          .arg(QRandomGenerator::system()->generate(), 8, 16, QChar(u'0'));
    // Held until the temporary is published or removed: a later run must not take
    // it for a dead one.
    PartialLock lock;
    if (const Status locked = lock.acquire(partialPath); !locked.ok()) {
        QDir().rmdir(datedFolder);
        return fail(locked.error);
    }

    TransferOptions options;
    options.progress = progress;
    options.liveDatabase = ModDB::LiveDatabaseAt(settingsDatabase);
    options.linkFrom = previous;
    options.keepOwners = sharing;
    QStringList leftOut = taskFolders;
    leftOut.append(taskFolder);
    for (const QString& folder : std::as_const(leftOut)) {
        if (const QString inside = folderInside(target, folder); !inside.isEmpty())
            options.excluded.append(inside);
    }

    const TransferResult copied = transfer ? transfer(target, partialPath, options)
                                           : defaultTransfer(canRar, target, partialPath, options);
    result.files = copied.files;
    result.bytes = copied.bytes;
    result.linkCopies = sharing;
    result.sharedFiles = copied.sharedFiles;
    result.writtenBytes = copied.bytes - copied.sharedBytes;
    result.linkUnsupported = copied.linkUnsupported;
    if (!copied.ok()) {
        RemovePartial(partialPath);
        lock.release();
        // Leave no empty dated folder behind a failed first run of the day.
        QDir().rmdir(datedFolder);
        return fail(copied.error);
    }
    if (const Status published = PublishReplacing(partialPath, finalPath); !published.ok()) {
        RemovePartial(partialPath);
        return fail(published.error);
    }
    lock.release();
    result.outputPath = finalPath;
    result.skipped = copied.skipped;
    result.changed = copied.changed;

    // Only after a complete backup: a failing task must never eat its older
    // backups, and a partial one may hold the last good copy of what it left out.
    // The day's folder just written stays even when the clock has passed midnight.
    if (copied.skipped.isEmpty()) {
        if (saveDays)
            result.pruneFailures =
                Retention::PruneOldBackups(taskFolder, *saveDays, clock->now().date(), day);
        else
            result.retentionSkipped = true;
    }
    const QString retention = BackupNotes::retentionNote(
        result.retentionSkipped, result.pruneFailures, BackupNotes::ListedInReason);
    const QString shared = sharing
                               ? BackupNotes::sharingNote(result.writtenBytes, result.sharedFiles,
                                                          result.linkUnsupported)
                               : QString();
    return finish(true, BackupNotes::reason(copied.skipped, copied.changed, retention, shared));
}
