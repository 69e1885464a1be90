/*
 * Builds small trees, backs each one up either as a folder copy with ShellCopy or as a zip with
 * Archiver::PackZip, then restores it with RestoreTree or Archiver::Extract and checks what came
 * back. Thin helpers wrap lstat, getxattr, setxattr and link on Qt paths, which QFile::encodeName
 * turns into native bytes. backUp and restore pick the copy or zip path from one flag, and
 * backupPath names the backup inside the test's own temporary directory, so rows share nothing on
 * disk. Rows run as nobody return as soon as RerunAsNobody returns true.
 */
#include "as_nobody.h"
#include "platform/archiver.h"
#include "platform/exclude_rules.h"
#include "platform/shell_copy.h"
#include "platform/tree_restore.h"
#include "tree_snapshot.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

// What the folder copy and the zip keep of a tree, and what a restore of each
// gives back: hard links, access control lists, extended attributes, exclusion
// rules, and a file rewritten while it is read.

namespace {

// The paths hold Chinese names, so they must be encoded the way the file system expects before any
// POSIX call.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// lstat describes a link itself rather than its target. On failure the zero-filled struct is
// returned, so the comparisons that follow fail instead of reading garbage.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    ::lstat(native(path).constData(), &st);
    return st;
}

// Reads into a 4096-byte buffer. If getxattr fails, whether because the attribute is absent or the
// value is larger than the buffer, an empty array is returned; otherwise the buffer is trimmed to
// the bytes read.
QByteArray attribute(const QString& path, const char* name)
{
    QByteArray value(4096, '\0');
    const ssize_t size = ::getxattr(native(path).constData(), name, value.data(), value.size());
    return size < 0 ? QByteArray() : value.left(size);
}

// owner rw-, user nobody rwx, group r--, mask rwx, others r--: the mode shows the
// mask, rwx, as the group's.
QByteArray accessList()
{
    // The bytes are a 32-bit header value followed by five 8-byte entries. Each entry is a 16-bit
    // tag, a 16-bit permission and a 32-bit id, all appended in host byte order.
    QByteArray acl;
    auto add32 = [&](std::uint32_t v) {
        acl.append(reinterpret_cast<const char*>(&v), 4);
    };
    auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        acl.append(reinterpret_cast<const char*>(&tag), 2);
        acl.append(reinterpret_cast<const char*>(&perm), 2);
        add32(id);
    };
    add32(2);
    entry(0x01, 6, std::uint32_t(-1));
    entry(0x02, 7, 65534);
    entry(0x04, 4, std::uint32_t(-1));
    entry(0x10, 7, std::uint32_t(-1));
    entry(0x20, 4, std::uint32_t(-1));
    return acl;
}

bool setAttribute(const QString& path, const char* name, const QByteArray& value)
{
    // With flags 0, setxattr creates the attribute or replaces it. Only a return of 0 counts as
    // set.
    return ::setxattr(native(path).constData(), name, value.constData(), value.size(), 0) == 0;
}

TransferResult backUp(bool zip, const QString& source, const QString& backup,
                      const TransferOptions& options = {})
{
    // Both paths take the same options and report through one TransferResult, so every check below
    // applies to either path.
    return zip ? Archiver::PackZip(source, backup, options) : ShellCopy(source, backup, options);
}

// Restores into `into`, where the source's own name appears.
TransferResult restore(bool zip, const QString& backup, const QString& into, const QString& name)
{
    // Both restore paths are given a target folder that already exists.
    QDir().mkpath(into);
    if (zip)
        return Archiver::Extract(backup, into);
    return RestoreTree(backup, into, name, {});
}

QString backupPath(bool zip, const QTemporaryDir& tmp)
{
    // The copy and the zip share one base name in the same temporary directory; only the zip gets
    // the .zip suffix.
    return tmp.filePath(zip ? QStringLiteral("备份.zip") : QStringLiteral("备份"));
}

} // namespace

class TestTreePolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hardLinks_data();
    void hardLinks();
    void accessListsAndAttributes_data();
    void accessListsAndAttributes();
    void exclusionRulesAlike_data();
    void exclusionRulesAlike();
    void fileRewrittenWhileRead_data();
    void fileRewrittenWhileRead();
};

// There is no row for a zip as nobody, because a zip keeps no links to check.
void TestTreePolicy::hardLinks_data()
{
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("asNobody");
    QTest::newRow("copy") << false << false;
    QTest::newRow("copy, as nobody") << false << true;
    QTest::newRow("zip") << true << false;
}

// One file of three names is one file in a copy and its restore, as with cp -a.
void TestTreePolicy::hardLinks()
{
    QFETCH(bool, zip);
    QFETCH(bool, asNobody);
    // When RerunAsNobody returns true the row ends here and none of the checks below run.
    if (asNobody && RerunAsNobody())
        return;
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("源"));
    const QByteArray data(64 * 1024, 'x');
    QVERIFY(writeFile(source + QStringLiteral("/一.bin"), data));
    // Writing and then removing the placeholder leaves the folder 子 in place, so link() has a
    // folder to create 二.bin in.
    QVERIFY(writeFile(source + QStringLiteral("/子/二.bin"), "placeholder"));
    QVERIFY(QFile::remove(source + QStringLiteral("/子/二.bin")));
    const QStringList names{QStringLiteral("一.bin"), QStringLiteral("子/二.bin"),
                            QStringLiteral("三.bin")};
    // names.mid(1) skips 一.bin, which is the link target itself. link returns 0 on success.
    for (const QString& name : names.mid(1))
        QCOMPARE(::link(native(source + QStringLiteral("/一.bin")).constData(),
                        native(source + u'/' + name).constData()),
                 0);

    const QString backup = backupPath(zip, tmp);
    const TransferResult made = backUp(zip, source, backup);
    QVERIFY2(made.ok(), qPrintable(made.error));
    // Every name is counted as a file, so three names give 3 even though they share one inode.
    QCOMPARE(made.files, 3);
    const QString into = tmp.filePath(QStringLiteral("恢复"));
    const TransferResult restored = restore(zip, backup, into, QStringLiteral("源"));
    QVERIFY2(restored.ok(), qPrintable(restored.error));

    // For a copy, the backup folder is itself a tree that must keep the links. A zip can only be
    // checked once it has been extracted.
    QStringList trees{into + QStringLiteral("/源")};
    if (!zip)
        trees.prepend(backup);
    for (const QString& tree : std::as_const(trees)) {
        const struct stat first = statOf(tree + u'/' + names.first());
        for (const QString& name : names) {
            const QString path = tree + u'/' + name;
            QCOMPARE(readFile(path), data);
            // A zip stores each name; copies keep one file.
            if (!zip) {
                QCOMPARE(statOf(path).st_ino, first.st_ino);
                // A link count of exactly 3 shows the three names link only to each other and to
                // no file outside the tree.
                QCOMPARE(statOf(path).st_nlink, nlink_t(3));
            }
        }
    }
}

void TestTreePolicy::accessListsAndAttributes_data()
{
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("asNobody");
    QTest::newRow("copy") << false << false;
    QTest::newRow("copy, as nobody") << false << true;
    QTest::newRow("zip") << true << false;
    QTest::newRow("zip, as nobody") << true << true;
}

void TestTreePolicy::accessListsAndAttributes()
{
    QFETCH(bool, zip);
    QFETCH(bool, asNobody);
    if (asNobody && RerunAsNobody())
        return;
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("源"));
    const QString file = source + QStringLiteral("/共享.txt");
    const QString folder = source + QStringLiteral("/夹");
    QVERIFY(writeFile(file, "data"));
    QVERIFY(QDir().mkpath(folder));
    // The mode is set to 0644 first, so the group bits seen after the list is written can only
    // have come from the list's mask.
    QCOMPARE(::chmod(native(file).constData(), 0644), 0);
    // setxattr fails where the file system has no access lists or user attributes, so the row is
    // skipped rather than failed.
    if (!setAttribute(file, "system.posix_acl_access", accessList()) ||
        !setAttribute(folder, "user.备注", "夹的备注"))
        QSKIP("this file system holds no access control lists or user attributes");
    // The mode now shows the mask as the group's permission.
    QCOMPARE(uint(statOf(file).st_mode & 0777), 0674u);

    const QString backup = backupPath(zip, tmp);
    const TransferResult made = backUp(zip, source, backup);
    QVERIFY2(made.ok(), qPrintable(made.error));
    const QString into = tmp.filePath(QStringLiteral("恢复"));
    const TransferResult restored = restore(zip, backup, into, QStringLiteral("源"));
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    const QString back = into + QStringLiteral("/源");

    if (zip) {
        // Stored with what the group truly may do, and the rest named as not kept.
        QCOMPARE(made.attributesLost, 2);
        // The restored mode is 0644: the owner, group and others permissions held in the list, not
        // the 0674 that the mask showed.
        QCOMPARE(uint(statOf(back + QStringLiteral("/共享.txt")).st_mode & 0777), 0644u);
        return;
    }
    QCOMPARE(made.attributesLost, 0);
    // Both the backup folder and the restored tree must carry the same list bytes, the mode 0674
    // and the folder's user attribute.
    for (const QString& tree : {backup, back}) {
        QCOMPARE(attribute(tree + QStringLiteral("/共享.txt"), "system.posix_acl_access"),
                 accessList());
        QCOMPARE(uint(statOf(tree + QStringLiteral("/共享.txt")).st_mode & 0777), 0674u);
        QCOMPARE(QString::fromUtf8(attribute(tree + QStringLiteral("/夹"), "user.备注")),
                 QStringLiteral("夹的备注"));
    }
}

void TestTreePolicy::exclusionRulesAlike_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("excluded");

    const QStringList all{QStringLiteral("a.txt"),           QStringLiteral("a.tmp"),
                          QStringLiteral("缓存/x.txt"),      QStringLiteral("子/缓存/y.txt"),
                          QStringLiteral("子/b.tmp"),        QStringLiteral("子/node_modules/m.js"),
                          QStringLiteral("深/更深/.cache/c")};
    QTest::newRow("none") << QString() << all << 0;
    QTest::newRow("by name anywhere")
        << QStringLiteral("*.tmp")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("缓存/x.txt"),
                       QStringLiteral("子/缓存/y.txt"), QStringLiteral("子/node_modules/m.js"),
                       QStringLiteral("深/更深/.cache/c")}
        << 2;
    QTest::newRow("anchored, folders, any depth")
        << QStringLiteral("/缓存\nnode_modules/\n**/.cache/\n# a comment\n")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("a.tmp"),
                       QStringLiteral("子/缓存/y.txt"), QStringLiteral("子/b.tmp")}
        << 3;
    QTest::newRow("taken back in") << QStringLiteral("*.tmp\n!a.tmp")
                                   << QStringList{QStringLiteral("a.txt"),
                                                  QStringLiteral("a.tmp"),
                                                  QStringLiteral("缓存/x.txt"),
                                                  QStringLiteral("子/缓存/y.txt"),
                                                  QStringLiteral("子/node_modules/m.js"),
                                                  QStringLiteral("深/更深/.cache/c")}
                                   << 1;
}

// The copy and the zip leave out the same entries and count them alike.
void TestTreePolicy::exclusionRulesAlike()
{
    QFETCH(QString, rules);
    QFETCH(QStringList, kept);
    QFETCH(int, excluded);
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("源"));
    // Each file's own name is used as its content, so every file differs from the others.
    for (const QString& name :
         {QStringLiteral("a.txt"), QStringLiteral("a.tmp"), QStringLiteral("缓存/x.txt"),
          QStringLiteral("子/缓存/y.txt"), QStringLiteral("子/b.tmp"),
          QStringLiteral("子/node_modules/m.js"), QStringLiteral("深/更深/.cache/c")})
        QVERIFY(writeFile(source + u'/' + name, name.toUtf8()));
    TransferOptions options;
    options.excludeRules = ExcludeRules::parse(rules);

    // The same parsed rules go to both paths, each backed up and restored in its own temporary
    // directory.
    for (const bool zip : {false, true}) {
        QTemporaryDir out;
        const QString backup = backupPath(zip, out);
        const TransferResult made = backUp(zip, source, backup, options);
        QVERIFY2(made.ok(), qPrintable(made.error));
        QCOMPARE(made.excludedByRule, excluded);
        // An excluded entry must be counted only in excludedByRule and never listed as skipped.
        QVERIFY(made.skipped.isEmpty());
        const QString into = out.filePath(QStringLiteral("恢复"));
        QVERIFY(restore(zip, backup, into, QStringLiteral("源")).ok());
        QStringList files;
        // snapshotTree's values mark folders as "<dir>". Folders are left out so that only files
        // are compared, and both lists are sorted because the map's key order need not match the
        // row's order.
        const QMap<QString, QByteArray> tree = snapshotTree(into + QStringLiteral("/源"));
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.value() != "<dir>")
                files.append(it.key());
        }
        files.sort();
        QStringList expected = kept;
        expected.sort();
        QCOMPARE(files, expected);
    }
}

void TestTreePolicy::fileRewrittenWhileRead_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

// Another program rewrites a file in place, all the time: every backup holds one
// version of it whole, or names it as changed while read. Each version is one write:
// between two writes the file is what it is, torn or not, for as long as the writer
// waits, and a busy machine makes it wait.
void TestTreePolicy::fileRewrittenWhileRead()
{
    QFETCH(bool, zip);
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("源"));
    // The file is 2 × Half, 256 KiB, and every version the writer makes is one letter repeated
    // across all of it.
    constexpr qsizetype Half = 128 * 1024;
    QVERIFY(writeFile(source + QStringLiteral("/busy.db"), QByteArray(2 * Half, 'A')));
    // The file is opened without O_TRUNC, so each pwrite rewrites it in place and its size never
    // changes.
    const int fd = ::open(native(source + QStringLiteral("/busy.db")).constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    std::atomic<bool> stop = false;
    // Each pass fills the block with the next letter, B through Z and then A again, and writes all
    // of it at offset 0 in one pwrite. The loop ends when stop is set or a write comes up short.
    std::thread writer([&] {
        QByteArray block(2 * Half, 'A');
        for (char c = 'B'; !stop; c = c == 'Z' ? 'A' : char(c + 1)) {
            block.fill(c);
            if (::pwrite(fd, block.constData(), 2 * Half, 0) != 2 * Half)
                break;
        }
    });

    // torn counts the runs whose restored file is not one whole version and yet was not reported
    // in made.changed.
    int torn = 0;
    for (int run = 0; run < 10; ++run) {
        QTemporaryDir out;
        const QString backup = backupPath(zip, out);
        const TransferResult made = backUp(zip, source, backup);
        QVERIFY2(made.ok(), qPrintable(made.error));
        const QString into = out.filePath(QStringLiteral("恢复"));
        QVERIFY(restore(zip, backup, into, QStringLiteral("源")).ok());
        const QByteArray stored = readFile(into + QStringLiteral("/源/busy.db"));
        // A file is whole when it has the full size and every byte equals its first byte, that is,
        // one version and not a mix of two.
        const bool whole = stored.size() == 2 * Half && stored.count(stored.front()) == 2 * Half;
        if (!whole && made.changed.isEmpty())
            ++torn;
    }
    // The writer is stopped and joined before the descriptor is closed, so no pwrite can reach a
    // closed or reused descriptor.
    stop = true;
    writer.join();
    ::close(fd);
    QCOMPARE(torn, 0);
}

// As in the other test, this gives a main without a GUI, and the moc include serves the Q_OBJECT
// class declared in this file.
QTEST_GUILESS_MAIN(TestTreePolicy)
#include "tst_tree_policy.moc"
