#pragma once

#include "app/task_row.h"
#include "app/task_statuses.h"
#include "engine/backup_service.h"
#include "store/run_log.h"
#include "store/verify_log.h"

#include <QHash>
#include <QMainWindow>
#include <QTimer>

#include <vector>

class CheckAllBackups;
class LinkLabel;
class QFrame;
class QLabel;
class QScrollBar;

// The task list with its row actions and the application menu. Owns the task
// array (through the backup service) and the one-second timer.
class frmMain final : public QMainWindow
{
    Q_OBJECT

public:
    // The y of the template's separator line sets the row pitch, in twips.
    static constexpr int RowPitchTwips = 1320;

    explicit frmMain(const Clock& clock, QWidget* parent = nullptr);

    // Set only by the exit command; until then closing the window hides it.
    bool CanClose = false;
    // With no notification area the close box and 隐藏 minimise, so the window can't get lost.
    bool TrayAvailable = true;

    // Rebuilds the list and the task array from T_Task.
    void myRefresh();
    // 隐藏 and the close box: hides the window, or minimises it where no
    // notification area could bring it back.
    void mnuHide_Click();
    // The end of the program: the exit backups are handed to the worker and the
    // timer stops. Runs once, whether or not the window was ever shown.
    void Unload();

    BackupService& service() { return *m_service; }
    int rowCount() const { return static_cast<int>(m_tasks.size()); }
    int rowTaskId(int index) const { return m_tasks.at(static_cast<size_t>(index)).taskId; }
    int contentHeightTwips() const { return m_contentHeight; }
    int contentTopTwips() const { return m_contentTop; }

Q_SIGNALS:
    void exitRequested();
    void settingsRequested();
    void aboutRequested();
    // A scheduled or manual backup failed or had to leave files out; the tray
    // tells the user.
    void backupFailed(const BackupResult& result);
    // A rotating check of one of the task's backups ran to its end; the tray tells
    // the damage it finds.
    void backupChecked(const QString& taskName, const VerifyLogRecord& check);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void buildMenus();
    void FillTaskList();
    void ResizeTaskFrame();
    void scrollTo(int value);
    void scrollByWheel(int angle);
    // Fills the row widgets with the rows in view.
    void showRows();
    void resizePool(int size);
    // The link's click, on the task its row shows at the moment of the click.
    void connectLink(LinkLabel* link, size_t slot, void (frmMain::*action)(int taskId));
    RowStatus statusOf(int taskId) const;
    void onChecked(const VerifyLogRecord& check);
    void setRunning(int taskId, const RowStatus& status);
    TaskRow* rowOf(int taskId);
    // The status of every row in view, as it is now.
    void refreshStatuses();

    void editTask(int taskId);
    void newTask();
    void backupNow(int taskId);
    void restoreTask(int taskId);
    void showRowMenu(const QPoint& pos);
    void showHistory(int taskId);
    void openTaskFolder(int taskId);
    void deleteTask(int taskId);
    void changePassword();

    void onProgress(int taskId, qint64 files, qint64 bytes);
    void onFinished(const BackupResult& result);

    BackupService* m_service;
    QTimer* Timer1;
    QFrame* FraBack = nullptr;
    QWidget* FraTask = nullptr;
    QScrollBar* VSC = nullptr;
    // Every task's row as values, in list order; widgets only for those in view.
    std::vector<TaskRowData> m_tasks;
    std::vector<TaskRow> m_pool;
    TaskStatuses m_statuses;
    // Why off-site copies can't be made (restic missing or too old); "" when they can.
    QString m_offsiteProblem;
    bool m_offsiteLooked = false;
    // 校验全部备份, one round at a time.
    CheckAllBackups* m_checkAll;
    int m_contentHeight = 0;
    int m_contentTop = 0;
    int m_wheelAngle = 0;
    bool m_unloaded = false;
};
