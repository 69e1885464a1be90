/*
 * Changes the operation password through a modal dialog with three masked boxes: old, new and a
 * repeat of the new. Each programmatic show empties the boxes and puts the cursor in the first
 * one. OK runs three checks in order: the old password must pass CheckOperationPassword, the two
 * new boxes must match, and ChangeOperationPassword must succeed. Any failure shows a message and
 * leaves the window open; only success closes it with accept().
 */
#include "dialogs/frm_change_pwd.h"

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
#include <QShowEvent>

namespace {

QLineEdit* addPasswordBox(QWidget* parent, const char* name, int y)
{
    // All three boxes share this x, width and height; only y differs, 525 units apart, each 60
    // above its label's y.
    QLineEdit* box = Form::lineEdit(parent, name, Twips::rect(1875, y, 2715, 315), 50);
    MaskWithAsterisks(box);
    return box;
}

} // namespace

frmChangePWD::frmChangePWD(QWidget* parent) : QDialog(parent)
{
    Form::fixedDialog(this, "frmChangePWD", 5580, 3645);
    setWindowTitle(QStringLiteral("修改密码"));
    // The design's font, not the desktop's: a larger one would not fit the boxes.
    setFont(UiFonts::song(9));

    Form::label(this, "lblOLD", QStringLiteral("旧密码："), 750, 660);
    // The boxes are kept as members because showEvent and btnOK_Click read and clear them after
    // the constructor.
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

    // Only OK is connected here; the pair's other behaviour comes from Form::enterEscButtons.
    const auto [btnOK, btnCancel] = Form::enterEscButtons(this, 2625, 3900, 3000);

    // The tab order runs top to bottom, old → new → repeat → OK → Cancel, so that typing each
    // password and pressing Tab follows the layout.
    setTabOrder(txtOLD, txtNew);
    setTabOrder(txtNew, txtCheck);
    setTabOrder(txtCheck, btnOK);
    setTabOrder(btnOK, btnCancel);

    connect(btnOK, &QPushButton::clicked, this, &frmChangePWD::btnOK_Click);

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
        MessageBox::information(this, QStringLiteral("旧密码不正确，请重新输入！"));
        // Selecting the old text lets the next keystrokes replace it without clearing the box by
        // hand.
        SelectAllText(txtOLD);
        return;
    }
    // The mismatch test comes after the old-password check, so a wrong old password is reported
    // first even when the new ones also differ.
    if (txtCheck->text() != txtNew->text()) {
        MessageBox::information(this, QStringLiteral("新密码与密码验证不一致，请重新输入！"));
        // The new box is selected, not the repeat, so both are retyped from the first.
        SelectAllText(txtNew);
        return;
    }
    // No length rule is applied here: an empty new password that matches its repeat goes to
    // ChangeOperationPassword unchanged.
    if (const Status changed = ChangeOperationPassword(txtNew->text()); !changed.ok()) {
        MessageBox::error(this, changed.error);
        return;
    }
    MessageBox::information(this, QStringLiteral("密码已修改，请记住新密码！"));
    accept();
}
