#include "cli_sandbox.h"
#include "tree_snapshot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>

// A restore stopped by Ctrl-C, SIGTERM or SIGHUP cleans up after itself and says
// so. One killed outright leaves nothing where files can be made without a name; where
// they can't, it leaves temporaries that the next restore clears and that no backup ever
// takes for data.

namespace {

QStringList hiddenTemporaries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.partial")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

// Whether the process has a file open in `folder`: one without a name shows nowhere else.
bool writesInto(const QProcess& process, const QString& folder)
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(process.processId()));
    for (const QString& fd :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(fd)).startsWith(folder + u'/'))
            return true;
    }
    return false;
}

// Waits until the restore is writing into `folder`.
bool waitForWriting(QProcess& process, const QString& folder)
{
    const QDeadlineTimer deadline(AppearTimeoutMs);
    while (!deadline.hasExpired()) {
        if (writesInto(process, folder) ||
            !QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
            return process.state() == QProcess::Running;
        if (process.waitForFinished(5))
            return false;
    }
    return false;
}

} // namespace

class TestCliRestoreSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void interrupted_data();
    void interrupted();
    void exitOfTheRunningCopyCancelsItsRestore();
};

void TestCliRestoreSignals::interrupted_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("named");     // temporaries get names, as on FAT or NFS
    QTest::addColumn<bool>("handedOff"); // the running copy restores for the console
    for (const bool zip : {false, true}) {
        const char* kind = zip ? "zip" : "copy";
        QTest::addRow("SIGINT, %s", kind) << SIGINT << zip << false << false;
        QTest::addRow("SIGTERM, %s", kind) << SIGTERM << zip << false << false;
        QTest::addRow("SIGHUP, %s", kind) << SIGHUP << zip << false << false;
        QTest::addRow("SIGKILL, %s", kind) << SIGKILL << zip << false << false;
        QTest::addRow("SIGTERM, %s, named temporaries", kind) << SIGTERM << zip << true << false;
        QTest::addRow("SIGKILL, %s, named temporaries", kind) << SIGKILL << zip << true << false;
    }
    QTest::newRow("SIGINT, zip, handed off") << SIGINT << true << false << true;
    QTest::newRow("SIGTERM, copy, handed off") << SIGTERM << false << false << true;
}

void TestCliRestoreSignals::interrupted()
{
    QFETCH(int, signal);
    QFETCH(bool, zip);
    QFETCH(bool, named);
    QFETCH(bool, handedOff);
    Sandbox box;
    box.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(VARNIK_FAIL_IO));
    box.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                       qEnvironmentVariable("ASAN_OPTIONS") +
                           QStringLiteral(":verify_asan_link_order=0"));
    if (named)
        box.setEnvironment(QStringLiteral("VARNIK_NO_TMPFILE"), QStringLiteral("1"));
    const QString source = box.path(QStringLiteral("数据"));
    QVERIFY(writeLargeSource(source));
    TaskRow row(source);
    row.zip = zip;
    const int id = box.insertTask(row);
    QVERIFY(id > 0);
    const Outcome made = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(made.exited(0), qPrintable(made.describe()));

    const QString into = box.path(QStringLiteral("恢复到"));
    const QString restored = into + QStringLiteral("/数据");
    QVERIFY(QDir().mkpath(into));
    const QStringList restore{QStringLiteral("--restore"), QString::number(id),
                              QStringLiteral("--to"), into};
    // A disk slow enough for the signal to come while the restore writes.
    box.setEnvironment(QStringLiteral("VARNIK_WRITE_RATE"), QString::number(100 << 20));
    std::unique_ptr<Running> served;
    if (handedOff) {
        served = StartHeadless(box);
        QVERIFY2(served->err().contains(QString::fromUtf8(HeadlessStarted)),
                 qPrintable(served->err()));
    }
    Running running(box.start(restore));
    box.setEnvironment(QStringLiteral("VARNIK_WRITE_RATE"), QString());
    if (!waitForWriting(served ? served->process() : running.process(), restored))
        QSKIP("the restore ended before it could be interrupted");
    QVERIFY(running.signal(signal));
    const Outcome stopped = running.finish();
    if (signal != SIGKILL) {
        QVERIFY2(stopped.exited(1), qPrintable(stopped.describe()));
        QVERIFY2(stopped.err.contains(QStringLiteral("恢复已中断，已恢复 ")),
                 qPrintable(stopped.describe()));
    }
    if (signal != SIGKILL || !named)
        QCOMPARE(hiddenTemporaries(restored), QStringList());
    if (signal != SIGKILL) {
        QVERIFY2(LastRestoreLogged(box).startsWith(QStringLiteral("0|恢复已中断，已恢复 ")),
                 qPrintable(LastRestoreLogged(box)));
    }
    if (served) {
        QVERIFY(served->signal(SIGTERM));
        QVERIFY2(served->finish().exited(0), "the running copy did not end cleanly");
    }

    // The next restore finishes, and nothing of the stopped one stays.
    const Outcome again = box.run(restore);
    QVERIFY2(again.exited(0), qPrintable(again.describe()));
    QCOMPARE(hiddenTemporaries(restored), QStringList());
    QCOMPARE(snapshotTree(restored), snapshotTree(source));
}

// The exit of the running copy stops the restore it does for the console between two
// files, instead of waiting for it: the console is told, the exit backups still run.
void TestCliRestoreSignals::exitOfTheRunningCopyCancelsItsRestore()
{
    Sandbox box;
    box.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(VARNIK_FAIL_IO));
    box.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                       qEnvironmentVariable("ASAN_OPTIONS") +
                           QStringLiteral(":verify_asan_link_order=0"));
    const QString source = box.path(QStringLiteral("数据"));
    QVERIFY(writeLargeSource(source));
    TaskRow row(source);
    row.zip = true;
    const int id = box.insertTask(row);
    QVERIFY(id > 0);
    QVERIFY(box.run({QStringLiteral("--run"), QString::number(id)}).exited(0));
    TaskRow atExit(box.path(QStringLiteral("小")));
    QVERIFY(writeFile(atExit.target + QStringLiteral("/a.txt"), "退出时备份"));
    atExit.name = QStringLiteral("退出任务");
    atExit.enabled = true;
    atExit.timeType = QStringLiteral("开关系统");
    atExit.time = QStringLiteral("关");
    const int exitTask = box.insertTask(atExit);
    QVERIFY(exitTask > 0);

    box.setEnvironment(QStringLiteral("VARNIK_WRITE_RATE"), QString::number(100 << 20));
    const std::unique_ptr<Running> served = StartHeadless(box);
    QVERIFY2(served->err().contains(QString::fromUtf8(HeadlessStarted)), qPrintable(served->err()));
    const QString into = box.path(QStringLiteral("恢复到"));
    QVERIFY(QDir().mkpath(into));
    Running console(box.start(
        {QStringLiteral("--restore"), QString::number(id), QStringLiteral("--to"), into}));
    if (!waitForWriting(served->process(), into + QStringLiteral("/数据")))
        QSKIP("the restore ended before it could be cancelled");
    QVERIFY(served->signal(SIGTERM));

    const Outcome told = console.finish();
    QVERIFY2(told.exited(1) && told.err.contains(QStringLiteral("恢复已取消，已恢复 ")),
             qPrintable(told.describe()));
    QVERIFY2(served->finish().exited(0), "the running copy did not end cleanly");
    QCOMPARE(hiddenTemporaries(into + QStringLiteral("/数据")), QStringList());
    QVERIFY2(LastRestoreLogged(box).startsWith(QStringLiteral("0|恢复已取消")),
             qPrintable(LastRestoreLogged(box)));
    QCOMPARE(backupsIn(box.taskFolder(QStringLiteral("退出任务"))).size(), 1);
}

QTEST_GUILESS_MAIN(TestCliRestoreSignals)
#include "tst_cli_restore_signals.moc"
