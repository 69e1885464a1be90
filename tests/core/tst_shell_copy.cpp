/*
 * Qt tests for ShellCopy and CopyOrRestore. Each test builds a tree in a QTemporaryDir, runs one
 * copy and compares lstat-based snapshots of source and destination. The helpers in the anonymous
 * namespace make files with exact modes and nanosecond modification times. They walk trees
 * including hidden and system entries, and reduce each entry to one text of kind, permission bits,
 * content or link text and mtime, so a single QCOMPARE shows any difference. Write failures are
 * forced by lowering RLIMIT_FSIZE around one call and restoring it afterwards. Tests that leave
 * read-only folders declare a MakeRemovableOnExit after their QTemporaryDir, so it is destroyed
 * first and reopens those folders before removal.
 */
#include "copy_or_restore.h"
#include "platform/shell_copy.h"
#include "platform/sys_error.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Paths go through QFile::encodeName, so the POSIX calls below see the same bytes Qt uses for
// names with spaces, quotes and non-ASCII characters.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// A failed QVERIFY here returns from this helper, not from the calling test, though the failure is
// still recorded.
void makeFile(const QString& path, const QByteArray& content, mode_t mode = 0644)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();
    // chmod comes after the write, so a mode like 0444 cannot stop the write itself, and the final
    // mode does not depend on the umask.
    QVERIFY(::chmod(native(path).constData(), mode) == 0);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A sentinel rather than an empty array keeps an unreadable file apart from an empty one in
    // comparisons.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void setTime(const QString& path, time_t seconds)
{
    // times[0] is the access time and times[1] the modification time. The nonzero nanoseconds make
    // snapshot detect a copy that drops sub-second precision.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 123456789}};
    // AT_SYMLINK_NOFOLLOW stamps a link itself, which lets buildSource time links, dangling ones
    // included.
    QVERIFY(::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
}

QStringList allEntries(const QString& root)
{
    QStringList paths;
    // Hidden and System bring in dot files, dangling links and FIFOs. Without FollowSymlinks the
    // walk does not descend through a link to a folder outside. The order is QDirIterator's, not
    // sorted.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    return paths;
}

QByteArray linkText(const QString& path)
{
    QByteArray buffer(4096, '\0');
    // readlink returns a byte count and adds no terminating zero, so the result is cut to the
    // first n bytes.
    const ssize_t n = ::readlink(native(path).constData(), buffer.data(), buffer.size());
    return n < 0 ? QByteArray("<not a link>") : buffer.left(n);
}

// What a user would compare: kind, content or link text, permissions and
// modification time of every entry, the top folder included as ".".
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> tree;
    const QDir base(root);
    QStringList paths = allEntries(root);
    // The root is prepended so its own mode and mtime are compared too. For a file root the walk
    // is empty and the map holds only ".", which the single-file tests rely on.
    paths.prepend(root);
    for (const QString& path : std::as_const(paths)) {
        struct stat st;
        // lstat describes a link by itself, so a dangling link does not fail and a link to a
        // folder is not entered.
        if (::lstat(native(path).constData(), &st) != 0) {
            tree.insert(path, "<stat failed>");
            continue;
        }
        QByteArray text;
        if (S_ISLNK(st.st_mode))
            text = "link -> " + linkText(path);
        else if (S_ISDIR(st.st_mode))
            text = "folder " + QByteArray::number(st.st_mode & 07777, 8);
        else
            text = "file " + QByteArray::number(st.st_mode & 07777, 8) + ' ' + readAll(path);
        // Seconds and nanoseconds are joined as text: a file stamped by setTime with 1600000000
        // reads "@1600000000.123456789".
        text += " @" + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
                QByteArray::number(qint64(st.st_mtim.tv_nsec));
        // Keys are relative to root, so snapshots of a source and its copy line up key by key.
        const QString relative = path == root ? QStringLiteral(".") : base.relativeFilePath(path);
        tree.insert(relative, text);
    }
    return tree;
}

// Every entry of `expected` is in `actual`, the same.
void compareTrees(const QMap<QString, QByteArray>& expected,
                  const QMap<QString, QByteArray>& actual)
{
    // Only one direction is checked: extra entries in actual pass. Tests that need identical trees
    // also compare the key lists.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // The key doubles as the failure message, so a missing path is named in the output.
        QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(actual.value(it.key()), it.value());
    }
}

// Lets QTemporaryDir remove what a test made read-only, even when it fails.
class MakeRemovableOnExit
{
public:
    explicit MakeRemovableOnExit(const QString& root) : m_root(root) {}
    MakeRemovableOnExit(const MakeRemovableOnExit&) = delete;
    MakeRemovableOnExit& operator=(const MakeRemovableOnExit&) = delete;
    // Every real folder is reopened to 0755 so the later QTemporaryDir removal can delete what it
    // holds. Links are skipped because chmod would follow them to their targets.
    ~MakeRemovableOnExit()
    {
        for (const QString& path : allEntries(m_root)) {
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                ::chmod(native(path).constData(), 0755);
        }
    }

private:
    QString m_root;
};

// Totals that buildSource counts while it creates entries, later compared with
// TransferResult.files and bytes.
struct Fixture
{
    qint64 files = 0;
    qint64 bytes = 0;
};

// A source folder with the awkward cases: nested and empty folders, hidden
// entries, quotes, spaces and Chinese in names, links, a read-only folder,
// distinct modification times everywhere.
void buildSource(const QString& src, const QString& outside, Fixture* fixture = nullptr)
{
    // Counts go into a local and are copied out at the end, so the fixture pointer may be null.
    Fixture f;
    const auto file = [&](const char* relative, const QByteArray& content, mode_t mode = 0644) {
        makeFile(src + u'/' + QString::fromUtf8(relative), content, mode);
        ++f.files;
        f.bytes += content.size();
    };
    // Just over 3 MiB of i*7 mod 251. Since 251 is not a power of two, the pattern does not line
    // up with power-of-two blocks, and a shifted or dropped block changes the content.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 % 251);

    file("a.txt", "alpha", 0640);
    file(".hidden", "h");
    file("子目录 1/深层/文件 \"引号\" 'x'.txt", big, 0600);
    file("子目录 1/.隐藏", "secret");
    file("readonly folder/r.txt", "read me", 0444);
    // The empty file adds one to files and nothing to bytes.
    file("empty file", QByteArray());
    // Folders made directly are not counted; only files and links are.
    QVERIFY(QDir().mkpath(src + QStringLiteral("/empty/nested empty")));
    // The outside file lies beside src, not in it, and is not counted. The folder tests check that
    // nothing else appears next to it.
    makeFile(outside + QStringLiteral("/outside.txt"), "outside");
    // Links count as files, as they do in a zip.
    const auto link = [&](const QString& target, const char* relative) {
        QVERIFY(QFile::link(target, src + u'/' + QString::fromUtf8(relative)));
        ++f.files;
    };
    // The three links have a relative, an absolute and a dangling target. The tests expect each
    // link text to be copied as it is, not resolved.
    link(QStringLiteral("a.txt"), "link to a");
    link(outside, "子目录 1/link to outside");
    link(QStringLiteral("nowhere/x"), "dangling");

    time_t when = 1577934245;
    // Entries are stamped an hour apart in walk order, links and folders included, so a copy that
    // takes a time from the wrong entry shows.
    for (const QString& path : allEntries(src))
        setTime(path, when += 3600);
    // The read-only mode comes after every file inside the folder has been created and stamped.
    // chmod does not change the modification time.
    QVERIFY(::chmod(native(src + QStringLiteral("/readonly folder")).constData(), 0555) == 0);
    QVERIFY(::chmod(native(src + QStringLiteral("/empty")).constData(), 0750) == 0);
    // src itself is not in allEntries, so its time is set separately.
    setTime(src, 1500000000);
    if (fixture)
        *fixture = f;
}

// A file size limit makes writes fail with EFBIG, for root as well.
TransferResult copyWithSizeLimit(const QString& src, const QString& dst,
                                 const TransferOptions& options, rlim_t limit, bool restore = false)
{
    // Returned with an error text when the limit cannot be read or set, so the caller's comparison
    // of the error fails visibly.
    TransferResult failed;
    struct rlimit saved;
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) {
        failed.error = QStringLiteral("getrlimit failed");
        return failed;
    }
    // A write past the limit would otherwise raise SIGXFSZ and end the process. With the signal
    // ignored, the write fails with EFBIG instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
        failed.error = QStringLiteral("setrlimit failed");
        return failed;
    }
    // The limit covers every file this process writes while the copy runs. restore is passed as
    // CopyOrRestore's third argument, which other tests call atomic. The old limit and handler are
    // put back before returning.
    const TransferResult result = CopyOrRestore(src, dst, restore, options);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    return result;
}

// Lists leftover ".partial" entries anywhere below root. Tests expect none after a copy or a
// failed replacement.
QStringList temporaries(const QString& root)
{
    QStringList found;
    for (const QString& path : allEntries(root)) {
        if (path.endsWith(QStringLiteral(".partial")))
            found.append(path);
    }
    return found;
}

} // namespace

// Each private slot is one test. A slot with a _data twin runs once per row added there.
class TestShellCopy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileToNewName();
    void fileReplacesExisting_data();
    void fileReplacesExisting();
    void folderIntoNewFolder();
    void folderIntoExistingFolder_data();
    void folderIntoExistingFolder();
    void excludedPaths();
    void destinationInsideSource();
    void missingSource();
    void writeErrorNamesTheDestination();
    void failedReplacementKeepsTheOldFile_data();
    void failedReplacementKeepsTheOldFile();
    void replacementKeepsTheOwner();
    void fifoIsSkipped();
};

// The destination's parent folders do not exist. The copy is expected to create them and to keep
// the content, mode 0640 and mtime. bytes is 6 for "report".
void TestShellCopy::fileToNewName()
{
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("报告 1.txt"));
    makeFile(src, "report", 0640);
    setTime(src, 1600000000);
    const QString dst = tmp.filePath(QStringLiteral("out/深 层/new name.txt"));

    const TransferResult result = ShellCopy(src, dst);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.files, 1);
    QCOMPARE(result.bytes, 6);
    QCOMPARE(snapshot(dst).value(QStringLiteral(".")), snapshot(src).value(QStringLiteral(".")));
}

void TestShellCopy::fileReplacesExisting_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<bool>("atomic");
    // Each kind of existing destination runs with atomic false and true, six rows in all.
    for (const bool atomic : {false, true}) {
        const char* how = atomic ? ", replaced atomically" : "";
        QTest::addRow("longer file%s", how) << QStringLiteral("longer") << atomic;
        QTest::addRow("read-only file%s", how) << QStringLiteral("read-only") << atomic;
        QTest::addRow("link to a file elsewhere%s", how) << QStringLiteral("link") << atomic;
    }
}

// Replacing a longer, read-only or linked destination must give a regular file equal to the
// source. For the link rows, the file it pointed to must be unchanged, so nothing may be written
// through the link.
void TestShellCopy::fileReplacesExisting()
{
    QFETCH(QString, existing);
    QFETCH(bool, atomic);
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("new.txt"));
    makeFile(src, "new");
    const QString dst = tmp.filePath(QStringLiteral("old.txt"));
    const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere.txt"));
    makeFile(elsewhere, "must stay");
    if (existing == QStringLiteral("link"))
        QVERIFY(QFile::link(elsewhere, dst));
    else
        makeFile(dst, "old and longer", existing == QStringLiteral("read-only") ? 0444 : 0644);

    TransferOptions options;
    const TransferResult result = CopyOrRestore(src, dst, atomic, options);
    QCOMPARE(result.error, QString());
    QVERIFY(!QFileInfo(dst).isSymLink());
    QCOMPARE(snapshot(dst).value(QStringLiteral(".")), snapshot(src).value(QStringLiteral(".")));
    QCOMPARE(readAll(elsewhere), QByteArray("must stay"));
    // No ".partial" temporary may remain after either mode.
    QCOMPARE(temporaries(tmp.path()), QStringList());
}

void TestShellCopy::folderIntoNewFolder()
{
    QTemporaryDir tmp;
    // Declared after tmp so it is destroyed first and unlocks the read-only folder before
    // QTemporaryDir deletes the tree.
    const MakeRemovableOnExit removable{tmp.path()};
    const QString src = tmp.filePath(QStringLiteral("源 文件夹"));
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    Fixture fixture;
    buildSource(src, outside, &fixture);
    const QString dst = tmp.filePath(QStringLiteral("备份/新 文件夹"));

    const TransferResult result = ShellCopy(src, dst);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.files, fixture.files);
    QCOMPARE(result.bytes, fixture.bytes);
    const auto expected = snapshot(src);
    const auto actual = snapshot(dst);
    compareTrees(expected, actual);
    // Equal key lists mean nothing extra was created, which compareTrees alone would allow.
    QCOMPARE(actual.keys(), expected.keys());
    // The absolute link target is copied as text, not rewritten to point into the copy.
    QCOMPARE(linkText(dst + QStringLiteral("/子目录 1/link to outside")), native(outside));
    // The outside folder still holds only outside.txt, so nothing was written through the link to
    // it.
    QCOMPARE(allEntries(outside).size(), 1);
}

void TestShellCopy::folderIntoExistingFolder_data()
{
    QTest::addColumn<bool>("atomic");
    QTest::newRow("in place") << false;
    QTest::newRow("replaced atomically") << true;
}

// Existing destination entries clash with source entries of other kinds. The source must win each
// clash, while unrelated extra files survive.
void TestShellCopy::folderIntoExistingFolder()
{
    QFETCH(bool, atomic);
    QTemporaryDir tmp;
    const MakeRemovableOnExit removable{tmp.path()};
    const QString src = tmp.filePath(QStringLiteral("src"));
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    buildSource(src, outside);
    const QString dst = tmp.filePath(QStringLiteral("dst"));
    makeFile(dst + QStringLiteral("/extra.txt"), "extra");
    makeFile(dst + QStringLiteral("/子目录 1/extra 2.txt"), "extra 2");
    // A longer old file checks that the new content replaces it rather than overwriting only its
    // start.
    makeFile(dst + QStringLiteral("/a.txt"), "an older and longer alpha");
    makeFile(dst + QStringLiteral("/link to a"), "a file where the source has a link");
    // A link where the source has a folder must be replaced, not written through.
    QVERIFY(QFile::link(outside, dst + QStringLiteral("/empty")));
    // A folder left read-only by an earlier restore of the same backup.
    makeFile(dst + QStringLiteral("/readonly folder/r.txt"), "older", 0444);
    // The copy must write into this read-only folder and still leave it at 0555, with r.txt
    // matching the source.
    QVERIFY(::chmod(native(dst + QStringLiteral("/readonly folder")).constData(), 0555) == 0);

    TransferOptions options;
    const TransferResult result = CopyOrRestore(src, dst, atomic, options);
    QCOMPARE(result.error, QString());
    compareTrees(snapshot(src), snapshot(dst));
    QCOMPARE(readAll(dst + QStringLiteral("/extra.txt")), QByteArray("extra"));
    QCOMPARE(readAll(dst + QStringLiteral("/子目录 1/extra 2.txt")), QByteArray("extra 2"));
    // This is an exact list: the link at dst/empty pointed here, so anything written through it
    // would appear.
    QCOMPARE(allEntries(outside), QStringList{outside + QStringLiteral("/outside.txt")});
    QCOMPARE(temporaries(dst), QStringList());
}

void TestShellCopy::excludedPaths()
{
    QTemporaryDir tmp;
    const MakeRemovableOnExit removable{tmp.path()};
    const QString src = tmp.filePath(QStringLiteral("src"));
    buildSource(src, tmp.filePath(QStringLiteral("outside")));
    const QString dst = tmp.filePath(QStringLiteral("dst"));
    TransferOptions options;
    // One folder given with a trailing slash, one file, and a path that does not exist. The absent
    // path must not cause an error.
    options.excluded = {src + QStringLiteral("/子目录 1/"), src + QStringLiteral("/a.txt"),
                        tmp.filePath(QStringLiteral("not there"))};

    const TransferResult result = ShellCopy(src, dst, options);
    QCOMPARE(result.error, QString());
    QVERIFY(!QFileInfo::exists(dst + QStringLiteral("/子目录 1")));
    QVERIFY(!QFileInfo::exists(dst + QStringLiteral("/a.txt")));
    QCOMPARE(readAll(dst + QStringLiteral("/.hidden")), QByteArray("h"));
    // The link to the excluded a.txt is still copied: excluding a file does not exclude links to
    // it.
    QVERIFY(QFileInfo(dst + QStringLiteral("/link to a")).isSymLink());
}

void TestShellCopy::destinationInsideSource()
{
    QTemporaryDir tmp;
    const MakeRemovableOnExit removable{tmp.path()};
    const QString src = tmp.filePath(QStringLiteral("src"));
    Fixture fixture;
    buildSource(src, tmp.filePath(QStringLiteral("outside")), &fixture);
    // The destination lies inside the source folder it copies.
    const QString dst = src + QStringLiteral("/备份/today");

    const TransferResult result = ShellCopy(src, dst);
    QCOMPARE(result.error, QString());
    // The file count equals the fixture's, so nothing from the growing destination was counted.
    QCOMPARE(result.files, fixture.files);
    QCOMPARE(readAll(dst + QStringLiteral("/a.txt")), QByteArray("alpha"));
    QVERIFY(QFileInfo(dst + QStringLiteral("/备份")).isDir());
    // The copy holds the destination's parent folder, which existed in the source when the copy
    // started, but not the copy itself, so the walk did not recurse into its own output.
    QVERIFY(!QFileInfo::exists(dst + QStringLiteral("/备份/today")));
}

void TestShellCopy::missingSource()
{
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("没有"));
    // The expected error quotes the absent source path. Nothing is created at dst, and files stays
    // 0.
    const TransferResult result = ShellCopy(src, tmp.filePath(QStringLiteral("dst")));
    QCOMPARE(result.error, QStringLiteral("源文件或文件夹“%1”不存在").arg(src));
    QCOMPARE(result.files, 0);
    QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("dst"))));
}

void TestShellCopy::writeErrorNamesTheDestination()
{
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    makeFile(src + QStringLiteral("/small.txt"), "small");
    makeFile(src + QStringLiteral("/大文件.bin"), QByteArray(256 * 1024, 'b'));
    const QString dst = tmp.filePath(QStringLiteral("dst"));

    // With a 64 KiB limit the 5-byte file fits and the 256 KiB file fails. The error must name the
    // destination path, not the source, together with the EFBIG text.
    const TransferResult result = copyWithSizeLimit(src, dst, {}, 64 * 1024);
    QCOMPARE(result.error,
             QStringLiteral("无法写入文件“%1/大文件.bin”：%2").arg(dst, systemErrorText(EFBIG)));
}

void TestShellCopy::failedReplacementKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("name");
    // 85 three-byte characters: the longest name a folder entry can hold.
    const QString longest = QString(85, QChar(0x6587));
    QTest::newRow("file") << false << QStringLiteral("报告.doc");
    QTest::newRow("file, longest name") << false << longest;
    QTest::newRow("folder") << true << QStringLiteral("大文件.bin");
    QTest::newRow("folder, longest name") << true << longest;
}

// A failed write must leave the old file's content, mode and mtime as they were, with nothing else
// beside it. The longest-name rows leave no room in a folder entry for a longer name derived from
// it.
void TestShellCopy::failedReplacementKeepsTheOldFile()
{
    QFETCH(bool, folder);
    QFETCH(QString, name);
    // Guards the row data: the encoded name must fit NAME_MAX, or makeFile itself would fail.
    QVERIFY(native(name).size() <= NAME_MAX);
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    const QString dst = tmp.filePath(QStringLiteral("dst"));
    makeFile(src + u'/' + name, QByteArray(256 * 1024, 'n'));
    makeFile(dst + u'/' + name, "the old version, which must survive");
    const auto before = snapshot(dst + u'/' + name);

    TransferOptions options;
    // The folder rows copy the whole folder, so the failing file is one level down. The file rows
    // copy the file directly. Both expect the same error text.
    const QString from = folder ? src : src + u'/' + name;
    const QString to = folder ? dst : dst + u'/' + name;
    const TransferResult result = copyWithSizeLimit(from, to, options, 64 * 1024, true);
    QCOMPARE(result.error,
             QStringLiteral("无法写入文件“%1/%2”：%3").arg(dst, name, systemErrorText(EFBIG)));
    // before is a snapshot of the file alone, so its "." entry holds mode, content and mtime.
    QCOMPARE(snapshot(dst + u'/' + name), before);
    // Exactly one entry remains, so no temporary or partial copy was left.
    QCOMPARE(allEntries(dst), QStringList{dst + u'/' + name});
}

void TestShellCopy::replacementKeepsTheOwner()
{
    // Only root can chown the destination to another owner, so the test is skipped otherwise.
    if (geteuid() != 0)
        QSKIP("only root can restore a file that belongs to someone else");
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("new.txt"));
    const QString dst = tmp.filePath(QStringLiteral("old.txt"));
    makeFile(src, "new");
    makeFile(dst, "old");
    QVERIFY(::chown(native(dst).constData(), 65534, 65534) == 0);

    TransferOptions options;
    // An atomic replacement must keep the uid and gid of the file it replaces while taking the new
    // content.
    QCOMPARE(CopyOrRestore(src, dst, true, options).error, QString());
    struct stat st;
    QVERIFY(::stat(native(dst).constData(), &st) == 0);
    QCOMPARE(st.st_uid, uid_t(65534));
    QCOMPARE(st.st_gid, gid_t(65534));
    QCOMPARE(readAll(dst), QByteArray("new"));
}

void TestShellCopy::fifoIsSkipped()
{
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    makeFile(src + QStringLiteral("/a.txt"), "a");
    QVERIFY(::mkfifo(native(src + QStringLiteral("/pipe")).constData(), 0644) == 0);
    const QString dst = tmp.filePath(QStringLiteral("dst"));

    // The FIFO is neither copied nor counted, and causes no error: files is 1.
    const TransferResult result = ShellCopy(src, dst);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.files, 1);
    QCOMPARE(readAll(dst + QStringLiteral("/a.txt")), QByteArray("a"));
    QVERIFY(!QFileInfo::exists(dst + QStringLiteral("/pipe")));
}

// Runs the tests under a QCoreApplication. The moc include supplies the meta-object code for the
// Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestShellCopy)
#include "tst_shell_copy.moc"
