#include "as_nobody.h"
#include "byte_tree.h"
#include "engine/backup_search.h"
#include "platform/archiver.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Kind = BackupHistoryEntry::Kind;

// "Report" among GBK bytes: no UTF-8, matched on its bytes.
const QByteArray GbkName = QByteArray("\xb1\xa8\xb8\xe6 Report.txt");

// One match as the rows write it: "backup:path", with "/" for a folder and "@" for a link.
QByteArray shown(const QString& root, const FoundVersion& version)
{
    QByteArray text = version.backup.mid(root.size() + 1).toUtf8() + ':' + version.path.join('/');
    if (version.folder)
        text += '/';
    if (version.link)
        text += '@';
    return text;
}

} // namespace

// A name looked for in all of a task's backups: copy folders walked without following
// links, archives through their directory, a file copy by its name.
class TestBackupSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void finds_data();
    void finds();
    void unreadableBackupsArePassedOver();
    void cancel();
    void unreadableFolder();

private:
    QList<QByteArray> search(const QString& text, QStringList* skipped = nullptr,
                             QList<int>* perBackup = nullptr) const;
    QString path(const QString& name) const { return m_dir->path() + u'/' + name; }

    std::unique_ptr<QTemporaryDir> m_dir;
    QList<BackupHistoryEntry> m_backups;
};

void TestBackupSearch::cleanup()
{
    // QDir can't remove a name that is no UTF-8.
    ByteTree::remove(QFile::encodeName(m_dir->path()));
}

void TestBackupSearch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_backups.clear();
    const auto add = [this](const QString& name, Kind kind) {
        BackupHistoryEntry entry;
        entry.path = path(name);
        entry.kind = kind;
        m_backups.append(entry);
    };
    // Newest first, as the history lists them.
    const QString copy = path(QStringLiteral("copy"));
    QVERIFY(writeFile(copy + QStringLiteral("/年度报告.TXT"), "1"));
    QVERIFY(writeFile(copy + QStringLiteral("/子/报告-草稿.txt"), "22"));
    QVERIFY(writeFile(copy + QStringLiteral("/子/其他.txt"), "3"));
    QVERIFY(writeFile(copy + QStringLiteral("/报告集/x.txt"), "4"));
    QVERIFY(writeFile(copy + QStringLiteral("/report.md"), "5"));
    QVERIFY(ByteTree::make(QFile::encodeName(copy), GbkName, "6"));
    // A link to a folder elsewhere: listed, never gone through.
    QVERIFY(writeFile(path(QStringLiteral("外/报告.txt")), "outside"));
    QVERIFY(QFile::link(path(QStringLiteral("外")), copy + QStringLiteral("/报告链接")));
    QVERIFY(QFile::link(path(QStringLiteral("外")), copy + QStringLiteral("/子/elsewhere")));
    add(QStringLiteral("copy"), Kind::Folder);

    QVERIFY(writeFile(path(QStringLiteral("源/Docs/报告.txt")), "7"));
    QVERIFY(writeFile(path(QStringLiteral("源/Docs/REPORTS/a.txt")), "8"));
    QVERIFY(
        Archiver::PackZip(path(QStringLiteral("源/Docs")), path(QStringLiteral("docs.zip"))).ok());
    add(QStringLiteral("docs.zip"), Kind::Archive);

    QVERIFY(writeFile(path(QStringLiteral("2024-03-01 10_00_00.txt")), "9"));
    add(QStringLiteral("2024-03-01 10_00_00.txt"), Kind::File);
}

QList<QByteArray> TestBackupSearch::search(const QString& text, QStringList* skipped,
                                           QList<int>* perBackup) const
{
    QList<QByteArray> found;
    const std::atomic<bool> cancel = false;
    const QStringList passed = BackupSearch::Run(
        m_backups, text, "报告.txt",
        [&](const QList<FoundVersion>& versions) {
            if (perBackup)
                perBackup->append(versions.size());
            for (const FoundVersion& version : versions)
                found.append(shown(m_dir->path(), version));
        },
        cancel);
    if (skipped)
        *skipped = passed;
    return found;
}

void TestBackupSearch::finds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QByteArray>>("expected");

    const QByteArray gbk = "copy:" + GbkName;
    // Each backup in path order, folders matched as well as files, the link itself too.
    QTest::newRow("chinese") << "报告"
                             << QList<QByteArray>{
                                    "copy:子/报告-草稿.txt", "copy:年度报告.TXT",
                                    "copy:报告链接@",        "copy:报告集/",
                                    "docs.zip:报告.txt",     "2024-03-01 10_00_00.txt:报告.txt"};
    // Case-insensitive, and a GBK name is matched on its bytes.
    QTest::newRow("any case") << "rePORT"
                              << QList<QByteArray>{"copy:report.md", gbk, "docs.zip:REPORTS/"};
    QTest::newRow("any case, in names beyond ASCII")
        << ".txt"
        << QList<QByteArray>{gbk,
                             "copy:子/其他.txt",
                             "copy:子/报告-草稿.txt",
                             "copy:年度报告.TXT",
                             "copy:报告集/x.txt",
                             "docs.zip:REPORTS/a.txt",
                             "docs.zip:报告.txt",
                             "2024-03-01 10_00_00.txt:报告.txt"};
    QTest::newRow("nothing") << "不存在" << QList<QByteArray>{};
    QTest::newRow("empty text") << "" << QList<QByteArray>{};
}

void TestBackupSearch::finds()
{
    QFETCH(QString, text);
    QFETCH(QList<QByteArray>, expected);
    QStringList skipped;
    QCOMPARE(search(text, &skipped), expected);
    QCOMPARE(skipped, QStringList());
}

void TestBackupSearch::unreadableBackupsArePassedOver()
{
    BackupHistoryEntry gone;
    gone.path = path(QStringLiteral("gone"));
    gone.kind = Kind::Folder;
    m_backups.prepend(gone);
    BackupHistoryEntry notZip;
    notZip.path = path(QStringLiteral("bad.zip"));
    notZip.kind = Kind::Archive;
    QVERIFY(writeFile(notZip.path, "PK but not a zip"));
    m_backups.insert(2, notZip);

    QStringList skipped;
    QList<int> perBackup;
    QCOMPARE(search(QStringLiteral("报告"), &skipped, &perBackup).size(), 6);
    // Each backup's matches come at once; the unreadable ones with none.
    QCOMPARE(perBackup, (QList<int>{4, 1, 1}));
    QCOMPARE(skipped.size(), 2);
    QVERIFY2(skipped[0].startsWith(QStringLiteral("已跳过备份“%1”：").arg(gone.path)),
             qPrintable(skipped[0]));
    QVERIFY2(skipped[1].startsWith(QStringLiteral("已跳过备份“%1”：").arg(notZip.path)),
             qPrintable(skipped[1]));
}

void TestBackupSearch::cancel()
{
    // A cancel while the first backup's matches are handed out stops before the next.
    std::atomic<bool> cancel = false;
    int calls = 0;
    BackupSearch::Run(
        m_backups, QStringLiteral("报告"),
        [&](const QList<FoundVersion>&) {
            ++calls;
            cancel = true;
        },
        cancel);
    QCOMPARE(calls, 1);
    // One set before starts nothing.
    BackupSearch::Run(
        m_backups, QStringLiteral("报告"), [&](const QList<FoundVersion>&) { ++calls; }, cancel);
    QCOMPARE(calls, 1);
}

void TestBackupSearch::unreadableFolder()
{
    if (RerunAsNobody())
        return;
    const QString folder = path(QStringLiteral("copy/子"));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
    QStringList skipped;
    const QList<QByteArray> found = search(QStringLiteral("报告"), &skipped);
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
    // The rest of the copy is still searched, the folder named.
    QCOMPARE(found.size(), 5);
    QCOMPARE(skipped, QStringList{QStringLiteral("备份“%1”中的“子”无法读取，已跳过：没有访问权限")
                                      .arg(path(QStringLiteral("copy")))});
}

QTEST_GUILESS_MAIN(TestBackupSearch)
#include "tst_backup_search.moc"
