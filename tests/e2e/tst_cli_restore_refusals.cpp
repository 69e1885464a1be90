#include "cli_sandbox.h"
#include "tree_snapshot.h"

#include <QTest>

#include <memory>

namespace {

const QString Photos = QStringLiteral("照片");
const QString Report = QStringLiteral("报告");
const QString ReportZip = QStringLiteral("报告 压缩");

// --run of a task; the path of its one backup, or "" when the run failed.
QString backUp(const Sandbox& box, int id, const QString& name)
{
    const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
    const QStringList backups = backupsIn(box.taskFolder(name));
    if (!run.exited(0) || backups.size() != 1) {
        qWarning().noquote() << run.describe();
        return {};
    }
    return box.taskFolder(name) + u'/' + backups.first();
}

} // namespace

// --restore refuses, before anything is written, what is no backup of the task
// and a place where backups are kept: the console builds its restore as the window
// does, knowing every task's folder.
class TestCliRestoreRefusals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refused_data();
    void refused();

private:
    std::unique_ptr<Sandbox> m_box;
    QHash<QString, int> m_ids;
    QHash<QString, QString> m_backups;
};

void TestCliRestoreRefusals::initTestCase()
{
    m_box = std::make_unique<Sandbox>();
    const Sandbox& box = *m_box;
    QVERIFY(writeFile(box.path(QStringLiteral("数据/文档/a.txt")), "a"));
    QVERIFY(writeFile(box.path(QStringLiteral("数据/照片/1.jpg")), "jpg"));
    QVERIFY(writeFile(box.path(QStringLiteral("数据/报告.doc")), "report"));
    const auto add = [&](const QString& name, const QString& type, const QString& target,
                         bool zip) {
        TaskRow row(box.path(target));
        row.name = name;
        row.targetType = type;
        row.zip = zip;
        const int id = box.insertTask(row);
        m_ids.insert(name, id);
        m_backups.insert(name, id > 0 ? backUp(box, id, name) : QString());
        return !m_backups.value(name).isEmpty();
    };
    QVERIFY(add(defaultTaskName(), QStringLiteral("文件夹"), QStringLiteral("数据/文档"), false));
    QVERIFY(add(Photos, QStringLiteral("文件夹"), QStringLiteral("数据/照片"), false));
    QVERIFY(add(Report, QStringLiteral("文件"), QStringLiteral("数据/报告.doc"), false));
    QVERIFY(add(ReportZip, QStringLiteral("文件"), QStringLiteral("数据/报告.doc"), true));
    // Changed since: a restore that went ahead would show.
    QVERIFY(writeFile(box.path(QStringLiteral("数据/文档/a.txt")), "changed"));
    QVERIFY(writeFile(box.path(QStringLiteral("数据/报告.doc")), "changed"));
}

void TestCliRestoreRefusals::refused_data()
{
    QTest::addColumn<QString>("task");
    QTest::addColumn<QString>("from"); // "save", a task's name for its folder or "<name> backup"
    QTest::addColumn<QString>("to");   // the same, "" for none
    QTest::addColumn<QString>("said");

    const QString own = defaultTaskName();
    QTest::newRow("--from the save path") << own << "save"
                                          << ""
                                          << "中有任务";
    QTest::newRow("--from another task's folder")
        << own << Photos << "" << QStringLiteral("是任务“%1”的任务文件夹").arg(Photos);
    QTest::newRow("--to its own backup")
        << own << "" << own + QStringLiteral(" backup") << "不能恢复到";
    QTest::newRow("--to another task's folder") << own << "" << Photos << "不能恢复到";
    QTest::newRow("a zip for a file copy") << Report << ReportZip + QStringLiteral(" backup") << ""
                                           << "不是本任务的备份";
}

void TestCliRestoreRefusals::refused()
{
    QFETCH(QString, task);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, said);

    const Sandbox& box = *m_box;
    const auto place = [&](const QString& what) {
        if (what == QStringLiteral("save"))
            return box.save();
        if (what.endsWith(QStringLiteral(" backup")))
            return m_backups.value(what.chopped(7));
        return box.taskFolder(what);
    };
    QStringList args{QStringLiteral("--restore"), QString::number(m_ids.value(task))};
    if (!from.isEmpty())
        args << QStringLiteral("--from") << place(from);
    if (!to.isEmpty())
        args << QStringLiteral("--to") << place(to);
    const auto data = snapshotTree(box.path(QStringLiteral("数据")));
    const auto backups = snapshotTree(box.save());

    const Outcome restore = box.run(args);
    QVERIFY2(restore.exited(1) && restore.out.isEmpty(), qPrintable(restore.describe()));
    QVERIFY2(restore.err.contains(QStringLiteral("恢复失败：")) && restore.err.contains(said),
             qPrintable(restore.describe()));
    QCOMPARE(snapshotTree(box.path(QStringLiteral("数据"))), data);
    QCOMPARE(snapshotTree(box.save()), backups);
}

QTEST_GUILESS_MAIN(TestCliRestoreRefusals)
#include "tst_cli_restore_refusals.moc"
