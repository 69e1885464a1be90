/*
 * Tests Archiver::PackZip, largely on its own terms, by reading the archives it writes. Helpers
 * read the central directory bytes directly (names, flags, methods), snapshot file trees with
 * lstat, and record progress callbacks. Round trips pack a folder with awkward names, links, modes
 * and times, extract it, and require the two snapshots to be equal. Other tests check per-entry
 * compression choices, exclusion of paths and of the archive itself, ZIP64 records for many
 * entries and for files over 4 GiB, and that every failed pack leaves no archive behind and never
 * touches an existing one. When an unzip executable is on the PATH, its test mode is used as an
 * independent check.
 */
#include "platform/archiver.h"
#include "platform/zip_directory.h"
#include "platform/zip_writer.h"
#include "test_bytes.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a test needs to know of a file on disk.
struct Node
{
    // 'f' for a regular file, 'd' for a folder, 'l' for a link; '?' is never stored by snapshot.
    char type = '?';
    QByteArray data; // contents, or the target of a link
    // Forced to 0 for links, so they compare by target alone.
    qint64 mtime = 0;
    // Permission bits including setuid, setgid and sticky; left 0 for links.
    uint mode = 0;
    // Compares all four fields, so a round trip must keep type, contents, time and mode.
    bool operator==(const Node&) const = default;
};

// A ZIP entry as its central directory records it.
struct ZipRecord
{
    QString name;
    quint16 flags = 0;
    // Compression method: 0 stored, 8 deflate.
    quint16 method = 0;
};

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(data), data.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // Returns an empty array if the file cannot be opened, so a missing file compares like an
    // empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void setMtime(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // AT_SYMLINK_NOFOLLOW sets the times of a link itself rather than of its target.
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW),
             0);
}

// Every file, folder and link below root, by relative path; links are not followed.
QMap<QString, Node> snapshot(const QString& root)
{
    QMap<QString, Node> nodes;
    // Hidden and system entries are included so dot files and links to missing targets are listed;
    // "." and ".." are not.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st = {};
        // Entries that vanish or cannot be stat-ed are skipped.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        Node node;
        node.mtime = st.st_mtime;
        if (S_ISLNK(st.st_mode)) {
            node.type = 'l';
            // Records the link text as stored, not the resolved path.
            node.data = QByteArray::fromStdString(
                std::filesystem::read_symlink(QFile::encodeName(path).toStdString()).string());
            node.mtime = 0;
        } else {
            node.type = S_ISDIR(st.st_mode) ? 'd' : 'f';
            node.mode = st.st_mode & 07777;
            if (node.type == 'f')
                node.data = readFile(path);
        }
        // Strips root and the following separator, so root/a/b becomes a/b.
        nodes.insert(path.mid(root.size() + 1), node);
    }
    return nodes;
}

// The entries of a small ZIP file (no ZIP64), read straight from its central directory.
QList<ZipRecord> centralDirectory(const QString& zipPath)
{
    const QByteArray zip = readFile(zipPath);
    // Searches from the back for the end-of-central-directory signature.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        return {};
    const auto u16 = [&](qsizetype at) {
        return qFromLittleEndian<quint16>(zip.constData() + at);
    };
    const auto u32 = [&](qsizetype at) {
        return qFromLittleEndian<quint32>(zip.constData() + at);
    };
    QList<ZipRecord> records;
    // Offset 16 of the end record is where the central directory starts, and offset 10 below is
    // its total entry count.
    qsizetype at = u32(end + 16);
    // Each central header has a 46-byte fixed part; the loop stops early rather than reading past
    // the data.
    for (int i = 0; i < u16(end + 10) && at + 46 <= zip.size(); ++i) {
        const qsizetype nameLength = u16(at + 28);
        // Offset 8 is the general-purpose flags and offset 10 the method.
        records.append(
            {QString::fromUtf8(zip.mid(at + 46, nameLength)), u16(at + 8), u16(at + 10)});
        // Skips the name, extra field and comment, whose lengths sit at 28, 30 and 32. For "Docs/"
        // with no extra or comment, the next header starts 46 + 5 = 51 bytes on.
        at += 46 + nameLength + u16(at + 30) + u16(at + 32);
    }
    return records;
}

QStringList zipEntryNames(const QString& zipPath)
{
    QStringList names;
    for (const ZipRecord& record : centralDirectory(zipPath))
        names.append(record.name);
    // Sorted so comparisons do not depend on the order entries were written.
    names.sort();
    return names;
}

// Collects progress reports and checks they only ever grow.
struct ProgressLog
{
    // Each report as (files, bytes), in call order.
    QList<std::pair<qint64, qint64>> reports;
    ProgressCallback callback()
    {
        // Captures this, so the log must outlive every use of the callback.
        return [this](qint64 files, qint64 bytes) {
            reports.append({files, bytes});
        };
    }
    void verify(const TransferResult& result) const
    {
        // At least one report must arrive, each count may never drop, and the last report must
        // equal the final totals.
        QVERIFY(!reports.isEmpty());
        for (qsizetype i = 1; i < reports.size(); ++i) {
            QVERIFY(reports[i].first >= reports[i - 1].first);
            QVERIFY(reports[i].second >= reports[i - 1].second);
        }
        QCOMPARE(reports.last(), std::make_pair(result.files, result.bytes));
    }
};

} // namespace

class TestArchiver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip();
    void entryNames_data();
    void entryNames();
    void compressionMethod();
    void mixedContent_data();
    void mixedContent();
    void manyEntries();
    void exclusion_data();
    void exclusion();
    void packMissingSource();
    void packExistingArchive();
    void packReadError();
    void packWriteError();
    void largeFile();
};

void TestArchiver::roundTrip()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString source = tmp.filePath(text("我的 文档"));
    QVERIFY(QDir().mkpath(source + text("/子目录/深层")));
    QVERIFY(QDir().mkpath(source + text("/空文件夹")));
    writeFile(source + text("/报告 1.txt"), textBytes(20000));
    writeFile(source + text("/it's \"quoted\".txt"), "quotes");
    writeFile(source + text("/.hidden"), "hidden");
    writeFile(source + text("/empty.txt"), {});
    writeFile(source + text("/photo.jpg"), randomBytes(100 * 1024, 1));
    writeFile(source + text("/子目录/big.log"), textBytes(3 * 1024 * 1024 + 123));
    writeFile(source + text("/子目录/深层/数据.bin"), randomBytes(200 * 1024 + 3, 2));
    writeFile(source + text("/run.sh"), "#!/bin/sh\n");
    // Group-writable, so a umask applied on extraction would show.
    const auto groupWritable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                               QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup;
    QVERIFY(QFile::setPermissions(source + text("/run.sh"), groupWritable));
    // One link to a sibling file and one to a missing target; both must come back as links with
    // the same text.
    QVERIFY(QFile::link(text("报告 1.txt"), source + text("/链接")));
    QVERIFY(QFile::link(text("missing/target"), source + text("/dangling")));

    // Each item gets a time one day and 7 seconds after the previous one, so every mtime differs
    // and none is a round number of days.
    qint64 time = 1600000000;
    for (const QString& name :
         {text("报告 1.txt"), text("it's \"quoted\".txt"), text(".hidden"), text("empty.txt"),
          text("photo.jpg"), text("子目录/big.log"), text("子目录/深层/数据.bin"), text("run.sh"),
          text("子目录/深层"), text("子目录"), text("空文件夹")})
        setMtime(source + u'/' + name, time += 86400 + 7);

    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    ProgressLog packProgress;
    TransferOptions packOptions;
    packOptions.progress = packProgress.callback();
    const TransferResult packed = Archiver::PackZip(source, zip, packOptions);
    QVERIFY2(packed.ok(), qPrintable(packed.error));
    const QMap<QString, Node> original = snapshot(source);
    qint64 files = 0;
    qint64 bytes = 0;
    // files counts every non-folder, links included, while bytes adds only the contents of regular
    // files; both must match what PackZip reports.
    for (const Node& node : original) {
        files += node.type != 'd';
        bytes += node.type == 'f' ? node.data.size() : 0;
    }
    QCOMPARE(packed.files, files);
    QCOMPARE(packed.bytes, bytes);
    packProgress.verify(packed);

    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (!unzip.isEmpty())
        QCOMPARE(QProcess::execute(unzip, {QStringLiteral("-tqq"), zip}), 0);

    // Reached through a link, like a linked home folder; "into" does not exist yet.
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("real"))));
    QVERIFY(
        QFile::link(tmp.filePath(QStringLiteral("real")), tmp.filePath(QStringLiteral("restore"))));
    const QString restore = tmp.filePath(QStringLiteral("restore/into"));
    ProgressLog extractProgress;
    TransferOptions extractOptions;
    extractOptions.progress = extractProgress.callback();
    const TransferResult extracted = Archiver::Extract(zip, restore, extractOptions);
    QVERIFY2(extracted.ok(), qPrintable(extracted.error));
    QCOMPARE(extracted.files, files);
    QCOMPARE(extracted.bytes, bytes);
    extractProgress.verify(extracted);

    // The archive's top-level name is the source folder's name, so the restored tree lies one
    // level below the destination.
    const QMap<QString, Node> restored = snapshot(restore + text("/我的 文档"));
    QCOMPARE(restored.keys(), original.keys());
    for (auto it = original.cbegin(); it != original.cend(); ++it) {
        const Node& copy = restored[it.key()];
        // Names the path of any node that differs.
        QVERIFY2(copy == it.value(), qPrintable(it.key()));
    }
}

void TestArchiver::entryNames_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected");

    // A folder source puts its own name in front of every entry, and folders carry a trailing
    // slash.
    const QStringList folder = {QStringLiteral("Docs/"), QStringLiteral("Docs/sub/"),
                                QStringLiteral("Docs/sub/y.txt"), QStringLiteral("Docs/x.txt")};
    QTest::newRow("folder") << QStringLiteral("Docs") << folder;
    QTest::newRow("folder with separator") << QStringLiteral("Docs/") << folder;
    // A single file is stored under its bare name, without its parent folder.
    QTest::newRow("file in a folder")
        << QStringLiteral("Docs/x.txt") << QStringList{QStringLiteral("x.txt")};
    QTest::newRow("chinese file name") << text("报告 一.doc") << QStringList{text("报告 一.doc")};
    // A link to a folder given as the source is followed; entries take the link's name.
    QTest::newRow("link to a folder")
        << QStringLiteral("DocsLink")
        << QStringList{QStringLiteral("DocsLink/"), QStringLiteral("DocsLink/sub/"),
                       QStringLiteral("DocsLink/sub/y.txt"), QStringLiteral("DocsLink/x.txt")};
}

void TestArchiver::entryNames()
{
    QFETCH(QString, source);
    QFETCH(QStringList, expected);

    QTemporaryDir tmp;
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("Docs/sub"))));
    writeFile(tmp.filePath(QStringLiteral("Docs/x.txt")), "x");
    writeFile(tmp.filePath(QStringLiteral("Docs/sub/y.txt")), "y");
    writeFile(tmp.filePath(text("报告 一.doc")), "doc");
    // A link next to Docs, used as a source by the last row.
    QVERIFY(QFile::link(QStringLiteral("Docs"), tmp.filePath(QStringLiteral("DocsLink"))));
    // A pipe is no document; opening it would hang the backup.
    QCOMPARE(
        ::mkfifo(QFile::encodeName(tmp.filePath(QStringLiteral("Docs/pipe"))).constData(), 0600),
        0);

    // The archive is written into tmp itself, beside the sources.
    const QString zip = tmp.filePath(QStringLiteral(".backup.partial"));
    const TransferResult result = Archiver::PackZip(tmp.filePath(source), zip);
    QVERIFY2(result.ok(), qPrintable(result.error));
    // The expected lists leave out Docs/pipe, so the FIFO must be skipped.
    QCOMPARE(zipEntryNames(zip), expected);
    // Other unzip programs read names as UTF-8 only when the entry says so.
    for (const ZipRecord& record : centralDirectory(zip)) {
        // A name is ASCII when its UTF-8 size equals its UTF-16 length; any other name needs flag
        // 0x800, which marks the name as UTF-8.
        const bool ascii = record.name.toUtf8().size() == record.name.size();
        QVERIFY2(ascii || (record.flags & 0x800), qPrintable(record.name));
    }
}

void TestArchiver::compressionMethod()
{
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("Docs"));
    QVERIFY(QDir().mkpath(source));
    // Alternating choices, so a choice that sticks to the next entry shows.
    writeFile(source + QStringLiteral("/a-noise.bin"), randomBytes(200 * 1024, 3));
    writeFile(source + QStringLiteral("/b-notes.txt"), textBytes(200 * 1024));
    // Text in a file with a JPG extension is still expected stored, so the choice here follows the
    // extension, regardless of case.
    writeFile(source + QStringLiteral("/c-photo.JPG"), textBytes(200 * 1024));
    writeFile(source + QStringLiteral("/d-notes.txt"), textBytes(2 * 1024 * 1024));

    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    const TransferResult result = Archiver::PackZip(source, zip);
    QVERIFY2(result.ok(), qPrintable(result.error));

    const QMap<QString, quint16> expected = {{QStringLiteral("Docs/a-noise.bin"), 0},
                                             {QStringLiteral("Docs/b-notes.txt"), 8},
                                             {QStringLiteral("Docs/c-photo.JPG"), 0},
                                             {QStringLiteral("Docs/d-notes.txt"), 8}};
    QMap<QString, quint16> methods;
    for (const ZipRecord& record : centralDirectory(zip)) {
        if (!record.name.endsWith(u'/'))
            methods.insert(record.name, record.method);
    }
    QCOMPARE(methods, expected);
    // The archive must be smaller than both stored entries plus 1 MiB, so the 2.2 MiB of
    // compressible text must shrink well below half.
    QVERIFY(QFileInfo(zip).size() < 200 * 1024 + 200 * 1024 + 2 * 1024 * 1024 / 2);
}

void TestArchiver::mixedContent_data()
{
    QTest::addColumn<QString>("name");
    // N stands for 256 KiB of noise, T for 256 KiB of text.
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<bool>("deflated");

    QTest::newRow("noise, then text")
        << QStringLiteral("disk.img") << QByteArray("NNNNNNTTTTTT") << true;
    QTest::newRow("text, then noise")
        << QStringLiteral("export.dat") << QByteArray("TTTTTTNNNNNN") << true;
    QTest::newRow("stretches taking turns")
        << QStringLiteral("mixed.bin") << QByteArray("NNNTTTNNNTTTNNNTTTN") << true;
    QTest::newRow("small, noise first") << QStringLiteral("small.bin") << QByteArray("NNT") << true;
    QTest::newRow("compressed type")
        << QStringLiteral("clip.mp4") << QByteArray("NNNNNNNNTTTT") << false;
}

// Files that are part noise, part text: only the noise may stay uncompressed, wherever it
// lies, and the pieces must join into data that reads back whole.
void TestArchiver::mixedContent()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, layout);
    QFETCH(bool, deflated);

    // Each layout letter stands for one stretch of this size.
    constexpr qsizetype stretch = 256 * 1024;
    QByteArray data;
    QByteArray noise;
    QByteArray text;
    for (const char kind : std::as_const(layout)) {
        // Noise stretches pass their index in the file as the second argument to randomBytes.
        const QByteArray part =
            kind == 'N' ? randomBytes(stretch, quint32(data.size() / stretch)) : textBytes(stretch);
        (kind == 'N' ? noise : text) += part;
        data += part;
    }
    // qCompress adds a 4-byte length and the 6-byte zlib frame that a ZIP entry does not carry.
    const qsizetype expected =
        deflated ? noise.size() + qCompress(text, 6).size() - 10 : data.size();

    QTemporaryDir tmp;
    const QString source = tmp.filePath(name);
    writeFile(source, data);
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    const TransferResult packed = Archiver::PackZip(source, zip);
    QVERIFY2(packed.ok(), qPrintable(packed.error));
    const qint64 size = QFileInfo(zip).size();
    // Allows 1% plus 1 KiB over the estimate for headers and block boundaries.
    QVERIFY2(size <= expected + expected / 100 + 1024,
             qPrintable(QStringLiteral("%1 bytes, expected about %2").arg(size).arg(expected)));

    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (!unzip.isEmpty())
        QCOMPARE(QProcess::execute(unzip, {QStringLiteral("-tqq"), zip}), 0);
    const TransferResult extracted = Archiver::Extract(zip, tmp.filePath(QStringLiteral("out")));
    QVERIFY2(extracted.ok(), qPrintable(extracted.error));
    // The extracted file must equal the input byte for byte, so the stored and deflated pieces
    // were joined in order.
    QVERIFY(readFile(tmp.filePath(QStringLiteral("out/")) + name) == data);
}

void TestArchiver::manyEntries()
{
    // More than the 65535 entries the classic end record can count; made by the writer
    // directly, as that many files on disk take long to make and remove.
    constexpr int count = 66000;
    QTemporaryDir tmp;
    const QString zip = tmp.filePath(QStringLiteral("many.zip"));
    // O_EXCL makes the open fail rather than reuse an existing file.
    const int fd = ::open(QFile::encodeName(zip).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    ZipWriter writer(fd);
    for (int i = 0; i < count; ++i) {
        const QByteArray data = QByteArray::number(i);
        ZipEntry entry;
        entry.name = "Docs/" + data + ".txt";
        entry.mode = S_IFREG | 0644;
        entry.mtime = 1700000000;
        entry.size = quint64(data.size());
        // The CRC is computed here and handed in with the data.
        QVERIFY(writer.addEntry(entry, crc32(data), data.constData(), data.size()));
    }
    QVERIFY(writer.finish());

    const std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(),
                                                                   &archive_read_free);
    // The seekable reader starts from the central directory, so the count it sees depends on the
    // end records.
    archive_read_support_format_zip_seekable(a.get());
    QCOMPARE(archive_read_open_filename(a.get(), QFile::encodeName(zip).constData(), 1 << 16),
             ARCHIVE_OK);
    int entries = 0;
    archive_entry* entry = nullptr;
    QByteArray last;
    while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
        ++entries;
        // Reads at most 16 bytes of each entry; after the loop, last holds the final entry's data.
        last = QByteArray(16, '\0');
        last.truncate(archive_read_data(a.get(), last.data(), size_t(last.size())));
    }
    QCOMPARE(entries, count);
    // The final entry's data is its own index, 65999.
    QCOMPARE(last, QByteArray::number(count - 1));

    // Extraction checks every entry against the directory it reads on its own.
    ZipDirectory directory;
    const int readFd = ::open(QFile::encodeName(zip).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(readFd >= 0);
    const auto closeRead = qScopeGuard([readFd] { ::close(readFd); });
    // take succeeds only for names the directory holds, and untaken must end empty, so every entry
    // is accounted for.
    QVERIFY(directory.read(readFd));
    for (int i = 0; i < count; ++i)
        QVERIFY(directory.take("Docs/" + QByteArray::number(i) + ".txt"));
    QVERIFY(directory.untaken().isEmpty());

    // Readers differ in what they make of a count that overflowed, so it must be written
    // right: the classic end record points on, the ZIP64 one holds the count.
    const QByteArray bytes = readFile(zip);
    // The classic end record, 22 bytes with no comment, must be last.
    const char* const end = bytes.constData() + bytes.size() - 22;
    QCOMPARE(qFromLittleEndian<quint32>(end), 0x06054b50u);
    // 0xFFFF in the entry count sends readers on to the ZIP64 record.
    QCOMPARE(qFromLittleEndian<quint16>(end + 10), quint16(0xFFFF));
    // The 20-byte ZIP64 locator sits just before the classic end record, and its offset 8 points
    // to the ZIP64 end record.
    const char* const locator = end - 20;
    QCOMPARE(qFromLittleEndian<quint32>(locator), 0x07064b50u);
    const char* const zip64End = bytes.constData() + qFromLittleEndian<quint64>(locator + 8);
    QCOMPARE(qFromLittleEndian<quint32>(zip64End), 0x06064b50u);
    // Offset 32 of the ZIP64 end record is the total entry count.
    QCOMPARE(qFromLittleEndian<quint64>(zip64End + 32), quint64(count));
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (!unzip.isEmpty())
        QCOMPARE(QProcess::execute(unzip, {QStringLiteral("-tqq"), zip}), 0);
}

void TestArchiver::exclusion_data()
{
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<QStringList>("expected");

    // The archive is written inside 备份/task, the way a backup into the source folder does.
    const QStringList kept = {QStringLiteral("Docs/"), QStringLiteral("Docs/keep.txt"),
                              text("Docs/备份2/"), text("Docs/备份2/x.txt")};
    // Excluding the 备份 folder removes it and everything in it, but not 备份2, so matching goes by
    // path and not by string prefix.
    QTest::newRow("folder") << QStringList{text("@/Docs/备份")} << kept;
    QTest::newRow("folder with separator") << QStringList{text("@/Docs/备份/")} << kept;
    // The same folder reached through the alias link must be excluded too.
    QTest::newRow("folder through a link") << QStringList{text("@/alias/备份")} << kept;
    // Excluding one file leaves the rest, including the archive's folder.
    QTest::newRow("file") << QStringList{text("@/Docs/keep.txt")}
                          << QStringList{QStringLiteral("Docs/"), text("Docs/备份/"),
                                         text("Docs/备份/task/"), text("Docs/备份/task/old.zip"),
                                         text("Docs/备份2/"),     text("Docs/备份2/x.txt")};
    // With nothing excluded the task folder stays, but the archive being written into it is never
    // listed.
    QTest::newRow("nothing excluded, archive left out")
        << QStringList{}
        << QStringList{
               QStringLiteral("Docs/"), QStringLiteral("Docs/keep.txt"), text("Docs/备份/"),
               text("Docs/备份/task/"), text("Docs/备份/task/old.zip"),  text("Docs/备份2/"),
               text("Docs/备份2/x.txt")};
}

void TestArchiver::exclusion()
{
    QFETCH(QStringList, excluded);
    QFETCH(QStringList, expected);

    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("Docs"));
    QVERIFY(QDir().mkpath(source + text("/备份/task")));
    QVERIFY(QDir().mkpath(source + text("/备份2")));
    writeFile(source + QStringLiteral("/keep.txt"), "keep");
    writeFile(source + text("/备份/task/old.zip"), "old");
    writeFile(source + text("/备份2/x.txt"), "x");
    // alias is a link to Docs, used by the row that excludes through a link.
    QVERIFY(QFile::link(source, tmp.filePath(QStringLiteral("alias"))));
    // Turns "@" into the absolute temporary folder, so excluded paths are absolute.
    excluded.replaceInStrings(QStringLiteral("@"), tmp.path());

    // The archive is written inside the very tree being packed.
    const QString zip = source + text("/备份/task/.backup.partial");
    TransferOptions options;
    options.excluded = excluded;
    const TransferResult result = Archiver::PackZip(source, zip, options);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(zipEntryNames(zip), expected);
}

void TestArchiver::packMissingSource()
{
    QTemporaryDir tmp;
    const QString source = tmp.filePath(text("不存在"));
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    const TransferResult result = Archiver::PackZip(source, zip);
    QVERIFY(!result.ok());
    // The error names the missing source, and no archive file is left.
    QVERIFY2(result.error.contains(source), qPrintable(result.error));
    QVERIFY(!QFile::exists(zip));
}

void TestArchiver::packExistingArchive()
{
    QTemporaryDir tmp;
    writeFile(tmp.filePath(QStringLiteral("a.txt")), "a");
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    // An existing file at the archive path.
    writeFile(zip, "someone else's file");
    const TransferResult result = Archiver::PackZip(tmp.filePath(QStringLiteral("a.txt")), zip);
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(zip), qPrintable(result.error));
    // PackZip must fail, name the path, and leave the existing contents as they were.
    QCOMPARE(readFile(zip), QByteArray("someone else's file"));
}

void TestArchiver::packReadError()
{
    // Reading this fails with an I/O error, for root too.
    const QString source = QStringLiteral("/proc/self/mem");
    // Skips on systems without /proc.
    if (!QFile::exists(source))
        QSKIP("needs /proc");
    QTemporaryDir tmp;
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    const TransferResult result = Archiver::PackZip(source, zip);
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(source), qPrintable(result.error));
    // The read failure must name the source and leave no archive behind.
    QVERIFY(!QFile::exists(zip));
}

void TestArchiver::packWriteError()
{
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("data.bin"));
    // 2 MiB of random data is stored uncompressed, so the archive cannot fit under a 256 KiB
    // limit.
    writeFile(source, randomBytes(2 * 1024 * 1024, 4));
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));

    // A file size limit makes writing the archive fail part way, like a full disk.
    rlimit saved = {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ turns the overrun into a failed write instead of killing the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 256 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const TransferResult result = Archiver::PackZip(source, zip);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(zip), qPrintable(result.error));
    // The partly written archive is removed.
    QVERIFY(!QFile::exists(zip));
}

void TestArchiver::largeFile()
{
    // Skipped unless the environment variable is set, since it writes more than 4 GiB.
    if (qEnvironmentVariableIsEmpty("VARNIK_LARGE_TESTS"))
        QSKIP("packs 4 GiB; set VARNIK_LARGE_TESTS=1 to run");

    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("disk.img"));
    // 12345 bytes over 4 GiB, beyond what 32-bit ZIP size fields hold, so ZIP64 sizes are
    // required.
    const qint64 size = (qint64(4) << 30) + 12345;
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Resizing creates the file mostly as zeros, and writing "tail" at the very end lets the
        // check below catch a truncated read.
        QVERIFY(file.resize(size - 4));
        QVERIFY(file.seek(size - 4));
        QCOMPARE(file.write("tail"), 4);
    }
    const QString zip = tmp.filePath(QStringLiteral("big.zip"));
    const TransferResult result = Archiver::PackZip(source, zip);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.bytes, size);

    // Reading everything back makes libarchive check the sizes and the CRC.
    const std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(),
                                                                   &archive_read_free);
    archive_read_support_format_zip(a.get());
    QCOMPARE(archive_read_open_filename(a.get(), QFile::encodeName(zip).constData(), 1 << 20),
             ARCHIVE_OK);
    archive_entry* entry = nullptr;
    QCOMPARE(archive_read_next_header(a.get(), &entry), ARCHIVE_OK);
    QCOMPARE(archive_entry_size(entry), size);
    qint64 total = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    QByteArray tail;
    la_ssize_t n = 0;
    while ((n = archive_read_data(a.get(), buffer.data(), size_t(buffer.size()))) > 0) {
        total += n;
        // Keeps only the last 4 bytes seen across all reads, since each read is at most 1 MiB.
        tail.append(QByteArrayView(buffer.constData(), n).last(std::min<qsizetype>(n, 4)));
        tail = tail.right(4);
    }
    // A final 0 is a clean end of data; a negative value would mean a read error.
    QCOMPARE(n, la_ssize_t(0));
    QCOMPARE(total, size);
    QCOMPARE(tail, QByteArray("tail"));

    // Extraction reads the ZIP64 records of the directory on its own too.
    const QString out = tmp.filePath(QStringLiteral("out"));
    const TransferResult extracted = Archiver::Extract(zip, out);
    QVERIFY2(extracted.ok(), qPrintable(extracted.error));
    // The extracted file has the full size, so Extract's own directory reading handled the ZIP64
    // fields.
    QCOMPARE(QFileInfo(out + QStringLiteral("/disk.img")).size(), size);
}

QTEST_GUILESS_MAIN(TestArchiver)
#include "tst_archiver.moc"
