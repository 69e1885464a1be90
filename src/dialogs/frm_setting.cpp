#include "dialogs/frm_setting.h"

#include "dialogs/frm_offsite.h"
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

QCheckBox* addCheckBox(QWidget* parent, const char* name, const QString& text, int y,
                       int width = 4740)
{
    return Form::checkBox(parent, name, text, Twips::rect(825, y, width, 390));
}

} // namespace

frmSetting::frmSetting(QWidget* parent) : QDialog(parent)
{
    // Room for a third setting below the first two.
    Form::fixedDialog(this, "frmSetting", 6270, 3465);
    setWindowTitle(QStringLiteral("设置"));
    setFont(UiFonts::song(9));

    chkAutoRun =
        addCheckBox(this, "chkAutoRun",
                    QStringLiteral("开机时自动运行（如果改变本软件路径时需重新设置）"), 750);
    chkAutoHide = addCheckBox(this, "chkAutoHide", QStringLiteral("运行时最小化到系统托盘"), 1200);
    chkLinkCopies = addCheckBox(
        this, "chkLinkCopies", QStringLiteral("文件夹备份时，未改动的文件与上一份备份共用磁盘空间"),
        1650, 5100);

    const auto [btnOK, btnCancel] = Form::enterEscButtons(this, 3450, 4725, 2850);
    // Its own window: off-site copies need more than a box.
    QPushButton* btnOffsite = Form::button(this, "btnOffsite", QStringLiteral("异地备份…"),
                                           Twips::rect(825, 2850, 1500, 375));
    btnOffsite->setAutoDefault(false);
    connect(btnOffsite, &QPushButton::clicked, this, [this] {
        frmOffsite dialog(this);
        dialog.exec();
    });

    setTabOrder(chkAutoRun, chkAutoHide);
    setTabOrder(chkAutoHide, chkLinkCopies);
    setTabOrder(chkLinkCopies, btnOK);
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
    const Result<bool> linkCopies = ModDB::ReadLinkCopies();
    chkLinkCopies->setChecked(linkCopies.ok() && linkCopies.value);
}

void frmSetting::btnOK_Click()
{
    // All are tried, so one failing does not keep the others from being saved.
    QStringList errors;
    if (const Status saved =
            SetAutoRun(chkAutoRun->isChecked(),
                       AutoRunCommand(ModDB::DatabasePath(), ModDB::DefaultDatabasePath()));
        !saved.ok())
        errors << saved.error;
    const Status hide = ModDB::ChangeAutoHide(chkAutoHide->isChecked());
    const Status link = ModDB::ChangeLinkCopies(chkLinkCopies->isChecked());
    // Both live in the one database, which fails them for the same reason: told once.
    if (const Status& saved = hide.ok() ? link : hide; !saved.ok())
        errors << QStringLiteral("无法保存设置：%1").arg(saved.error);
    if (!errors.isEmpty()) {
        MessageBox::error(this, errors.join(u'\n'));
        return;
    }
    accept();
}
