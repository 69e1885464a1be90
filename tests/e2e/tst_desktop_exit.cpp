/*
 * Tests that the desktop program, once sent SIGTERM, runs every enabled task set to back up when
 * it closes, and that a second SIGTERM arriving while those backups are still being written does
 * not cut them short. One task has a large source, so its backup is still under way at the second
 * signal; the other task backs up a one-file folder. Afterwards each task folder must hold exactly
 * one finished backup and no temporaries, and each task's list line must report success.
 */
#include "cli_sandbox.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QTest>

#include <csignal>

namespace {

// An enabled task that backs its source up when the program ends; its id, or -1.
int exitTask(const Sandbox& box, const QString& name, const QString& source)
{
    TaskRow row(source);
    row.name = name;
    row.enabled = true;
    row.timeType = QStringLiteral("开关系统");
    row.time = QStringLiteral("关");
    return box.insertTask(row);
}

bool listening(const Sandbox& box)
{
    // True once the run folder holds an entry matching the socket pattern. QDir::System is needed
    // because a socket is not a regular file, and QDir lists such entries only with that filter.
    return !QDir(box.path(QStringLiteral("run")))
                .entryList({QStringLiteral("varnik-backup-*.sock")},
                           QDir::AllEntries | QDir::System | QDir::Hidden)
                .isEmpty();
}

} // namespace

// Qt Test class with a single test slot.
class TestDesktopExit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondTerminationWaitsForEveryExitBackup();
};

void TestDesktopExit::secondTerminationWaitsForEveryExitBackup()
{
    Sandbox box;
    const QString large = box.path(QStringLiteral("大 源"));
    QVERIFY(writeLargeSource(large));
    const QString small = box.path(QStringLiteral("小 源"));
    QVERIFY(writeFile(small + QStringLiteral("/a.txt"), "a"));
    const int first = exitTask(box, QStringLiteral("大"), large);
    const int second = exitTask(box, QStringLiteral("小"), small);
    QVERIFY(first > 0 && second > 0);

    // The desktop program; here without a notification area.
    Running desktop(box.start({}));
    // Waits until the program listens on its socket or has exited; the next line tells these two
    // cases apart.
    QTRY_VERIFY_WITH_TIMEOUT(listening(box) || desktop.process().state() == QProcess::NotRunning,
                             AppearTimeoutMs);
    QCOMPARE(desktop.process().state(), QProcess::Running);

    // The first SIGTERM starts the exit backups.
    QVERIFY(desktop.signal(SIGTERM));
    // The first exit backup is being written: the program waits for it.
    QVERIFY(waitForPartial(desktop.process(), box.taskFolder(QStringLiteral("大"))));
    // The second SIGTERM arrives while the large backup is still being written.
    QVERIFY(desktop.signal(SIGTERM));
    const Outcome ended = desktop.finish();
    // Even after two signals the program must exit 0.
    QVERIFY2(ended.exited(0), qPrintable(ended.describe()));

    for (const auto& [id, name] :
         {std::pair{first, QStringLiteral("大")}, std::pair{second, QStringLiteral("小")}}) {
        // Each task ends with one finished backup, no temporary left over, and success on its list
        // line.
        QCOMPARE(backupsIn(box.taskFolder(name)).size(), 1);
        QCOMPARE(temporariesIn(box.taskFolder(name)), QStringList());
        const QString line = box.listLine(id);
        QVERIFY2(line.contains(QStringLiteral("成功")), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestDesktopExit)
#include "tst_desktop_exit.moc"
