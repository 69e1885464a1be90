#pragma once

#include <QDialog>

class QCheckBox;

// "设置": start with the desktop session, start hidden in the tray, and let folder
// copies share unchanged files with the previous copy. Reads all afresh on every
// opening; never asks for the operation password.
class frmSetting final : public QDialog
{
    Q_OBJECT

public:
    explicit frmSetting(QWidget* parent = nullptr);

private:
    void Form_Load();
    void btnOK_Click();

    QCheckBox* chkAutoRun;
    QCheckBox* chkAutoHide;
    QCheckBox* chkLinkCopies;
};
