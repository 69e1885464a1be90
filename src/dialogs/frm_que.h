#pragma once

#include <QDialog>

#include <functional>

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

// Asks for the password in frmQue (modal, centred on the screen) under the
// given question and caption; true only when the right one was confirmed.
bool ConfirmOperation(QWidget* owner, const QString& question, const QString& caption);

using ConfirmOperationHandler =
    std::function<bool(const QString& question, const QString& caption)>;
// Answers ConfirmOperation in place of the dialog (tests); an empty handler
// restores the dialog.
void setConfirmOperationHandler(ConfirmOperationHandler handler);
