#include "dialogs/exit_wait_dialog.h"

#include "engine/app_identity.h"
#include "engine/backup_worker.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

void WaitForBackups(BackupWorker& worker, QWidget* owner)
{
    if (worker.isIdle())
        return;
    QDialog dialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog.setObjectName(QStringLiteral("frmExitWait"));
    dialog.setWindowTitle(AppCaption());
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(QStringLiteral("正在执行退出备份，请稍候…"), &dialog);
    text->setObjectName(QStringLiteral("lblWait"));
    layout->addWidget(text);
    layout->setContentsMargins(32, 24, 32, 24);
    QObject::connect(
        &worker, &BackupWorker::idle, &dialog,
        [&worker, &dialog] {
            if (worker.isIdle())
                dialog.accept();
        },
        Qt::QueuedConnection);
    // The last backup may have finished while the window was being made.
    if (!worker.isIdle())
        dialog.exec();
}
