#pragma once

#include <QDialog>

#include <atomic>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

// 异地备份: the restic repository backups are also sent to, and its password. The
// repository is kept in the settings database; the password only in the desktop's
// secret store, never in a file or on a command line.
class frmOffsite final : public QDialog
{
    Q_OBJECT

public:
    explicit frmOffsite(QWidget* parent = nullptr);
    ~frmOffsite() override;

private:
    void btnTest_Click();
    void btnInit_Click();
    void btnOK_Click();
    // Runs restic away from the window; `done` gets its answer back here.
    void runRestic(const QString& busyText, bool init);
    void showAnswer(bool init, const QString& error);
    void setBusy(bool busy);
    // The password typed, else the one kept for this repository; why none.
    std::optional<QByteArray> password(QString* why) const;

    QLabel* lblRestic = nullptr;
    QLineEdit* txtRepository = nullptr;
    QLineEdit* txtPassword = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnTest = nullptr;
    QPushButton* btnInit = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_resticUsable = false;
};
