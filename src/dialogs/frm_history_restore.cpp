/*
 * Starts restores from the history window: a selection from one backup back to the task's place or
 * to a chosen folder, a whole offsite snapshot, or one file version saved under another name.
 * chosen() turns the selection in either right-hand view into a backup index plus paths and folder
 * flags, and replacedFiles() counts the files that selection would overwrite so the confirmation
 * can say how many. Restores go through startRestore to the backup worker, and onRestoreFinished
 * answers only the request id it stored. Save-as posts its work to the same worker and comes back
 * through a queued call to onSaved on the application's thread.
 */
#include "dialogs/frm_history.h"

#include "dialogs/backup_tree_model.h"
#include "dialogs/frm_que.h"
#include "dialogs/pickers.h"
#include "engine/backup_history_text.h"
#include "engine/backup_worker.h"
#include "engine/path_helpers.h"
#include "engine/restore_report.h"
#include "engine/restore_search.h"
#include "engine/task_texts.h"
#include "platform/backup_tree.h"
#include "platform/repository_password.h"
#include "platform/save_version.h"
#include "ui/message_box.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>
#include <QTreeWidget>

#include <set>

#include <sys/stat.h>

// The restores started from the history: a selection of one backup to its place or
// another folder, and one version under another name.

namespace {

// Uses lstat, so a symbolic link counts as present even when its target is gone; any failure of
// the call counts as absent.
bool existsAt(const QByteArray& path)
{
    struct stat info = {};
    return ::lstat(path.constData(), &info) == 0;
}

// Files below `parts` in the backup that are already at `into` + their path.
qint64 existingBelow(const BackupTree& tree, const RestoreSelection::Parts& parts,
                     const QByteArray& into)
{
    // The result's ok state is not tested here; only whatever entries its value holds are counted.
    const Result<QList<BackupNode>> children = tree.children(parts);
    qint64 count = 0;
    for (const BackupNode& child : children.value) {
        // Parts grow from the backup's root: for parts {a} and a child file b, the file checked is
        // into/a/b.
        RestoreSelection::Parts path = parts;
        path.append(child.name);
        // Folders recurse, so the depth of the walk follows the depth of the backup tree.
        if (child.folder)
            count += existingBelow(tree, path, into);
        else if (existsAt(into + '/' + path.join('/')))
            ++count;
    }
    return count;
}

} // namespace

// On any selection that cannot be restored, returns an empty Chosen with why set; callers test
// why, not the result.
frmHistory::Chosen frmHistory::chosen(QString* why) const
{
    Chosen result;
    // In the found list each selected item holds, in UserRole, an index into m_found.
    if (stkRight->currentWidget() == lstFound) {
        // A set keeps each backup name once, so a selection spanning backups is seen by its size.
        std::set<QString> backups;
        for (const QTreeWidgetItem* item : lstFound->selectedItems()) {
            const FoundVersion& version = m_found.at(item->data(0, Qt::UserRole).toInt());
            backups.insert(version.backup);
            result.paths.append(version.path.join('/'));
            result.folders.append(version.folder);
        }
        // For example, two versions from backups X and Y give a set of two names and the selection
        // is refused.
        if (backups.size() > 1) {
            *why = QStringLiteral("一次只能从一个备份恢复，请只选择同一个备份中的版本");
            return {};
        }
        // entryOf maps the backup name to its index in m_entries; a negative index means the
        // backup is no longer listed.
        if (!backups.empty())
            result.backup = entryOf(*backups.begin());
        if (!backups.empty() && result.backup < 0) {
            *why = QStringLiteral("备份“%1”已不在历史中").arg(*backups.begin());
            return {};
        }
    } else {
        // The contents view always belongs to the backup current in lstBackups; with no current
        // item the index is -1.
        result.backup = lstBackups->indexOfTopLevelItem(lstBackups->currentItem());
        // selectedRows(0) yields one index per selected row, however many columns the tree has.
        for (const QModelIndex& index : tvwContents->selectionModel()->selectedRows(0)) {
            result.paths.append(index.data(BackupTreeModel::PathRole).toByteArray());
            result.folders.append(index.data(BackupTreeModel::FolderRole).toBool());
        }
    }
    // Covers both views: no backup found for the selection, or nothing selected.
    if (result.backup < 0 || result.paths.isEmpty()) {
        *why = QStringLiteral("请先选择要恢复的文件或文件夹");
        return {};
    }
    return result;
}

// Restored files land under folder/<last name of the task target>, so the files replaced are the
// ones already at that base plus each chosen relative path.
qint64 frmHistory::replacedFiles(const Chosen& chosen, const QString& folder) const
{
    const BackupHistoryEntry& entry = m_entries.at(chosen.backup);
    // The target's final name, after its trailing backslash is trimmed, is the folder or file the
    // restore recreates.
    const QByteArray name =
        QFile::encodeName(ModFunction::PathFileName(ModFunction::PathTrimBackslash(m_task.target)));
    const QByteArray base = QFile::encodeName(QDir::cleanPath(folder)) + '/' + name;
    const bool archive = entry.kind == BackupHistoryEntry::Kind::Archive;
    // A file task's one path is the file itself.
    if (entry.kind == BackupHistoryEntry::Kind::File ||
        (archive && m_task.targetType != TaskText::folder()))
        return existsAt(base) ? 1 : 0;
    // The tree is opened once for all chosen folders; it is only needed to list their contents.
    const Result<BackupTree> tree = BackupTree::open(entry.path, archive, name);
    qint64 count = 0;
    for (qsizetype i = 0; i < chosen.paths.size(); ++i) {
        const QByteArray& path = chosen.paths.at(i);
        // A chosen file costs one check; a chosen folder counts every existing file below it. If
        // the tree failed to open, folders add nothing. Example: a.txt present plus docs holding
        // three files, two of them present, gives 1 + 2 = 3.
        if (!chosen.folders.at(i))
            count += existsAt(base + '/' + path) ? 1 : 0;
        else if (tree.ok())
            count += existingBelow(tree.value, path.split('/'), base);
    }
    return count;
}

// elsewhere is true for the button that lets the user pick the folder; otherwise the default
// restore place is used without asking.
void frmHistory::btnRestore_Click(bool elsewhere)
{
    if (isBusy())
        return;
    // A snapshot row in the contents view means a whole offsite snapshot; snapshotAt gives a
    // negative value for anything else.
    const int snapshot =
        stkRight->currentWidget() == tvwContents
            ? snapshotAt(lstBackups->indexOfTopLevelItem(lstBackups->currentItem()))
            : -1;
    QString why;
    // A snapshot needs no selection, so chosen() is skipped and why stays empty.
    const Chosen choice = snapshot >= 0 ? Chosen{} : chosen(&why);
    if (!why.isEmpty()) {
        MessageBox::information(this, why);
        return;
    }
    // The default place doubles as the picker's starting folder when restoring elsewhere.
    const QString proposed = RestoreSearch::DefaultRestorePath(m_task.targetType, m_task.target);
    const QString folder =
        elsewhere ? BrowseForFolder(this, proposed, QStringLiteral("选择恢复到的文件夹"))
                  : proposed;
    // An empty folder means the picker was cancelled, or no default could be formed; nothing
    // starts.
    if (folder.isEmpty())
        return;
    if (snapshot >= 0) {
        restoreSnapshot(snapshot, folder);
        return;
    }
    const BackupHistoryEntry& entry = m_entries.at(choice.backup);
    // Counted before asking, so the question can say how many existing files will be replaced.
    const qint64 replaced = replacedFiles(choice, folder);
    // Short enough for the question's two lines; where from and where to are in view.
    const QString question =
        replaced > 0
            ? QStringLiteral("您将要恢复所选的 %1 项，其中 %2 个文件将替换现有文件。请确定？")
                  .arg(choice.paths.size())
                  .arg(replaced)
            : QStringLiteral("您将要恢复所选的 %1 项，不会替换现有文件。请确定？")
                  .arg(choice.paths.size());
    if (!ConfirmOperation(this, question, QStringLiteral("恢复提示")))
        return;
    // only limits the restore to the chosen relative paths of this one backup.
    startRestore(
        MakeRestoreJob(m_task, {.compressed = entry.kind == BackupHistoryEntry::Kind::Archive,
                                .backupPath = entry.path,
                                .restoreFolder = folder,
                                .only = choice.paths}));
}

// Restores the snapshot as a whole; the confirmation warns that existing data will be replaced.
void frmHistory::restoreSnapshot(int snapshot, const QString& folder)
{
    if (!ConfirmOperation(
            this, QStringLiteral("您将要从异地快照恢复整个备份，恢复后将会替换现有数据。请确定？"),
            QStringLiteral("恢复提示")))
        return;
    const QString id = m_snapshots.at(snapshot).id;
    // No local backup is looked for.
    RestoreChoices choices;
    // The placeholder path keeps MakeRestoreJob from choosing a backup of its own; the job's path
    // is overwritten next.
    choices.backupPath = QStringLiteral("-");
    choices.restoreFolder = folder;
    RestoreJob job = MakeRestoreJob(m_task, choices);
    // The job then names the snapshot by the first eight characters of its id in place of a backup
    // path.
    job.backupPath = QStringLiteral("异地快照 %1").arg(id.left(8));
    // The offsite part carries the repository, the full snapshot id and the password source.
    job.offsite = RestoreJob::Offsite{m_repository, id, RepositoryPassword};
    startRestore(job);
}

// The waiting text shows when the worker is busy, since the restore runs only after the current
// backup.
void frmHistory::startRestore(const RestoreJob& job)
{
    setStatus(m_worker.isIdle() ? QStringLiteral("正在恢复，请稍候…")
                                : QStringLiteral("正在等待当前的备份完成…"));
    // The id is kept so onRestoreFinished can tell this restore's result from any other.
    m_requestId = m_worker.restore(job);
    btnCancel->setEnabled(true);
    btnCancel->show();
    updateButtons();
}

// A zero id means no restore from this window is awaited; results for other ids are ignored.
void frmHistory::onRestoreFinished(const RestoreResult& result)
{
    if (m_requestId == 0 || result.requestId != m_requestId)
        return;
    m_requestId = 0;
    btnCancel->hide();
    updateButtons();
    if (result.ok()) {
        setStatus(QStringLiteral("已恢复 %1 个文件").arg(result.transfer.files));
        MessageBox::information(this, QStringLiteral("数据恢复完成！"));
    } else {
        const QString text = RestoreFailureText(result.transfer);
        setStatus(text, true);
        // A failure gets an error box; a cancel gets a plain note, except a cancel caused by the
        // program exiting, which shows nothing.
        if (!result.transfer.cancelled)
            MessageBox::error(this, QStringLiteral("恢复失败：") + text);
        else if (result.stop != RestoreStop::Exiting)
            MessageBox::information(this, text);
    }
    // Emitted for every result that passed the id check, after the boxes are closed.
    Q_EMIT restoreFinished(result.ok());
}

// Saves exactly one file version from one backup to a file the user names.
void frmHistory::btnSaveAs_Click()
{
    if (isBusy())
        return;
    QString why;
    const Chosen choice = chosen(&why);
    // Only checked once chosen() succeeded: more than one path, or a folder, is refused.
    if (why.isEmpty() && (choice.paths.size() != 1 || choice.folders.first()))
        why = QStringLiteral("请只选择一个文件再另存为");
    if (!why.isEmpty()) {
        MessageBox::information(this, why);
        return;
    }
    // A copy of the entry, since it is used after the confirmation and the picker have run.
    const BackupHistoryEntry entry = m_entries.at(choice.backup);
    const QByteArray path = choice.paths.first();
    // The text after the last slash is the proposed file name; with no slash, lastIndexOf gives -1
    // and the whole path is used.
    const QString name = QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
    // Opens where the file came from, or as near to it as there still is a folder.
    QString near = m_task.target;
    // Example: a folder task with target /home/u/docs and path a/b.txt starts the picker at
    // /home/u/docs/a.
    if (m_task.targetType == TaskText::folder() && path.contains('/'))
        near += u'/' + QFile::decodeName(path.left(path.lastIndexOf('/')));
    // Climbs parent by parent until a folder exists, stopping where PathParent returns its input.
    while (!QFileInfo(near).isDir() && near != ModFunction::PathParent(near))
        near = ModFunction::PathParent(near);
    const QString destination = BrowseForSaveFile(this, near, name, QStringLiteral("另存为"));
    if (destination.isEmpty())
        return;
    if (!ConfirmOperation(this,
                          QStringLiteral("您将要把这个版本另存为“%1”，请确定？")
                              .arg(QFileInfo(destination).fileName()),
                          QStringLiteral("另存为提示")))
        return;

    // m_saving stays true until onSaved, so updateButtons can keep other actions off meanwhile.
    m_saving = true;
    updateButtons();
    setStatus(m_worker.isIdle() ? QStringLiteral("正在保存，请稍候…")
                                : QStringLiteral("正在等待当前的备份完成…"));
    RestoreLogRecord record;
    record.taskId = m_task.id;
    record.taskName = m_task.name;
    record.backupPath = entry.path;
    record.restoreFolder = destination;
    const bool archive = entry.kind == BackupHistoryEntry::Kind::Archive;
    const std::atomic<bool>& exiting = m_worker.checksStopped();
    // On the worker, after whatever backup runs now: never beside a backup writing there.
    m_worker.post([record, archive, parts = path.split('/'), &exiting,
                   window = QPointer<frmHistory>(this)]() mutable {
        record.started = QDateTime::currentDateTime();
        // The worker's stop flag lets the save end early when the worker is stopped.
        const Status saved =
            SaveVersionAs(record.backupPath, archive, parts, record.restoreFolder, &exiting);
        record.finished = QDateTime::currentDateTime();
        record.success = saved.ok();
        record.reason = saved.error;
        record.files = saved.ok() ? 1 : 0;
        // The byte count is read from the written destination file, not from the backup.
        record.bytes = saved.ok() ? QFileInfo(record.restoreFolder).size() : 0;
        // Logged on the thread that owns the database, whether the window is still there
        // or not.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [record, window] {
                const Status logged = ModDB::AppendRestoreLog(record);
                if (window)
                    window->onSaved(record, logged);
            },
            Qt::QueuedConnection);
    });
}

// A failed log write is reported in its own box after the result box.
void frmHistory::onSaved(const RestoreLogRecord& record, const Status& logged)
{
    m_saving = false;
    updateButtons();
    if (!record.success) {
        setStatus(record.reason, true);
        MessageBox::error(this, QStringLiteral("另存为失败：") + record.reason);
    } else {
        setStatus(QStringLiteral("已保存到“%1”").arg(record.restoreFolder));
        MessageBox::information(this, QStringLiteral("数据恢复完成！"));
    }
    if (!logged.ok())
        MessageBox::error(this, QStringLiteral("无法写入恢复记录：") + logged.error);
    Q_EMIT restoreFinished(record.success);
}
