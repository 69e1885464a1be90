/*
 * Runs the program end to end in a sandbox and checks that tasks set to back up at exit are backed
 * up when the session ends: by SIGHUP, by a mock logind announcing a shutdown, or by an X session
 * manager asking it to save or die. A program killed before its exit backups are done must make
 * the missing ones at its next start and log the Missed message once, while a clean end must leave
 * nothing to make up. Each test inserts tasks, starts the program, waits in isUp for the
 * scheduler, ends it one way, then counts the backups in each task folder and reads the task's
 * list line.
 */
#include "cli_sandbox.h"
#include "mock_logind.h"
#include "tree_snapshot.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

const QString Started = QStringLiteral("已开始按计划备份");
const QString Done = QStringLiteral("备份完成：");
const QString Missed = QStringLiteral("上次退出时的备份没有完成，已补做");
// The inhibitor the program must hold, compared as the mock lists it: fields joined by '|', the
// last one being logind's delay mode, which lets the shutdown wait for the program without
// blocking it.
const QString OurInhibitor = QStringLiteral("shutdown|Varnik备份器|正在进行退出时的备份|delay");
// No system bus at all, whatever the machine running the tests has.
const QString NoBus = QStringLiteral("unix:path=/nonexistent/varnik-test-bus");

// Counts non-overlapping occurrences, so a message logged twice gives 2; QString::count returns
// qsizetype, which is narrowed so QCOMPARE can compare it with int literals.
int countOf(const QString& text, const QString& needle)
{
    return static_cast<int>(text.count(needle));
}

// An enabled task that backs its source up when the program ends; its id, or -1.
int exitTask(const Sandbox& box, const QString& name, const QString& source)
{
    TaskRow row(source);
    row.name = name;
    row.enabled = true;
    row.timeType = QStringLiteral("开关系统");
    row.time = QStringLiteral("关");
    // Callers accept only ids above 0, so a failed insert stops the test before the program
    // starts.
    return box.insertTask(row);
}

// A small source of its own for each task.
QString smallSource(const Sandbox& box, const QString& name)
{
    const QString source = box.path(QStringLiteral("源 ") + name);
    // The one file holds the task's name, so no two tasks back up the same content; on a failed
    // write the empty path makes the isEmpty checks of the callers that make them fail.
    return writeFile(source + QStringLiteral("/a.txt"), name.toUtf8()) ? source : QString();
}

QStringList modeArgs(bool headless)
{
    // An empty list starts the desktop program; everything else in each test is the same for both
    // modes.
    return headless ? QStringList{QStringLiteral("--headless")} : QStringList{};
}

// The scheduler runs: --headless says so, the desktop program takes commands.
bool isUp(Running& app, const Sandbox& box, bool headless)
{
    const auto up = [&] {
        if (headless)
            return app.err().contains(Started);
        // The desktop program shows it is ready only by creating its command socket in the
        // sandbox's run folder; QDir lists sockets only with the System filter, hence the extra
        // flags.
        return !QDir(box.path(QStringLiteral("run")))
                    .entryList({QStringLiteral("varnik-backup-*.sock")},
                               QDir::AllEntries | QDir::System | QDir::Hidden)
                    .isEmpty();
    };
    // The wait ends as soon as the program is up or has exited, so an early exit fails at once
    // instead of after AppearTimeoutMs; both conditions are checked again afterwards, so a program
    // that got up and then died still fails.
    return QTest::qWaitFor([&] { return up() || app.process().state() == QProcess::NotRunning; },
                           AppearTimeoutMs) &&
           up() && app.process().state() == QProcess::Running;
}

// Two backups of one task in one second would share a name.
bool waitForTheNextSecond(qint64 since)
{
    // Waits until the clock has passed the second `since`, which takes at most just under one
    // second; the 2000 ms limit leaves a margin.
    return QTest::qWaitFor([since] { return QDateTime::currentSecsSinceEpoch() > since; }, 2000);
}

// The first line the process prints that starts with `start`, read into `seen`
// meanwhile; "" when none comes.
QString awaitLine(QProcess& process, QString& seen, const QString& start)
{
    const auto line = [&] {
        // readAllStandardOutput empties Qt's buffer, so the text is kept in `seen`, which also
        // lets a later call find a line an earlier call already read.
        seen += QString::fromUtf8(process.readAllStandardOutput());
        for (const QString& each : seen.split(u'\n')) {
            // A line counts only once its newline has come: with seen "12\n3" the piece "3" is
            // still incomplete and never returned. An empty `start` matches every complete line,
            // so it yields the first line printed.
            if (each.startsWith(start) && seen.contains(each + u'\n'))
                return each;
        }
        return QString();
    };
    const bool ended = QTest::qWaitFor(
        [&] { return !line().isEmpty() || process.state() == QProcess::NotRunning; },
        AppearTimeoutMs);
    // qWaitFor also returns true when the process has exited, so line() is read once more and may
    // still be "" in that case.
    return ended ? line() : QString();
}

bool killed(Running& app)
{
    // SIGKILL cannot be caught, so no exit backup can run; Qt reports a death by signal as
    // CrashExit, which tells it apart from a normal exit.
    return app.signal(SIGKILL) && app.process().waitForFinished(ProcessTimeoutMs) &&
           app.process().exitStatus() == QProcess::CrashExit;
}

} // namespace

class TestSessionEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void endOfSessionMakesTheExitBackups_data();
    void endOfSessionMakesTheExitBackups();
    void missedExitBackupsAreMadeAtTheNextStart_data();
    void missedExitBackupsAreMadeAtTheNextStart();
    void sighupIgnoredUnderNohupKeepsItRunning();
    void sessionManagerEndsTheSession_data();
    void sessionManagerEndsTheSession();
};

// A signal set to be ignored stays ignored across exec, so without this the runner's own SIGHUP
// setting would reach every program the tests start.
void TestSessionEnd::initTestCase()
{
    // The programs started here get the usual SIGHUP, even when the tests run under nohup.
    std::signal(SIGHUP, SIG_DFL);
}

void TestSessionEnd::endOfSessionMakesTheExitBackups_data()
{
    QTest::addColumn<bool>("headless");
    QTest::addColumn<bool>("logind");
    QTest::newRow("--headless, SIGHUP") << true << false;
    QTest::newRow("desktop, SIGHUP") << false << false;
    // The logind rows need the mock on its own bus and are skipped where it can't be set up.
    QTest::newRow("--headless, logind's shutdown") << true << true;
    QTest::newRow("desktop, logind's shutdown") << false << true;
}

void TestSessionEnd::endOfSessionMakesTheExitBackups()
{
    QFETCH(bool, headless);
    QFETCH(bool, logind);

    Sandbox box;
    std::unique_ptr<MockLogind> mock;
    if (logind) {
        mock = std::make_unique<MockLogind>();
        // missing() names what the mock lacks; the row is skipped rather than failed.
        if (!mock->missing().isEmpty())
            QSKIP(qPrintable(mock->missing()));
    }
    // Every run gets a system bus address, either the mock's or one that can't be reached, so a
    // real logind on the machine never takes part.
    box.setEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), mock ? mock->address() : NoBus);
    // Under logind the first is large, so the shutdown can be seen waiting for it.
    const QString first = box.path(QStringLiteral("源 大"));
    // smallSource builds the same path from the name 大, so both branches fill `first`.
    QVERIFY(logind ? writeLargeSource(first) : !smallSource(box, QStringLiteral("大")).isEmpty());
    const QString second = smallSource(box, QStringLiteral("小"));
    const QList<std::pair<int, QString>> tasks{
        {exitTask(box, QStringLiteral("大"), first), QStringLiteral("大")},
        {exitTask(box, QStringLiteral("小"), second), QStringLiteral("小")}};
    QVERIFY(tasks[0].first > 0 && tasks[1].first > 0);

    Running app(box.start(modeArgs(headless)));
    QVERIFY2(isUp(app, box, headless), qPrintable(app.err()));
    if (logind) {
        // Taken at the start, while nothing is going on yet.
        QTRY_COMPARE_WITH_TIMEOUT(mock->inhibitors(), QStringList{OurInhibitor}, AppearTimeoutMs);
        // PrepareForShutdown(true) is what logind sends before a shutdown; from here the program
        // must make its exit backups.
        QVERIFY(mock->prepareForShutdown(true));
        // Returns once 大's backup is partly written, so the check below runs while that work is
        // unfinished.
        QVERIFY2(waitForPartial(app.process(), box.taskFolder(QStringLiteral("大"))),
                 qPrintable(app.err()));
        // The shutdown waits while an exit backup is being written.
        QCOMPARE(mock->inhibitors(), QStringList{OurInhibitor});
    } else {
        QVERIFY(app.signal(SIGHUP));
    }
    const Outcome ended = app.finish();
    // Exit code 0 is required, so a crash or a death by signal during the exit backups fails the
    // row.
    QVERIFY2(ended.exited(0), qPrintable(ended.describe()));

    for (const auto& [id, name] : tasks) {
        // Exactly one backup and no temporaries per task: the exit backup ran once and finished.
        QCOMPARE(backupsIn(box.taskFolder(name)).size(), 1);
        QCOMPARE(temporariesIn(box.taskFolder(name)), QStringList());
        const QString line = box.listLine(id);
        QVERIFY2(line.contains(QStringLiteral("成功")), qPrintable(line));
        // The Done line is looked for only in --headless mode; the desktop rows rely on the list
        // line.
        if (headless)
            QVERIFY2(countOf(ended.err, Done + name) == 1, qPrintable(ended.describe()));
    }
    // Once the backups are done the inhibitor must be gone, so the shutdown can go on.
    if (logind)
        QCOMPARE(mock->inhibitors(), QStringList());
    // A clean end leaves nothing to make up.
    QVERIFY2(!ended.err.contains(Missed), qPrintable(ended.describe()));
}

void TestSessionEnd::missedExitBackupsAreMadeAtTheNextStart_data()
{
    QTest::addColumn<bool>("headless");
    QTest::addColumn<bool>("duringExit");
    QTest::newRow("--headless killed") << true << false;
    QTest::newRow("desktop killed") << false << false;
    // The first exit backup is made and logged, the second cut off.
    QTest::newRow("--headless killed during its exit backups") << true << true;
}

void TestSessionEnd::missedExitBackupsAreMadeAtTheNextStart()
{
    QFETCH(bool, headless);
    QFETCH(bool, duringExit);

    Sandbox box;
    box.setEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), NoBus);
    const QString first = QStringLiteral("甲");
    const QString second = QStringLiteral("乙");
    const QString secondSource = box.path(QStringLiteral("源 乙"));
    // 乙 is large only in the duringExit row, so the kill can come while its backup is still being
    // written.
    QVERIFY(duringExit ? writeLargeSource(secondSource)
                       : !smallSource(box, QStringLiteral("乙")).isEmpty());
    QVERIFY(exitTask(box, first, smallSource(box, first)) > 0);
    QVERIFY(exitTask(box, second, secondSource) > 0);
    const auto made = [&box](const QString& name) {
        // Counts finished backups only: the partial one left by the kill must not count, as the
        // check of made(second) after the block shows.
        return static_cast<int>(backupsIn(box.taskFolder(name)).size());
    };

    {
        Running app(box.start(modeArgs(headless)));
        QVERIFY2(isUp(app, box, headless), qPrintable(app.err()));
        if (duringExit) {
            // SIGTERM starts an orderly end with exit backups; the test lets 甲's finish and kills
            // the program while 乙's is still partial.
            QVERIFY(app.signal(SIGTERM));
            QTRY_VERIFY_WITH_TIMEOUT(app.err().contains(Done + first), AppearTimeoutMs);
            QVERIFY2(waitForPartial(app.process(), box.taskFolder(second)), qPrintable(app.err()));
        }
        QVERIFY(killed(app));
    }
    // Example: in the duringExit row 甲 has 1 backup from before the kill and 乙 has 0; when killed
    // with no exit backup made, both have 0.
    const int firstBefore = duringExit ? 1 : 0;
    QCOMPARE(made(first), firstBefore);
    QCOMPARE(made(second), 0);

    // The next start makes what was missed, once, and says so.
    qint64 lastBackup = 0;
    {
        Running app(box.start(modeArgs(headless)));
        // Waiting for the Missed message or for an exit keeps a program that dies from costing the
        // whole timeout.
        QTRY_VERIFY_WITH_TIMEOUT(app.err().contains(Missed) ||
                                     app.process().state() == QProcess::NotRunning,
                                 ProcessTimeoutMs);
        QVERIFY2(app.err().contains(Missed), qPrintable(app.err()));
        // Noted just after the catch-up backups, so that the exit backup below is made in a later
        // second and gets a different name.
        lastBackup = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(made(first), 1);
        QCOMPARE(made(second), 1);
        if (headless) {
            // Only missing backups are made up: in the duringExit row 甲 already had one from
            // before the kill, so it gets no new Done line and made(first) stays 1.
            QCOMPARE(countOf(app.err(), Done + first), duringExit ? 0 : 1);
            QCOMPARE(countOf(app.err(), Done + second), 1);
        }
        QVERIFY(waitForTheNextSecond(lastBackup));
        QVERIFY(app.signal(SIGTERM));
        const Outcome ended = app.finish();
        QVERIFY2(ended.exited(0), qPrintable(ended.describe()));
        // The whole stderr of this run holds Missed once, so the catch-up is not repeated at the
        // orderly end.
        QCOMPARE(countOf(ended.err, Missed), 1);
        // Taken again after the exit backups, so the third run's exit backup also lands in a later
        // second.
        lastBackup = QDateTime::currentSecsSinceEpoch();
    }
    // Each task now has one backup from the catch-up and one from the exit: 2.
    QCOMPARE(made(first), 2);
    QCOMPARE(made(second), 2);

    // Ended in order: the start after makes up nothing.
    Running app(box.start(modeArgs(headless)));
    QVERIFY2(isUp(app, box, headless), qPrintable(app.err()));
    QVERIFY(waitForTheNextSecond(lastBackup));
    QVERIFY(app.signal(SIGTERM));
    const Outcome ended = app.finish();
    QVERIFY2(ended.exited(0) && !ended.err.contains(Missed), qPrintable(ended.describe()));
    // The third run adds only its exit backup, giving 3 each.
    QCOMPARE(made(first), 3);
    QCOMPARE(made(second), 3);
}

void TestSessionEnd::sighupIgnoredUnderNohupKeepsItRunning()
{
    Sandbox box;
    box.setEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), NoBus);
    const QString source = smallSource(box, QStringLiteral("源"));
    TaskRow every(source);
    every.name = QStringLiteral("每两秒");
    every.enabled = true;
    every.time = QStringLiteral("2");
    QVERIFY(box.insertTask(every) > 0);
    // Both tasks share one source; the exit task 关 has its own Done line, counted at the end.
    QVERIFY(exitTask(box, QStringLiteral("关"), source) > 0);

    // As nohup starts it: SIGHUP ignored, which the program inherits.
    std::signal(SIGHUP, SIG_IGN);
    Running app(box.start({QStringLiteral("--headless")}));
    // Restored as soon as the child has started, which has already inherited SIG_IGN, so later
    // tests get the default again.
    std::signal(SIGHUP, SIG_DFL);
    QVERIFY2(isUp(app, box, true), qPrintable(app.err()));

    QVERIFY(app.signal(SIGHUP));
    // Still on schedule: a later interval backup is made.
    const int before = countOf(app.err(), Done + every.name);
    // `before` is counted after the SIGHUP; needing more than before + 1 means two more Done
    // lines, so at least one interval backup began after the signal and not just one already under
    // way.
    QTRY_VERIFY_WITH_TIMEOUT(countOf(app.err(), Done + every.name) > before + 1 ||
                                 app.process().state() == QProcess::NotRunning,
                             AppearTimeoutMs);
    // The wait also ends if the program exited, which this catches.
    QCOMPARE(app.process().state(), QProcess::Running);

    QVERIFY(app.signal(SIGTERM));
    const Outcome ended = app.finish();
    // Exactly one Done line for 关: SIGHUP did not trigger the exit backup early, only SIGTERM did.
    QVERIFY2(ended.exited(0) && countOf(ended.err, Done + QStringLiteral("关")) == 1,
             qPrintable(ended.describe()));
}

void TestSessionEnd::sessionManagerEndsTheSession_data()
{
    QTest::addColumn<QString>("command");
    // As at logout: save for a shutdown, then die.
    QTest::newRow("logout") << QStringLiteral("logout");
    // Told to die without being asked to save first.
    QTest::newRow("die alone") << QStringLiteral("die");
}

void TestSessionEnd::sessionManagerEndsTheSession()
{
#ifndef VARNIK_SESSION_MANAGER
    // Without the helper's path from the build, there is no session manager to run.
    QSKIP("the test's session manager needs libSM and libICE (libsm-dev, libice-dev)");
#else
    QFETCH(QString, command);
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed");
    QProcess display;
    // -displayfd 1 makes Xvfb print the display number it picked on stdout once ready, so no fixed
    // number is needed.
    display.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QString displayOut;
    // An empty start matches the first complete line, which is that number.
    const QString number = awaitLine(display, displayOut, QString());
    QVERIFY2(!number.isEmpty(), qPrintable(QString::fromUtf8(display.readAllStandardError())));
    QProcess manager;
    manager.start(QString::fromUtf8(VARNIK_SESSION_MANAGER));
    QString said;
    // The helper prints the address clients connect to on a line beginning SESSION_MANAGER=.
    const QString address = awaitLine(manager, said, QStringLiteral("SESSION_MANAGER="));
    QVERIFY2(!address.isEmpty(), qPrintable(QString::fromUtf8(manager.readAllStandardError())));

    Sandbox box;
    box.setEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), NoBus);
    // The xcb platform with this DISPLAY points the desktop program at the Xvfb server, and
    // SESSION_MANAGER, the variable libSM reads, at the helper.
    box.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    box.setEnvironment(QStringLiteral("DISPLAY"), u':' + number);
    box.setEnvironment(QStringLiteral("SESSION_MANAGER"),
                       address.mid(QStringLiteral("SESSION_MANAGER=").size()));
    QList<std::pair<int, QString>> tasks;
    for (const QString& name : {QStringLiteral("文档"), QStringLiteral("照片")})
        tasks.append({exitTask(box, name, smallSource(box, name)), name});
    QVERIFY(tasks[0].first > 0 && tasks[1].first > 0);

    Running app(box.start({}));
    // The helper's "registered" line shows the program joined the session before any command is
    // sent.
    QVERIFY2(!awaitLine(manager, said, QStringLiteral("registered")).isEmpty(),
             qPrintable(app.err()));
    QVERIFY2(isUp(app, box, false), qPrintable(app.err()));
    // The helper takes its commands on stdin, one per line.
    manager.write((command + u'\n').toUtf8());
    QVERIFY(manager.waitForBytesWritten(ProcessTimeoutMs));
    if (command == QStringLiteral("logout")) {
        QVERIFY2(!awaitLine(manager, said, QStringLiteral("saved")).isEmpty(),
                 qPrintable(said + app.err()));
        // Answered only once they were made: the logout waited for them.
        for (const auto& [id, name] : tasks)
            QCOMPARE(backupsIn(box.taskFolder(name)).size(), 1);
    }
    // Both rows must end with exit 0 and exactly one backup per task, so after a logout the exit
    // backups are not made a second time.
    const Outcome ended = app.finish();
    QVERIFY2(ended.exited(0), qPrintable(ended.describe()));
    for (const auto& [id, name] : tasks) {
        QCOMPARE(backupsIn(box.taskFolder(name)).size(), 1);
        const QString line = box.listLine(id);
        QVERIFY2(line.contains(QStringLiteral("成功")), qPrintable(line));
    }
    // `said` keeps what was read before, so a "closed" line that came earlier still matches.
    QVERIFY2(!awaitLine(manager, said, QStringLiteral("closed")).isEmpty(), qPrintable(said));
    // Closing stdin lets the helper finish, then the display server is stopped.
    manager.closeWriteChannel();
    manager.waitForFinished(ProcessTimeoutMs);
    display.terminate();
    display.waitForFinished(ProcessTimeoutMs);
#endif
}

// The test process itself shows nothing; the desktop program runs in its own process.
QTEST_GUILESS_MAIN(TestSessionEnd)
#include "tst_session_end.moc"
