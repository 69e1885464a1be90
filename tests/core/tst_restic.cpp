/*
 * Exercises the Restic wrapper end to end against real restic repositories in a temporary folder.
 * It creates and tests a repository, sends snapshots with progress, lists them by host and tag,
 * and forgets, prunes, restores chosen paths and checks data slices. Local rows use a plain
 * folder; rest rows use a repository served by RcloneServer, which repository() starts and
 * cleanup() stops after each function. One source tree, built lazily by source(), is shared by
 * every test, and results are compared against snapshotTree() of that tree.
 */
#include "platform/restic.h"
#include "test_bytes.h"
#include "tree_snapshot.h"
#include "tst_restic_server.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace restic_test;

namespace {

// Non-ASCII characters and spaces in the password check that it reaches restic intact.
const QByteArray kPassword = "Kennwort 密码 with spaces";

// A source folder with noise, text, a nested folder, an empty file and names with
// pattern characters.
void makeSource(const QString& root)
{
    // Seeded random bytes neither compress nor deduplicate, so this 3 MiB file dominates what a
    // first send must add.
    QVERIFY(writeFile(root + QStringLiteral("/noise.bin"), randomBytes(3 * 1024 * 1024, 7)));
    QVERIFY(writeFile(root + QStringLiteral("/文档/说明.txt"), textBytes(200 * 1024)));
    QVERIFY(writeFile(root + QStringLiteral("/文档/深/small.bin"), randomBytes(4096, 8)));
    // An empty file still counts as one of the six files the first send must report.
    QVERIFY(writeFile(root + QStringLiteral("/empty"), {}));
    // restic would take the first name as a pattern matching the second.
    QVERIFY(writeFile(root + QStringLiteral("/模式[1]*?.txt"), "literal"));
    // Restoring only the literal name above must leave this file out; the pattern row of restore
    // depends on it.
    QVERIFY(writeFile(root + QStringLiteral("/模式1xy.txt"), "matched by the pattern"));
}

// Sums the content sizes of every entry snapshotTree() reports under root, the yardstick for
// bytesAdded.
qint64 treeBytes(const QString& root)
{
    qint64 total = 0;
    for (const QByteArray& content : snapshotTree(root))
        total += content.size();
    return total;
}

} // namespace

class TestRestic : public QObject
{
    Q_OBJECT

private:
    // Holds every repository, the source tree, staging folders and restic's cache, all removed
    // with the test object.
    QTemporaryDir m_dir;
    // Set only for rest rows; cleanup() drops it after each test function, which kills its rclone
    // process.
    std::unique_ptr<RcloneServer> m_server;

    // A new empty repository of the kind the current row names.
    Restic::Access repository(const QString& kind, const QString& name)
    {
        Restic::Access access;
        access.password = kPassword;
        const QString folder = m_dir.filePath(name);
        if (kind == QLatin1String("local")) {
            access.repository = folder;
            return access;
        }
        // Without rclone the returned repository stays empty, and likewise when the server doesn't
        // come up.
        if (!RcloneServer::available())
            return access; // the caller skips
        m_server = std::make_unique<RcloneServer>();
        if (!m_server->start(folder))
            return access;
        access.repository = m_server->url();
        return access;
    }

    // Built on first use and then reused, so every test sends the same six files.
    QString source()
    {
        const QString root = m_dir.filePath(QStringLiteral("source"));
        if (!QFileInfo::exists(root))
            makeSource(root);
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
    }

    // Runs after every test function, so each rest row gets a fresh server.
    void cleanup() { m_server.reset(); }

    void sendTwice_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("local folder") << QStringLiteral("local");
        QTest::newRow("rest server") << QStringLiteral("rest");
    }

    // The first snapshot carries the data; an unchanged second one almost nothing.
    void sendTwice()
    {
        QFETCH(QString, kind);
        // The kind in the folder name gives each row its own empty repository.
        const Restic::Access access = repository(kind, QStringLiteral("twice-") + kind);
        if (access.repository.isEmpty())
            QSKIP("rclone 不可用，跳过 REST 仓库");
        const QString root = source();
        // Before Init the test must fail with the missing-repository message, and after it must
        // succeed.
        QVERIFY(Restic::Test(access).error.startsWith(QStringLiteral("仓库不存在")));
        const Status init = Restic::Init(access);
        QVERIFY2(init.ok(), qPrintable(init.error));
        QVERIFY2(Restic::Test(access).ok(), qPrintable(Restic::Test(access).error));

        QList<int> percents;
        // A fixed time lets the listing below be compared exactly with what was sent.
        const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
        const auto first = Restic::Backup(access, root, QStringLiteral("host-a"),
                                          {QStringLiteral("任务一"), QStringLiteral("full")}, when,
                                          [&](int percent) { percents << percent; });
        QVERIFY2(first.ok(), qPrintable(first.error));
        // The id must be the full 64 characters, not a short form.
        QCOMPARE(first.value.snapshotId.size(), 64);
        // Example: the tree is a little over 3.2 MiB, so more than about 1.6 MiB must be new; the
        // random file alone exceeds that.
        QVERIFY(first.value.bytesAdded > treeBytes(root) / 2);
        QCOMPARE(first.value.files, 6);
        // Progress must arrive at least once and always as a percentage from 0 to 100.
        QVERIFY(!percents.isEmpty());
        for (int percent : percents)
            QVERIFY(percent >= 0 && percent <= 100);

        const auto second = Restic::Backup(access, root, QStringLiteral("host-a"),
                                           {QStringLiteral("任务一")}, when.addDays(1));
        QVERIFY2(second.ok(), qPrintable(second.error));
        QVERIFY(second.value.snapshotId != first.value.snapshotId);
        // Unchanged content is deduplicated, so the second send adds under one percent of the
        // tree, about 33 KB here.
        QVERIFY(second.value.bytesAdded < treeBytes(root) / 100);

        // Empty host and tag mean no filter, as the count of four in snapshotsByHostAndTag shows.
        const auto listed = Restic::Snapshots(access, QString(), QString());
        QVERIFY2(listed.ok(), qPrintable(listed.error));
        QCOMPARE(listed.value.size(), 2);
        // The list is oldest first, so the first entry is the first send.
        const Restic::Snapshot& oldest = listed.value.first();
        QCOMPARE(oldest.id, first.value.snapshotId);
        QCOMPARE(oldest.time, when);
        QCOMPARE(oldest.host, QStringLiteral("host-a"));
        QCOMPARE(oldest.tags, (QStringList{QStringLiteral("任务一"), QStringLiteral("full")}));
        QCOMPARE(oldest.paths, QStringList{root});
        // A second Init on the same location fails instead of overwriting.
        QVERIFY(Restic::Init(access).error.startsWith(QStringLiteral("该位置已经有一个仓库")));
        const auto missing = Restic::Backup(access, root + QStringLiteral("/nothing"),
                                            QStringLiteral("host-a"), {}, when);
        QVERIFY2(missing.error.startsWith(QStringLiteral("要上传的备份不存在（")),
                 qPrintable(missing.error));
    }

    // Two hosts share one repository; each sees its own by host, tasks by tag.
    void snapshotsByHostAndTag()
    {
        // All four sends share one local repository.
        Restic::Access access = repository(QStringLiteral("local"), QStringLiteral("shared"));
        QVERIFY(Restic::Init(access).ok());
        const QString root = source();
        const QDateTime when(QDate(2026, 1, 1), QTime(8, 0));
        // Host 甲机 sends task-1 twice and task-2 once, and 乙机 sends task-1 once, which gives the
        // counts below.
        const struct
        {
            QString host;
            QString tag;
        } sends[] = {{QStringLiteral("甲机"), QStringLiteral("task-1")},
                     {QStringLiteral("甲机"), QStringLiteral("task-2")},
                     {QStringLiteral("乙机"), QStringLiteral("task-1")},
                     {QStringLiteral("甲机"), QStringLiteral("task-1")}};
        int minutes = 0;
        for (const auto& send : sends) {
            const auto sent =
                Restic::Backup(access, root, send.host, {send.tag}, when.addSecs(60 * minutes++));
            QVERIFY2(sent.ok(), qPrintable(sent.error));
        }
        // Failure gives -1, so an error never passes as an empty result.
        const auto count = [&](const QString& host, const QString& tag) {
            const auto listed = Restic::Snapshots(access, host, tag);
            return listed.ok() ? listed.value.size() : -1;
        };
        QCOMPARE(count(QString(), QString()), 4);
        QCOMPARE(count(QStringLiteral("甲机"), QString()), 3);
        QCOMPARE(count(QStringLiteral("甲机"), QStringLiteral("task-1")), 2);
        QCOMPARE(count(QStringLiteral("乙机"), QStringLiteral("task-1")), 1);
        QCOMPARE(count(QStringLiteral("乙机"), QStringLiteral("task-2")), 0);
        // An unknown host gives an empty list, not an error.
        QCOMPARE(count(QStringLiteral("丙机"), QString()), 0);

        // Oldest first, whatever order restic keeps.
        const auto mine =
            Restic::Snapshots(access, QStringLiteral("甲机"), QStringLiteral("task-1"));
        // Two snapshots match, sent at minutes 0 and 3.
        QVERIFY(mine.value.first().time < mine.value.last().time);

        // Forgetting one of this host's leaves the other host's alone.
        QVERIFY(Restic::Forget(access, {mine.value.first().id}).ok());
        // Forgetting an empty list succeeds and changes nothing.
        QVERIFY(Restic::Forget(access, {}).ok());
        QCOMPARE(count(QStringLiteral("甲机"), QStringLiteral("task-1")), 1);
        QCOMPARE(count(QStringLiteral("乙机"), QStringLiteral("task-1")), 1);
        // The survivor is the later snapshot.
        QCOMPARE(Restic::Snapshots(access, QStringLiteral("甲机"), QStringLiteral("task-1"))
                     .value.first()
                     .id,
                 mine.value.last().id);
        const Status pruned = Restic::Prune(access);
        QVERIFY2(pruned.ok(), qPrintable(pruned.error));
        // Slice 0 reads all the data, as checkFindsFlippedByte shows.
        const auto checked = Restic::Check(access, 0);
        QVERIFY2(checked.ok() && !checked.value.damaged, qPrintable(checked.error));
    }

    // Paths are relative to the source root with a leading slash; an empty list restores the whole
    // snapshot.
    void restore_data()
    {
        QTest::addColumn<QStringList>("includes");
        QTest::newRow("whole snapshot") << QStringList{};
        QTest::newRow("one file") << QStringList{QStringLiteral("/noise.bin")};
        QTest::newRow("a folder and a file")
            << QStringList{QStringLiteral("/文档/深"), QStringLiteral("/empty")};
        QTest::newRow("a name with pattern characters")
            << QStringList{QStringLiteral("/模式[1]*?.txt")};
    }

    // What comes back is byte for byte what went in, and only what was asked for.
    void restore()
    {
        QFETCH(QStringList, includes);
        // Static, so the first row creates the repository and snapshot and every later row
        // restores from that one.
        static Restic::Access access;
        static QString id;
        const QString root = source();
        if (id.isEmpty()) {
            access = repository(QStringLiteral("local"), QStringLiteral("restore"));
            QVERIFY(Restic::Init(access).ok());
            const auto sent =
                Restic::Backup(access, root, QStringLiteral("h"), {}, QDateTime::currentDateTime());
            QVERIFY2(sent.ok(), qPrintable(sent.error));
            id = sent.value.snapshotId;
        }
        QTemporaryDir staging(m_dir.filePath(QStringLiteral("staging-XXXXXX")));
        QStringList absolute;
        // Restore takes the absolute paths stored in the snapshot, so the root is prefixed.
        for (const QString& include : includes)
            absolute << root + include;
        const Status restored = Restic::Restore(access, id, staging.path(), absolute);
        QVERIFY2(restored.ok(), qPrintable(restored.error));

        QMap<QString, QByteArray> expected = snapshotTree(root);
        // For the pattern row only the literal name is kept, so restoring 模式1xy.txt as well would
        // fail the compare.
        if (!includes.isEmpty()) {
            QMap<QString, QByteArray> chosen;
            for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
                for (const QString& include : includes) {
                    // Dropping the slash turns an include into a snapshotTree key, matched when
                    // equal or below it. Example: /文档/深 selects 文档/深 and 文档/深/small.bin but not
                    // 文档/说明.txt.
                    const QString name = include.mid(1);
                    if (it.key() == name || it.key().startsWith(name + QStringLiteral("/")))
                        chosen.insert(it.key(), it.value());
                }
            }
            expected = chosen;
        }
        // restic restores under the full original path, so the tree is read at the staging folder
        // plus the absolute root.
        QMap<QString, QByteArray> got = snapshotTree(staging.path() + root);
        // Folders above an included path come along; only the files tell.
        for (const QString& name : got.keys()) {
            if (!includes.isEmpty() && got.value(name) == "<dir>" && !expected.contains(name))
                got.remove(name);
        }
        QCOMPARE(got, expected);

        // Staging now holds files, so restoring into it again fails with the not-empty message.
        QVERIFY(
            Restic::Restore(access, id, staging.path()).error.contains(QStringLiteral("不是空的")));
        QTemporaryDir empty;
        // A well-formed but unknown id gives the missing-snapshot message.
        QVERIFY(Restic::Restore(access, QStringLiteral("0123456789abcdef"), empty.path())
                    .error.startsWith(QStringLiteral("快照不存在")));
    }

    // One flipped byte in a pack is found by exactly the slice that reads it.
    void checkFindsFlippedByte()
    {
        const Restic::Access access =
            repository(QStringLiteral("local"), QStringLiteral("damaged"));
        QVERIFY(Restic::Init(access).ok());
        QVERIFY(
            Restic::Backup(access, source(), QStringLiteral("h"), {}, QDateTime::currentDateTime())
                .ok());
        // Every slice of the undamaged repository must pass first, so any later finding comes from
        // the flipped byte.
        for (int slice = 1; slice <= 10; ++slice) {
            const auto clean = Restic::Check(access, slice);
            QVERIFY2(clean.ok() && !clean.value.damaged, qPrintable(clean.error));
        }
        QString biggest;
        QDirIterator packs(m_dir.filePath(QStringLiteral("damaged/data")), QDir::Files,
                           QDirIterator::Subdirectories);
        while (packs.hasNext()) {
            const QString pack = packs.next();
            if (biggest.isEmpty() || QFileInfo(pack).size() > QFileInfo(biggest).size())
                biggest = pack;
        }
        QFile file(biggest);
        // Owner write permission is added so the pack can be opened for writing.
        QVERIFY(file.setPermissions(file.permissions() | QFile::WriteOwner));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The middle byte is read, then written back with its lowest bit flipped.
        QVERIFY(file.seek(file.size() / 2));
        char byte = 0;
        QVERIFY(file.getChar(&byte));
        QVERIFY(file.seek(file.size() / 2));
        QVERIFY(file.putChar(static_cast<char>(byte ^ 0x01)));
        file.close();

        int damaged = 0;
        // Exactly one of the ten slices must report damage, and its text must name the pack file.
        for (int slice = 1; slice <= 10; ++slice) {
            const auto checked = Restic::Check(access, slice);
            QVERIFY2(checked.ok(), qPrintable(checked.error));
            if (checked.value.damaged) {
                ++damaged;
                QVERIFY2(checked.value.text.contains(QFileInfo(biggest).fileName()),
                         qPrintable(checked.value.text));
            }
        }
        QCOMPARE(damaged, 1);
        QVERIFY(Restic::Check(access, 0).value.damaged);
        // Slices run from 0 to 10, so 11 is rejected.
        QVERIFY(!Restic::Check(access, 11).ok());
    }

    void unusable()
    {
        QCOMPARE(Restic::Unusable(), QString());
        QVERIFY(Restic::Unusable(QStringLiteral("/nonexistent/restic"))
                    .startsWith(QStringLiteral("未找到 restic 程序")));
        const QString fake = m_dir.filePath(QStringLiteral("old/restic"));
        // The script only prints a version line older than required, so the version parse alone
        // decides the outcome.
        QVERIFY(writeFile(fake, "#!/bin/sh\necho 'restic 0.12.0 compiled with go1.16 on "
                                "linux/amd64'\n"));
        // Owner read and execute let the script run through its #! line.
        QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::ExeOwner));
        QCOMPARE(Restic::Unusable(fake),
                 QStringLiteral("restic 版本过旧（0.12.0），需要 0.14 或更新版本"));
    }
};

QTEST_GUILESS_MAIN(TestRestic)
#include "tst_restic.moc"
