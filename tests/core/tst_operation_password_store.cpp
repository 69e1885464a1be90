/*
 * Checks the operation password against ModDB's storage. The password layer keeps an in-memory
 * copy, which LoadOperationPWD fills from the database and a successful ChangeOperationPassword
 * replaces. The tests expect: a stored argon2id hash; an empty value meaning no password; plain
 * text stored by other means compared as-is; a failed load leaving no password; a failed change
 * keeping the old one. init points ModDB at a fresh file for each test and reloads, because the
 * in-memory copy outlives a test.
 */
#include "engine/operation_password.h"
#include "store/app_settings_store.h"
#include "store/database.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Returns the raw stored value. On a read error it returns the error in angle brackets, so a
// failure shows up in a comparison instead of looking like an empty value.
QString storedPWD()
{
    const Result<QString> stored = ModDB::ReadPWD();
    return stored.ok() ? stored.value : QStringLiteral("<%1>").arg(stored.error);
}

bool execOnShared(const QString& sql)
{
    QSqlQuery query(ModDB::GetDB().value);
    return query.exec(sql);
}

} // namespace

class TestOperationPasswordStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void freshDatabaseHasNone();
    void check_data();
    void check();
    void changeStoresAHash();
    void emptyRemovesIt();
    void loadKeepsTheStoredForm_data();
    void loadKeepsTheStoredForm();
    void loadFailureMeansNoPassword();
    void changeFailureKeepsTheOldOne_data();
    void changeFailureKeepsTheOldOne();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestOperationPasswordStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    ModDB::SetDatabasePath(m_dir->filePath(QStringLiteral("setting.db")));
    // The copy in memory outlives a test; a fresh database has no password.
    QCOMPARE(LoadOperationPWD().error, QString());
}

void TestOperationPasswordStore::cleanup()
{
    ModDB::SetDatabasePath({});
    m_dir.reset();
}

void TestOperationPasswordStore::freshDatabaseHasNone()
{
    QVERIFY(OperationPasswordIsEmpty());
    // With no password only empty input is accepted. A single space is not trimmed to empty.
    QVERIFY(CheckOperationPassword(QString()));
    QVERIFY(!CheckOperationPassword(QStringLiteral(" ")));
    QCOMPARE(storedPWD(), QString());
}

void TestOperationPasswordStore::check_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");

    const QString chinese = QStringLiteral("张三's \"密码\"");
    QTest::newRow("right") << QStringLiteral("Secret1") << QStringLiteral("Secret1") << true;
    QTest::newRow("case differs") << QStringLiteral("secret") << QStringLiteral("SECRET") << false;
    QTest::newRow("prefix") << QStringLiteral("Secret1") << QStringLiteral("Secret") << false;
    QTest::newRow("empty typed") << QStringLiteral("Secret1") << QString() << false;
    QTest::newRow("quotes and Chinese") << chinese << chinese << true;
}

void TestOperationPasswordStore::check()
{
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);

    QCOMPARE(ChangeOperationPassword(password).error, QString());
    QVERIFY(!OperationPasswordIsEmpty());
    QCOMPARE(CheckOperationPassword(typed), accepted);
    QVERIFY(CheckOperationPassword(password));
}

void TestOperationPasswordStore::changeStoresAHash()
{
    const QString password = QStringLiteral("新's \"密码\"");
    QCOMPARE(ChangeOperationPassword(QStringLiteral("old")).error, QString());
    QCOMPARE(ChangeOperationPassword(password).error, QString());

    const QString stored = storedPWD();
    // The stored form is an argon2id string and does not contain the password text.
    QVERIFY2(stored.startsWith(QStringLiteral("$argon2id$")), qPrintable(stored));
    QVERIFY(!stored.contains(password));
    QVERIFY(CheckOperationPassword(password));
    QVERIFY(!CheckOperationPassword(QStringLiteral("old")));

    // What was stored is what the next start loads.
    QCOMPARE(LoadOperationPWD().error, QString());
    QVERIFY(CheckOperationPassword(password));
    QVERIFY(!CheckOperationPassword(QString()));
}

void TestOperationPasswordStore::emptyRemovesIt()
{
    QCOMPARE(ChangeOperationPassword(QStringLiteral("old")).error, QString());
    QCOMPARE(ChangeOperationPassword(QString()).error, QString());

    QCOMPARE(storedPWD(), QString());
    QVERIFY(OperationPasswordIsEmpty());
    QVERIFY(CheckOperationPassword(QString()));
    QVERIFY(!CheckOperationPassword(QStringLiteral("old")));
    QCOMPARE(LoadOperationPWD().error, QString());
    QVERIFY(OperationPasswordIsEmpty());
}

void TestOperationPasswordStore::loadKeepsTheStoredForm_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("wrong");

    // Storing an empty value and reloading means no password at all.
    QTest::newRow("none") << QString() << QString() << QStringLiteral("x");
    // Text without the hash prefix is compared exactly, so a case change fails.
    QTest::newRow("plain text left by other means")
        << QStringLiteral("O'Neil") << QStringLiteral("O'Neil") << QStringLiteral("o'neil");
}

void TestOperationPasswordStore::loadKeepsTheStoredForm()
{
    QFETCH(QString, stored);
    QFETCH(QString, password);
    QFETCH(QString, wrong);

    QCOMPARE(ChangeOperationPassword(QStringLiteral("other")).error, QString());
    // Writes the raw value straight to storage, without going through ChangeOperationPassword.
    QVERIFY(ModDB::ChangePassword(stored).ok());
    // The copy in memory holds until the next load.
    QVERIFY(CheckOperationPassword(QStringLiteral("other")));

    QCOMPARE(LoadOperationPWD().error, QString());
    QCOMPARE(OperationPasswordIsEmpty(), stored.isEmpty());
    QVERIFY(CheckOperationPassword(password));
    QVERIFY(!CheckOperationPassword(wrong));
    QVERIFY(!CheckOperationPassword(QStringLiteral("other")));
}

void TestOperationPasswordStore::loadFailureMeansNoPassword()
{
    QCOMPARE(ChangeOperationPassword(QStringLiteral("Secret1")).error, QString());
    // The folder does not exist, so the load fails. The password set above must then be gone.
    ModDB::SetDatabasePath(m_dir->filePath(QStringLiteral("missing/folder/setting.db")));
    QVERIFY(!LoadOperationPWD().error.isEmpty());
    QVERIFY(OperationPasswordIsEmpty());
    QVERIFY(CheckOperationPassword(QString()));
}

void TestOperationPasswordStore::changeFailureKeepsTheOldOne_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("read-only connection") << "read-only";
    QTest::newRow("table gone") << "drop";
    QTest::newRow("database can't be opened") << "unopenable";
}

void TestOperationPasswordStore::changeFailureKeepsTheOldOne()
{
    QFETCH(QString, how);

    QCOMPARE(ChangeOperationPassword(QStringLiteral("old")).error, QString());
    const QString storedBefore = storedPWD();
    // Three ways to make the write fail: the shared connection is made query-only, the
    // T_Application table is dropped, or the path cannot be opened.
    if (how == QStringLiteral("read-only"))
        QVERIFY(execOnShared(QStringLiteral("PRAGMA query_only = ON")));
    else if (how == QStringLiteral("drop"))
        QVERIFY(execOnShared(QStringLiteral("DROP TABLE T_Application")));
    else
        ModDB::SetDatabasePath(m_dir->filePath(QStringLiteral("missing/folder/setting.db")));

    // Both setting a new password and clearing the password must report an error.
    QVERIFY(!ChangeOperationPassword(QStringLiteral("new")).error.isEmpty());
    QVERIFY(!ChangeOperationPassword(QString()).error.isEmpty());

    QVERIFY(!OperationPasswordIsEmpty());
    QVERIFY(CheckOperationPassword(QStringLiteral("old")));
    QVERIFY(!CheckOperationPassword(QStringLiteral("new")));
    QVERIFY(!CheckOperationPassword(QString()));
    // Only the read-only case can still read the stored value, and it must be unchanged.
    if (how == QStringLiteral("read-only"))
        QCOMPARE(storedPWD(), storedBefore);
}

QTEST_GUILESS_MAIN(TestOperationPasswordStore)
#include "tst_operation_password_store.moc"
