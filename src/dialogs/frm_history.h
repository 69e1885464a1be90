#pragma once

#include "engine/backup_history.h"
#include "engine/task_restore.h"

#include <QDialog>

class BackupWorker;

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

private:
    BackupWorker& m_worker;
    RestoreTask m_task;
};
