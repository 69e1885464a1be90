#include "byte_tree.h"
#include "cli_sandbox.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>

namespace {

// "中文.txt" in GBK: a name that is not UTF-8.
const QByteArray GbkName("\xd6\xd0\xce\xc4.txt");
const QString Report = QStringLiteral("年度 报告.doc");
const QString Inner = QStringLiteral("子 目录/b.txt");

// The program with arguments given as bytes, as a shell passes a name in any encoding:
// through /bin/sh, each argument written out by printf from its octal bytes.
Outcome runWithBytes(const Sandbox& box, const QList<QByteArray>& args)
{
    QString program;
    QProcessEnvironment environment;
    {
        Running probe(box.start({QStringLiteral("--version")}));
        program = probe.process().program();
        environment = probe.process().processEnvironment();
        probe.finish();
    }
    QString script = QStringLiteral("exec \"$0\" --db \"$1\"");
    for (const QByteArray& arg : args) {
        QString octal;
        for (const char c : arg)
            octal += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
        script += QStringLiteral(" \"$(printf '%1')\"").arg(octal);
    }
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(box.path(QStringLiteral("home")));
    process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, program, box.db()});
    process->waitForStarted(ProcessTimeoutMs);
    return Running(std::move(process)).finish();
}

bool stop(Running& app)
{
    return app.signal(SIGTERM) && app.finish().exited(0);
}

// A folder task whose one backup holds a report, a file in a subfolder and a GBK name.
struct Fixture
{
    explicit Fixture(bool zip)
    {
        QDir().mkpath(source);
        ByteTree::make(sourceBytes(), "年度 报告.doc", "报告\r\n");
        ByteTree::make(sourceBytes(), "子 目录/b.txt", "b, as backed up");
        ByteTree::make(sourceBytes(), "子 目录/" + GbkName, "gbk, as backed up");
        TaskRow row(source);
        row.zip = zip;
        id = box.insertTask(row);
        backedUp = id > 0 && box.run({QStringLiteral("--run"), QString::number(id)}).exited(0);
    }
    // The sandbox's own folder can't reach names that are not UTF-8.
    ~Fixture() { ByteTree::remove(QFile::encodeName(box.path(QStringLiteral(".")))); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    QByteArray sourceBytes() const { return QFile::encodeName(source); }

    Sandbox box;
    QString source = box.path(QStringLiteral("源 文件夹"));
    int id = -1;
    bool backedUp = false;
};

} // namespace

class TestCliRestoreOnly : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void restoresOnlyTheChosenPaths_data();
    void restoresOnlyTheChosenPaths();
    void refusals_data();
    void refusals();
    void listsTheBackups_data();
    void listsTheBackups();
};

void TestCliRestoreOnly::restoresOnlyTheChosenPaths_data()
{
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("served");

    QTest::newRow("from a copy") << false << false;
    QTest::newRow("from a zip") << true << false;
    QTest::newRow("from a copy, served by --headless") << false << true;
}

void TestCliRestoreOnly::restoresOnlyTheChosenPaths()
{
    QFETCH(bool, zip);
    QFETCH(bool, served);

    Fixture f(zip);
    QVERIFY(f.backedUp);
    const QMap<QByteArray, QByteArray> original = ByteTree::snapshot(f.sourceBytes());
    QVERIFY(writeFile(f.source + u'/' + Report, "damaged"));
    QVERIFY(writeFile(f.source + u'/' + Inner, "damaged"));
    QVERIFY(::unlink((f.sourceBytes() + "/子 目录/" + GbkName).constData()) == 0);
    QMap<QByteArray, QByteArray> expected = ByteTree::snapshot(f.sourceBytes());

    std::unique_ptr<Running> app;
    if (served) {
        app = StartHeadless(f.box);
        QVERIFY2(app->err().contains(QString::fromUtf8(HeadlessStarted)), qPrintable(app->err()));
    }
    const Outcome restored =
        runWithBytes(f.box, {"--restore", QByteArray::number(f.id), "--only", Inner.toUtf8(),
                             "--only", "./子 目录/" + GbkName});
    if (app)
        QVERIFY(stop(*app));
    QVERIFY2(restored.exited(0) && restored.out.contains(QStringLiteral("数据恢复完成！")) &&
                 restored.out.contains(QStringLiteral("（2 个文件")),
             qPrintable(restored.describe()));

    for (const QByteArray& path : {QByteArray("子 目录/b.txt"), "子 目录/" + GbkName})
        expected.insert(path, original.value(path));
    QCOMPARE(ByteTree::snapshot(f.sourceBytes()), expected);
    QCOMPARE(LastRestoreLogged(f.box), QStringLiteral("1|"));
}

void TestCliRestoreOnly::refusals_data()
{
    QTest::addColumn<QStringList>("args"); // "ID" stands for the task's id
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("served");

    const QStringList missing{QStringLiteral("--restore"), QStringLiteral("ID"),
                              QStringLiteral("--only"),    Inner,
                              QStringLiteral("--only"),    QStringLiteral("子 目录/没有.txt"),
                              QStringLiteral("--to"),      QStringLiteral("新 文件夹")};
    QTest::newRow("a path not in the backup")
        << missing << 1 << QStringLiteral("中没有“子 目录/没有.txt”") << false;
    QTest::newRow("a path not in the backup, served")
        << missing << 1 << QStringLiteral("中没有“子 目录/没有.txt”") << true;
    QTest::newRow("escaping with ..")
        << QStringList{QStringLiteral("--restore"), QStringLiteral("ID"),
                       QStringLiteral("--only"),    QStringLiteral("../源 文件夹/年度 报告.doc"),
                       QStringLiteral("--to"),      QStringLiteral("新 文件夹")}
        << 2 << QStringLiteral("不能含有“..”") << false;
    QTest::newRow("an absolute path")
        << QStringList{QStringLiteral("--restore"), QStringLiteral("ID"), QStringLiteral("--only"),
                       QStringLiteral("/etc/passwd")}
        << 2 << QStringLiteral("“/”开头") << false;
    QTest::newRow("--only without --restore")
        << QStringList{QStringLiteral("--backups"), QStringLiteral("ID"), QStringLiteral("--only"),
                       Inner}
        << 2 << QStringLiteral("--only 只能与 --restore 一起使用") << false;
}

void TestCliRestoreOnly::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(bool, served);

    Fixture f(false);
    QVERIFY(f.backedUp);
    QVERIFY(writeFile(f.source + u'/' + Inner, "damaged"));
    const QMap<QString, QByteArray> backups = snapshotTree(f.box.taskFolder());
    args.replaceInStrings(QStringLiteral("ID"), QString::number(f.id));

    std::unique_ptr<Running> app;
    if (served)
        app = StartHeadless(f.box);
    const Outcome refused = f.box.run(args);
    if (app)
        QVERIFY(stop(*app));
    QVERIFY2(refused.exited(code) && refused.err.contains(said) && refused.out.isEmpty(),
             qPrintable(refused.describe()));
    // Nothing written, not even the folder to restore into.
    QVERIFY(!QFileInfo::exists(f.box.path(QStringLiteral("home/新 文件夹"))));
    QCOMPARE(readFile(f.source + u'/' + Inner), QByteArray("damaged"));
    QCOMPARE(snapshotTree(f.box.taskFolder()), backups);
}

void TestCliRestoreOnly::listsTheBackups_data()
{
    QTest::addColumn<bool>("served");

    QTest::newRow("alone") << false;
    QTest::newRow("served by --headless") << true;
}

void TestCliRestoreOnly::listsTheBackups()
{
    QFETCH(bool, served);

    Fixture f(false);
    QVERIFY(f.backedUp);
    const QStringList made = backupsIn(f.box.taskFolder());
    QCOMPARE(made.size(), 1);
    // An older copy the run log never knew of, as one made before it kept them.
    const QString older = f.box.taskFolder() + QStringLiteral("/2020-01-02/2020-01-02 03_04_05");
    QVERIFY(writeFile(older + QStringLiteral("/a.txt"), "12345"));
    QVERIFY(writeFile(older + QStringLiteral("/子/b.txt"), "123"));

    std::unique_ptr<Running> app;
    if (served)
        app = StartHeadless(f.box);
    const QStringList args{QStringLiteral("--backups"), QString::number(f.id)};
    const Outcome listed = f.box.run(args);
    const Outcome unknown = f.box.run({QStringLiteral("--backups"), QStringLiteral("4711")});
    const Outcome wrong = f.box.run({QStringLiteral("--backups"), QStringLiteral("第一个")});
    if (app)
        QVERIFY(stop(*app));

    QVERIFY2(listed.exited(0), qPrintable(listed.describe()));
    const QStringList lines = listed.out.trimmed().split(u'\n');
    QCOMPARE(lines.size(), 2);
    const QStringList newest = lines[0].split(u'\t');
    QCOMPARE(newest.size(), 6);
    QCOMPARE(newest[0], f.box.taskFolder() + u'/' + made.first());
    QCOMPARE(newest[1], QStringLiteral("文件夹"));
    QCOMPARE(newest[4], QStringLiteral("3 个文件"));
    QCOMPARE(newest[5], QStringLiteral("完整"));
    QCOMPARE(lines[1].split(u'\t'),
             (QStringList{older, QStringLiteral("文件夹"), QStringLiteral("2020-01-02 03:04:05"),
                          QStringLiteral("8 字节"), QStringLiteral("2 个文件"),
                          QStringLiteral("未知")}));

    QVERIFY2(unknown.exited(1) &&
                 unknown.err.contains(QStringLiteral("找不到编号为 4711 的备份任务。")),
             qPrintable(unknown.describe()));
    QVERIFY2(wrong.exited(2), qPrintable(wrong.describe()));
}

QTEST_GUILESS_MAIN(TestCliRestoreOnly)
#include "tst_cli_restore_only.moc"
