#include "dialogs/frm_change_pwd.h"

#include "engine/operation_password.h"
#include "ui/form_builder.h"
#include "ui/message_box.h"
#include "ui/twips.h"
#include "ui/widget_helpers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>

namespace {

QLineEdit* addPasswordBox(QWidget* parent, const char* name, int y)
{
    QLineEdit* box = Form::lineEdit(parent, name, Twips::rect(1875, y, 2715, 315), 50);
    box->setEchoMode(QLineEdit::Password);
    return box;
}

} // namespace

frmChangePWD::frmChangePWD(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmChangePWD"));
    setWindowTitle(QStringLiteral("修改密码"));
    setFixedSize(Twips::size(5580, 3645));

    Form::label(this, "lblOLD", QStringLiteral("旧密码："), 750, 660);
    txtOLD = addPasswordBox(this, "txtOLD", 600);
    Form::label(this, "lblNew", QStringLiteral("新密码："), 750, 1185);
    txtNew = addPasswordBox(this, "txtNew", 1125);
    Form::label(this, "lblCheck", QStringLiteral("密码验证："), 750, 1710);
    txtCheck = addPasswordBox(this, "txtCheck", 1650);

    QLabel* Label1 = Form::label(
        this, "Label1", QStringLiteral("注：如果密码为空，在保存任务和设置时将不会提示输入密码！"),
        375, 2550);
    QPalette noteColour = Label1->palette();
    noteColour.setColor(QPalette::WindowText, QColor(192, 0, 0));
    Label1->setPalette(noteColour);

    auto* btnOK = new QPushButton(QStringLiteral("确定(Enter)"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(Twips::rect(2625, 3000, 1200, 375));
    btnOK->setDefault(true);

    // Esc rejects the dialog like this button.
    auto* btnCancel = new QPushButton(QStringLiteral("取消(Esc)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(Twips::rect(3900, 3000, 1200, 375));

    setTabOrder(txtOLD, txtNew);
    setTabOrder(txtNew, txtCheck);
    setTabOrder(txtCheck, btnOK);
    setTabOrder(btnOK, btnCancel);

    connect(btnOK, &QPushButton::clicked, this, &frmChangePWD::btnOK_Click);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    CenterOnScreen(this, parent);
}

void frmChangePWD::showEvent(QShowEvent* event)
{
    // Nothing typed last time is offered again; a restore by the window manager is no new opening.
    if (!event->spontaneous()) {
        txtOLD->clear();
        txtNew->clear();
        txtCheck->clear();
        txtOLD->setFocus();
    }
    QDialog::showEvent(event);
}

void frmChangePWD::btnOK_Click()
{
    if (!CheckOperationPassword(txtOLD->text())) {
        MessageBox::show(this, QStringLiteral("旧密码不正确，请重新输入！"),
                         QStringLiteral("提示"));
        SelectAllText(txtOLD);
        return;
    }
    if (txtCheck->text() != txtNew->text()) {
        MessageBox::show(this, QStringLiteral("新密码与密码验证不一致，请重新输入！"),
                         QStringLiteral("提示"));
        SelectAllText(txtNew);
        return;
    }
    const QString error = ChangeOperationPassword(txtNew->text());
    if (!error.isEmpty()) {
        MessageBox::show(this, error, QStringLiteral("错误"));
        return;
    }
    MessageBox::show(this, QStringLiteral("密码已修改，请记住新密码！"), QStringLiteral("提示"));
    accept();
}
