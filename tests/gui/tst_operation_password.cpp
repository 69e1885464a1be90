/*
 * Tests the operation password dialogs and the functions behind them. frmQue asks for the password
 * before an operation, and frmChangePWD replaces the password. ConfirmOperation,
 * CheckOperationPassword, ChangeOperationPassword and LoadOperationPWD are also exercised. Each
 * test starts from a temporary database whose password loads without error, plus a DialogAnswers
 * recorder that collects the messages, their owners and the questions the code raises. Dialogs
 * made with new are owned by m_dialog, so cleanup deletes them before the recorder and the
 * database.
 */
#include "dialog_answers.h"
#include "dialogs/frm_change_pwd.h"
#include "dialogs/frm_que.h"
#include "engine/operation_password.h"
#include "find_child.h"
#include "store/database.h"
#include "temp_database.h"
#include "ui/ui_fonts.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>

#include <optional>

namespace {

// Recorded hint messages take this form: the caption, a bar, then the text.
const QString Hint = QStringLiteral("提示|");

// Reads the PWD column of T_Application straight from the database. It returns distinct markers
// for a missing row and for NULL, so that an empty string can be told apart from both.
QString storedPWD()
{
    QSqlQuery query(ModDB::GetDB().value);
    if (!query.exec(QStringLiteral("SELECT PWD FROM T_Application")) || !query.next())
        return QStringLiteral("<no row>");
    return query.value(0).isNull() ? QStringLiteral("<null>") : query.value(0).toString();
}

// Sends a real left-button click to the push button found by this object name.
void click(QWidget* dialog, const char* button)
{
    QTest::mouseClick(child<QPushButton>(dialog, button), Qt::LeftButton);
}

} // namespace

class TestOperationPassword : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void queConfirms_data();
    void queConfirms();
    void queRefusesAndKeepsAsking();
    void queKeys();
    void queQuestionFont();
    void passwordBoxesMaskWithAsterisks_data();
    void passwordBoxesMaskWithAsterisks();

    void changeRefusals_data();
    void changeRefusals();
    void changeStoresAHash();
    void changeToEmptyRemovesThePassword();
    void changeStoreFailureKeepsTheOldPassword();
    void changeCancelAndReopenStartEmpty();

    void confirmOperationUsesTheHandler();

private:
    void setPassword(const QString& password);
    frmChangePWD* openChange(const QString& oldText, const QString& newText,
                             const QString& checkText);

    std::optional<TempDatabase> m_db;
    std::optional<DialogAnswers> m_answers;
    // Owns the dialog opened by the current test; reset first in cleanup.
    std::unique_ptr<QWidget> m_dialog;
};

void TestOperationPassword::init()
{
    m_db.emplace();
    QVERIFY(m_db->isValid());
    // The fresh database must load its password cleanly, or no test can start from a known state.
    QCOMPARE(LoadOperationPWD().error, QString());
    m_answers.emplace();
}

void TestOperationPassword::cleanup()
{
    m_dialog.reset();
    m_answers.reset();
    m_db.reset();
}

void TestOperationPassword::setPassword(const QString& password)
{
    // Sets the password through the function itself, with no dialog; an empty string stands for
    // having no password.
    QCOMPARE(ChangeOperationPassword(password).error, QString());
}

frmChangePWD* TestOperationPassword::openChange(const QString& oldText, const QString& newText,
                                                const QString& checkText)
{
    // The dialog is shown before its three boxes are filled. The returned pointer stays owned by
    // m_dialog and is valid until the next openChange or cleanup.
    auto* dialog = new frmChangePWD;
    m_dialog.reset(dialog);
    dialog->show();
    child<QLineEdit>(dialog, "txtOLD")->setText(oldText);
    child<QLineEdit>(dialog, "txtNew")->setText(newText);
    child<QLineEdit>(dialog, "txtCheck")->setText(checkText);
    return dialog;
}

void TestOperationPassword::queConfirms_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");

    // Holds an apostrophe, double quotes and Chinese, so quoting and non-ASCII text must survive
    // both storing and checking.
    const QString chinese = QStringLiteral("张三's \"密码\"");
    QTest::newRow("right") << QStringLiteral("Secret1") << QStringLiteral("Secret1") << true;
    QTest::newRow("case differs") << QStringLiteral("Secret1") << QStringLiteral("SECRET1")
                                  << false;
    QTest::newRow("empty box") << QStringLiteral("Secret1") << QString() << false;
    QTest::newRow("quotes and chinese") << chinese << chinese << true;
    // With no password set, only an empty box confirms; any typed text, as in the next row, is
    // refused.
    QTest::newRow("no password, empty box") << QString() << QString() << true;
    QTest::newRow("no password, text typed") << QString() << QStringLiteral("a") << false;
}

void TestOperationPassword::queConfirms()
{
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);

    setPassword(password);
    auto* dialog = new frmQue;
    m_dialog.reset(dialog);
    dialog->setWindowTitle(QStringLiteral("立即备份提示"));
    dialog->myLoad(QStringLiteral("您将备份本任务，请确定？"));
    dialog->show();
    QCOMPARE(child<QLabel>(dialog, "lblQue")->text(), QStringLiteral("您将备份本任务，请确定？"));
    // A freshly loaded dialog is not confirmed before OK is pressed.
    QVERIFY(!dialog->IsOK());

    child<QLineEdit>(dialog, "txtPWD")->setText(typed);
    click(dialog, "btnOK");

    QCOMPARE(dialog->IsOK(), accepted);
    // An accepted dialog closes; a refused one stays open for another try.
    QCOMPARE(dialog->isVisible(), !accepted);
    if (accepted) {
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(m_answers->messages, QStringList());
    } else {
        // Each refusal shows exactly one message.
        QCOMPARE(m_answers->messages.size(), 1);
    }
}

void TestOperationPassword::queRefusesAndKeepsAsking()
{
    setPassword(QStringLiteral("Secret1"));
    auto* dialog = new frmQue;
    m_dialog.reset(dialog);
    dialog->myLoad(QStringLiteral("您将删除任务，请确定？"));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    auto* txtPWD = child<QLineEdit>(dialog, "txtPWD");

    for (const QString& wrong : {QStringLiteral("secret1"), QStringLiteral("Secret")}) {
        txtPWD->setText(wrong);
        // Focus is moved to Cancel first, so the later focus check proves that the refusal puts
        // focus back on the password box.
        child<QPushButton>(dialog, "btnCancel")->setFocus();
        click(dialog, "btnOK");
        QCOMPARE(m_answers->messages,
                 QStringList{Hint + QStringLiteral("密码不正确，请重新输入！")});
        // The refusal message is raised with the dialog as its owner, which the recorder stores by
        // class name.
        QCOMPARE(m_answers->owners, QStringList{QStringLiteral("frmQue")});
        // Both lists are cleared, so the next round's checks count only its own message.
        m_answers->messages.clear();
        m_answers->owners.clear();
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->IsOK());
        // The wrong text is selected in full, so typing again replaces it.
        QCOMPARE(txtPWD->selectedText(), wrong);
        QTRY_VERIFY(txtPWD->hasFocus());
    }

    txtPWD->setText(QStringLiteral("Secret1"));
    click(dialog, "btnOK");
    QVERIFY(dialog->IsOK());
    QVERIFY(!dialog->isVisible());
}

void TestOperationPassword::queKeys()
{
    setPassword(QStringLiteral("Secret1"));
    frmQue dialog;
    dialog.myLoad(QStringLiteral("问题"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* txtPWD = child<QLineEdit>(&dialog, "txtPWD");
    // The password box holds focus as soon as the dialog is active; QTRY polls because focus can
    // arrive after later events.
    QTRY_VERIFY(txtPWD->hasFocus());
    QCOMPARE(txtPWD->echoMode(), QLineEdit::Password);
    QCOMPARE(txtPWD->maxLength(), 50);

    QTest::keyClicks(txtPWD, QStringLiteral("Secret1"));
    // Escape closes the dialog unconfirmed, even with the right password typed.
    QTest::keyClick(txtPWD, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.IsOK());

    // A new use starts empty and not confirmed.
    dialog.myLoad(QStringLiteral("问题"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The password from the escaped try is gone.
    QCOMPARE(txtPWD->text(), QString());
    QTest::keyClicks(txtPWD, QStringLiteral("Secret1"));
    // Return confirms as OK does.
    QTest::keyClick(txtPWD, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.IsOK());
}

// The question in the dialogs' serif face at 10.5 points, whatever the desktop's font.
void TestOperationPassword::queQuestionFont()
{
    // Sets a sans CJK desktop font at 11 points for the whole application, which the label must
    // override.
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 11));
    frmQue dialog;
    dialog.myLoad(QStringLiteral("您将备份本任务，请确定？"));
    dialog.show();
    const QFont font = child<QLabel>(&dialog, "lblQue")->font();
    // The application font is restored right after the label's font is read, before any check can
    // end the test.
    QApplication::setFont(QFont());

    QCOMPARE(font.pointSizeF(), 10.5);
    QVERIFY(!font.bold());
    // Resolved families are compared through QFontInfo, because the requested family may be
    // replaced by whatever font is installed.
    QCOMPARE(QFontInfo(font).family(), QFontInfo(UiFonts::song(10.5)).family());
    QVERIFY(QFontInfo(font).family() !=
            QFontInfo(QFont(QStringLiteral("Noto Sans CJK SC"))).family());
}

void TestOperationPassword::passwordBoxesMaskWithAsterisks_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("box");

    // One row covers frmQue's box, and one row covers each of frmChangePWD's three boxes.
    QTest::newRow("frmQue") << "frmQue"
                            << "txtPWD";
    for (const char* box : {"txtOLD", "txtNew", "txtCheck"})
        QTest::newRow(box) << "frmChangePWD" << box;
}

void TestOperationPassword::passwordBoxesMaskWithAsterisks()
{
    QFETCH(QString, window);
    QFETCH(QString, box);

    std::unique_ptr<QDialog> dialog;
    if (window == QStringLiteral("frmQue"))
        dialog = std::make_unique<frmQue>();
    else
        dialog = std::make_unique<frmChangePWD>();
    dialog->show();
    auto* edit = child<QLineEdit>(dialog.get(), box.toLatin1().constData());
    QTest::keyClicks(edit, QStringLiteral("Se1!"));

    QCOMPARE(edit->text(), QStringLiteral("Se1!"));
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    // Each typed character shows as one asterisk: four characters give "****".
    QCOMPARE(edit->displayText(), QStringLiteral("****"));
}

void TestOperationPassword::changeRefusals_data()
{
    QTest::addColumn<QString>("oldText");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("checkText");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("selected");

    const QString wrongOld = QStringLiteral("旧密码不正确，请重新输入！");
    const QString mismatch = QStringLiteral("新密码与密码验证不一致，请重新输入！");
    QTest::newRow("wrong old") << QStringLiteral("old1") << QStringLiteral("new")
                               << QStringLiteral("new") << wrongOld << QStringLiteral("txtOLD");
    // The old password is checked case-sensitively: "OLD" does not match "old".
    QTest::newRow("old case differs")
        << QStringLiteral("OLD") << QStringLiteral("new") << QStringLiteral("new") << wrongOld
        << QStringLiteral("txtOLD");
    // The old password is checked before the new pair: a wrong old password and a mismatch
    // together report the old password and select txtOLD.
    QTest::newRow("wrong old before mismatch")
        << QString() << QStringLiteral("new") << QStringLiteral("other") << wrongOld
        << QStringLiteral("txtOLD");
    QTest::newRow("mismatch") << QStringLiteral("old") << QStringLiteral("new")
                              << QStringLiteral("other") << mismatch << QStringLiteral("txtNew");
    QTest::newRow("check case differs")
        << QStringLiteral("old") << QStringLiteral("New") << QStringLiteral("new") << mismatch
        << QStringLiteral("txtNew");
    // An empty check box against a non-empty new password counts as a mismatch.
    QTest::newRow("check left empty") << QStringLiteral("old") << QStringLiteral("new") << QString()
                                      << mismatch << QStringLiteral("txtNew");
}

void TestOperationPassword::changeRefusals()
{
    QFETCH(QString, oldText);
    QFETCH(QString, newText);
    QFETCH(QString, checkText);
    QFETCH(QString, message);
    QFETCH(QString, selected);

    setPassword(QStringLiteral("old"));
    // Snapshot of the stored value, used to prove that a refusal writes nothing.
    const QString storedBefore = storedPWD();
    frmChangePWD* dialog = openChange(oldText, newText, checkText);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    click(dialog, "btnOK");

    QCOMPARE(m_answers->messages, QStringList{Hint + message});
    QVERIFY(dialog->isVisible());
    auto* box = child<QLineEdit>(dialog, selected.toLatin1().constData());
    // The whole text of the faulting box is selected.
    QCOMPARE(box->selectedText(), box->text());
    QTRY_VERIFY(box->hasFocus());
    QCOMPARE(storedPWD(), storedBefore);
    // The old password still checks after the refusal.
    QVERIFY(CheckOperationPassword(QStringLiteral("old")));
}

void TestOperationPassword::changeStoresAHash()
{
    const QString newPassword = QStringLiteral("新's \"密码\"");
    setPassword(QStringLiteral("old"));
    frmChangePWD* dialog = openChange(QStringLiteral("old"), newPassword, newPassword);
    click(dialog, "btnOK");

    QCOMPARE(m_answers->messages, QStringList{Hint + QStringLiteral("密码已修改，请记住新密码！")});
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));

    const QString stored = storedPWD();
    // The new password is stored as an encoded Argon2id hash with the "$argon2id$" prefix, never
    // as the plain text.
    QVERIFY(stored.startsWith(QStringLiteral("$argon2id$")));
    QVERIFY(!stored.contains(newPassword));
    QVERIFY(!OperationPasswordIsEmpty());
    QVERIFY(CheckOperationPassword(newPassword));
    QVERIFY(!CheckOperationPassword(QStringLiteral("old")));
    // Once a password is set, an empty entry no longer passes.
    QVERIFY(!CheckOperationPassword(QString()));

    // What was stored is what the next start loads.
    QCOMPARE(LoadOperationPWD().error, QString());
    QVERIFY(CheckOperationPassword(newPassword));
}

void TestOperationPassword::changeToEmptyRemovesThePassword()
{
    setPassword(QStringLiteral("old"));
    frmChangePWD* dialog = openChange(QStringLiteral("old"), QString(), QString());
    click(dialog, "btnOK");

    QCOMPARE(m_answers->messages, QStringList{Hint + QStringLiteral("密码已修改，请记住新密码！")});
    QVERIFY(!dialog->isVisible());
    // Clearing the password stores an empty string, not NULL and not a deleted row, which
    // storedPWD would show as a marker.
    QCOMPARE(storedPWD(), QString());
    QVERIFY(OperationPasswordIsEmpty());
    QVERIFY(CheckOperationPassword(QString()));
    QVERIFY(!CheckOperationPassword(QStringLiteral("old")));
}

void TestOperationPassword::changeStoreFailureKeepsTheOldPassword()
{
    setPassword(QStringLiteral("old"));
    QSqlQuery query(ModDB::GetDB().value);
    // With the table dropped, storing the new password must fail.
    QVERIFY(query.exec(QStringLiteral("DROP TABLE T_Application")));

    frmChangePWD* dialog =
        openChange(QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("new"));
    click(dialog, "btnOK");

    QCOMPARE(m_answers->messages.size(), 1);
    // The failure is shown under the error caption, and its text names the missing table.
    QVERIFY(m_answers->messages.first().startsWith(QStringLiteral("错误|")));
    QVERIFY(m_answers->messages.first().contains(QStringLiteral("T_Application")));
    // On failure the dialog stays open, and the old password still checks while the new one does
    // not.
    QVERIFY(dialog->isVisible());
    QVERIFY(CheckOperationPassword(QStringLiteral("old")));
    QVERIFY(!CheckOperationPassword(QStringLiteral("new")));
}

void TestOperationPassword::changeCancelAndReopenStartEmpty()
{
    setPassword(QStringLiteral("old"));
    frmChangePWD* dialog =
        openChange(QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("new"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("修改密码"));
    click(dialog, "btnCancel");
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(m_answers->messages, QStringList());
    QVERIFY(CheckOperationPassword(QStringLiteral("old")));

    // Reopening after Cancel shows all three boxes empty.
    dialog->show();
    for (const char* name : {"txtOLD", "txtNew", "txtCheck"})
        QCOMPARE(child<QLineEdit>(dialog, name)->text(), QString());
}

void TestOperationPassword::confirmOperationUsesTheHandler()
{
    // The recorder's confirm flag is the answer ConfirmOperation returns. Each question is
    // recorded in order as title, bar, text.
    m_answers->confirm = false;
    QVERIFY(!ConfirmOperation(nullptr, QStringLiteral("您将备份本任务，请确定？"),
                              QStringLiteral("立即备份提示")));
    m_answers->confirm = true;
    QVERIFY(ConfirmOperation(nullptr, QStringLiteral("问题"), QStringLiteral("标题")));

    QCOMPARE(m_answers->questions,
             QStringList({QStringLiteral("立即备份提示|您将备份本任务，请确定？"),
                          QStringLiteral("标题|问题")}));
}

QTEST_MAIN(TestOperationPassword)
#include "tst_operation_password.moc"
