/*
 * Tests that restore paths keep their exact bytes. RawArguments::Carried turns argument bytes into
 * a QString, and RawArguments::Bytes gives the same bytes back, even when they are not valid
 * UTF-8. ConsoleWire carries a request's only list through one line intact. A request whose only
 * entries cannot be decoded is refused as a whole.
 */
#include "cli/console_request.h"
#include "cli/raw_arguments.h"

#include <QTest>

// Paths to restore keep their bytes from the command line to the copy that serves it.
class TestOnlyArguments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void argumentsKeepTheirBytes_data();
    void argumentsKeepTheirBytes();
    void requestCarriesTheBytes();
    void requestWithBrokenPathsIsNone();
};

void TestOnlyArguments::argumentsKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("text"); // the argument reads as the text it is

    QTest::newRow("ascii") << QByteArray("--only=a/b.txt") << true;
    QTest::newRow("utf-8") << QByteArray("子 目录/b.txt") << true;
    // Not valid UTF-8. The carried text must then differ from a lossy fromUtf8, yet Bytes still
    // returns the original bytes.
    QTest::newRow("gbk") << QByteArray("\xd6\xd0\xce\xc4.txt") << false;
    QTest::newRow("utf-8 and a stray byte") << QByteArray("--only=中/\xff.txt") << false;
    // Empty input must round-trip to empty and read as plain text.
    QTest::newRow("empty") << QByteArray() << true;
}

void TestOnlyArguments::argumentsKeepTheirBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, text);

    const QString carried = RawArguments::Carried(bytes);
    QCOMPARE(RawArguments::Bytes(carried), bytes);
    // The carried string equals plain UTF-8 decoding exactly when the bytes are valid UTF-8, as
    // the text column says.
    QCOMPARE(carried == QString::fromUtf8(bytes), text);
    // Option names stay readable, whatever follows them.
    if (bytes.startsWith("--only="))
        QVERIFY(carried.startsWith(QStringLiteral("--only=")));
}

void TestOnlyArguments::requestCarriesTheBytes()
{
    ConsoleRequest request;
    request.command = ConsoleRequest::Command::Restore;
    request.taskId = 7;
    request.from = QStringLiteral("/备份/2024-03-05 14_07_09");
    // Raw byte strings: valid UTF-8, bytes that are not UTF-8, and one with a newline. All must
    // come back byte for byte.
    request.only = {"子/b.txt", "\xd6\xd0\xce\xc4.txt", "a\nb"};
    const std::optional<ConsoleRequest> read =
        ConsoleWire::readRequest(ConsoleWire::request(request));
    QVERIFY(read);
    QCOMPARE(read->only, request.only);
    QCOMPARE(read->from, request.from);

    // The same request switched to Backups, with an empty only list, must keep its command and its
    // task id 7.
    request.command = ConsoleRequest::Command::Backups;
    request.only.clear();
    const std::optional<ConsoleRequest> backups =
        ConsoleWire::readRequest(ConsoleWire::request(request));
    QVERIFY(backups && backups->command == ConsoleRequest::Command::Backups);
    QCOMPARE(backups->taskId, 7);
}

void TestOnlyArguments::requestWithBrokenPathsIsNone()
{
    // Each only entry must be a base64 string. Text that is not base64, or a number, makes the
    // request unreadable.
    QVERIFY(!ConsoleWire::readRequest(R"({"command":"restore","task":1,"only":["不是 base64"]})"));
    QVERIFY(!ConsoleWire::readRequest(R"({"command":"restore","task":1,"only":[3]})"));
}

QTEST_GUILESS_MAIN(TestOnlyArguments)
#include "tst_only_arguments.moc"
