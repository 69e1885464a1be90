/*
 * Checks what Archiver::Extract writes into a destination: following a chosen top-level link with
 * TransferOptions::followTopLink, the modes of restored files and folders, and a large archive in
 * which names come twice. Archives come from Archiver::PackZip of a temporary source or are built
 * by hand with ZipWriter, and results are read back with snapshotTree, readFile and lstat. The
 * link and permission cases also assert that no '.partial' temporaries are left behind.
 */
#include "as_nobody.h"
#include "platform/archiver.h"
#include "platform/zip_writer.h"
#include "test_bytes.h"
#include "tree_snapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Permission bits with setuid, setgid and sticky, read with lstat so a link is not followed; 0
// when the path cannot be read.
uint modeOf(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// chmod follows a link; true on success.
bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// So that the temporary folder can go again, whatever modes a test left in it.
void makeRemovable(const QString& root)
{
    // Adds owner read, write and search to each directory, but not through links. An entry's
    // permissions are widened before increment descends into it, so even a folder left at 0000 can
    // be entered; any error ends the walk quietly.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             QFile::encodeName(root).toStdString(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, error);
    }
}

// A ZIP of one file and not its folder, as other programs may write it.
QByteArray zipOfOneFile(const QByteArray& name, uint mode, const QByteArray& data)
{
    // No entry for Docs is written, so extraction has to create the folder itself with no archived
    // mode to give it. The mode is stored with S_IFREG as a regular file; an empty array comes
    // back if the file cannot be opened or writing fails.
    QTemporaryFile file;
    if (!file.open())
        return {};
    ZipWriter writer(file.handle());
    const ZipEntry entry{name, S_IFREG | mode, 1700000000, 0, quint64(data.size())};
    if (!writer.addEntry(entry, crc32(data), data.constData(), data.size()) || !writer.finish())
        return {};
    // Read back after finish; the temporary file is removed when it goes out of scope.
    return readFile(file.fileName());
}

QStringList temporaries(const QString& root)
{
    // Every path under root ending in .partial, at any depth.
    QStringList found;
    for (const QString& name : snapshotTree(root).keys()) {
        if (name.endsWith(QStringLiteral(".partial")))
            found.append(name);
    }
    return found;
}

} // namespace

class TestExtractWrites : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followedTopLink_data();
    void followedTopLink();
    void permissions_data();
    void permissions();
    void manyFilesAndRepeatedNames();
};

void TestExtractWrites::followedTopLink_data()
{
    QTest::addColumn<QString>("entry");  // what the backup holds: a folder or a file
    QTest::addColumn<QString>("follow"); // TransferOptions::followTopLink
    QTest::addColumn<QString>("link"); // where <destination>/<entry> points; "@" is the test folder
    QTest::addColumn<QString>("real"); // where the data must land, empty: not followed

    // The first row's link is relative to dest, so ../real/Docs reaches <tmp>/real/Docs. In the
    // two-link rows the link goes to alias or alias.doc, which point on into real; in 'folder not
    // there yet' the target does not exist and must be made a real folder. Only a followTopLink
    // equal to the entry's name is followed.
    QTest::newRow("folder") << QStringLiteral("Docs") << QStringLiteral("Docs")
                            << QStringLiteral("../real/Docs") << QStringLiteral("real/Docs");
    QTest::newRow("file") << text("报告.doc") << text("报告.doc") << text("@/real/报告.doc")
                          << text("real/报告.doc");
    QTest::newRow("folder through two links")
        << QStringLiteral("Docs") << QStringLiteral("Docs") << QStringLiteral("@/alias")
        << QStringLiteral("real/Docs");
    QTest::newRow("file through two links")
        << text("报告.doc") << text("报告.doc") << text("@/alias.doc") << text("real/报告.doc");
    QTest::newRow("folder not there yet")
        << QStringLiteral("Docs") << QStringLiteral("Docs") << QStringLiteral("@/real/New")
        << QStringLiteral("real/New");
    QTest::newRow("another name is not followed")
        << QStringLiteral("Docs") << QStringLiteral("Other") << QStringLiteral("../real/Docs")
        << QString();
    QTest::newRow("nothing to follow")
        << QStringLiteral("Docs") << QString() << QStringLiteral("../real/Docs") << QString();
}

// The restore target the user chose is a link to the real data: that is restored, and the
// link stays.
void TestExtractWrites::followedTopLink()
{
    QFETCH(QString, entry);
    QFETCH(QString, follow);
    QFETCH(QString, link);
    QFETCH(QString, real);

    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("src/Docs/a.txt")), "new a"));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("src/Docs/sub/b.txt")), "new b"));
    QVERIFY(writeFile(tmp.filePath(text("src/报告.doc")), "new report"));
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    // Packs only src/<entry>, so the archive's one top-level name is the row's entry.
    QVERIFY(Archiver::PackZip(tmp.filePath(QStringLiteral("src/")) + entry, zip).ok());

    // Older data in real: a.txt will be replaced, keep.txt is not in the backup.
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("real/Docs/a.txt")), "old a"));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("real/Docs/keep.txt")), "keep"));
    QVERIFY(writeFile(tmp.filePath(text("real/报告.doc")), "old report"));
    // These relative link texts resolve against tmp, the folder the links sit in.
    QVERIFY(QFile::link(QStringLiteral("real/Docs"), tmp.filePath(QStringLiteral("alias"))));
    QVERIFY(QFile::link(text("real/报告.doc"), tmp.filePath(QStringLiteral("alias.doc"))));
    const QString destination = tmp.filePath(QStringLiteral("dest"));
    QVERIFY(QDir().mkpath(destination));
    const QString linkPath = destination + u'/' + entry;
    // '@' becomes the test folder's absolute path; other link texts stay relative to dest.
    QVERIFY(QFile::link(QString(link).replace(u'@', tmp.path()), linkPath));
    // Kept to prove that a link not followed leaves its target untouched.
    const QMap<QString, QByteArray> before = snapshotTree(tmp.filePath(QStringLiteral("real")));

    TransferOptions options;
    options.followTopLink = follow;
    const TransferResult result = Archiver::Extract(zip, destination, options);

    QVERIFY2(result.ok(), qPrintable(result.error));
    // Searched across the whole test folder, so leftovers beside the followed target count too.
    QVERIFY(temporaries(tmp.path()).isEmpty());
    if (real.isEmpty()) {
        // Not followed: the backup's folder takes the link's place, as any link's.
        QVERIFY(QFileInfo(linkPath).isDir() && !QFileInfo(linkPath).isSymLink());
        QCOMPARE(readFile(linkPath + QStringLiteral("/a.txt")), QByteArray("new a"));
        QCOMPARE(snapshotTree(tmp.filePath(QStringLiteral("real"))), before);
        return;
    }
    // When followed, the link itself is kept and the data land at its final target, which must be
    // a real folder or file, not a link.
    QVERIFY(QFileInfo(linkPath).isSymLink());
    const QString target = tmp.filePath(real);
    if (entry == QStringLiteral("Docs")) {
        QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("new a"));
        QCOMPARE(readFile(target + QStringLiteral("/sub/b.txt")), QByteArray("new b"));
        QVERIFY(QFileInfo(target).isDir() && !QFileInfo(target).isSymLink());
    } else {
        QCOMPARE(readFile(target), QByteArray("new report"));
        QVERIFY(QFileInfo(target).isFile() && !QFileInfo(target).isSymLink());
    }
    // Restoring adds and replaces; what the backup does not hold stays.
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("real/Docs/keep.txt"))), QByteArray("keep"));
}

void TestExtractWrites::permissions_data()
{
    QTest::addColumn<uint>("archivedMode");   // of Docs/a.txt in the backup
    QTest::addColumn<uint>("archivedFolder"); // of Docs in the backup, 0: not in it
    QTest::addColumn<uint>("existingMode");   // of Docs/a.txt before the restore, 0: none
    QTest::addColumn<uint>("existingFolder"); // of Docs before the restore, 0: none
    QTest::addColumn<QString>("reason");      // empty when the restore succeeds

    // Modes are octal. 'read-only file replaced' has an existing 0444 file where the backup's 0644
    // one goes; the two 'read-only folder' rows need a 0555 folder to be written into; the last
    // row archives no folder entry, so the existing 0555 folder stays and a.txt cannot be
    // replaced, and the error must name the file and 没有访问权限.
    QTest::newRow("read-only file replaced") << 0644u << 0755u << 0444u << 0755u << QString();
    QTest::newRow("read-only folder restored") << 0644u << 0555u << 0u << 0u << QString();
    QTest::newRow("read-only folder restored again")
        << 0644u << 0555u << 0644u << 0555u << QString();
    QTest::newRow("file without permissions restored") << 0000u << 0u << 0u << 0u << QString();
    QTest::newRow("read-only folder not in the backup")
        << 0644u << 0u << 0644u << 0555u << text("没有访问权限");
}

// Root may write anywhere, so these run as an unprivileged user.
void TestExtractWrites::permissions()
{
    QFETCH(uint, archivedMode);
    QFETCH(uint, archivedFolder);
    QFETCH(uint, existingMode);
    QFETCH(uint, existingFolder);
    QFETCH(QString, reason);

    // When this returns true the row's checks are not run in this process.
    if (RerunAsNobody())
        return;

    QTemporaryDir tmp;
    // Declared after tmp, so it runs first and widens the folders before the temporary folder is
    // removed.
    const auto cleanUp = qScopeGuard([&] { makeRemovable(tmp.path()); });
    const QString source = tmp.filePath(QStringLiteral("src/Docs"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "new"));
    QVERIFY(setMode(source + QStringLiteral("/a.txt"), archivedMode));
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    if (archivedFolder) {
        // The folder mode is only set while packing and reset before the result is checked, so a
        // failed QVERIFY cannot leave the source read-only.
        QVERIFY(setMode(source, archivedFolder));
        const TransferResult packed = Archiver::PackZip(source, zip);
        QVERIFY(setMode(source, 0755));
        QVERIFY2(packed.ok(), qPrintable(packed.error));
    } else {
        // Without a folder entry the archive is built by hand, holding just Docs/a.txt.
        QVERIFY(writeFile(zip, zipOfOneFile("Docs/a.txt", archivedMode, "new")));
    }

    const QString destination = tmp.filePath(QStringLiteral("dest"));
    const QString folder = destination + QStringLiteral("/Docs");
    const QString file = folder + QStringLiteral("/a.txt");
    QVERIFY(QDir().mkpath(destination));
    if (existingFolder) {
        QVERIFY(QDir().mkpath(folder));
        if (existingMode) {
            QVERIFY(writeFile(file, "old"));
            QVERIFY(setMode(file, existingMode));
        }
        // Set last, since a 0555 folder would not let a.txt be written into it.
        QVERIFY(setMode(folder, existingFolder));
    }

    const TransferResult result = Archiver::Extract(zip, destination);
    if (!reason.isEmpty()) {
        QVERIFY(!result.ok());
        // A failed restore changes nothing: the old file keeps its mode and content and no
        // temporary stays.
        QVERIFY2(result.error.contains(file) && result.error.contains(reason),
                 qPrintable(result.error));
        QCOMPARE(modeOf(file), existingMode);
        QCOMPARE(readFile(file), QByteArray("old"));
        QVERIFY(temporaries(destination).isEmpty());
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.error));
    // An archived folder mode wins over an existing one; a folder that neither had is left
    // unchecked.
    if (archivedFolder || existingFolder)
        QCOMPARE(modeOf(folder), archivedFolder ? archivedFolder : existingFolder);
    QCOMPARE(modeOf(file), archivedMode);
    // 3 is the length of 'new'.
    QCOMPARE(QFileInfo(file).size(), 3);
    QVERIFY(temporaries(destination).isEmpty());
}

// Files reach their places in batches; a name that comes again later in the archive wins,
// whether its first copy is still waiting or not.
void TestExtractWrites::manyFilesAndRepeatedNames()
{
    QTemporaryDir tmp;
    const QString zip = tmp.filePath(QStringLiteral("many.zip"));
    {
        QFile file(zip);
        QVERIFY(file.open(QIODevice::WriteOnly));
        ZipWriter writer(file.handle());
        const auto add = [&](const QByteArray& name, const QByteArray& data) {
            const ZipEntry entry{name, S_IFREG | 0644, 1700000000, 0, quint64(data.size())};
            return writer.addEntry(entry, crc32(data), data.constData(), data.size());
        };
        // 700 entries, Docs/0.txt to Docs/699.txt, each holding its own number as text.
        for (int i = 0; i < 700; ++i)
            QVERIFY(add("Docs/" + QByteArray::number(i) + ".txt", QByteArray::number(i)));
        // 650 comes again shortly after its first copy and 5 long after it; both later copies must
        // win.
        QVERIFY(add("Docs/650.txt", "again, soon after"));
        QVERIFY(add("Docs/5.txt", "again, long after"));
        QVERIFY(writer.finish());
    }
    const QString destination = tmp.filePath(QStringLiteral("dest"));
    const TransferResult result = Archiver::Extract(zip, destination);
    QVERIFY2(result.ok(), qPrintable(result.error));
    // 702 entries are written, though the repeated names leave 700 files on disk.
    QCOMPARE(result.files, 702);

    const QMap<QString, QByteArray> tree = snapshotTree(destination + QStringLiteral("/Docs"));
    QCOMPARE(tree.size(), 700);
    QCOMPARE(tree.value(QStringLiteral("650.txt")), QByteArray("again, soon after"));
    QCOMPARE(tree.value(QStringLiteral("5.txt")), QByteArray("again, long after"));
    // A name that never came twice keeps its own content.
    QCOMPARE(tree.value(QStringLiteral("699.txt")), QByteArray("699"));
}

QTEST_GUILESS_MAIN(TestExtractWrites)
#include "tst_extract_writes.moc"
