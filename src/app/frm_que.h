#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the operation password before an operation it guards. The caller
// sets the caption; any number of tries until OK with the right password or
// Cancel.
class frmQue : public QDialog
{
    Q_OBJECT

public:
    explicit frmQue(QWidget* parent = nullptr);

    // Shows the question and starts again with an empty box.
    void myLoad(const QString& msg);
    // True only after the right password was confirmed.
    bool IsOK() const { return m_isOK; }

private:
    void btnOK_Click();

    QLabel* lblQue;
    QLineEdit* txtPWD;
    bool m_isOK = false;
};
