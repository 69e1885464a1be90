/*
 * Drives the Restic wrapper into failures and checks the leading wording of each error. The
 * failures are wrong or missing passwords, missing repositories, servers and programs, unreadable
 * files, cancellation, killed processes and a server dying mid-upload. All functions share one
 * local repository created in initTestCase, so a function that leaves it locked must clear that
 * before it ends, as staleLock does. Long sends use big(), and their progress callback is where
 * tests look at, cancel or kill the running restic child found by childrenNamed. The reasons rows
 * call Restic::Detail::KnownFault directly with restic output that is hard to provoke.
 */
#include "as_nobody.h"
#include "platform/restic.h"
#include "platform/restic_run.h"
#include "test_bytes.h"
#include "tree_snapshot.h"
#include "tst_restic_server.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace restic_test;

namespace {

const QByteArray kPassword = "geheim-密码-4711";

// Whether any process shows the password in its command line or environment.
bool passwordVisible()
{
    // Reads cmdline and environ of every /proc entry; entries that can't be opened, such as other
    // users' environments, are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        for (const char* part : {"cmdline", "environ"}) {
            QFile file(QStringLiteral("/proc/%1/%2").arg(entry, QLatin1String(part)));
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(kPassword))
                return true;
        }
    }
    return false;
}

} // namespace

class TestResticFaults : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The shared repository, created once in initTestCase.
    QString m_repository;
    // A folder with one 10000-byte text file, for sends that must be quick.
    QString m_small;

    Restic::Access access() const
    {
        Restic::Access access;
        access.repository = m_repository;
        access.password = kPassword;
        return access;
    }

    // New noise each time, big enough that restic is still at it when a test steps in.
    QString big()
    {
        // Incremented on each call, so every call writes different noise over the same file and
        // restic can't reuse what earlier sends stored.
        static quint32 seed = 1;
        const QString root = m_dir.filePath(QStringLiteral("big"));
        writeFile(root + QStringLiteral("/noise.bin"), randomBytes(96 * 1024 * 1024, ++seed));
        return root;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString why = Restic::Unusable();
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("restic 不可用，跳过：") + why));
        QVERIFY(m_dir.isValid());
        // restic's cache of our throwaway repositories goes with them.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
        m_repository = m_dir.filePath(QStringLiteral("repo"));
        // The rows and functions that name repo rely on this Init.
        QVERIFY(Restic::Init(access()).ok());
        m_small = m_dir.filePath(QStringLiteral("small"));
        QVERIFY(writeFile(m_small + QStringLiteral("/a.txt"), textBytes(10000)));
    }

    void faults_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QString>("reason");
        const QString repo = m_dir.filePath(QStringLiteral("repo"));
        const QString restic = QStringLiteral("restic");
        QTest::newRow("wrong password")
            << repo << restic << QByteArray("falsch") << QStringLiteral("仓库密码错误（");
        QTest::newRow("repository missing") << m_dir.filePath(QStringLiteral("nothing")) << restic
                                            << kPassword << QStringLiteral("仓库不存在（");
        // freePort gives a port nothing listens on, so the connection is refused.
        QTest::newRow("server not there")
            << QStringLiteral("rest:http://127.0.0.1:%1/").arg(freePort()) << restic << kPassword
            << QStringLiteral("无法连接到仓库服务器（");
        QTest::newRow("no restic program") << repo << QStringLiteral("/nonexistent/restic")
                                           << kPassword << QStringLiteral("未找到 restic 程序");
        QTest::newRow("no repository location")
            << QString() << restic << kPassword << QStringLiteral("未设置");
    }

    // Every way to miss the repository names its cause and quotes restic.
    void faults()
    {
        QFETCH(QString, repository);
        QFETCH(QString, program);
        QFETCH(QByteArray, password);
        QFETCH(QString, reason);
        Restic::Access access;
        access.repository = repository;
        access.program = program;
        access.password = password;
        const Status tested = Restic::Test(access);
        // Both the test and a send must start with the row's reason.
        QVERIFY2(tested.error.startsWith(reason), qPrintable(tested.error));
        const auto sent = Restic::Backup(access, m_small, QStringLiteral("h"), {}, {});
        QVERIFY2(sent.error.startsWith(reason), qPrintable(sent.error));
    }

    // Without our own password, restic's variables are used, and without them we say so.
    void passwordFromEnvironment()
    {
        Restic::Access access = this->access();
        // With no password of its own and none in RESTIC_PASSWORD, Test must say no password is
        // set.
        access.password.reset();
        qunsetenv("RESTIC_PASSWORD");
        QVERIFY(Restic::Test(access).error.startsWith(QStringLiteral("未设置仓库密码")));
        const QString file = m_dir.filePath(QStringLiteral("password-file"));
        QVERIFY(writeFile(file, kPassword + "\n"));
        qputenv("RESTIC_PASSWORD_FILE", QFile::encodeName(file));
        const Status tested = Restic::Test(access);
        // The variable is removed before the verdict, so a failure doesn't leave it set for later
        // functions.
        qunsetenv("RESTIC_PASSWORD_FILE");
        QVERIFY2(tested.ok(), qPrintable(tested.error));

        // Our own password wins over a wrong one in the environment.
        qputenv("RESTIC_PASSWORD", "falsch");
        const Status own = Restic::Test(this->access());
        // Removed before the verdict for the same reason.
        qunsetenv("RESTIC_PASSWORD");
        QVERIFY2(own.ok(), qPrintable(own.error));
    }

    // While restic runs, no command line or environment holds the password.
    void passwordNeverShown()
    {
        int looked = 0;
        bool seen = false;
        const auto sent = Restic::Backup(access(), big(), QStringLiteral("h"), {}, {}, [&](int) {
            // A look counts only while a restic child exists, so looked > 0 proves the scan ran
            // during restic's run.
            if (!childrenNamed("restic").isEmpty()) {
                ++looked;
                seen = seen || passwordVisible();
            }
        });
        QVERIFY2(sent.ok(), qPrintable(sent.error));
        QVERIFY(looked > 0);
        QVERIFY(!seen);
    }

    // Unreadable files fail the send, naming one; the incomplete snapshot is named too.
    void unreadableFile()
    {
        // When RerunAsNobody() returns true, the rest of the body is not run in this process.
        if (RerunAsNobody())
            return;
        const QString root = m_dir.filePath(QStringLiteral("unreadable"));
        QVERIFY(writeFile(root + QStringLiteral("/ok.txt"), "fine"));
        QVERIFY(writeFile(root + QStringLiteral("/secret.txt"), "hidden"));
        // Empty permissions leave the file unreadable to its owner.
        QVERIFY(QFile::setPermissions(root + QStringLiteral("/secret.txt"), {}));
        const auto sent = Restic::Backup(access(), root, QStringLiteral("h"), {}, {});
        QVERIFY2(sent.error.contains(QStringLiteral("无法读取")) &&
                     sent.error.contains(QStringLiteral("secret.txt")),
                 qPrintable(sent.error));
        // The send still yields a full snapshot id, for the snapshot saved without that file.
        QCOMPARE(sent.value.snapshotId.size(), 64);
    }

    // Stopping a send interrupts restic, which takes its lock away with it.
    void cancel()
    {
        std::atomic<bool> stop = false;
        Restic::Access access = this->access();
        // The wrapper watches this flag through access.cancel.
        access.cancel = &stop;
        const auto sent = Restic::Backup(access, big(), QStringLiteral("h"),
                                         {QStringLiteral("cancel")}, {}, [&](int percent) {
                                             // The first progress below 100 requests the stop, so
                                             // restic is interrupted mid-send.
                                             if (percent < 100)
                                                 stop = true;
                                         });
        QCOMPARE(sent.error, QStringLiteral("已取消"));
        // Afterwards no restic child remains, the repository holds no lock and no snapshot has the
        // cancel tag.
        QVERIFY(childrenNamed("restic").isEmpty());
        QCOMPARE(entryNames(m_repository + QStringLiteral("/locks")), QStringList{});
        QCOMPARE(
            Restic::Snapshots(this->access(), QString(), QStringLiteral("cancel")).value.size(), 0);
        // The flag is still set, so even a plain Test with this access is cancelled.
        QCOMPARE(Restic::Test(access).error, QStringLiteral("已取消"));
    }

    // A restic killed outright leaves its lock; unlock clears it since its process is gone.
    void staleLock()
    {
        bool killed = false;
        const auto sent = Restic::Backup(access(), big(), QStringLiteral("h"),
                                         {QStringLiteral("killed")}, {}, [&](int) {
                                             // Every restic child gets SIGKILL on each progress
                                             // call; killed records whether any kill succeeded.
                                             for (pid_t pid : childrenNamed("restic"))
                                                 killed = killed || ::kill(pid, SIGKILL) == 0;
                                         });
        QVERIFY(killed);
        QVERIFY2(sent.error.startsWith(QStringLiteral("restic 被中止")), qPrintable(sent.error));
        // A killed restic can't remove its lock, so exactly one lock file stays.
        QCOMPARE(entryNames(m_repository + QStringLiteral("/locks")).size(), 1);

        // While that lock exists, prune is refused with the locked message.
        const Status blocked = Restic::Prune(access());
        QVERIFY2(blocked.error.startsWith(QStringLiteral("仓库已被另一进程锁定（")),
                 qPrintable(blocked.error));
        // A check that can't lock is no finding about the data.
        const auto checked = Restic::Check(access(), 1);
        QVERIFY2(checked.error.startsWith(QStringLiteral("仓库已被另一进程锁定（")),
                 qPrintable(checked.error));
        // Unlock removes it because its process is gone; prune and a new send then work, leaving
        // the shared repository usable.
        QVERIFY(Restic::Unlock(access()).ok());
        QCOMPARE(entryNames(m_repository + QStringLiteral("/locks")), QStringList{});
        const Status pruned = Restic::Prune(access());
        QVERIFY2(pruned.ok(), qPrintable(pruned.error));
        const auto again =
            Restic::Backup(access(), m_small, QStringLiteral("h"), {QStringLiteral("after")}, {});
        QVERIFY2(again.ok(), qPrintable(again.error));
    }

    // The server going away mid-upload fails the send once restic has kept retrying
    // for a minute and a half, instead of the minutes restic 0.14 would go on.
    void serverKilledMidUpload()
    {
        if (!RcloneServer::available())
            QSKIP("rclone 不可用，跳过");
        RcloneServer server;
        // Its own server over its own folder, so killing it touches no other repository.
        QVERIFY(server.start(m_dir.filePath(QStringLiteral("remote"))));
        Restic::Access access = this->access();
        access.repository = server.url();
        QVERIFY(Restic::Init(access).ok());
        int killedAt = -1;
        const auto sent =
            Restic::Backup(access, big(), QStringLiteral("h"), {}, {}, [&](int percent) {
                // Kills once, at the first progress strictly between 0 and 100, when part of the
                // upload has already gone.
                if (killedAt < 0 && percent > 0 && percent < 100) {
                    server.kill();
                    killedAt = percent;
                }
            });
        QVERIFY(killedAt > 0);
        // Depending on when restic notices, it reports a refused connection or a broken one.
        QVERIFY2(sent.error.startsWith(QStringLiteral("无法连接到仓库服务器（")) ||
                     sent.error.startsWith(QStringLiteral("与仓库服务器的连接中断（")),
                 qPrintable(sent.error));
    }

    // restic's own words for faults that are hard to bring about here.
    void reasons_data()
    {
        // Lines of restic output and the message KnownFault must make; an empty message means no
        // known fault.
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("reason");
        // Only the Fatal line counts: its text after "Fatal: " goes in brackets after the
        // disk-full wording.
        QTest::newRow("disk full")
            << QByteArray("no parent snapshot found, will read all files\nFatal: unable to save "
                          "snapshot: write r/data/f1/f10348-tmp-2350241327: no space left on "
                          "device")
            << QStringLiteral("仓库所在的磁盘已满（unable to save snapshot: write "
                              "r/data/f1/f10348-tmp-2350241327: no space left on device）");
        // Only the first lock line is quoted; the lines after it are left out.
        QTest::newRow("lock")
            << QByteArray("unable to create lock in backend: repository is already locked by "
                          "PID 1 on vm by root (UID 0, GID 0)\nlock was created at 2026-12-14 "
                          "(1s ago)\nstorage ID ab6cfaaf\nthe `unlock` command can be used to "
                          "remove stale locks")
            << QStringLiteral(
                   "仓库已被另一进程锁定（unable to create lock in backend: repository is already "
                   "locked by PID 1 on vm by root (UID 0, GID 0)）");
        // The retry and cleanup lines are passed over; the Fatal line decides the cause.
        QTest::newRow("retries, then the fatal line")
            << QByteArray("Save(<data/3834d7abc1>) returned error, retrying after 552ms: "
                          "write: connection reset by peer\nFatal: unable to save snapshot: "
                          "dial tcp 127.0.0.1:1: connect: connection refused\nerror in "
                          "cleanup handler: connection refused")
            << QStringLiteral(
                   "无法连接到仓库服务器（unable to save snapshot: dial tcp 127.0.0.1:1: connect: "
                   "connection refused）");
        QTest::newRow("unknown") << QByteArray("Fatal: something new\n") << QString();
    }

    void reasons()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, reason);
        // Splitting on newlines gives one entry per line; the unknown row's trailing newline adds
        // an empty last entry.
        QCOMPARE(Restic::Detail::KnownFault(lines.split('\n')), reason);
    }
};

QTEST_GUILESS_MAIN(TestResticFaults)
#include "tst_restic_faults.moc"
