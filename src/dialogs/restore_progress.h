#pragma once

#include "engine/restore_job.h"

#include <QDialog>

class BackupWorker;
class QLabel;
class QPushButton;

// Shown while a restore waits for the worker and runs. Modal; 取消 stops the restore
// between two files, so every file is its old or its new version. Closes itself once
// the worker reports the result of its own restore.
class RestoreProgress final : public QDialog
{
    Q_OBJECT

public:
    RestoreProgress(BackupWorker& worker, QWidget* owner);

    // Hands the job to the worker, after any backup handed in before it, and shows.
    void start(const RestoreJob& job);
    void setText(const QString& text);

Q_SIGNALS:
    // After this window has closed.
    void restoreFinished(const RestoreResult& result);

protected:
    void reject() override;

private:
    void onStarted(quint64 requestId);
    void onProgress(quint64 requestId, qint64 files);
    void onFinished(const RestoreResult& result);
    void btnCancel_Click();

    BackupWorker& m_worker;
    QLabel* lblProgress;
    QPushButton* btnCancel;
    quint64 m_requestId = 0; // the worker's ids start at 1
    bool m_finished = false;
};
