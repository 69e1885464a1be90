/*
 * Tests the console wire format. Each request and reply must be written as exactly one
 * newline-terminated line and read back unchanged. A line that is malformed, or is of the other
 * kind, must be refused. Optional paths pass through QVariant rows, so that a path not given (an
 * invalid QVariant) and an empty one stay apart.
 */
#include "cli/console_request.h"

#include <QTest>

using Command = ConsoleRequest::Command;
using Kind = ConsoleWire::Reply::Kind;

class TestConsoleRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestSurvivesTheWire_data();
    void requestSurvivesTheWire();
    void repliesKeepTheirLines();
    void strangersAreRefused_data();
    void strangersAreRefused();
};

void TestConsoleRequest::requestSurvivesTheWire_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("taskId");
    QTest::addColumn<QVariant>("from"); // invalid: not given
    QTest::addColumn<QVariant>("to");
    QTest::addColumn<bool>("all");

    QTest::newRow("run") << int(Command::Run) << 7 << QVariant() << QVariant() << false;
    QTest::newRow("list") << int(Command::List) << 0 << QVariant() << QVariant() << false;
    QTest::newRow("restore, newest backup")
        << int(Command::Restore) << 3 << QVariant() << QVariant() << false;
    // An empty path stays given, so the restore can say what is missing.
    QTest::newRow("restore, empty paths")
        << int(Command::Restore) << 3 << QVariant(QString()) << QVariant(QString()) << false;
    // Quotes, a newline, backslashes and braces in the paths, with a negative task id. The line
    // must escape the embedded newline, or the count of '\n' would be 2.
    QTest::newRow("restore, awkward paths")
        << int(Command::Restore) << -2 << QVariant(QStringLiteral("/备份/\"引号\"\n换行.zip"))
        << QVariant(QStringLiteral("/恢复 到/\\{}")) << false;
    QTest::newRow("verify, newest")
        << int(Command::Verify) << 5 << QVariant() << QVariant() << false;
    // all is set only in this row, so a lost or misread flag fails here alone.
    QTest::newRow("verify, all") << int(Command::Verify) << 5 << QVariant() << QVariant() << true;
    QTest::newRow("verify, one") << int(Command::Verify) << 5
                                 << QVariant(QStringLiteral("/备份/2026-12-14/2026-12-14"))
                                 << QVariant() << false;
}

void TestConsoleRequest::requestSurvivesTheWire()
{
    QFETCH(int, command);
    QFETCH(int, taskId);
    QFETCH(QVariant, from);
    QFETCH(QVariant, to);
    QFETCH(bool, all);

    ConsoleRequest sent;
    sent.all = all;
    sent.command = static_cast<Command>(command);
    sent.taskId = taskId;
    // from and to are assigned only for valid variants. An unset field then stays unset, while
    // QVariant(QString()) gives an empty path that must still read back as given.
    if (from.isValid())
        sent.from = from.toString();
    if (to.isValid())
        sent.to = to.toString();

    const QByteArray line = ConsoleWire::request(sent);
    // One line, whatever the paths hold.
    QCOMPARE(line.count('\n'), 1);
    QVERIFY(line.endsWith('\n'));
    const std::optional<ConsoleRequest> read = ConsoleWire::readRequest(line);
    QVERIFY(read);
    QCOMPARE(int(read->command), command);
    QCOMPARE(read->taskId, taskId);
    QCOMPARE(read->from, sent.from);
    QCOMPARE(read->to, sent.to);
    QCOMPARE(read->all, all);
}

void TestConsoleRequest::repliesKeepTheirLines()
{
    // Tabs, an apostrophe, a newline and an arrow inside one reply text. The newline must be
    // escaped for the reply to stay one line.
    const QString text = QStringLiteral("1\t张三's 文档\t已启用\t时间间隔 每 1 小时\t/a\n/b → /c");
    // One case of each reply kind. Out and Err carry text with code 0, and Exit carries only its
    // code. The Err case checks that empty text still gives a readable line.
    const QList<QPair<QByteArray, ConsoleWire::Reply>> cases{
        {ConsoleWire::outLine(text), {Kind::Out, text, 0}},
        {ConsoleWire::errLine(QString()), {Kind::Err, QString(), 0}},
        {ConsoleWire::exitCode(3), {Kind::Exit, QString(), 3}},
    };
    for (const auto& [line, expected] : cases) {
        QCOMPARE(line.count('\n'), 1);
        const std::optional<ConsoleWire::Reply> read = ConsoleWire::readReply(line);
        QVERIFY(read);
        QCOMPARE(read->kind, expected.kind);
        QCOMPARE(read->text, expected.text);
        QCOMPARE(read->code, expected.code);
    }
}

void TestConsoleRequest::strangersAreRefused_data()
{
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("not JSON") << QByteArray("--run 1\n");
    QTest::newRow("not an object") << QByteArray("[\"run\", 1]\n");
    // Parses as an object but names a command that does not exist.
    QTest::newRow("unknown command") << QByteArray("{\"command\":\"delete\",\"task\":1}\n");
    QTest::newRow("no task") << QByteArray("{\"command\":\"run\"}\n");
    // The task must be a number; the string "1" is refused.
    QTest::newRow("task as text") << QByteArray("{\"command\":\"run\",\"task\":\"1\"}\n");
}

void TestConsoleRequest::strangersAreRefused()
{
    QFETCH(QByteArray, line);
    QVERIFY(!ConsoleWire::readRequest(line));
    // None of these lines is a reply either, so the reply reader refuses the same input.
    QVERIFY(!ConsoleWire::readReply(line));
}

QTEST_GUILESS_MAIN(TestConsoleRequest)
#include "tst_console_request.moc"
