#include "cli_sandbox.h"
#include "tree_snapshot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString Done = QStringLiteral("备份完成：");
const QString Started = QString::fromUtf8(HeadlessStarted);
const QString TaskName = defaultTaskName();

QStringList runArgs(int id)
{
    return {QStringLiteral("--run"), QString::number(id)};
}

// Ends a --headless the way a service manager does; true when it ended cleanly.
bool stop(Running& app)
{
    if (!app.signal(SIGTERM))
        return false;
    const Outcome ended = app.finish();
    if (!ended.exited(0))
        qWarning().noquote() << ended.describe();
    return ended.exited(0);
}

// The sockets of running copies in the sandbox's runtime folder.
QStringList socketsIn(const Sandbox& box)
{
    return QDir(box.path(QStringLiteral("run")))
        .entryList({QStringLiteral("varnik-backup-*.sock")},
                   QDir::AllEntries | QDir::System | QDir::Hidden);
}

// A result line with its times made alike, so two runs of one task compare.
QString shape(QString line)
{
    line.replace(
        QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\d[ T]\\d\\d[:_]\\d\\d[:_]\\d\\d")),
        QStringLiteral("<time>"));
    line.replace(QRegularExpression(QStringLiteral("[\\d.]+ 秒")), QStringLiteral("<n> 秒"));
    return line;
}

// The task's rows in the run log as [start, end] texts, oldest first.
QList<QPair<QString, QString>> runLog(const Sandbox& box, int id)
{
    QList<QPair<QString, QString>> rows;
    {
        QSqlDatabase sql =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("runlog"));
        sql.setDatabaseName(box.db());
        sql.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (sql.open()) {
            QSqlQuery query(sql);
            query.prepare(QStringLiteral("SELECT Start_Time, End_Time FROM T_Log WHERE Task_Id = ?"
                                         " ORDER BY Start_Time, Log_Id"));
            query.addBindValue(id);
            if (query.exec()) {
                while (query.next())
                    rows.append({query.value(0).toString(), query.value(1).toString()});
            }
        }
        sql.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("runlog"));
    return rows;
}

// Lines of text that contain the needle.
QStringList linesWith(const QString& text, const QString& needle)
{
    return text.split(u'\n').filter(needle);
}

// A task with a small source; its id, or -1.
int smallTask(const Sandbox& box)
{
    const QString source = box.path(QStringLiteral("源 文件夹"));
    if (!writeFile(source + QStringLiteral("/年度 报告.doc"), "报告\r\n"))
        return -1;
    return box.insertTask(TaskRow(source));
}

} // namespace

class TestCliServed : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void servedCommandsAnswerAsAlone_data();
    void servedCommandsAnswerAsAlone();
    void servedRunIsMadeOnceByTheRunningCopy_data();
    void servedRunIsMadeOnceByTheRunningCopy();
    void servedRestorePutsTheBytesBack();
    void concurrentRunsOfOneTaskNeverOverlap();
    void endOfTheRunningCopyAnswersTheCaller_data();
    void endOfTheRunningCopyAnswersTheCaller();
    void staleSocketIsReplaced_data();
    void staleSocketIsReplaced();
    void desktopProgramServesTheCommandLine();
};

void TestCliServed::servedCommandsAnswerAsAlone_data()
{
    QTest::addColumn<QStringList>("args"); // "ID" stands for the task's id

    QTest::newRow("--list") << QStringList{QStringLiteral("--list")};
    QTest::newRow("--run unknown id")
        << QStringList{QStringLiteral("--run"), QStringLiteral("4711")};
    QTest::newRow("--restore unknown id")
        << QStringList{QStringLiteral("--restore"), QStringLiteral("4711")};
    QTest::newRow("--restore relative --from")
        << QStringList{QStringLiteral("--restore"), QStringLiteral("ID"), QStringLiteral("--from"),
                       QStringLiteral("没有 的.zip")};
}

void TestCliServed::servedCommandsAnswerAsAlone()
{
    QFETCH(QStringList, args);

    Sandbox box;
    const int id = smallTask(box);
    QVERIFY(id > 0);
    // A last result for --list to show.
    QVERIFY(box.run(runArgs(id)).exited(0));
    args.replaceInStrings(QStringLiteral("ID"), QString::number(id));
    // Relative paths belong to the caller's folder, not to the running copy's.
    const QString elsewhere = box.path(QStringLiteral("别处"));
    QVERIFY(QDir().mkpath(elsewhere));

    const std::unique_ptr<Running> app = StartHeadless(box);
    QVERIFY2(app->err().contains(Started), qPrintable(app->err()));
    QCOMPARE(socketsIn(box).size(), 1);
    const Outcome served = box.run(args, elsewhere);
    QVERIFY(stop(*app));
    QCOMPARE(socketsIn(box), QStringList());

    const Outcome alone = box.run(args, elsewhere);
    QVERIFY2(alone.normalExit(), qPrintable(alone.describe()));
    QCOMPARE(served.code, alone.code);
    QCOMPARE(served.out, alone.out);
    QCOMPARE(served.err, alone.err);
    if (args.contains(QStringLiteral("--from")))
        QVERIFY2(served.err.contains(elsewhere), qPrintable(served.describe()));
}

void TestCliServed::servedRunIsMadeOnceByTheRunningCopy_data()
{
    QTest::addColumn<bool>("sourceThere");
    QTest::addColumn<int>("code");

    QTest::newRow("complete") << true << 0;
    QTest::newRow("failed") << false << 1;
}

void TestCliServed::servedRunIsMadeOnceByTheRunningCopy()
{
    QFETCH(bool, sourceThere);
    QFETCH(int, code);

    Sandbox box;
    const QString source = box.path(QStringLiteral("源 文件夹"));
    if (sourceThere)
        QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    const int id = box.insertTask(TaskRow(source));
    QVERIFY(id > 0);

    const std::unique_ptr<Running> app = StartHeadless(box);
    QVERIFY2(app->err().contains(Started), qPrintable(app->err()));
    const Outcome served = box.run(runArgs(id));
    QVERIFY2(served.exited(code), qPrintable(served.describe()));
    const QString line = (code == 0 ? served.out : served.err).trimmed();
    QVERIFY2(!line.isEmpty() && !line.contains(u'\n'), qPrintable(served.describe()));
    QVERIFY2((code == 0 ? served.err : served.out).isEmpty(), qPrintable(served.describe()));
    // The running copy made it: it logs every backup it makes.
    QTRY_VERIFY_WITH_TIMEOUT(app->err().contains(line), AppearTimeoutMs);
    QCOMPARE(runLog(box, id).size(), 1);
    QCOMPARE(backupsIn(box.taskFolder()).size(), sourceThere ? 1 : 0);

    // Another database has no copy running: that call works alone.
    const Outcome other = box.run({QStringLiteral("--db"), box.path(QStringLiteral("另一个.db")),
                                   QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(other.exited(1) &&
                 other.err.contains(QStringLiteral("找不到编号为 %1 的备份任务。").arg(id)),
             qPrintable(other.describe()));
    QVERIFY(stop(*app));
    QCOMPARE(linesWith(app->err(), TaskName).size(), 1);

    const Outcome alone = box.run(runArgs(id));
    QVERIFY2(alone.exited(code), qPrintable(alone.describe()));
    QCOMPARE(shape(code == 0 ? alone.out : alone.err), shape(line + u'\n'));
    QCOMPARE(runLog(box, id).size(), 2);
}

void TestCliServed::servedRestorePutsTheBytesBack()
{
    Sandbox box;
    const QString source = box.path(QStringLiteral("源 文件夹"));
    QVERIFY(writeFile(source + QStringLiteral("/年度 报告.doc"), "报告\r\n"));
    QVERIFY(writeFile(source + QStringLiteral("/子 目录/'引号'.bin"), QByteArray(70000, '\x5a')));
    const QMap<QString, QByteArray> original = snapshotTree(source);
    TaskRow task(source);
    task.zip = true;
    const int id = box.insertTask(task);
    QVERIFY(id > 0);

    const std::unique_ptr<Running> app = StartHeadless(box);
    QVERIFY2(app->err().contains(Started), qPrintable(app->err()));
    QVERIFY(box.run(runArgs(id)).exited(0));
    QVERIFY(writeFile(source + QStringLiteral("/年度 报告.doc"), "改坏了"));

    // Into the source's own place, then into a folder named relative to the caller.
    const Outcome inPlace = box.run({QStringLiteral("--restore"), QString::number(id)});
    QVERIFY2(inPlace.exited(0) && inPlace.out.contains(QStringLiteral("数据恢复完成！")) &&
                 inPlace.err.contains(QStringLiteral("正在恢复备份：")),
             qPrintable(inPlace.describe()));
    QCOMPARE(snapshotTree(source), original);

    const QString caller = box.path(QStringLiteral("调用者"));
    QVERIFY(QDir().mkpath(caller));
    const Outcome elsewhere = box.run({QStringLiteral("--restore"), QString::number(id),
                                       QStringLiteral("--to"), QStringLiteral("恢复 到")},
                                      caller);
    QVERIFY2(elsewhere.exited(0), qPrintable(elsewhere.describe()));
    QCOMPARE(snapshotTree(caller + QStringLiteral("/恢复 到/源 文件夹")), original);
    QVERIFY(stop(*app));
}

void TestCliServed::concurrentRunsOfOneTaskNeverOverlap()
{
    Sandbox box;
    const QString source = box.path(QStringLiteral("大 文件夹"));
    QVERIFY(writeLargeSource(source));
    const int id = box.insertTask(TaskRow(source));
    QVERIFY(id > 0);

    const std::unique_ptr<Running> app = StartHeadless(box);
    QVERIFY2(app->err().contains(Started), qPrintable(app->err()));
    Running first(box.start(runArgs(id)));
    QVERIFY2(waitForPartial(first.process(), box.taskFolder()), qPrintable(app->err()));
    // Asked while the first backup is being made: they get later backups, never
    // a second one beside it.
    Running second(box.start(runArgs(id)));
    Running third(box.start(runArgs(id)));

    QStringList answers;
    for (Running* caller : {&first, &second, &third}) {
        const Outcome outcome = caller->finish();
        QVERIFY2(outcome.exited(0) && linesWith(outcome.out, Done).size() == 1,
                 qPrintable(outcome.describe()));
        answers << outcome.out.trimmed();
    }
    QVERIFY(stop(*app));

    // One backup at a time: each run in the log ends before the next begins.
    const QList<QPair<QString, QString>> runs = runLog(box, id);
    QVERIFY2(runs.size() == 2 || runs.size() == 3, qPrintable(QString::number(runs.size())));
    for (qsizetype i = 1; i < runs.size(); ++i)
        QVERIFY2(runs[i - 1].second <= runs[i].first,
                 qPrintable(runs[i - 1].second + QStringLiteral(" > ") + runs[i].first));
    // The running copy made them all; the first caller was told of the first, the
    // others of a later one.
    const QStringList made = linesWith(app->err(), Done + TaskName);
    QCOMPARE(made.size(), runs.size());
    QCOMPARE(answers[0], made[0]);
    QVERIFY2(made.mid(1).contains(answers[1]) && made.mid(1).contains(answers[2]),
             qPrintable(answers.join(u'\n') + QStringLiteral("\n--\n") + made.join(u'\n')));
    QCOMPARE(temporariesIn(box.taskFolder()), QStringList());
}

void TestCliServed::endOfTheRunningCopyAnswersTheCaller_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("told");

    // Ending in order waits for the backup and tells its result.
    QTest::newRow("SIGTERM") << int(SIGTERM) << 0 << Done + TaskName;
    QTest::newRow("SIGKILL") << int(SIGKILL) << 1 << QStringLiteral("未给出结果");
}

void TestCliServed::endOfTheRunningCopyAnswersTheCaller()
{
    QFETCH(int, signalNumber);
    QFETCH(int, code);
    QFETCH(QString, told);

    Sandbox box;
    const QString source = box.path(QStringLiteral("大 文件夹"));
    QVERIFY(writeLargeSource(source));
    const int id = box.insertTask(TaskRow(source));
    QVERIFY(id > 0);

    const std::unique_ptr<Running> app = StartHeadless(box);
    QVERIFY2(app->err().contains(Started), qPrintable(app->err()));
    Running caller(box.start(runArgs(id)));
    QVERIFY2(waitForPartial(caller.process(), box.taskFolder()), qPrintable(app->err()));
    QVERIFY(app->signal(signalNumber));
    QVERIFY(app->process().waitForFinished(ProcessTimeoutMs));

    const Outcome answered = caller.finish();
    QVERIFY2(answered.exited(code) && (code == 0 ? answered.out : answered.err).contains(told),
             qPrintable(answered.describe()));
    QCOMPARE(backupsIn(box.taskFolder()).size(), code == 0 ? 1 : 0);
    QCOMPARE(runLog(box, id).size(), code == 0 ? 1 : 0);
}

void TestCliServed::staleSocketIsReplaced_data()
{
    QTest::addColumn<QString>("leftBy");

    QTest::newRow("killed copy") << "killed";
    QTest::newRow("plain file") << "file";
    QTest::newRow("socket nobody listens on") << "socket";
}

void TestCliServed::staleSocketIsReplaced()
{
    QFETCH(QString, leftBy);

    Sandbox box;
    const int id = smallTask(box);
    QVERIFY(id > 0);

    {
        const std::unique_ptr<Running> app = StartHeadless(box);
        QVERIFY2(app->err().contains(Started), qPrintable(app->err()));
        QCOMPARE(socketsIn(box).size(), 1);
        const QString name = box.path(QStringLiteral("run/") + socketsIn(box).first());
        if (leftBy == QStringLiteral("killed")) {
            QVERIFY(app->signal(SIGKILL));
            QVERIFY(app->process().waitForFinished(ProcessTimeoutMs));
        } else {
            QVERIFY(stop(*app));
            QVERIFY(!QFileInfo::exists(name));
            if (leftBy == QStringLiteral("file")) {
                QVERIFY(writeFile(name, "not a socket"));
            } else {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                QVERIFY(fd >= 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                const QByteArray path = QFile::encodeName(name);
                QVERIFY(size_t(path.size()) < sizeof address.sun_path);
                std::copy(path.begin(), path.end(), address.sun_path);
                const int bound =
                    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                ::close(fd);
                QCOMPARE(bound, 0);
            }
        }
        QVERIFY(QFileInfo::exists(name));
    }

    // Nobody answers there: the command works alone.
    const Outcome alone = box.run(runArgs(id));
    QVERIFY2(alone.exited(0) && alone.out.contains(Done), qPrintable(alone.describe()));

    // The next copy replaces what was left and serves.
    const std::unique_ptr<Running> app = StartHeadless(box);
    QVERIFY2(app->err().contains(Started), qPrintable(app->err()));
    QCOMPARE(socketsIn(box).size(), 1);
    const Outcome served = box.run(runArgs(id));
    QVERIFY2(served.exited(0), qPrintable(served.describe()));
    QTRY_VERIFY_WITH_TIMEOUT(app->err().contains(served.out.trimmed()), AppearTimeoutMs);
    QVERIFY(stop(*app));
    QCOMPARE(runLog(box, id).size(), 2);
}

void TestCliServed::desktopProgramServesTheCommandLine()
{
    Sandbox box;
    const int id = smallTask(box);
    QVERIFY(id > 0);

    Running desktop(box.start({}));
    QTRY_VERIFY_WITH_TIMEOUT(socketsIn(box).size() == 1 ||
                                 desktop.process().state() == QProcess::NotRunning,
                             AppearTimeoutMs);
    QCOMPARE(desktop.process().state(), QProcess::Running);
    const Outcome served = box.run(runArgs(id));
    QVERIFY2(served.exited(0) && served.out.contains(Done + TaskName),
             qPrintable(served.describe()));
    const QString line = box.listLine(id);
    QVERIFY2(line.contains(QStringLiteral("成功")), qPrintable(line));

    QVERIFY(desktop.signal(SIGTERM));
    const Outcome ended = desktop.finish();
    QVERIFY2(ended.exited(0), qPrintable(ended.describe()));
    QCOMPARE(socketsIn(box), QStringList());
    QCOMPARE(runLog(box, id).size(), 1);
}

QTEST_GUILESS_MAIN(TestCliServed)
#include "tst_cli_served.moc"
