/*
 * A dialog that confirms an operation by its password, plus ConfirmOperation, which shows it
 * modally or calls the handler set with setConfirmOperationHandler instead.
 */
#include "dialogs/frm_que.h"

#include "engine/operation_password.h"
#include "ui/form_builder.h"
#include "ui/message_box.h"
#include "ui/password_echo.h"
#include "ui/twips.h"
#include "ui/ui_fonts.h"
#include "ui/widget_helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

ConfirmOperationHandler& confirmHandler()
{
    // A function-local static, created on first use; while the function is empty the dialog is
    // shown.
    static ConfirmOperationHandler current;
    return current;
}

} // namespace

frmQue::frmQue(QWidget* parent) : QDialog(parent)
{
    // Fixed size in twips: 5775 by 2700.
    Form::fixedDialog(this, "frmQue", 5775, 2700);
    // The design's font, not the desktop's: a larger one would not fit the boxes.
    setFont(UiFonts::song(9));

    lblQue = new QLabel(this);
    lblQue->setObjectName(QStringLiteral("lblQue"));
    lblQue->setGeometry(Twips::rect(750, 450, 4605, 660));
    lblQue->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblQue->setWordWrap(true);
    lblQue->setFont(UiFonts::song(10.5));
    QPalette questionColour = lblQue->palette();
    questionColour.setColor(QPalette::WindowText, QColor(192, 0, 0));
    lblQue->setPalette(questionColour);

    Form::label(this, "Label2", QStringLiteral("请输入操作密码："), 750, 1275);

    txtPWD = Form::lineEdit(this, "txtPWD", Twips::rect(2250, 1200, 2640, 315), 50);
    MaskWithAsterisks(txtPWD);

    // Cancel closes the dialog with m_isOK still false, so ConfirmOperation returns false.
    const auto [btnOK, btnCancel] = Form::enterEscButtons(this, 2925, 4200, 1875);

    setTabOrder(txtPWD, btnOK);
    setTabOrder(btnOK, btnCancel);
    txtPWD->setFocus();

    connect(btnOK, &QPushButton::clicked, this, &frmQue::btnOK_Click);

    CenterOnScreen(this, parent);
}

void frmQue::myLoad(const QString& msg)
{
    lblQue->setText(msg);
    txtPWD->clear();
    // Cleared so a reused dialog needs a fresh correct password.
    m_isOK = false;
}

void frmQue::btnOK_Click()
{
    // A wrong password keeps the dialog open and selects the text for retyping.
    if (CheckOperationPassword(txtPWD->text())) {
        m_isOK = true;
        accept();
        return;
    }
    MessageBox::information(this, QStringLiteral("密码不正确，请重新输入！"));
    SelectAllText(txtPWD);
}

bool ConfirmOperation(QWidget* owner, const QString& question, const QString& caption)
{
    if (confirmHandler())
        return confirmHandler()(question, caption);
    frmQue dialog(owner);
    dialog.setWindowTitle(caption);
    dialog.myLoad(question);
    dialog.exec();
    return dialog.IsOK();
}

void setConfirmOperationHandler(ConfirmOperationHandler handler)
{
    confirmHandler() = std::move(handler);
}
