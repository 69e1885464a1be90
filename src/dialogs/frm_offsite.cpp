/*
 * Edits the offsite restic repository and its password. Test and create run restic on the global
 * thread pool and return their answer through DeliveryTo to showAnswer, with setBusy locking the
 * fields meanwhile. OK writes a typed password to the secret store first, then the repository to
 * the settings database. A cancel flag shared with each background run is set when the window is
 * destroyed.
 */
#include "dialogs/frm_offsite.h"

#include "dialogs/frm_que.h"
#include "engine/delivery.h"
#include "platform/restic.h"
#include "platform/secret_store.h"
#include "store/app_settings_store.h"
#include "ui/message_box.h"
#include "ui/ui_fonts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

namespace {

// Status colours: red for errors and an unusable restic, green for a successful answer.
const QString Red = QStringLiteral("color: rgb(192,0,0);");
const QString Green = QStringLiteral("color: rgb(0,128,0);");

// autoDefault is off so Enter does not press whichever button has focus; only OK is made the
// default.
QPushButton* addButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The flag lives in a shared_ptr so a restic run still going holds its own reference after the
// window is gone.
frmOffsite::frmOffsite(QWidget* parent)
    : QDialog(parent), m_cancel(std::make_shared<std::atomic<bool>>(false))
{
    setObjectName(QStringLiteral("frmOffsite"));
    setWindowTitle(QStringLiteral("异地备份"));
    setFont(UiFonts::song(9));

    lblRestic = new QLabel(this);
    lblRestic->setObjectName(QStringLiteral("lblRestic"));
    lblRestic->setWordWrap(true);
    txtRepository = new QLineEdit(this);
    txtRepository->setObjectName(QStringLiteral("txtRepository"));
    txtRepository->setPlaceholderText(
        QStringLiteral("文件夹、sftp:…、rest:http://…、s3:… 或 rclone:…"));
    txtRepository->setMinimumWidth(380);
    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setEchoMode(QLineEdit::Password);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    btnTest = addButton(this, "btnTest", QStringLiteral("测试连接"));
    btnInit = addButton(this, "btnInit", QStringLiteral("创建仓库"));
    btnOK = addButton(this, "btnOK", QStringLiteral("确定"));
    btnCancel = addButton(this, "btnCancel", QStringLiteral("取消"));
    btnOK->setDefault(true);
    connect(btnTest, &QPushButton::clicked, this, &frmOffsite::btnTest_Click);
    connect(btnInit, &QPushButton::clicked, this, &frmOffsite::btnInit_Click);
    connect(btnOK, &QPushButton::clicked, this, &frmOffsite::btnOK_Click);
    connect(btnCancel, &QPushButton::clicked, this, &frmOffsite::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("仓库："), txtRepository);
    form->addRow(QStringLiteral("密码："), txtPassword);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnTest);
    buttons->addWidget(btnInit);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblRestic);
    layout->addLayout(form);
    layout->addWidget(lblStatus);
    layout->addLayout(buttons);

    // Unusable() returns an empty text when restic can be run, else the reason, which replaces the
    // explanation in red.
    const QString unusable = Restic::Unusable();
    m_resticUsable = unusable.isEmpty();
    lblRestic->setText(m_resticUsable
                           ? QStringLiteral("备份完成后，勾选了“同时保存到异地仓库”的任务会把"
                                            "备份加密发送到这个 restic 仓库。")
                           : unusable);
    lblRestic->setStyleSheet(m_resticUsable ? QString() : Red);

    // A failed read is shown in the status line, but the dialog still opens with whatever value
    // the result holds.
    const Result<QString> repository = ModDB::ReadOffsiteRepository();
    if (!repository.ok())
        lblStatus->setText(QStringLiteral("无法读取设置：") + repository.error);
    txtRepository->setText(repository.value);
    // The field stays empty; the placeholder only says a password is kept, and password() falls
    // back to it.
    if (!repository.value.isEmpty() &&
        SecretStore::ReadRepositoryPassword(repository.value).lookup == SecretStore::Lookup::Found)
        txtPassword->setPlaceholderText(QStringLiteral("（已保存在密码库中，不改请留空）"));
    // Sets the initial enabled state, which depends on m_resticUsable.
    setBusy(false);
}

frmOffsite::~frmOffsite()
{
    // Tells a running restic call to stop; the task's own copy of the shared flag keeps it valid.
    m_cancel->store(true);
}

std::optional<QByteArray> frmOffsite::password(QString* why) const
{
    // A typed password wins; otherwise the kept one is looked up by the trimmed repository text.
    if (!txtPassword->text().isEmpty())
        return txtPassword->text().toUtf8();
    const SecretStore::Secret kept =
        SecretStore::ReadRepositoryPassword(txtRepository->text().trimmed());
    if (kept.lookup == SecretStore::Lookup::Found)
        return kept.password;
    *why = QStringLiteral("请输入仓库的密码");
    return std::nullopt;
}

void frmOffsite::setBusy(bool busy)
{
    // Test and create also need restic to be usable; OK and the fields only need the dialog to be
    // idle.
    btnTest->setEnabled(!busy && m_resticUsable);
    btnInit->setEnabled(!busy && m_resticUsable);
    btnOK->setEnabled(!busy);
    txtRepository->setEnabled(!busy);
    txtPassword->setEnabled(!busy);
}

void frmOffsite::btnTest_Click()
{
    runRestic(QStringLiteral("正在连接仓库…"), false);
}

void frmOffsite::btnInit_Click()
{
    // Creating a repository is asked first, since its password cannot be recovered later.
    if (!MessageBox::question(
            this,
            QStringLiteral("将在“%1”创建新的 restic 仓库，并用所填的密码加密。"
                           "请记住这个密码：没有它，仓库中的备份无法恢复。是否继续？")
                .arg(txtRepository->text().trimmed()),
            QStringLiteral("创建仓库")))
        return;
    runRestic(QStringLiteral("正在创建仓库…"), true);
}

// Shared by test and create: checks the fields on this thread, then runs restic on the pool.
void frmOffsite::runRestic(const QString& busyText, bool init)
{
    const QString repository = txtRepository->text().trimmed();
    if (repository.isEmpty()) {
        MessageBox::information(this, QStringLiteral("请填写仓库的位置"));
        return;
    }
    QString why;
    const std::optional<QByteArray> secret = password(&why);
    if (!secret) {
        MessageBox::information(this, why);
        return;
    }
    setBusy(true);
    lblStatus->setStyleSheet(QString());
    lblStatus->setText(busyText);
    Restic::Access access;
    access.repository = repository;
    access.password = secret;
    // back carries the answer to this window; the callback it is given receives the window.
    const auto back = DeliveryTo(this);
    // The task captures its own copy of the cancel flag's shared_ptr and of the access data.
    QThreadPool::globalInstance()->start([access, init, cancel = m_cancel, back]() mutable {
        // The raw pointer comes from the task's own copy, so it stays valid as long as the task
        // runs.
        access.cancel = cancel.get();
        const Status answer = init ? Restic::Init(access) : Restic::Test(access);
        // Only the error text goes back; an empty text is read as success by showAnswer.
        back([init, answer](frmOffsite& window) { window.showAnswer(init, answer.error); });
    });
}

void frmOffsite::showAnswer(bool init, const QString& error)
{
    setBusy(false);
    if (error.isEmpty()) {
        lblStatus->setStyleSheet(Green);
        lblStatus->setText(init ? QStringLiteral("仓库已创建。")
                                : QStringLiteral("连接成功，仓库可用。"));
    } else {
        lblStatus->setStyleSheet(Red);
        lblStatus->setText(error);
    }
}

void frmOffsite::btnOK_Click()
{
    const QString repository = txtRepository->text().trimmed();
    if (!ConfirmOperation(this, QStringLiteral("您将要保存异地备份的设置，请确定？"),
                          QStringLiteral("保存提示")))
        return;
    // A password is stored only when both fields are filled; an empty field keeps any password
    // already stored.
    if (!repository.isEmpty() && !txtPassword->text().isEmpty()) {
        // The secret is written before the setting, so a failure leaves the saved repository
        // unchanged.
        if (const Status kept =
                SecretStore::WriteRepositoryPassword(repository, txtPassword->text().toUtf8());
            !kept.ok()) {
            MessageBox::error(this, kept.error);
            return;
        }
    }
    // An empty repository is saved too.
    if (const Status saved = ModDB::ChangeOffsiteRepository(repository); !saved.ok()) {
        MessageBox::error(this, QStringLiteral("无法保存设置：") + saved.error);
        return;
    }
    accept();
}
