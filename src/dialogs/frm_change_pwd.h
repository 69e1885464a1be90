#pragma once

#include <QDialog>

class QLineEdit;

// "修改密码": changes the operation password after checking the old one.
class frmChangePWD : public QDialog
{
    Q_OBJECT

public:
    explicit frmChangePWD(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void btnOK_Click();

    QLineEdit* txtOLD;
    QLineEdit* txtNew;
    QLineEdit* txtCheck;
};
