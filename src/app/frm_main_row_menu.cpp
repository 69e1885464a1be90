/*
 * Builds and handles the right-click menu of a task row in the main window. showRowMenu works out
 * the clicked row from the click's height and offers three actions: history, opening the backup
 * folder and a check. Each action is bound to that row's task id. When an action is chosen,
 * showHistory and openTaskFolder look the task up again by that id, so a task that is gone by then
 * does nothing.
 */
#include "app/frm_main.h"

#include "dialogs/frm_history.h"
#include "engine/check_all.h"
#include "engine/task_folder_owner.h"
#include "engine/task_restore.h"
#include "ui/message_box.h"
#include "ui/twips.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

// A row's right-click menu: what its four links leave out.

void frmMain::showRowMenu(const QPoint& pos)
{
    // The row is the click's height divided by the row pitch in pixels. With a pitch of 100 px, a
    // click at y 250 is row 2. A click below the last row falls outside 0..rowCount-1 and shows no
    // menu.
    const int index = pos.y() / Twips::px(RowPitchTwips);
    if (index < 0 || index >= rowCount())
        return;
    // The task id is captured, not the row number, so each action works on the task that was under
    // the click.
    const int taskId = rowTaskId(index);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("mnuRow"));
    const auto addItem = [&menu](const char* name, const QString& text) {
        QAction* action = menu.addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    connect(addItem("mnuHistory", QStringLiteral("备份历史")), &QAction::triggered, this,
            [this, taskId] { showHistory(taskId); });
    connect(addItem("mnuOpenFolder", QStringLiteral("打开备份文件夹")), &QAction::triggered, this,
            [this, taskId] { openTaskFolder(taskId); });
    connect(addItem("mnuVerifyTask", QStringLiteral("校验备份")), &QAction::triggered, this,
            [this, taskId] {
                // Read-only: no password is asked.
                if (const QString refused = m_checkAll->start(taskId); !refused.isEmpty())
                    MessageBox::information(this, refused);
            });
    // pos is in FraTask's coordinates, so it is mapped to the screen before the menu opens there.
    menu.exec(FraTask->mapToGlobal(pos));
}

void frmMain::showHistory(int taskId)
{
    const clsTask* task = m_service->Tasks().findById(taskId);
    if (!task)
        return;
    frmHistory dialog(m_service->worker(), this);
    dialog.myLoad(RestoreTask::of(*task));
    dialog.exec();
}

void frmMain::openTaskFolder(int taskId)
{
    const clsTask* task = m_service->Tasks().findById(taskId);
    if (!task)
        return;
    const RestoreTask restore = RestoreTask::of(*task);
    const QString folder = QDir::cleanPath(TaskFolder(restore.savePath, restore.name));
    // A folder not made yet gets a notice instead of an attempt to open it.
    if (!QFileInfo(folder).isDir()) {
        MessageBox::information(this, QStringLiteral("备份文件夹“%1”还不存在").arg(folder));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        MessageBox::error(this, QStringLiteral("无法打开备份文件夹“%1”").arg(folder));
}
