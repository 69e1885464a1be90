/*
 * Checks HashPassword and VerifyPassword. A non-empty password becomes a salted argon2id string
 * that never contains the password itself, and an empty one stays an empty, non-null string.
 * VerifyPassword accepts the exact typed text against a hash, or against a stored value kept in
 * plain text. A stored value that only looks like a hash is compared as plain text, and typing the
 * stored hash itself never verifies.
 */
#include "platform/password_hash.h"

#include <QTest>

class TestPasswordHash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hashIsSaltedArgon2idWithoutTheClearText();
    void emptyPasswordStaysEmpty();
    void verify_data();
    void verify();
    void theStoredHashIsNotAPassword();
};

void TestPasswordHash::hashIsSaltedArgon2idWithoutTheClearText()
{
    const QString password = QStringLiteral("Secret1");
    const QString first = HashPassword(password);
    QVERIFY(first.startsWith(QStringLiteral("$argon2id$")));
    QVERIFY(!first.contains(password));
    // Hashing the same password twice gives different strings, because each hash has its own salt.
    QVERIFY(first != HashPassword(password));
}

void TestPasswordHash::emptyPasswordStaysEmpty()
{
    const QString stored = HashPassword(QString());
    QVERIFY(stored.isEmpty());
    // The result is empty yet not null.
    QVERIFY(!stored.isNull());
    QVERIFY(VerifyPassword(stored, QString()));
}

void TestPasswordHash::verify_data()
{
    QTest::addColumn<bool>("hashed");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");

    // Quotes and mixed scripts must survive hashing and comparison unchanged.
    const QString quoted = QStringLiteral("It's \"我的\" 密码");
    const QString chinese = QStringLiteral("备份密码");

    QTest::newRow("right") << true << QStringLiteral("Secret1") << QStringLiteral("Secret1")
                           << true;
    QTest::newRow("wrong") << true << QStringLiteral("Secret1") << QStringLiteral("Secret2")
                           << false;
    QTest::newRow("case differs") << true << QStringLiteral("Secret1") << QStringLiteral("secret1")
                                  << false;
    QTest::newRow("trailing space")
        << true << QStringLiteral("Secret1") << QStringLiteral("Secret1 ") << false;
    QTest::newRow("empty typed") << true << QStringLiteral("Secret1") << QString() << false;
    QTest::newRow("quotes") << true << quoted << quoted << true;
    QTest::newRow("chinese") << true << chinese << chinese << true;
    QTest::newRow("chinese prefix") << true << chinese << QStringLiteral("备份") << false;

    // With nothing stored, only an empty entry is accepted.
    QTest::newRow("no password, empty box") << false << QString() << QString() << true;
    QTest::newRow("no password, text typed") << false << QString() << QStringLiteral("x") << false;
    // Whitespace is not trimmed, so a lone space is wrong.
    QTest::newRow("no password, space typed") << false << QString() << QStringLiteral(" ") << false;

    // Written in plain text by other means.
    QTest::newRow("plain right") << false << QStringLiteral("Legacy") << QStringLiteral("Legacy")
                                 << true;
    QTest::newRow("plain case differs")
        << false << QStringLiteral("Legacy") << QStringLiteral("legacy") << false;
    QTest::newRow("plain quotes") << false << quoted << quoted << true;
    QTest::newRow("plain chinese") << false << chinese << chinese << true;
    // A stored value with the argon2id prefix that is not a valid hash still matches when typed
    // exactly as plain text.
    QTest::newRow("plain that only looks like a hash")
        << false << QStringLiteral("$argon2id$broken") << QStringLiteral("$argon2id$broken")
        << true;
}

void TestPasswordHash::verify()
{
    QFETCH(bool, hashed);
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);

    // Hashed rows store the hash; the others store the text as it is.
    const QString stored = hashed ? HashPassword(password) : password;
    QCOMPARE(VerifyPassword(stored, typed), accepted);
}

void TestPasswordHash::theStoredHashIsNotAPassword()
{
    // Whoever can read the database must not get in by typing what it holds.
    const QString stored = HashPassword(QStringLiteral("Secret1"));
    // Verifying the hash string against itself must fail.
    QVERIFY(!VerifyPassword(stored, stored));
}

QTEST_GUILESS_MAIN(TestPasswordHash)
#include "tst_password_hash.moc"
