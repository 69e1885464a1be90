#include "dialogs/frm_setting.h"

#include "platform/autorun.h"
#include "store/app_settings_store.h"
#include "store/database.h"
#include "ui/form_builder.h"
#include "ui/message_box.h"
#include "ui/twips.h"
#include "ui/ui_fonts.h"
#include "ui/widget_helpers.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStringList>

namespace {

QCheckBox* addCheckBox(QWidget* parent, const char* name, const QString& text, int y)
{
    return Form::checkBox(parent, name, text, Twips::rect(825, y, 4740, 390));
}

} // namespace

frmSetting::frmSetting(QWidget* parent) : QDialog(parent)
{
    Form::fixedDialog(this, "frmSetting", 6270, 3015);
    setWindowTitle(QStringLiteral("设置"));
    setFont(UiFonts::song(9));

    chkAutoRun =
        addCheckBox(this, "chkAutoRun",
                    QStringLiteral("开机时自动运行（如果改变本软件路径时需重新设置）"), 750);
    chkAutoHide = addCheckBox(this, "chkAutoHide", QStringLiteral("运行时最小化到系统托盘"), 1200);

    const auto [btnOK, btnCancel] = Form::enterEscButtons(this, 3450, 4725, 2400);

    setTabOrder(chkAutoRun, chkAutoHide);
    setTabOrder(chkAutoHide, btnOK);
    setTabOrder(btnOK, btnCancel);

    connect(btnOK, &QPushButton::clicked, this, &frmSetting::btnOK_Click);

    Form_Load();
    CenterOnScreen(this, parent);
}

void frmSetting::Form_Load()
{
    chkAutoRun->setChecked(
        IsAutoRunEnabled(AutoRunCommand(ModDB::DatabasePath(), ModDB::DefaultDatabasePath())));
    // A database that can't be read shows the box unticked.
    const Result<bool> autoHide = ModDB::ReadAutoHide();
    chkAutoHide->setChecked(autoHide.ok() && autoHide.value);
}

void frmSetting::btnOK_Click()
{
    // Both are tried, so one failing does not keep the other from being saved.
    QStringList errors;
    if (const Status saved =
            SetAutoRun(chkAutoRun->isChecked(),
                       AutoRunCommand(ModDB::DatabasePath(), ModDB::DefaultDatabasePath()));
        !saved.ok())
        errors << saved.error;
    if (const Status saved = ModDB::ChangeAutoHide(chkAutoHide->isChecked()); !saved.ok())
        errors << QStringLiteral("无法保存设置：%1").arg(saved.error);
    if (!errors.isEmpty()) {
        MessageBox::error(this, errors.join(u'\n'));
        return;
    }
    accept();
}
