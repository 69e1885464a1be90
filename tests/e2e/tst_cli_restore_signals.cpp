#include "cli_sandbox.h"
#include "tree_snapshot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTest>

#include <csignal>

// A restore stopped by Ctrl-C, SIGTERM or SIGHUP cleans up after itself and says
// so; one killed outright leaves temporaries that the next restore clears and that
// no backup ever takes for data.

namespace {

QStringList hiddenTemporaries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.partial")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

// Waits until the restore has put something into `folder`.
bool waitForWriting(QProcess& process, const QString& folder)
{
    const QDeadlineTimer deadline(AppearTimeoutMs);
    while (!deadline.hasExpired()) {
        if (!QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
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
};

void TestCliRestoreSignals::interrupted_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("zip");
    for (const bool zip : {false, true}) {
        const char* kind = zip ? "zip" : "copy";
        QTest::addRow("SIGINT, %s", kind) << SIGINT << zip;
        QTest::addRow("SIGTERM, %s", kind) << SIGTERM << zip;
        QTest::addRow("SIGHUP, %s", kind) << SIGHUP << zip;
        QTest::addRow("SIGKILL, %s", kind) << SIGKILL << zip;
    }
}

void TestCliRestoreSignals::interrupted()
{
    QFETCH(int, signal);
    QFETCH(bool, zip);
    Sandbox box;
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
    Running running(box.start(restore));
    if (!waitForWriting(running.process(), restored))
        QSKIP("the restore ended before it could be interrupted");
    QVERIFY(running.signal(signal));
    const Outcome stopped = running.finish();
    if (signal != SIGKILL) {
        QVERIFY2(stopped.exited(1), qPrintable(stopped.describe()));
        QVERIFY2(stopped.err.contains(QStringLiteral("恢复已中断，已恢复 ")),
                 qPrintable(stopped.describe()));
        QCOMPARE(hiddenTemporaries(restored), QStringList());
    }

    // The next restore finishes, and nothing of the stopped one stays.
    const Outcome again = box.run(restore);
    QVERIFY2(again.exited(0), qPrintable(again.describe()));
    QCOMPARE(hiddenTemporaries(restored), QStringList());
    QCOMPARE(snapshotTree(restored), snapshotTree(source));
}

QTEST_GUILESS_MAIN(TestCliRestoreSignals)
#include "tst_cli_restore_signals.moc"
