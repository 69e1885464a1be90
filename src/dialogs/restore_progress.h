#pragma once

#include <QDialog>

class QLabel;

// Shown while a restore waits for the worker and runs. Modal, without a cancel:
// a half-restored folder is worse than waiting. Only finish() closes it.
class RestoreProgress final : public QDialog
{
    Q_OBJECT

public:
    explicit RestoreProgress(QWidget* owner);

    void setText(const QString& text);
    void finish();

protected:
    void reject() override;

private:
    QLabel* lblProgress;
    bool m_finished = false;
};
