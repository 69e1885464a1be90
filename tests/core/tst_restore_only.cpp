#include "byte_tree.h"
#include "engine/backup_job.h"
#include "engine/clock.h"
#include "engine/restore_job.h"
#include "engine/task_texts.h"
#include "test_bytes.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>

namespace {

const QString TaskName = QStringLiteral("文档 任务");
// "中文.txt" in GBK: a name that is not UTF-8.
const QByteArray GbkName("\xd6\xd0\xce\xc4.txt");

enum class Kind
{
    FolderCopy,
    FolderZip,
    SharedCopy, // a folder copy sharing its unchanged files with the copy before
    FileCopy,
    FileZip,
};

struct stat statOf(const QString& path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

template <typename T> QByteArray le(T value)
{
    QByteArray bytes(sizeof(value), '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A RAR 4 block: the low half of the CRC-32 of the rest, then the rest.
QByteArray rar4Block(const QByteArray& body)
{
    return le(quint16(crc32(body))) + body;
}

// A RAR 4 archive from Unix of stored files, each holding "data of <name>".
QByteArray makeRar4(const QList<QByteArray>& names)
{
    QByteArray rar =
        QByteArray("Rar!\x1a\x07\x00", 7) +
        rar4Block(le(quint8(0x73)) + le(quint16(0)) + le(quint16(13)) + QByteArray(6, '\0'));
    for (const QByteArray& name : names) {
        const QByteArray data = "data of " + name;
        rar +=
            rar4Block(le(quint8(0x74)) + le(quint16(0x8000)) + le(quint16(32 + name.size())) +
                      le(quint32(data.size())) + le(quint32(data.size())) + le(quint8(3)) +
                      le(crc32(data)) + le(quint32(0x5a8e3100)) + le(quint8(29)) +
                      le(quint8(0x30)) + le(quint16(name.size())) + le(quint32(0100644)) + name) +
            data;
    }
    return rar + rar4Block(le(quint8(0x7b)) + le(quint16(0x4000)) + le(quint16(7)));
}

} // namespace

Q_DECLARE_METATYPE(Kind)

// Restoring some paths of a backup: only they come back, byte for byte, from every kind of
// backup; a path the backup doesn't hold, or one that would leave it, writes nothing.
class TestRestoreOnly : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void onlyChosenPathsComeBack_data();
    void onlyChosenPathsComeBack();
    void refusedBeforeAnythingIsWritten_data();
    void refusedBeforeAnythingIsWritten();
    void damagedFilesAroundTheChosenOneStay_data();
    void damagedFilesAroundTheChosenOneStay();
    void sharedFileIsNeverWrittenInto_data();
    void sharedFileIsNeverWrittenInto();
    void checksSeeOnlyTheChosenPaths_data();
    void checksSeeOnlyTheChosenPaths();
    void fromRar_data();
    void fromRar();

private:
    // Backs the source up as `kind` and returns the backup.
    QString backUp(Kind kind);
    RestoreJob restoreJob(Kind kind, const QString& backup, const QList<QByteArray>& only,
                          const QString& into) const;
    QByteArray data() const { return QFile::encodeName(m_data); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    QString m_data;
    QString m_save;
};

void TestRestoreOnly::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    m_data = m_dir->filePath(QStringLiteral("数据"));
    m_save = m_dir->filePath(QStringLiteral("备份 盘"));
    QVERIFY(QDir().mkpath(m_save));
    QVERIFY(QDir().mkpath(m_data));
    const QByteArray docs = data() + "/Docs";
    QVERIFY(QDir().mkpath(QFile::decodeName(docs)));
    QVERIFY(ByteTree::make(docs, "a.txt", "a, as backed up"));
    QVERIFY(ByteTree::make(docs, "子/b.txt", "b, as backed up"));
    QVERIFY(ByteTree::make(docs, "子/c.txt", randomBytes(70000, 3)));
    QVERIFY(ByteTree::make(docs, "子/" + GbkName, "gbk, as backed up"));
    QVERIFY(ByteTree::make(docs, GbkName, "gbk at the top"));
    QVERIFY(ByteTree::make(docs, "link", {}, "a.txt"));
    QVERIFY(ByteTree::make(docs, "folder link", {}, "子"));
    QVERIFY(ByteTree::make(data(), "报告.doc", "report, as backed up"));
}

// QTemporaryDir can't reach names that are not UTF-8.
void TestRestoreOnly::cleanup()
{
    ByteTree::remove(QFile::encodeName(m_dir->path()));
}

QString TestRestoreOnly::backUp(Kind kind)
{
    const bool file = kind == Kind::FileCopy || kind == Kind::FileZip;
    BackupJob job;
    job.taskId = 1;
    job.name = TaskName;
    job.targetType = file ? TaskText::file() : TaskText::folder();
    job.target = m_data + (file ? QStringLiteral("/报告.doc") : QStringLiteral("/Docs"));
    job.canRar = kind == Kind::FolderZip || kind == Kind::FileZip;
    job.savePath = m_save;
    job.saveDays = 7;
    job.clock = m_clock.get();
    job.linkCopies = kind == Kind::SharedCopy;
    BackupResult result = job.execute();
    if (kind == Kind::SharedCopy && result.success) {
        // The second copy shares every file with the first.
        m_clock->set(m_clock->now().addSecs(60));
        result = job.execute();
        if (result.sharedFiles == 0)
            qWarning() << "nothing shared:" << result.reason;
    }
    if (!result.success)
        qWarning() << result.reason;
    return result.success ? result.outputPath : QString();
}

RestoreJob TestRestoreOnly::restoreJob(Kind kind, const QString& backup,
                                       const QList<QByteArray>& only, const QString& into) const
{
    const bool file = kind == Kind::FileCopy || kind == Kind::FileZip;
    RestoreJob job;
    job.targetType = file ? TaskText::file() : TaskText::folder();
    job.target = m_data + (file ? QStringLiteral("/报告.doc") : QStringLiteral("/Docs"));
    job.compressed = kind == Kind::FolderZip || kind == Kind::FileZip;
    job.backupPath = backup;
    job.restoreFolder = into;
    job.savePath = m_save;
    job.taskName = TaskName;
    job.only = only;
    return job;
}

void TestRestoreOnly::onlyChosenPathsComeBack_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QList<QByteArray>>("only");
    // Below the restore folder: the paths that come back, with all they hold.
    QTest::addColumn<QList<QByteArray>>("restored");

    const QList<QByteArray> b{"Docs/子/b.txt"};
    const QList<QByteArray> folder{"Docs/子"};
    for (const auto& [name, kind] :
         {std::pair{"folder copy", Kind::FolderCopy}, std::pair{"zip", Kind::FolderZip},
          std::pair{"shared copy", Kind::SharedCopy}}) {
        QTest::addRow("a file, from a %s", name) << kind << QList<QByteArray>{"子/b.txt"} << b;
        QTest::addRow("a folder, from a %s", name) << kind << QList<QByteArray>{"子/"} << folder;
        QTest::addRow("a GBK name, from a %s", name) << kind << QList<QByteArray>{"子/" + GbkName}
                                                     << QList<QByteArray>{"Docs/子/" + GbkName};
        QTest::addRow("a link as a link, from a %s", name)
            << kind << QList<QByteArray>{"./link"} << QList<QByteArray>{"Docs/link"};
        QTest::addRow("paths inside others, from a %s", name)
            << kind << QList<QByteArray>{"子/c.txt", GbkName, "子", "子/b.txt"}
            << QList<QByteArray>{"Docs/子", "Docs/" + GbkName};
    }
    QTest::newRow("a file copy, by its name")
        << Kind::FileCopy << QList<QByteArray>{"报告.doc"} << QList<QByteArray>{"报告.doc"};
    QTest::newRow("a file's zip, by its name")
        << Kind::FileZip << QList<QByteArray>{"报告.doc"} << QList<QByteArray>{"报告.doc"};
}

void TestRestoreOnly::onlyChosenPathsComeBack()
{
    QFETCH(Kind, kind);
    QFETCH(QList<QByteArray>, only);
    QFETCH(QList<QByteArray>, restored);

    const QMap<QByteArray, QByteArray> source = ByteTree::snapshot(data());
    const QString backup = backUp(kind);
    QVERIFY(!backup.isEmpty());
    const QString into = m_dir->filePath(QStringLiteral("恢复 到"));

    const TransferResult result = restoreJob(kind, backup, only, into).execute();
    QVERIFY2(result.ok(), qPrintable(result.error));

    // What was chosen, and the folders on the way to it: nothing else.
    QMap<QByteArray, QByteArray> expected;
    for (const QByteArray& path : restored) {
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            if (it.key() == path || it.key().startsWith(path + '/'))
                expected.insert(it.key(), it.value());
        }
        for (qsizetype slash = path.indexOf('/'); slash > 0; slash = path.indexOf('/', slash + 1))
            expected.insert(path.left(slash), "<dir>");
    }
    QCOMPARE(ByteTree::snapshot(QFile::encodeName(into)), expected);
}

void TestRestoreOnly::refusedBeforeAnythingIsWritten_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QList<QByteArray>>("only");
    QTest::addColumn<QString>("said");

    const QString missing = QStringLiteral("中没有");
    QTest::newRow("a path not in a folder copy")
        << Kind::FolderCopy << QList<QByteArray>{"子/b.txt", "子/没有.txt", "没有"}
        << QStringLiteral("中没有“子/没有.txt”、“没有”");
    QTest::newRow("a path not in a zip")
        << Kind::FolderZip << QList<QByteArray>{"a.txt", "子/b.txt/x"}
        << QStringLiteral("中没有“子/b.txt/x”");
    QTest::newRow("the zip's own top folder")
        << Kind::FolderZip << QList<QByteArray>{"Docs/a.txt"} << missing;
    QTest::newRow("a path not in a shared copy")
        << Kind::SharedCopy << QList<QByteArray>{"子/B.TXT"} << QStringLiteral("中没有“子/B.TXT”");
    QTest::newRow("another name than a file copy's")
        << Kind::FileCopy << QList<QByteArray>{"别的.doc"} << QStringLiteral("中没有“别的.doc”");
    QTest::newRow("another name than in a file's zip")
        << Kind::FileZip << QList<QByteArray>{"别的.doc"} << missing;
    // The backup's own links are never followed out of it, or within it.
    QTest::newRow("through a link inside a folder copy")
        << Kind::FolderCopy << QList<QByteArray>{"folder link/b.txt"} << missing;
    QTest::newRow("escaping with ..")
        << Kind::FolderCopy << QList<QByteArray>{"子/../../报告.doc"} << QStringLiteral("“..”");
    QTest::newRow("escaping a zip with ..")
        << Kind::FolderZip << QList<QByteArray>{"../Docs/a.txt"} << QStringLiteral("“..”");
    QTest::newRow("an absolute path")
        << Kind::FolderCopy << QList<QByteArray>{"/etc/passwd"} << QStringLiteral("“/”开头");
    QTest::newRow("an empty path")
        << Kind::FileCopy << QList<QByteArray>{"a.txt", ""} << QStringLiteral("不能为空");
    QTest::newRow("only a dot") << Kind::FolderZip << QList<QByteArray>{"."}
                                << QStringLiteral("不能为空");
}

void TestRestoreOnly::refusedBeforeAnythingIsWritten()
{
    QFETCH(Kind, kind);
    QFETCH(QList<QByteArray>, only);
    QFETCH(QString, said);

    const QString backup = backUp(kind);
    QVERIFY(!backup.isEmpty());
    const QMap<QString, QByteArray> backups = snapshotTree(m_save);
    // Not even the folder to restore into is made.
    const QString into = m_dir->filePath(QStringLiteral("恢复 到"));

    const TransferResult result = restoreJob(kind, backup, only, into).execute();
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(said), qPrintable(result.error));
    QVERIFY(result.notRestored.isEmpty());
    QVERIFY(!QFileInfo::exists(into));
    QCOMPARE(snapshotTree(m_save), backups);
}

void TestRestoreOnly::damagedFilesAroundTheChosenOneStay_data()
{
    QTest::addColumn<Kind>("kind");

    QTest::newRow("folder copy") << Kind::FolderCopy;
    QTest::newRow("zip") << Kind::FolderZip;
    QTest::newRow("shared copy") << Kind::SharedCopy;
}

void TestRestoreOnly::damagedFilesAroundTheChosenOneStay()
{
    QFETCH(Kind, kind);

    const QMap<QByteArray, QByteArray> original = ByteTree::snapshot(data());
    const QString backup = backUp(kind);
    QVERIFY(!backup.isEmpty());
    const QByteArray docs = data() + "/Docs";
    QVERIFY(ByteTree::make(docs, "a.txt", "damaged"));
    QVERIFY(ByteTree::make(docs, "子/b.txt", "damaged"));
    QVERIFY(ByteTree::make(docs, "子/new.txt", "made since"));
    QVERIFY(QFile::remove(QFile::decodeName(docs + "/子/c.txt")));
    QVERIFY(::unlink((docs + "/子/" + GbkName).constData()) == 0);
    QMap<QByteArray, QByteArray> expected = ByteTree::snapshot(data());

    // Back where it came from: the folder that held the target.
    const TransferResult result =
        restoreJob(kind, backup, {"子/b.txt", "子/" + GbkName}, m_data).execute();
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.files, 2);
    for (const QByteArray& path : {QByteArray("Docs/子/b.txt"), "Docs/子/" + GbkName})
        expected.insert(path, original.value(path));
    QCOMPARE(ByteTree::snapshot(data()), expected);
}

void TestRestoreOnly::sharedFileIsNeverWrittenInto_data()
{
    QTest::addColumn<bool>("hardLinked"); // the damaged file is itself a name of the backup's

    QTest::newRow("over a damaged file") << false;
    QTest::newRow("over a hard link to the backup's file") << true;
}

void TestRestoreOnly::sharedFileIsNeverWrittenInto()
{
    QFETCH(bool, hardLinked);

    const QString backup = backUp(Kind::SharedCopy);
    QVERIFY(!backup.isEmpty());
    const QString shared = backup + QStringLiteral("/子/b.txt");
    const QString place = m_data + QStringLiteral("/Docs/子/b.txt");
    QVERIFY(QFile::remove(place));
    if (hardLinked) {
        QVERIFY(::link(QFile::encodeName(shared).constData(),
                       QFile::encodeName(place).constData()) == 0);
    } else {
        QVERIFY(writeFile(place, "damaged"));
    }
    const struct stat before = statOf(shared);
    QVERIFY2(before.st_nlink >= (hardLinked ? 3u : 2u), "the copies share the file");
    const QMap<QString, QByteArray> backups = snapshotTree(m_save);

    const TransferResult result =
        restoreJob(Kind::SharedCopy, backup, {"子/b.txt"}, m_data).execute();
    QVERIFY2(result.ok(), qPrintable(result.error));

    QCOMPARE(readFile(place), QByteArray("b, as backed up"));
    QCOMPARE(snapshotTree(m_save), backups);
    const struct stat after = statOf(shared);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The restored file is a file of its own, not one more name of the backup's.
    QVERIFY(statOf(place).st_ino != before.st_ino);
    QCOMPARE(after.st_nlink, before.st_nlink - (hardLinked ? 1 : 0));
}

void TestRestoreOnly::checksSeeOnlyTheChosenPaths_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("inTheWay");     // a folder made in the place of this file
    QTest::addColumn<QByteArray>("fileInTheWay"); // a file made in the place of this folder
    QTest::addColumn<bool>("linkInTheWay");       // Docs/子 is a link to a folder elsewhere
    QTest::addColumn<QString>("said");            // "" when the restore goes ahead

    for (const auto& [name, kind] :
         {std::pair{"copy", Kind::FolderCopy}, std::pair{"zip", Kind::FolderZip}}) {
        QTest::addRow("a folder where a file not chosen goes, %s", name)
            << kind << QByteArray("a.txt") << QByteArray() << false << QString();
        QTest::addRow("a file where a folder on the way is, %s", name)
            << kind << QByteArray() << QByteArray("子") << false
            << QStringLiteral("未恢复任何文件");
        QTest::addRow("a link where a folder on the way is, %s", name)
            << kind << QByteArray() << QByteArray() << true << QStringLiteral("路径经过符号链接");
    }
}

void TestRestoreOnly::checksSeeOnlyTheChosenPaths()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, inTheWay);
    QFETCH(QByteArray, fileInTheWay);
    QFETCH(bool, linkInTheWay);
    QFETCH(QString, said);

    const QString backup = backUp(kind);
    QVERIFY(!backup.isEmpty());
    const QString docs = m_data + QStringLiteral("/Docs");
    ByteTree::remove(QFile::encodeName(docs));
    if (!inTheWay.isEmpty())
        QVERIFY(QDir().mkpath(docs + u'/' + QString::fromUtf8(inTheWay) + QStringLiteral("/内")));
    if (!fileInTheWay.isEmpty())
        QVERIFY(writeFile(docs + u'/' + QString::fromUtf8(fileInTheWay), "a file"));
    const QString elsewhere = m_dir->filePath(QStringLiteral("别处"));
    if (linkInTheWay) {
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, docs + QStringLiteral("/子")));
    }
    const QMap<QString, QByteArray> before = snapshotTree(m_data);

    const TransferResult result = restoreJob(kind, backup, {"子/b.txt"}, m_data).execute();
    if (said.isEmpty()) {
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(readFile(docs + QStringLiteral("/子/b.txt")), QByteArray("b, as backed up"));
        QVERIFY(QFileInfo(docs + u'/' + QString::fromUtf8(inTheWay)).isDir());
        return;
    }
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(said), qPrintable(result.error));
    QCOMPARE(snapshotTree(m_data), before);
    if (linkInTheWay)
        QVERIFY(entryNames(elsewhere).isEmpty());
}

void TestRestoreOnly::fromRar_data()
{
    QTest::addColumn<QList<QByteArray>>("only");
    QTest::addColumn<QString>("said"); // "" when restored

    QTest::newRow("a file") << QList<QByteArray>{"子/b.txt"} << QString();
    QTest::newRow("a folder") << QList<QByteArray>{"子"} << QString();
    QTest::newRow("a path not in it")
        << QList<QByteArray>{"子/b.txt", "c.txt"} << QStringLiteral("中没有“c.txt”");
}

// The older program's backups are RARs: their entries are read header by header.
void TestRestoreOnly::fromRar()
{
    QFETCH(QList<QByteArray>, only);
    QFETCH(QString, said);

    const QString day = m_save + u'/' + TaskName + QStringLiteral("/2024-03-05");
    QVERIFY(QDir().mkpath(day));
    const QString backup = day + QStringLiteral("/2024-03-05 14_07_09.rar");
    const QList<QByteArray> names{"Docs/a.txt", "Docs/子/b.txt", "Docs/子/" + GbkName};
    QVERIFY(writeFile(backup, makeRar4(names)));
    const QString into = m_dir->filePath(QStringLiteral("恢复 到"));

    const TransferResult result = restoreJob(Kind::FolderZip, backup, only, into).execute();
    if (!said.isEmpty()) {
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(said), qPrintable(result.error));
        QVERIFY(!QFileInfo::exists(into));
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.error));
    QMap<QByteArray, QByteArray> expected{
        {"Docs", "<dir>"}, {"Docs/子", "<dir>"}, {"Docs/子/b.txt", "data of Docs/子/b.txt"}};
    if (only == QList<QByteArray>{"子"})
        expected.insert("Docs/子/" + GbkName, "data of Docs/子/" + GbkName);
    QCOMPARE(ByteTree::snapshot(QFile::encodeName(into)), expected);
}

QTEST_GUILESS_MAIN(TestRestoreOnly)
#include "tst_restore_only.moc"
