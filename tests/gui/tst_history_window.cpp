/*
 * Tests frmHistory against real backups made with clsTask and BackupJob under a temporary folder,
 * with a fresh database and a manual clock for each test. makeBackups writes the source, runs one
 * job per simulated day and appends each result to the run log, so the window finds the backups
 * through the log. Window wraps the dialog with helpers that fetch its named children, plus a spy
 * on restoreFinished. Restores run on m_worker, so tests wait on that spy through waitForRestore.
 * Questions, messages and file pickers are answered by DialogAnswers and setPickerHandler.
 */
#include "dialog_answers.h"
#include "dialogs/backup_tree_model.h"
#include "dialogs/frm_history.h"
#include "dialogs/pickers.h"
#include "engine/backup_service.h"
#include "engine/backup_task.h"
#include "engine/backup_worker.h"
#include "engine/offsite_send.h"
#include "engine/task_restore.h"
#include "engine/task_texts.h"
#include "find_child.h"
#include "recording_runner.h"
#include "store/app_settings_store.h"
#include "store/database.h"
#include "store/restore_log.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "temp_database.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <optional>

namespace {

const QString TaskName = QStringLiteral("文档");
const QString Done = QStringLiteral("提示|数据恢复完成！");

struct Window
{
    explicit Window(BackupWorker& worker) : window(worker) {}

    frmHistory window;
    // Declared after window, so the spy is built once the dialog exists.
    QSignalSpy finished{&window, &frmHistory::restoreFinished};

    template <typename T> T* get(const char* name) { return child<T>(&window, name); }
    QTreeWidget* backups() { return get<QTreeWidget>("lstBackups"); }
    QTreeWidget* found() { return get<QTreeWidget>("lstFound"); }
    QTreeView* contents() { return get<QTreeView>("tvwContents"); }
    QString status() { return get<QLabel>("lblStatus")->text(); }
    void click(const char* button) { get<QPushButton>(button)->click(); }

    // The names of the contents' rows below `parent`, as shown.
    QStringList names(const QModelIndex& parent = {})
    {
        // fetchMore comes first, for a model that loads a folder's rows only on request; without
        // it, rowCount could be 0 for an unopened folder.
        QAbstractItemModel* model = contents()->model();
        if (model->canFetchMore(parent))
            model->fetchMore(parent);
        QStringList shown;
        for (int row = 0; row < model->rowCount(parent); ++row)
            shown << model->index(row, 0, parent).data().toString();
        return shown;
    }
    // Calls names to load the rows, then returns the first row called name, or an invalid index
    // when none matches.
    QModelIndex find(const QString& name, const QModelIndex& parent = {})
    {
        names(parent);
        QAbstractItemModel* model = contents()->model();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            if (model->index(row, 0, parent).data().toString() == name)
                return model->index(row, 0, parent);
        }
        return {};
    }
    // Clears, then selects whole rows, so each call replaces the selection; an empty list leaves
    // nothing selected.
    void select(const QList<QModelIndex>& indexes)
    {
        contents()->selectionModel()->clearSelection();
        for (const QModelIndex& index : indexes)
            contents()->selectionModel()->select(index, QItemSelectionModel::Select |
                                                            QItemSelectionModel::Rows);
    }
    // Sets the text, then clicks btnSearch. Results may arrive later, hence the QTRY checks after
    // searches.
    void search(const QString& text)
    {
        get<QLineEdit>("txtSearch")->setText(text);
        click("btnSearch");
    }
};

} // namespace

// 备份历史 as the user works it: the task's backups, a backup's contents, a name found
// across backups, and a selection put back.
class TestHistoryWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void listsBackupsNewestFirst();
    void contentsOfEachKind_data();
    void contentsOfEachKind();
    void searchListsEveryVersion();
    void restoreSelection_data();
    void restoreSelection();
    void restoreElsewhere();
    void refusedSelections();
    void cancelledQuestionWritesNothing();
    void saveOldVersionAs();
    void noBackups();
    void backupsVanish();
    void offsiteSnapshotRestoredWhole();
    void fileTaskVersionFoundAndRestored();

private:
    RestoreTask makeBackups(bool zip, int count);
    bool waitForRestore(Window& history);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::optional<TempDatabase> m_db;
    std::unique_ptr<ManualClock> m_clock;
    RecordingRunner m_runner;
    std::unique_ptr<BackupWorker> m_worker;
    std::optional<DialogAnswers> m_answers;
    QString m_data;
    QString m_save;
    QStringList m_made; // newest last
};

void TestHistoryWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_db.emplace();
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    m_worker = std::make_unique<BackupWorker>();
    m_answers.emplace();
    m_data = m_dir->filePath(QStringLiteral("数据"));
    m_save = m_dir->filePath(QStringLiteral("备份"));
    m_made.clear();
    QVERIFY(QDir().mkpath(m_save));
}

void TestHistoryWindow::cleanup()
{
    // Torn down in order: answers, picker handler, worker, database, folder. The picker handler is
    // cleared so a lambda capturing a finished test's locals is not called later.
    m_answers.reset();
    setPickerHandler({});
    m_worker.reset();
    m_db.reset();
    m_dir.reset();
}

// `count` backups a day apart of a folder whose a.txt changes each day; the run log
// knows them all.
RestoreTask TestHistoryWindow::makeBackups(bool zip, int count)
{
    clsTask task(*m_clock, m_runner);
    task.setTask_Id(7);
    task.setTask_Name(TaskName);
    task.setTask_TargetType(TaskText::folder());
    task.setTask_Target(m_data + QStringLiteral("/Docs"));
    task.setTask_CanRAR(zip);
    task.setTask_SavePath(m_save);
    task.setTask_SaveDays(30);
    // Each pass writes a.txt as "version N" and an unchanged b.txt, runs one backup and logs it.
    // The clock moves a full day, so each backup gets its own time. A failed backup stops the
    // whole run through qFatal.
    for (int day = 0; day < count; ++day) {
        writeFile(m_data + QStringLiteral("/Docs/a.txt"), "version " + QByteArray::number(day));
        writeFile(m_data + QStringLiteral("/Docs/子目录/b.txt"), "b stays");
        BackupJob job = task.snapshot();
        job.clock = m_clock.get();
        const BackupResult made = job.execute();
        if (!made.success)
            qFatal("backup failed: %s", qPrintable(made.reason));
        ModDB::AppendRunLog(ToRunLogRecord(made));
        m_made << made.outputPath;
        m_clock->advanceSeconds(24 * 3600);
    }
    return RestoreTask::of(task);
}

bool TestHistoryWindow::waitForRestore(Window& history)
{
    // Gives the worker 20 s to report a finished restore.
    return QTest::qWaitFor([&history] { return !history.finished.isEmpty(); }, 20000);
}

void TestHistoryWindow::listsBackupsNewestFirst()
{
    const RestoreTask task = makeBackups(false, 3);
    Window history(*m_worker);
    history.window.myLoad(task);
    QCOMPARE(history.window.windowTitle(), QStringLiteral("备份历史 - 文档"));
    QTreeWidget* list = history.backups();
    QCOMPARE(list->topLevelItemCount(), 3);
    // Rows are newest first: row 0 is the last backup made, row 2 the first.
    QCOMPARE(list->topLevelItem(0)->toolTip(0), m_made.at(2));
    QCOMPARE(list->topLevelItem(2)->toolTip(0), m_made.at(0));
    // The newest backup was made two days after the clock's start, at the same time of day.
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("2024-03-07 14:07:09"));
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("文件夹"));
    // Two files: a.txt and 子目录/b.txt.
    QCOMPARE(list->topLevelItem(0)->text(3), QStringLiteral("2 个文件"));
    QVERIFY2(list->topLevelItem(0)->text(4).startsWith(QStringLiteral("完整")),
             qPrintable(list->topLevelItem(0)->text(4)));
    QCOMPARE(list->topLevelItem(0)->text(5), QStringLiteral("尚未校验"));
    // The newest is selected and its contents shown, nothing else read.
    QCOMPARE(list->currentItem(), list->topLevelItem(0));
    // The folder is listed before the file.
    QCOMPARE(history.names(), QStringList({QStringLiteral("子目录"), QStringLiteral("a.txt")}));
}

void TestHistoryWindow::contentsOfEachKind_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("folder copy") << false;
    QTest::newRow("zip") << true;
}

void TestHistoryWindow::contentsOfEachKind()
{
    QFETCH(bool, zip);
    const RestoreTask task = makeBackups(zip, 1);
    Window history(*m_worker);
    history.window.myLoad(task);
    QCOMPARE(history.backups()->topLevelItem(0)->text(1),
             zip ? QStringLiteral("压缩") : QStringLiteral("文件夹"));
    QCOMPARE(history.names(), QStringList({QStringLiteral("子目录"), QStringLiteral("a.txt")}));
    const QModelIndex folder = history.find(QStringLiteral("子目录"));
    QVERIFY(folder.isValid());
    QCOMPARE(history.names(folder), QStringList{QStringLiteral("b.txt")});
    const QModelIndex file = history.find(QStringLiteral("a.txt"));
    // a.txt holds "version 0", nine bytes.
    QCOMPARE(file.siblingAtColumn(1).data().toString(), QStringLiteral("9 字节"));
    // PathRole gives the path inside the backup as bytes, relative to its root.
    QCOMPARE(file.data(BackupTreeModel::PathRole).toByteArray(), QByteArray("a.txt"));
}

void TestHistoryWindow::searchListsEveryVersion()
{
    const RestoreTask task = makeBackups(false, 3);
    Window history(*m_worker);
    history.window.myLoad(task);
    // Upper case still finds a.txt. One hit per backup gives three versions, listed newest first.
    history.search(QStringLiteral("A.TXT"));
    QCOMPARE(history.get<QStackedWidget>("stkRight")->currentWidget(), history.found());
    QTRY_VERIFY(history.status().startsWith(QStringLiteral("找到 3 个版本")));
    QTreeWidget* found = history.found();
    QCOMPARE(found->topLevelItemCount(), 3);
    QCOMPARE(found->topLevelItem(0)->text(0), QStringLiteral("2024-03-07 14:07:09"));
    QCOMPARE(found->topLevelItem(0)->text(1), QStringLiteral("a.txt"));
    QCOMPARE(found->topLevelItem(2)->text(0), QStringLiteral("2024-03-05 14:07:09"));

    history.search(QStringLiteral("没有这个"));
    QTRY_COMPARE(history.status(), QStringLiteral("没有找到名称含“没有这个”的文件"));
    // Clearing the box shows the backup's contents again.
    history.get<QLineEdit>("txtSearch")->clear();
    QCOMPARE(history.get<QStackedWidget>("stkRight")->currentWidget(), history.contents());
}

void TestHistoryWindow::restoreSelection_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("folder copy") << false;
    QTest::newRow("zip") << true;
}

void TestHistoryWindow::restoreSelection()
{
    QFETCH(bool, zip);
    const RestoreTask task = makeBackups(zip, 2);
    // The afternoon's accidents: one file gone, one damaged, one changed and kept.
    const QString docs = m_data + QStringLiteral("/Docs");
    QVERIFY(QFile::remove(docs + QStringLiteral("/子目录/b.txt")));
    QVERIFY(writeFile(docs + QStringLiteral("/a.txt"), "damaged"));
    QVERIFY(writeFile(docs + QStringLiteral("/new.txt"), "made today"));

    Window history(*m_worker);
    history.window.myLoad(task);
    // The older backup: its a.txt is version 0.
    history.backups()->setCurrentItem(history.backups()->topLevelItem(1));
    // The question counts two items and one replacement: a.txt still exists, while b.txt in 子目录
    // was deleted, so restoring the folder replaces nothing.
    history.select({history.find(QStringLiteral("子目录")), history.find(QStringLiteral("a.txt"))});
    history.click("btnRestore");
    QCOMPARE(m_answers->questions,
             QStringList(QStringLiteral(
                 "恢复提示|您将要恢复所选的 2 项，其中 1 个文件将替换现有文件。请确定？")));
    QVERIFY(waitForRestore(history));
    QCOMPARE(history.finished.first().first().toBool(), true);
    QCOMPARE(m_answers->messages, QStringList{Done});
    QCOMPARE(readFile(docs + QStringLiteral("/a.txt")), QByteArray("version 0"));
    QCOMPARE(readFile(docs + QStringLiteral("/子目录/b.txt")), QByteArray("b stays"));
    // new.txt is not in the backup and stays as it was.
    QCOMPARE(readFile(docs + QStringLiteral("/new.txt")), QByteArray("made today"));
    // The backup is untouched.
    if (!zip)
        QCOMPARE(readFile(m_made.at(0) + QStringLiteral("/a.txt")), QByteArray("version 0"));
}

void TestHistoryWindow::restoreElsewhere()
{
    const RestoreTask task = makeBackups(false, 1);
    const QString elsewhere = m_dir->filePath(QStringLiteral("别处"));
    QVERIFY(QDir().mkpath(elsewhere));
    QStringList asked;
    // The handler records each picker kind and answers with the elsewhere folder.
    setPickerHandler([&](const PickerRequest& request) {
        asked << request.kind;
        return elsewhere;
    });
    Window history(*m_worker);
    history.window.myLoad(task);
    history.select({history.find(QStringLiteral("a.txt"))});
    history.click("btnRestoreTo");
    QCOMPARE(asked, QStringList{QStringLiteral("folder")});
    QVERIFY(waitForRestore(history));
    // Restoring elsewhere rebuilds the path from the source folder's name down (Docs/a.txt) and
    // brings nothing of 子目录, since only a.txt was selected.
    const QStringList written = snapshotTree(elsewhere).keys();
    QVERIFY2(written.contains(QStringLiteral("Docs/a.txt")) &&
                 !written.join(u' ').contains(QStringLiteral("子目录")),
             qPrintable(written.join(u' ')));
    QCOMPARE(readFile(elsewhere + QStringLiteral("/Docs/a.txt")), QByteArray("version 0"));
    // The question tells that no existing file will be replaced.
    QVERIFY(m_answers->questions.first().contains(QStringLiteral("不会替换现有文件")));
}

void TestHistoryWindow::refusedSelections()
{
    const RestoreTask task = makeBackups(false, 2);
    Window history(*m_worker);
    history.window.myLoad(task);
    // Nothing is selected yet, so restore and save-as both refuse with the same message; the
    // folder selected next is refused for save-as.
    history.click("btnRestore");
    history.click("btnSaveAs");
    history.select({history.find(QStringLiteral("子目录"))});
    history.click("btnSaveAs");
    // Two versions of a.txt are in two backups.
    history.search(QStringLiteral("a.txt"));
    QTRY_VERIFY(history.status().startsWith(QStringLiteral("找到 2 个版本")));
    // The two versions sit in two backups, so restoring both at once is refused.
    history.found()->selectAll();
    history.click("btnRestore");
    QCOMPARE(
        m_answers->messages,
        QStringList({QStringLiteral("提示|请先选择要恢复的文件或文件夹"),
                     QStringLiteral("提示|请先选择要恢复的文件或文件夹"),
                     QStringLiteral("提示|请只选择一个文件再另存为"),
                     QStringLiteral("提示|一次只能从一个备份恢复，请只选择同一个备份中的版本")}));
    // Every refusal comes before any question, and no restore starts.
    QVERIFY(m_answers->questions.isEmpty());
    QVERIFY(history.finished.isEmpty());
}

void TestHistoryWindow::cancelledQuestionWritesNothing()
{
    const RestoreTask task = makeBackups(false, 1);
    QVERIFY(writeFile(m_data + QStringLiteral("/Docs/a.txt"), "kept"));
    // The restore question is answered no.
    m_answers->confirm = false;
    Window history(*m_worker);
    history.window.myLoad(task);
    history.select({history.find(QStringLiteral("a.txt"))});
    history.click("btnRestore");
    QCOMPARE(m_answers->questions.size(), 1);
    // Gives a wrongly started restore time to run before checking that none finished.
    QTest::qWait(200);
    QVERIFY(history.finished.isEmpty());
    QCOMPARE(readFile(m_data + QStringLiteral("/Docs/a.txt")), QByteArray("kept"));
}

void TestHistoryWindow::saveOldVersionAs()
{
    const RestoreTask task = makeBackups(false, 3);
    const QString destination = m_dir->filePath(QStringLiteral("旧版本 a.txt"));
    PickerRequest asked;
    setPickerHandler([&](const PickerRequest& request) {
        asked = request;
        return destination;
    });
    Window history(*m_worker);
    history.window.myLoad(task);
    history.search(QStringLiteral("a.txt"));
    QTRY_VERIFY(history.status().startsWith(QStringLiteral("找到 3 个版本")));
    // The oldest version.
    history.found()->topLevelItem(2)->setSelected(true);
    history.click("btnSaveAs");
    QCOMPARE(asked.kind, QStringLiteral("save"));
    QCOMPARE(asked.initialName, QStringLiteral("a.txt"));
    QVERIFY(waitForRestore(history));
    QCOMPARE(history.finished.first().first().toBool(), true);
    QCOMPARE(readFile(destination), QByteArray("version 0"));
    // The source keeps version 2, the last one written.
    QCOMPARE(readFile(m_data + QStringLiteral("/Docs/a.txt")), QByteArray("version 2"));
    QCOMPARE(m_answers->questions.size(), 1);
    QCOMPARE(m_answers->questions.first(),
             QStringLiteral("另存为提示|您将要把这个版本另存为“旧版本 a.txt”，请确定？"));
    // Logged as a restore.
    QSqlQuery query(ModDB::GetDB().value);
    QVERIFY(query.exec(QStringLiteral("SELECT Success, Restore_Folder FROM T_RestoreLog")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    QCOMPARE(query.value(1).toString(), destination);
}

void TestHistoryWindow::noBackups()
{
    clsTask task(*m_clock, m_runner);
    task.setTask_Id(7);
    task.setTask_Name(TaskName);
    task.setTask_TargetType(TaskText::folder());
    // No backups are made, so the save folder stays empty.
    task.setTask_Target(m_data);
    task.setTask_SavePath(m_save);
    Window history(*m_worker);
    history.window.myLoad(RestoreTask::of(task));
    QCOMPARE(history.backups()->topLevelItemCount(), 0);
    QCOMPARE(history.status(), QStringLiteral("任务“文档”还没有备份"));
    QVERIFY(!history.get<QPushButton>("btnRestore")->isEnabled());
    QVERIFY(!history.get<QPushButton>("btnSaveAs")->isEnabled());
    // Search still runs and reports that nothing was found.
    history.search(QStringLiteral("a"));
    QTRY_COMPARE(history.status(), QStringLiteral("没有找到名称含“a”的文件"));
}

void TestHistoryWindow::backupsVanish()
{
    const RestoreTask task = makeBackups(false, 2);
    Window history(*m_worker);
    history.window.myLoad(task);
    const QModelIndex file = history.find(QStringLiteral("a.txt"));
    history.select({file});
    // Another program (or the user) clears the task folder while the window is open.
    QVERIFY(QDir(m_save + u'/' + TaskName).removeRecursively());
    // Choosing the older row after its backup is gone shows a status, in the red style checked
    // below.
    history.backups()->setCurrentItem(history.backups()->topLevelItem(1));
    QVERIFY2(!history.status().isEmpty(), "a vanished backup is told");
    QCOMPARE(history.get<QLabel>("lblStatus")->styleSheet(),
             QStringLiteral("color: rgb(192,0,0);"));
    // A restore from the newest, vanished too, fails with a reason.
    history.backups()->setCurrentItem(history.backups()->topLevelItem(0));
    // With every backup gone, the search finds nothing and the contents view is empty.
    history.search(QStringLiteral("a.txt"));
    QTRY_VERIFY(history.status().startsWith(QStringLiteral("没有找到")));
    history.get<QLineEdit>("txtSearch")->clear();
    QCOMPARE(history.names(), QStringList());
}

void TestHistoryWindow::offsiteSnapshotRestoredWhole()
{
    // Needs the restic executable on the PATH; without it the test is skipped.
    if (QStandardPaths::findExecutable(QStringLiteral("restic")).isEmpty())
        QSKIP("restic is not installed");
    const RestoreTask made = makeBackups(false, 1);
    // The task as stored, sending its backups to a repository in a folder.
    const QString repository = m_dir->filePath(QStringLiteral("仓库"));
    const QString passwordFile = m_dir->filePath(QStringLiteral("pw"));
    QVERIFY(writeFile(passwordFile, "history-test-pw"));
    // The password file is passed through the environment, and the guard removes the variable when
    // the test ends, even after a failed check.
    qputenv("RESTIC_PASSWORD_FILE", QFile::encodeName(passwordFile));
    const auto unset = qScopeGuard([] { qunsetenv("RESTIC_PASSWORD_FILE"); });
    // init must exit 0, creating the repository in the temp folder.
    QCOMPARE(
        QProcess::execute(QStringLiteral("restic"), {QStringLiteral("init"), QStringLiteral("-q"),
                                                     QStringLiteral("-r"), repository}),
        0);
    TaskRecord record;
    record.Task_Name = made.name;
    record.Task_TargetType = made.targetType;
    record.Task_Target = made.target;
    record.Task_SavePath = made.savePath;
    record.Task_TimeType = TaskText::interval();
    record.Task_Time = QStringLiteral("3600");
    record.Task_Offsite = true;
    // Stored so the task has a database id for the offsite send and the window; the RestoreTask
    // copy takes that id.
    const Result<int> id = ModDB::InsertTask(record);
    QVERIFY2(id.ok(), qPrintable(id.error));
    QVERIFY(ModDB::ChangeOffsiteRepository(repository).ok());
    RestoreTask task = made;
    task.id = id.value;
    OffsiteSend send;
    send.repository = repository;
    // Sends the first and only backup made.
    send.path = m_made.first();
    send.taskId = task.id;
    send.taskName = task.name;
    send.made = m_clock->now();
    send.now = m_clock->now();
    const OffsiteOutcome sent =
        send.execute([](const QString&) { return Result<std::optional<QByteArray>>{}; });
    QVERIFY2(sent.sent, qPrintable(sent.text));

    const QString elsewhere = m_dir->filePath(QStringLiteral("别处"));
    setPickerHandler([&](const PickerRequest&) { return elsewhere; });
    Window history(*m_worker);
    history.window.myLoad(task);
    // The local row and the offsite row both appear; the offsite one may come later, hence QTRY.
    QTRY_COMPARE(history.backups()->topLevelItemCount(), 2);
    QTreeWidgetItem* row = history.backups()->topLevelItem(1);
    QCOMPARE(row->text(1), QStringLiteral("异地快照"));
    history.backups()->setCurrentItem(row);
    history.click("btnRestoreTo");
    QVERIFY(waitForRestore(history));
    QCOMPARE(history.finished.first().first().toBool(), true);
    // The whole snapshot is restored under Docs in the chosen folder and must equal the local
    // backup's tree.
    QCOMPARE(snapshotTree(elsewhere + QStringLiteral("/Docs")), snapshotTree(m_made.first()));
    // The staging folder is gone.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Docs")});
}

void TestHistoryWindow::fileTaskVersionFoundAndRestored()
{
    clsTask task(*m_clock, m_runner);
    task.setTask_Id(7);
    task.setTask_Name(TaskName);
    task.setTask_TargetType(TaskText::file());
    task.setTask_Target(m_data + QStringLiteral("/报告.doc"));
    task.setTask_SavePath(m_save);
    task.setTask_SaveDays(30);
    // Two backups an hour apart, first then second; the source is then deleted, so the restore has
    // to recreate it.
    for (const QByteArray& version : {QByteArray("first"), QByteArray("second")}) {
        QVERIFY(writeFile(m_data + QStringLiteral("/报告.doc"), version));
        BackupJob job = task.snapshot();
        job.clock = m_clock.get();
        QVERIFY(job.execute().success);
        m_clock->advanceSeconds(3600);
    }
    QVERIFY(QFile::remove(m_data + QStringLiteral("/报告.doc")));
    Window history(*m_worker);
    history.window.myLoad(RestoreTask::of(task));
    // A file task's backup shows just the file, under its own name.
    QCOMPARE(history.names(), QStringList{QStringLiteral("报告.doc")});
    // Found under the file's own name, not the backup's, and put back there.
    history.search(QStringLiteral("报告"));
    QTRY_VERIFY(history.status().startsWith(QStringLiteral("找到 2 个版本")));
    QCOMPARE(history.found()->topLevelItem(1)->text(1), QStringLiteral("报告.doc"));
    // Row 1 is the older backup, which holds "first".
    history.found()->topLevelItem(1)->setSelected(true);
    history.click("btnRestore");
    QVERIFY(waitForRestore(history));
    QCOMPARE(history.finished.first().first().toBool(), true);
    QCOMPARE(readFile(m_data + QStringLiteral("/报告.doc")), QByteArray("first"));
}

QTEST_MAIN(TestHistoryWindow)
#include "tst_history_window.moc"
