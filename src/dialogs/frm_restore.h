#pragma once

#include "engine/task_restore.h"
#include "store/verify_log.h"

#include <QDialog>
#include <QHash>
#include <QString>

#include <optional>

class BackupWorker;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class RestoreProgress;
class clsTask;

// "恢复": puts one task's backup back. Proposes the backup made last and the folder
// the target came from; when that backup is partial, OK first asks whether to take
// the newest complete one instead. The restore itself runs on the backup worker,
// after any backup handed in before it, behind a modal progress window.
class frmRestore final : public QDialog
{
    Q_OBJECT

public:
    explicit frmRestore(BackupWorker& worker, QWidget* parent = nullptr);

    // Fills the window for the task; the caller shows it afterwards.
    void myLoad(const clsTask& Task);
    bool isRestoring() const { return m_progress != nullptr; }

Q_SIGNALS:
    // After the result has been shown.
    void restoreFinished(bool success);

public Q_SLOTS:
    void reject() override;

private:
    void buildLabels();
    void buildPathRows();
    void buildButtons();

    void btnBackup_Click();
    void btnSavePath_Click();
    void btnOK_Click();

    QString BackupExtension() const;
    void showVerification();
    void startRestore(const RestoreJob& job);
    void onRestoreFinished(const RestoreResult& result);

    BackupWorker& m_worker;
    // The task given to myLoad; the task itself may change meanwhile.
    RestoreTask CurrentTask;
    // The backup made last was partial: it is proposed, and OK asks once whether to
    // take the complete one made before it (`m_complete`).
    std::optional<PartialNewest> m_partial;
    QString m_complete;
    RestoreProgress* m_progress = nullptr;
    // The last check of each of the task's backups, by cleaned path.
    QHash<QString, VerifyLogRecord> m_checks;

    QLabel* lblTaskName = nullptr;
    QLabel* lblType = nullptr;
    QLabel* lblVerified = nullptr;
    QCheckBox* chkRar = nullptr;
    QLineEdit* txtBackup = nullptr;
    QPushButton* btnBackup = nullptr;
    QLineEdit* txtSavePath = nullptr;
    QPushButton* btnSavePath = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
};
