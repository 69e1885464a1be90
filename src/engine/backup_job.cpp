#include "engine/backup_job.h"

#include "engine/backup_notes.h"
#include "engine/path_helpers.h"
#include "engine/previous_copy.h"
#include "engine/retention.h"
#include "engine/save_path.h"
#include "engine/skipped_text.h"
#include "engine/task_name.h"
#include "engine/task_texts.h"
#include "platform/archiver.h"
#include "platform/backup_manifest.h"
#include "platform/create_path.h"
#include "platform/digest_queue.h"
#include "platform/exclude_rules.h"
#include "platform/folder_entries.h"
#include "platform/manifest_writer.h"
#include "platform/partial_file.h"
#include "platform/partial_lock.h"
#include "platform/publish.h"
#include "platform/shell_copy.h"
#include "store/database_snapshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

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

bool pathExists(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Whether `path` lies in the dated folder of `taskFolder`; its dated folder's name.
QString datedFolderOf(const QString& taskFolder, const QString& path)
{
    const QString folder = QDir::cleanPath(taskFolder) + u'/';
    const QString cleaned = QDir::cleanPath(path);
    if (!cleaned.startsWith(folder))
        return {};
    const QString inside = cleaned.mid(folder.size());
    const qsizetype slash = inside.indexOf(u'/');
    if (slash <= 0 || inside.indexOf(u'/', slash + 1) >= 0)
        return {};
    const QString day = inside.left(slash);
    return Retention::datedFolderDate(day).isValid() ? day : QString();
}

// The last backup counts only while it is one of this task folder's: after the
// task was moved or renamed, its number of files says nothing of this one.
std::optional<MadeBackup> lastBackupIn(const QString& taskFolder,
                                       const std::optional<MadeBackup>& last)
{
    if (!last || datedFolderOf(taskFolder, last->outputPath).isEmpty())
        return std::nullopt;
    return last;
}

// The dated folder that holds the newest complete backup made before this run:
// the one known to the log when it is still there, else the newest by name.
QString newestCompleteDay(const QString& taskFolder, const QString& lastComplete)
{
    const QString known = datedFolderOf(taskFolder, lastComplete);
    if (!known.isEmpty() && pathExists(lastComplete))
        return known;
    const QDate newest = Retention::NewestDatedFolderDate(taskFolder);
    if (!newest.isValid())
        return {};
    // The folder's own spelling: retention reads "2024-3-5" too.
    for (const QString& name :
         QDir(taskFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (Retention::datedFolderDate(name) == newest)
            return name;
    }
    return {};
}

// Fewer than half the files, and at least a hundred fewer: more like a drive or a
// share only half there than a clean-up.
bool shrankTooMuch(qint64 before, qint64 now)
{
    return now * 2 < before && before - now >= 100;
}

// Why the job must not touch the task folder at all; "" when it may go on.
QString refusal(const BackupJob& job, const std::optional<MadeBackup>& reference)
{
    if (!IsValidFolderName(job.name))
        return QStringLiteral("任务名称“%1”不能用作文件夹名称").arg(job.name);
    if (const QString problem = SavePathProblem(job.savePath); !problem.isEmpty())
        return problem;
    if (const Status usable = checkSource(job.target); !usable.ok())
        return usable.error;
    if (const QString overlap = TaskFolderOverlap(job.savePath, job.name, job.target);
        !overlap.isEmpty())
        return overlap + QStringLiteral("，已拒绝备份");
    const QString taskFolder = TaskFolder(job.savePath, job.name);
    if (const auto other = TaskFolderSharedWith(taskFolder, job.taskId, job.taskFolders))
        return SharedTaskFolderText(taskFolder, other->taskName) + QStringLiteral("，已拒绝备份");
    // An unmounted share or stick is an empty folder: backing it up would make an
    // empty backup, and retention would then take the real ones.
    if (reference && reference->files > 0 && QFileInfo(job.target).isDir() &&
        FolderIsEmpty(job.target).value_or(false))
        return QStringLiteral("要备份的文件夹“%1”是空的，上次备份时有 %2 个文件；"
                              "如果它在移动硬盘或网络位置上，请先连接")
            .arg(job.target)
            .arg(reference->files);
    return {};
}

// Puts the manifest's lines on disk, after those of a copy's files the zip's own; why
// it could not, else "".
QString checksummed(bool zip, const QByteArray& zipDigest, const QString& partialPath,
                    ManifestWriter& manifest)
{
    if (zip) {
        // Packing hashes the zip as it writes it; only another packer leaves it to read.
        const Result<QByteArray> digest = zipDigest.isEmpty()
                                              ? BackupManifest::FileDigest(partialPath)
                                              : Result<QByteArray>{zipDigest, {}};
        if (!digest.ok())
            return digest.error;
        manifest.add({}, digest.value);
    }
    return manifest.commit().error;
}

TransferResult defaultTransfer(bool canRar, const QString& source, const QString& destination,
                               const TransferOptions& options)
{
    return canRar ? Archiver::PackZip(source, destination, options)
                  : ShellCopy(source, destination, options);
}

} // namespace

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

    // Before anything is written or deleted under the task folder.
    const QString taskFolder = TaskFolder(savePath, name);
    const std::optional<MadeBackup> reference = lastBackupIn(taskFolder, lastMade);
    if (const QString refused = refusal(*this, reference); !refused.isEmpty())
        return fail(refused);

    removeDeadTemporaries(taskFolder);
    // Only what is published counts, so this run's own temporary never does.
    const bool sharing = linkCopies && !canRar && targetType == TaskText::folder();
    QString previous = sharing ? NewestFolderCopy(taskFolder) : QString();
    // A damaged copy is no base: this one is written whole and becomes the next one's.
    if (damagedBackups.contains(QDir::cleanPath(previous)))
        previous.clear();
    // As they were before this run added its own.
    const QDate newestDay = Retention::NewestDatedFolderDate(taskFolder);
    const QString keptDay = newestCompleteDay(taskFolder, lastComplete);
    // Newer backups found damaged never leave the task without its last good one.
    const QString intactDay = damagedBackups.isEmpty()
                                  ? QString()
                                  : Retention::NewestIntactDay(taskFolder, damagedBackups);
    const QString day = firstReading.toString(DayFormat);
    const QString datedFolder = taskFolder + day;
    // The save path exists; nothing above the task folder is ever made here.
    if (const Status made = CreateFolder(ModFunction::PathTrimBackslash(taskFolder)); !made.ok())
        return fail(made.error);
    if (const Status made = CreateFolder(datedFolder); !made.ok())
        return fail(made.error);

    const QDateTime secondReading = clock->now();
    const QString stamp = secondReading.toString(overrideIntraDay ? DayFormat : StampFormat);
    QString extension;
    if (canRar) {
        extension = QStringLiteral(".zip");
    } else if (targetType == TaskText::file()) {
        if (const QString own = ModFunction::PathExtension(target); !own.isEmpty())
            extension = u'.' + own;
    }
    QString finalPath = datedFolder + u'/' + stamp + extension;
    // Hidden until complete, so neither retention nor a restore ever sees half a copy.
    const QString partialPath = datedFolder + u'/' +
                                QFile::decodeName(QByteArray::fromStdString(
                                    PartialName(QFile::encodeName(stamp).toStdString())));
    // Held until the temporary is published or removed: a later run must not take
    // it for a dead one.
    PartialLock lock;
    if (const Status locked = lock.acquire(partialPath); !locked.ok()) {
        QDir().rmdir(datedFolder);
        return fail(locked.error);
    }

    // Every backup gets a checksum manifest beside it, published with it.
    ManifestWriter manifest;
    if (const Status opened = manifest.open(finalPath); !opened.ok()) {
        lock.release();
        QDir().rmdir(datedFolder);
        return fail(opened.error);
    }
    // A copy's files are checksummed as written; a zip's entries carry their own CRC, so
    // its manifest holds the zip alone.
    std::optional<DigestQueue> digests;
    if (!canRar) {
        digests.emplace([&manifest](const QByteArray& relative, const QByteArray& digest) {
            manifest.add(relative, digest);
        });
        if (!previous.isEmpty())
            digests->setKnown(BackupManifest::DigestsBelow(previous));
    }

    TransferOptions options;
    options.digests = digests ? &*digests : nullptr;
    options.progress = progress;
    options.liveDatabase = ModDB::LiveDatabaseAt(settingsDatabase);
    options.linkFrom = previous;
    options.excludeRules = ExcludeRules::parse(exclude);
    QStringList leftOut{taskFolder};
    for (const TaskFolderOwner& owner : taskFolders)
        leftOut.append(owner.folder);
    for (const QString& folder : std::as_const(leftOut)) {
        // Outside by its path, a folder may still lie inside by a bind mount: the
        // copy and the zip then know it by its identity.
        const QString inside = folderInside(target, folder);
        options.excluded.append(inside.isEmpty() ? ModFunction::PathTrimBackslash(folder) : inside);
    }

    TransferResult copied = transfer ? transfer(target, partialPath, options)
                                     : defaultTransfer(canRar, target, partialPath, options);
    // The queue's thread is done with the manifest before anything else touches it.
    const Status hashed = digests ? digests->finish() : Status{};
    if (copied.ok())
        copied.error = hashed.ok()
                           ? checksummed(canRar, copied.archiveDigest, partialPath, manifest)
                           : hashed.error;
    result.files = copied.files;
    result.bytes = copied.bytes;
    result.linkCopies = sharing;
    result.sharedFiles = copied.sharedFiles;
    result.writtenBytes = copied.bytes - copied.sharedBytes;
    result.linkUnsupported = copied.linkUnsupported;
    result.linkOtherDevice = copied.linkOtherDevice;
    result.specialFiles = copied.specialFiles;
    result.excludedByRule = copied.excludedByRule;
    result.attributesLost = copied.attributesLost;
    result.zip = canRar;
    if (!copied.ok()) {
        manifest.discard();
        RemovePartial(partialPath);
        lock.release();
        // Leave no empty dated folder behind a failed first run of the day.
        QDir().rmdir(datedFolder);
        return fail(copied.error);
    }
    if (reference && shrankTooMuch(reference->files, copied.files))
        result.shrunkFrom = reference->files;
    // A partial copy never takes the place of the day's copy: that one may hold
    // the very files this run could not read. It is kept beside it, timed.
    const bool partial = !copied.skipped.isEmpty() || result.shrunkFrom;
    if (partial && overrideIntraDay && pathExists(finalPath)) {
        finalPath = datedFolder + u'/' + secondReading.toString(StampFormat) + extension;
        if (const Status renamed = manifest.renameBackup(finalPath); !renamed.ok()) {
            RemovePartial(partialPath);
            return fail(renamed.error);
        }
    }
    // The day's earlier backup loses its manifest first: should the run die between the
    // two renames, the new backup is unchecked rather than taken for a damaged one.
    if (pathExists(finalPath)) {
        if (const Status removed = manifest.removeReplaced(); !removed.ok()) {
            RemovePartial(partialPath);
            return fail(removed.error);
        }
    }
    if (const Status published = PublishReplacing(partialPath, finalPath); !published.ok()) {
        RemovePartial(partialPath);
        return fail(published.error);
    }
    lock.release();
    const Status manifestPublished = manifest.publish();
    result.outputPath = finalPath;
    result.skipped = SkippedTexts(copied.skipped);
    result.changed = copied.changed;

    // Only after a complete backup: a failing task must never eat its older
    // backups, and a partial one may hold the last good copy of what it left out.
    // The day's folder just written stays even when the clock has passed midnight,
    // and so does the newest complete backup made before, whatever its name says.
    if (!partial) {
        const QDate today = clock->now().date();
        if (!saveDays)
            result.retentionSkipped = BackupNotes::periodUnreadableNote();
        else if (Retention::ClockLooksWrong(today, newestDay))
            result.retentionSkipped = BackupNotes::clockSuspectNote();
        else
            result.pruneFailures =
                Retention::PruneOldBackups(taskFolder, *saveDays, today, {day, keptDay, intactDay});
    }
    const QString retention = BackupNotes::retentionNote(
        result.retentionSkipped, result.pruneFailures, BackupNotes::ListedInReason);
    const QString shared =
        sharing ? BackupNotes::sharingNote(result.writtenBytes, result.sharedFiles,
                                           result.linkUnsupported, result.linkOtherDevice)
                : QString();
    const QString shrink =
        result.shrunkFrom ? BackupNotes::shrinkNote(*result.shrunkFrom, copied.files) : QString();
    QString notes = BackupNotes::reason(result.skipped, copied.changed, retention, shared,
                                        BackupNotes::ListedInReason, shrink);
    const auto addNote = [&notes](const QString& note) {
        notes += (notes.isEmpty() ? QString() : QStringLiteral("。")) + note;
    };
    if (copied.specialFiles > 0)
        addNote(BackupNotes::specialFilesNote(copied.specialFiles));
    if (copied.excludedByRule > 0)
        addNote(BackupNotes::excludedNote(copied.excludedByRule));
    if (copied.attributesLost > 0)
        addNote(BackupNotes::attributesNote(copied.attributesLost, canRar));
    // The backup is whole and in place; only checking it later needs the manifest.
    if (!manifestPublished.ok())
        addNote(manifestPublished.error);
    return finish(true, notes);
}
