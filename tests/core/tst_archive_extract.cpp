/*
 * Tests Archiver::Extract against archives made three ways: by Archiver::PackZip, by libarchive's
 * own ZIP writer for names PackZip never writes, and by a hand-built RAR 4 writer. initTestCase
 * packs a small Docs folder once into m_packed. The damage tests derive their corrupt copies from
 * m_packed by changing single bytes at offsets that ZipFixtures locates. Each test extracts into a
 * fresh QTemporaryDir and checks the TransferResult (ok, error text, counts, notRestored) against
 * what ends up on disk, including that files already present survive a failure untouched. Tests
 * that set RLIMIT_FSIZE restore the limit and the SIGXFSZ handler right after extracting, before
 * any check that could return early, and the tmpfs mount is undone by a scope guard.
 */
#include "platform/archiver.h"
#include "test_bytes.h"
#include "tree_snapshot.h"
#include "zip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using ZipFixtures::flipped;

namespace {

// One entry of an archive built by a test.
struct TestEntry
{
    // Entry path written verbatim into the archive, so it may be absolute or contain "..".
    QByteArray name;
    // Body of a regular entry; makeZip sets the entry size from it, and makeRar uses it for both
    // the packed and unpacked sizes.
    QByteArray data;
    QByteArray symlink; // makes the entry a symbolic link
};

} // namespace

// Registers the types with the meta-type system so QTest data columns and QFETCH can carry them.
Q_DECLARE_METATYPE(TestEntry)
Q_DECLARE_METATYPE(QList<TestEntry>)

namespace {

// Decodes a UTF-8 literal, so the non-ASCII names and expected error fragments come out as proper
// QStrings.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Write callback for libarchive: the client data is the QByteArray being filled, and returning the
// full size tells libarchive every byte was taken.
la_ssize_t appendToBuffer(archive*, void* buffer, const void* data, size_t size)
{
    static_cast<QByteArray*>(buffer)->append(static_cast<const char*>(data), qsizetype(size));
    return la_ssize_t(size);
}

// A ZIP made by libarchive itself, so it may hold names our packer never writes.
QByteArray makeZip(const QList<TestEntry>& entries)
{
    QByteArray zip;
    // The deleter frees the writer on every path out of the function.
    const std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                                    &archive_write_free);
    archive_write_set_format_zip(a.get());
    // A last-block size of 1 keeps libarchive from padding the output, so the ZIP ends exactly at
    // its end record.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    // Passes &zip as the client data that appendToBuffer receives; open and close callbacks are
    // not needed.
    archive_write_open(a.get(), &zip, nullptr, appendToBuffer, nullptr);
    for (const TestEntry& item : entries) {
        const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(
            archive_entry_new(), &archive_entry_free);
        archive_entry_copy_pathname(entry.get(), item.name.constData());
        // A fixed mtime keeps the crafted archives byte-for-byte repeatable.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        // An entry with no symlink target is a regular 0644 file sized to its data; otherwise it
        // becomes a 0777 link to that target.
        if (item.symlink.isEmpty()) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), item.data.size());
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_copy_symlink(entry.get(), item.symlink.constData());
        }
        archive_write_header(a.get(), entry.get());
        archive_write_data(a.get(), item.data.constData(), size_t(item.data.size()));
    }
    archive_write_close(a.get());
    return zip;
}

// A RAR 4 archive of stored files.
QByteArray makeRar(const QList<TestEntry>& entries)
{
    // Prefixes a header body with its 2-byte CRC: the low 16 bits of the CRC-32 of everything
    // after that field.
    const auto block = [](QByteArray body) {
        QByteArray crc(2, '\0');
        qToLittleEndian<quint16>(quint16(crc32(body)), crc.data());
        return crc + body;
    };
    // Writes a value little-endian in exactly sizeof its type, so the quint8/16/32 casts below fix
    // the field widths.
    const auto le = [](auto value) {
        QByteArray bytes(sizeof(value), '\0');
        qToLittleEndian(value, bytes.data());
        return bytes;
    };
    // Signature, then the main header, whose size field of 13 is 2 CRC + 1 type + 2 flags + 2 size
    // + 6 zero bytes.
    QByteArray rar =
        QByteArray("Rar!\x1a\x07\x00", 7) +
        block(le(quint8(0x73)) + le(quint16(0)) + le(quint16(13)) + QByteArray(6, '\0'));
    for (const TestEntry& entry : entries) {
        const QByteArray& name = entry.name;
        const QByteArray& data = entry.data;
        // Header size 32 + name length is 2 CRC + 1 type + 2 flags + 2 size + 4 packed + 4
        // unpacked + 1 + 4 CRC + 4 + 1 + 1 + 2 name length + 4 attributes. The file data follows
        // the block and is outside the header CRC.
        rar += block(le(quint8(0x74)) + le(quint16(0x8000)) + le(quint16(32 + name.size())) +
                     le(quint32(data.size())) + le(quint32(data.size())) + le(quint8(3)) +
                     le(crc32(data)) + le(quint32(0x5a8e3100)) + le(quint8(29)) + le(quint8(0x30)) +
                     le(quint16(name.size())) + le(quint32(0100644)) + name) +
               data;
    }
    // End-of-archive block of 7 bytes: CRC, type, flags and size.
    return rar + block(le(quint8(0x7b)) + le(quint16(0x4000)) + le(quint16(7)));
}

} // namespace

class TestArchiveExtract : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void extractOverwrites();
    void extractRar_data();
    void extractRar();
    void unsafeEntries_data();
    void unsafeEntries();
    void extractFailures_data();
    void extractFailures();
    void damagedEntries_data();
    void damagedEntries();
    void timeFromTheDirectory();
    void fullDisk_data();
    void fullDisk();

private:
    // Holds the packed Docs source for the whole run; timeFromTheDirectory compares restored times
    // against these originals.
    std::unique_ptr<QTemporaryDir> m_work;
    // Every damagedEntries row and timeFromTheDirectory start from this one archive, so all their
    // offsets refer to it.
    QByteArray m_packed; // a backup of Docs, as PackZip writes it
};

void TestArchiveExtract::initTestCase()
{
    m_work = std::make_unique<QTemporaryDir>();
    const QString source = m_work->filePath(QStringLiteral("Docs"));
    // Random bytes, which PackZip stores (method 0), paired with text that it deflates; the two
    // assertions below pin this down.
    QVERIFY(writeFile(source + QStringLiteral("/photo.jpg"), randomBytes(64 * 1024, 1)));
    QVERIFY(writeFile(source + QStringLiteral("/notes.txt"), textBytes(64 * 1024)));
    QVERIFY(writeFile(source + QStringLiteral("/good.txt"), "good"));
    // A relative link inside Docs, so the archive holds a link entry whose stored data is its
    // target.
    QVERIFY(QFile::link(QStringLiteral("notes.txt"), source + QStringLiteral("/link")));
    const QString zip = m_work->filePath(QStringLiteral("packed.zip"));
    const TransferResult packed = Archiver::PackZip(source, zip);
    QVERIFY2(packed.ok(), qPrintable(packed.error));
    m_packed = readFile(zip);
    // The damage below means what it says only with these methods.
    const QMap<QByteArray, ZipFixtures::Member> members = ZipFixtures::members(m_packed);
    // Method 0 is stored and 8 is deflate. A flipped byte in stored data surfaces as a CRC
    // mismatch; in deflated data the decompressor may fail first.
    QCOMPARE(members.value("Docs/photo.jpg").method, quint16(0));
    QCOMPARE(members.value("Docs/notes.txt").method, quint16(8));
}

void TestArchiveExtract::extractOverwrites()
{
    QTemporaryDir tmp;
    const QString archived = tmp.filePath(QStringLiteral("src/Docs/x.txt"));
    QVERIFY(writeFile(archived, "archived"));
    // Sets a distinctive mtime on the archived file, so the check below shows it was restored
    // rather than left at extraction time.
    const timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(archived).constData(), times, 0), 0);
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    QVERIFY(Archiver::PackZip(tmp.filePath(QStringLiteral("src/Docs")), zip).ok());

    const QString target = tmp.filePath(QStringLiteral("dest/Docs/x.txt"));
    QVERIFY(writeFile(target, "a newer and longer text"));
    // The existing target is read-only for its owner, yet extraction must still replace it.
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner));
    // A file with no counterpart in the archive, used to show extraction does not delete.
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("dest/Docs/other.txt")), "other"));

    const TransferResult result = Archiver::Extract(zip, tmp.filePath(QStringLiteral("dest")));
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(readFile(target), QByteArray("archived"));
    // The restored file carries the archived mtime, not that of the file it replaced.
    QCOMPARE(QFileInfo(target).lastModified().toSecsSinceEpoch(), 1500000000);
    // Extracting adds and replaces; it never deletes, and leaves no temporaries.
    QCOMPARE(entryNames(tmp.filePath(QStringLiteral("dest/Docs"))),
             (QStringList{QStringLiteral("other.txt"), QStringLiteral("x.txt")}));
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("dest/Docs/other.txt"))), QByteArray("other"));
}

void TestArchiveExtract::extractRar_data()
{
    // A positive value becomes RLIMIT_FSIZE while extracting.
    QTest::addColumn<qint64>("sizeLimit"); // 0 for none
    QTest::addColumn<QStringList>("notRestored");

    // With no limit all three files come back and notRestored stays empty.
    QTest::newRow("whole") << qint64(0) << QStringList();
    // A RAR has no directory: the files behind the stop are found by reading on.
    QTest::newRow("file size limit")
        << qint64(32 * 1024)
        << QStringList{QStringLiteral("Docs/big.bin"), QStringLiteral("Docs/last.txt")};
}

void TestArchiveExtract::extractRar()
{
    QFETCH(qint64, sizeLimit);
    QFETCH(QStringList, notRestored);

    QTemporaryDir tmp;
    const QString rar = tmp.filePath(QStringLiteral("old.rar"));
    // 64 KiB, twice the 32 KiB limit of the second row, so writing it fails.
    const QByteArray big = randomBytes(64 * 1024, 9);
    QVERIFY(writeFile(rar, makeRar({{"Docs/r.txt", "from rar\n", {}},
                                    {"Docs/big.bin", big, {}},
                                    {"Docs/last.txt", "last", {}}})));
    const QString destination = tmp.filePath(QStringLiteral("dest"));
    // Saves the current file size limit, then ignores SIGXFSZ so that exceeding the limit makes
    // the write fail instead of killing the test process.
    rlimit saved = {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (sizeLimit) {
        rlimit limited = saved;
        limited.rlim_cur = rlim_t(sizeLimit);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    // The limit and handler are restored immediately, before any QCOMPARE that could return early
    // and leave them in place for later tests.
    const TransferResult result = Archiver::Extract(rar, destination);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // The result counts as ok exactly when nothing was left out.
    QCOMPARE(result.ok(), notRestored.isEmpty());
    QList<QByteArray> expected;
    for (const QString& name : std::as_const(notRestored))
        expected.append(QFile::encodeName(destination + u'/' + name));
    QCOMPARE(result.notRestored, expected);
    // Worked example: in the limited row big.bin and last.txt are left out, so 3 - 2 = 1 file,
    // r.txt, is counted.
    QCOMPARE(result.files, 3 - notRestored.size());
    QCOMPARE(readFile(destination + QStringLiteral("/Docs/r.txt")), QByteArray("from rar\n"));
    if (notRestored.isEmpty())
        QCOMPARE(readFile(destination + QStringLiteral("/Docs/big.bin")), big);
}

void TestArchiveExtract::unsafeEntries_data()
{
    // Archive entries; "@" inside a name or link target becomes the outside folder's path.
    QTest::addColumn<QList<TestEntry>>("entries");
    // Target of a link named "link" created in the destination before extracting; empty for none.
    QTest::addColumn<QByteArray>("linkInDestination");
    // Whether Extract reports success; false rows must also name the entry as unsafe.
    QTest::addColumn<bool>("ok");

    // "@" stands for the folder outside the destination.
    QTest::newRow("parent folder")
        << QList<TestEntry>{{"../evil.txt", "evil", {}}} << QByteArray() << false;
    QTest::newRow("parent folder further in")
        << QList<TestEntry>{{"sub/../../evil.txt", "evil", {}}} << QByteArray() << false;
    QTest::newRow("absolute path")
        << QList<TestEntry>{{"@/evil.txt", "evil", {}}} << QByteArray() << false;
    // The first entry is a link pointing outside, and the second tries to write through it.
    QTest::newRow("through a link from the archive")
        << QList<TestEntry>{{"link", {}, "@"}, {"link/evil.txt", "evil", {}}} << QByteArray()
        << false;
    // The link already exists on disk, so a check based only on the archive's own entries would
    // miss it.
    QTest::newRow("through a link in the destination")
        << QList<TestEntry>{{"link/evil.txt", "evil", {}}} << QByteArray("@") << false;
    // Succeeds, and the unchanged outside target.txt below shows the link itself was replaced, not
    // written through.
    QTest::newRow("file replaces a link in the destination")
        << QList<TestEntry>{{"link", "replaced", {}}} << QByteArray("@/target.txt") << true;
    // A link whose target lies outside is allowed as long as nothing is written through it.
    QTest::newRow("link to outside kept as a link")
        << QList<TestEntry>{{"link", {}, "@/target.txt"}} << QByteArray() << true;
}

void TestArchiveExtract::unsafeEntries()
{
    QFETCH(QList<TestEntry>, entries);
    QFETCH(QByteArray, linkInDestination);
    QFETCH(bool, ok);

    QTemporaryDir tmp;
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    const QString destination = tmp.filePath(QStringLiteral("dest"));
    QVERIFY(QDir().mkpath(destination));
    QVERIFY(writeFile(outside + QStringLiteral("/target.txt"), "keep"));
    const QByteArray outsidePath = QFile::encodeName(outside);
    // QByteArray::replace edits linkInDestination in place before it is used as the link target.
    if (!linkInDestination.isEmpty()) {
        QVERIFY(QFile::link(QFile::decodeName(linkInDestination.replace('@', outsidePath)),
                            destination + QStringLiteral("/link")));
    }
    // Substitutes the real outside path into names and link targets, in place on the fetched copy.
    for (TestEntry& entry : entries) {
        entry.name.replace('@', outsidePath);
        entry.symlink.replace('@', outsidePath);
    }
    // A harmless entry after the unsafe ones, to show extraction goes on past them.
    entries.append({"good.txt", "good", {}});
    const QString zip = tmp.filePath(QStringLiteral("crafted.zip"));
    QVERIFY(writeFile(zip, makeZip(entries)));

    const TransferResult result = Archiver::Extract(zip, destination);
    QCOMPARE(result.ok(), ok);
    // Failing rows must report the fragment the extractor uses for unsafe entries.
    if (!ok)
        QVERIFY2(result.error.contains(text("不安全")), qPrintable(result.error));
    // Nothing lands beside the destination, and the outside folder keeps exactly its one file with
    // its contents.
    QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("evil.txt"))));
    QCOMPARE(entryNames(outside), QStringList{QStringLiteral("target.txt")});
    QCOMPARE(readFile(outside + QStringLiteral("/target.txt")), QByteArray("keep"));
    // Unsafe entries are skipped, the rest is still extracted.
    QCOMPARE(readFile(destination + QStringLiteral("/good.txt")), QByteArray("good"));
}

void TestArchiveExtract::extractFailures_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("destinationIsFile");
    QTest::addColumn<QString>("reason");

    // A valid single-entry archive; the truncated row cuts it in half, and the last row uses it
    // whole.
    const QByteArray zip = makeZip({{"noise.bin", randomBytes(64 * 1024, 5), {}}});
    const QString damaged = text("压缩文件已损坏");
    QTest::newRow("missing archive") << false << QByteArray() << false << text("无法打开压缩文件");
    QTest::newRow("empty file") << true << QByteArray() << false << damaged;
    QTest::newRow("garbage") << true << randomBytes(4096, 6) << false << damaged;
    // Half of a 64 KiB incompressible entry leaves no central directory at the end.
    QTest::newRow("truncated") << true << zip.left(zip.size() / 2) << false << damaged;
    // The destination path is an existing regular file, so the folder cannot be created.
    QTest::newRow("destination is a file") << true << zip << true << text("无法创建文件夹");
}

void TestArchiveExtract::extractFailures()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(bool, destinationIsFile);
    QFETCH(QString, reason);

    QTemporaryDir tmp;
    // Archive path with a non-ASCII name, matching the damaged-entry tests.
    const QString archive = tmp.filePath(text("备份.zip"));
    if (exists)
        QVERIFY(writeFile(archive, content));
    const QString destination = tmp.filePath(QStringLiteral("dest"));
    if (destinationIsFile)
        QVERIFY(writeFile(destination, "file"));

    const TransferResult result = Archiver::Extract(archive, destination);
    // The error must start with the expected reason and fit on a single line.
    QVERIFY(!result.ok());
    QVERIFY2(result.error.startsWith(reason), qPrintable(result.error));
    QVERIFY(!result.error.contains(u'\n'));
}

void TestArchiveExtract::damagedEntries_data()
{
    QTest::addColumn<QByteArray>("archive");
    // The entry hit, which exists in the destination beforehand.
    QTest::addColumn<QString>("victim");
    QTest::addColumn<QStringList>("reason");
    // Whether the entries that are fine are still restored.
    QTest::addColumn<bool>("othersRestored");

    // Offsets below come from this archive's parsed members.
    const QByteArray zip = m_packed;
    const QMap<QByteArray, ZipFixtures::Member> members = ZipFixtures::members(zip);
    const ZipFixtures::Member photo = members.value("Docs/photo.jpg");
    const ZipFixtures::Member notes = members.value("Docs/notes.txt");
    const ZipFixtures::Member link = members.value("Docs/link");
    // Start of the end-of-central-directory record, which is 22 bytes when the archive has no
    // comment.
    const qsizetype end = zip.size() - 22;
    // Message fragments the extractor reports; compared as opaque strings.
    const QString checksum = text("校验失败");
    const QString damaged = text("压缩文件已损坏");
    const QString archive = text("备份.zip");
    // Stored data is copied as is, so the flipped byte shows only as a CRC mismatch; the error
    // names the entry.
    QTest::newRow("byte flipped in a stored entry")
        << flipped(zip, photo.data + 1000) << QStringLiteral("Docs/photo.jpg")
        << QStringList{checksum, QStringLiteral("Docs/photo.jpg")} << true;
    QTest::newRow("byte flipped in a deflated entry")
        << flipped(zip, notes.data + 50) << QStringLiteral("Docs/notes.txt")
        << QStringList{damaged, QStringLiteral("Docs/notes.txt")} << true;
    QTest::newRow("byte flipped in a link's target")
        << flipped(zip, link.data) << QStringLiteral("Docs/link")
        << QStringList{checksum, QStringLiteral("Docs/link")} << true;
    // Offset 16 into a central directory header is the CRC-32 field, so the data is intact but
    // disagrees with the directory.
    QTest::newRow("CRC changed in the central directory")
        << flipped(zip, photo.central + 16) << QStringLiteral("Docs/photo.jpg")
        << QStringList{checksum, QStringLiteral("Docs/photo.jpg")} << true;
    // libarchive takes names from the local headers, and nothing checks them.
    QTest::newRow("name changed in a local header")
        << flipped(zip, notes.local + 30 + 6) << QStringLiteral("Docs/notes.txt")
        << QStringList{checksum} << true;
    // Offset 10 of the end record is the total entry count; once it disagrees, the archive as a
    // whole is rejected and the good entries are not restored either.
    QTest::newRow("entry count changed")
        << flipped(zip, end + 10) << QStringLiteral("Docs/good.txt")
        << QStringList{damaged, archive} << false;
    // Dropping 40 bytes removes the 22-byte end record and the tail of the last directory header.
    QTest::newRow("truncated") << zip.left(zip.size() - 40) << QStringLiteral("Docs/photo.jpg")
                               << QStringList{damaged, archive} << false;
    // Offset 16 of the end record holds where the central directory starts, so cutting there keeps
    // every local header and entry but no directory.
    QTest::newRow("no central directory, only local headers")
        << zip.left(qFromLittleEndian<quint32>(zip.constData() + end + 16))
        << QStringLiteral("Docs/photo.jpg") << QStringList{text("中央目录"), archive} << false;
}

// Nothing damaged is written, and what was there stays as it was.
void TestArchiveExtract::damagedEntries()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, victim);
    QFETCH(QStringList, reason);
    QFETCH(bool, othersRestored);
    // Guards against a fixture that failed to build and produced an empty archive.
    QVERIFY(!archive.isEmpty());

    QTemporaryDir tmp;
    const QString path = tmp.filePath(text("备份.zip"));
    QVERIFY(writeFile(path, archive));
    const QString destination = tmp.filePath(QStringLiteral("dest"));
    const QByteArray old = "the file that was there\n";
    // The victim exists beforehand, so the test can see whether a failed entry overwrote it.
    QVERIFY(writeFile(destination + u'/' + victim, old));

    const TransferResult result = Archiver::Extract(path, destination);
    QVERIFY(!result.ok());
    // Each listed fragment must appear somewhere in the single error message.
    for (const QString& part : std::as_const(reason))
        QVERIFY2(result.error.contains(part), qPrintable(result.error));
    // The pre-existing file is untouched whatever went wrong.
    QCOMPARE(readFile(destination + u'/' + victim), old);
    if (othersRestored)
        QCOMPARE(readFile(destination + QStringLiteral("/Docs/good.txt")), QByteArray("good"));
    // Only the archive's own names, and no temporaries left behind.
    const QStringList known = {QStringLiteral("Docs"),           QStringLiteral("Docs/photo.jpg"),
                               QStringLiteral("Docs/notes.txt"), QStringLiteral("Docs/good.txt"),
                               QStringLiteral("Docs/link"),      victim};
    // Every path left in the destination must be one of the archive's names or the victim, so
    // leftover temporary files fail the test.
    for (const QString& name : snapshotTree(destination).keys())
        QVERIFY2(known.contains(name), qPrintable(name));
}

// libarchive reads the time from the local header; the directory's copy is the one kept.
void TestArchiveExtract::timeFromTheDirectory()
{
    // Takes the offsets of good.txt within m_packed.
    const ZipFixtures::Member good = ZipFixtures::members(m_packed).value("Docs/good.txt");
    // A local header's fixed part is 30 bytes and is followed by the name, 13 bytes here, so this
    // is where the extra field begins.
    const qsizetype extra = good.local + 30 + qsizetype(sizeof("Docs/good.txt") - 1);
    // 0x5455 is the extended-timestamp extra field id; the flip below assumes it comes first.
    QCOMPARE(qFromLittleEndian<quint16>(m_packed.constData() + extra), quint16(0x5455));
    QTemporaryDir tmp;
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    // Skips the 2-byte id, 2-byte size and 1-byte flags to damage the first byte of the local copy
    // of the modification time.
    QVERIFY(writeFile(zip, flipped(m_packed, extra + 5)));
    const TransferResult result = Archiver::Extract(zip, tmp.filePath(QStringLiteral("dest")));
    QVERIFY2(result.ok(), qPrintable(result.error));
    const QString restored = tmp.filePath(QStringLiteral("dest/Docs/good.txt"));
    const QString original = m_work->filePath(QStringLiteral("Docs/good.txt"));
    // The restored time matches the source file, so the damaged local copy was ignored.
    QCOMPARE(QFileInfo(restored).lastModified().toSecsSinceEpoch(),
             QFileInfo(original).lastModified().toSecsSinceEpoch());
    // The archive holds no access time: the file gets a real one, not 1970.
    QVERIFY(QFileInfo(restored).lastRead().toSecsSinceEpoch() > 1000000000);
}

void TestArchiveExtract::fullDisk_data()
{
    // True mounts a 1 MiB tmpfs as the destination; false sets a file size limit instead.
    QTest::addColumn<bool>("smallDisk");

    QTest::newRow("small file system") << true;
    QTest::newRow("file size limit") << false;
}

// Running out of space half way through a file leaves the old one as it was.
void TestArchiveExtract::fullDisk()
{
    QFETCH(bool, smallDisk);

    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("src/Docs/a.txt")), "small"));
    // Far smaller packed than written, so that it passes the check for room beforehand
    // and the disk fills up while it is written.
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("src/Docs/big.bin")),
                      QByteArray("0123456789abcdef").repeated(128 * 1024)));
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    QVERIFY(Archiver::PackZip(tmp.filePath(QStringLiteral("src/Docs")), zip).ok());

    const QString destination = tmp.filePath(QStringLiteral("disk"));
    const QByteArray mountPoint = QFile::encodeName(destination);
    QVERIFY(QDir().mkpath(destination));
    // Mounting needs privileges; without them the row is skipped rather than failed.
    if (smallDisk && ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m,mode=0755") != 0)
        QSKIP("mounting a small file system is not permitted here");
    // Declared after tmp, so it runs first and unmounts before QTemporaryDir removes the folder.
    // MNT_DETACH lets the unmount go ahead even if something still holds the mount.
    const auto unmount = qScopeGuard([&] {
        if (smallDisk)
            ::umount2(mountPoint.constData(), MNT_DETACH);
    });
    const QString target = destination + QStringLiteral("/Docs/big.bin");
    // 100 KiB of old content fits both in the 1 MiB tmpfs and under the 256 KiB limit, so writing
    // it here succeeds.
    const QByteArray old = randomBytes(100 * 1024, 8);
    QVERIFY(writeFile(target, old));

    rlimit saved = {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (!smallDisk) {
        rlimit limited = saved;
        // 256 KiB is far below big.bin's 2 MiB, so the write fails part way.
        limited.rlim_cur = 256 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    const TransferResult result = Archiver::Extract(zip, destination);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!result.ok());
    // Each row expects its own reason fragment, and the error must also name the file.
    const QString reason = smallDisk ? text("磁盘空间不足") : text("文件太大");
    QVERIFY2(result.error.contains(target) && result.error.contains(reason),
             qPrintable(result.error));
    QCOMPARE(readFile(target), old);
    // No name containing ".partial" may be left in the folder after the failure.
    for (const QString& name : entryNames(destination + QStringLiteral("/Docs")))
        QVERIFY2(!name.contains(QStringLiteral(".partial")), qPrintable(name));
}

QTEST_GUILESS_MAIN(TestArchiveExtract)
#include "tst_archive_extract.moc"
