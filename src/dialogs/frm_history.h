#pragma once

#include "engine/backup_history.h"
#include "engine/backup_search.h"
#include "engine/restore_job.h"
#include "engine/task_restore.h"
#include "platform/restic.h"
#include "store/restore_log.h"
#include "store/verify_log.h"

#include <QDialog>
#include <QHash>
#include <QList>

#include <atomic>
#include <memory>

class BackupTreeModel;
class BackupWorker;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

// 备份历史: one task's backups, newest first, with each one's contents and a search
// across all of them; a selection of one backup, or one old version under another
// name, is restored from here.
class frmHistory final : public QDialog
{
    Q_OBJECT

public:
    explicit frmHistory(BackupWorker& worker, QWidget* parent = nullptr);
    ~frmHistory() override;

    // Lists the task's backups; the caller shows the window afterwards.
    void myLoad(const RestoreTask& task);
    bool isBusy() const { return m_requestId != 0 || m_saving; }

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    // A restore or 另存为 started here has ended and its result has been shown.
    void restoreFinished(bool success);

private:
    // What a restore from here takes: one backup and paths below its top.
    struct Chosen
    {
        int backup = -1; // in m_entries
        QList<QByteArray> paths;
        QList<bool> folders; // for each path
    };

    void buildWindow();
    void fillBackups();
    void showBackupRow(int row);
    void measureInBackground();
    // The task's off-site snapshots, listed after the local backups as they come.
    void listSnapshots();
    void addSnapshots(const QList<Restic::Snapshot>& snapshots, const QString& error);
    // The off-site snapshot shown in `row`, or -1 for a local backup.
    int snapshotAt(int row) const;
    void restoreSnapshot(int snapshot, const QString& folder);
    void onBackupSelected();
    void btnSearch_Click();
    void addFound(const QList<FoundVersion>& found);
    void onSearchDone(const QStringList& unread);
    void btnRestore_Click(bool elsewhere);
    void btnSaveAs_Click();
    void onSaved(const RestoreLogRecord& record, const Status& logged);
    void startRestore(const RestoreJob& job);
    void onRestoreFinished(const RestoreResult& result);
    void setStatus(const QString& text, bool error = false);
    void updateButtons();
    // The selection of the pane in view, or why there is none to restore.
    Chosen chosen(QString* why) const;
    // How many files the restore of `chosen` into `folder` would replace.
    qint64 replacedFiles(const Chosen& chosen, const QString& folder) const;
    int entryOf(const QString& backupPath) const;

    BackupWorker& m_worker;
    RestoreTask m_task;
    QList<BackupHistoryEntry> m_entries;
    QHash<QString, VerifyLogRecord> m_checks;
    QList<FoundVersion> m_found;
    QString m_repository; // "" unless the task's backups go off-site
    QList<Restic::Snapshot> m_snapshots;
    // Set to stop the work handed to other threads when it is no longer wanted.
    std::shared_ptr<std::atomic<bool>> m_searchCancel;
    std::shared_ptr<std::atomic<bool>> m_measureCancel;
    quint64 m_requestId = 0;
    bool m_saving = false;

    QLabel* lblTaskName = nullptr;
    QLineEdit* txtSearch = nullptr;
    QPushButton* btnSearch = nullptr;
    QTreeWidget* lstBackups = nullptr;
    QStackedWidget* stkRight = nullptr;
    QTreeView* tvwContents = nullptr;
    BackupTreeModel* m_model = nullptr;
    QTreeWidget* lstFound = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnRestore = nullptr;
    QPushButton* btnRestoreTo = nullptr;
    QPushButton* btnSaveAs = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnClose = nullptr;
};
