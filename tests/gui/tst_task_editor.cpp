/*
 * Drives the backup task editor, frmTaskDetail, through its named widgets and checks what each
 * save writes to T_Task, or which hint refuses it and where focus goes. Editor wraps one editor
 * window together with a spy on its taskSaved signal. A test either calls myAdd for a new task,
 * with fillNew adding a name and folder target that pass every check, or inserts a row built by
 * storedTask and opens it with myEdit. init gives each test a fresh database and its own HOME
 * holding the default save path, clears any operation password and installs a fresh DialogAnswers.
 * cleanup undoes all of this and restores the real HOME.
 */
#include "dialog_answers.h"
#include "dialogs/frm_que.h"
#include "dialogs/frm_task_detail.h"
#include "dialogs/pickers.h"
#include "engine/operation_password.h"
#include "engine/path_helpers.h"
#include "engine/task_texts.h"
#include "engine/task_time.h"
#include "find_child.h"
#include "store/database.h"
#include "store/task_store.h"
#include "temp_database.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <optional>

namespace {

// Title part of every hint as DialogAnswers records it: the title, then "|", then the text.
const QString Hint = QStringLiteral("提示|");
// The refusal shown for a name holding a forbidden character or a name of "." or "..".
const QString NameRule =
    QStringLiteral("任务名称不能包含下列字符：/ \\ : * ? \" < > |，也不能是“.”或“..”！");

QString defaultSavePath()
{
    // Read from HOME on each call, so inside a test it names the folder init made under the
    // temporary database folder, not the user's own.
    return QDir::homePath() + QStringLiteral("/备份");
}

TaskRecord storedTask(const QString& timeType, const QString& time)
{
    // A valid stored folder task with the given time type and time text, kept for 7 days; fields
    // not set here keep TaskRecord's defaults.
    TaskRecord row;
    row.Task_Name = QStringLiteral("文档");
    row.Task_TargetType = TaskText::folder();
    row.Task_Target = QStringLiteral("/data");
    row.Task_CanRAR = true;
    row.Task_SavePath = defaultSavePath();
    row.Task_TimeType = timeType;
    row.Task_Time = time;
    row.Task_SaveDays = 7;
    return row;
}

int insert(const TaskRecord& row)
{
    // qFatal stops the whole test run, since no later check means anything without the row; the
    // returned id is what myEdit takes.
    const Result<int> id = ModDB::InsertTask(row);
    if (!id.ok())
        qFatal("%s", qPrintable(id.error));
    return id.value;
}

// A test's path: "<tmp>" stands for its temporary folder.
QString inTemp(const TempDatabase& db, QString path)
{
    // Replaces every "<tmp>" with the temporary folder's path; a path without the marker passes
    // unchanged.
    return path.replace(QStringLiteral("<tmp>"), db.filePath(QString()));
}

QList<TaskRecord> allTasks()
{
    // Any read error aborts the run rather than letting a check compare against an empty list.
    const Result<QList<TaskRecord>> tasks = ModDB::ReadAllTasks();
    if (!tasks.ok())
        qFatal("%s", qPrintable(tasks.error));
    return tasks.value;
}

// The editor as the user sees it, with its controls found by name.
struct Editor
{
    // Declared before the spy, so the spy is built on an existing window and, being destroyed
    // first, never outlives it.
    frmTaskDetail window;
    // Counts each taskSaved the editor emits; zero after a refusal proves nothing was reported as
    // saved.
    QSignalSpy saved{&window, &frmTaskDetail::taskSaved};

    // Looks the control up by object name through child<T> on every call.
    template <typename T> T* get(const char* name) { return child<T>(&window, name); }
    QLineEdit* edit(const char* name) { return get<QLineEdit>(name); }
    QComboBox* combo(const char* name) { return get<QComboBox>(name); }
    QCheckBox* check(const char* name) { return get<QCheckBox>(name); }
    QFrame* frame(const char* name) { return get<QFrame>(name); }
    QListWidget* times() { return get<QListWidget>("lstTimes"); }
    // QPushButton::click emits the click without mouse events and leaves focus where it was, so
    // focus checks see only what the editor itself moved.
    void click(const char* button) { get<QPushButton>(button)->click(); }

    // A new task that passes every check: the name and a folder target.
    void fillNew(const QString& name = QStringLiteral("文档"))
    {
        // myAdd resets the editor to a new task before anything is filled in.
        window.myAdd();
        // The type is chosen before the target, because any change of type empties the target box.
        combo("cboType")->setCurrentText(TaskText::folder());
        edit("txtTaskName")->setText(name);
        edit("txtTarget")->setText(QStringLiteral("/data"));
    }
    QStringList listed()
    {
        QStringList texts;
        // Every time-point text, in list order.
        for (int row = 0; row < times()->count(); ++row)
            texts << times()->item(row)->text();
        return texts;
    }
    QStringList selected()
    {
        QStringList texts;
        for (const QListWidgetItem* item : times()->selectedItems())
            texts << item->text();
        return texts;
    }
};

} // namespace

// One Qt Test function per check, each *_data slot feeding its function row by row, with init and
// cleanup around every row.
class TestTaskEditor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void newTaskDefaults();
    void validation_data();
    void validation();
    void taskTime_data();
    void taskTime();
    void intervalAgreesWithTheList_data();
    void intervalAgreesWithTheList();
    void saveDaysRounded_data();
    void saveDaysRounded();
    void unreadableSaveDaysIsNotSaved_data();
    void unreadableSaveDaysIsNotSaved();
    void taskFolderOverTheSourceIsRefused_data();
    void taskFolderOverTheSourceIsRefused();
    void intervalReadBack_data();
    void intervalReadBack();
    void startExitReadBack_data();
    void startExitReadBack();
    void editUpdatesTheRowAndKeepsOtherTypesControls();
    void excludeRulesRoundTrip();
    void timePointList();
    void trimPaths_data();
    void trimPaths();
    void namesSaveAsTyped_data();
    void namesSaveAsTyped();
    void targetTypeChangesAndSqlServerRefusal();
    void pickers_data();
    void pickers();
    void passwordConfirmation_data();
    void passwordConfirmation();
    void leavingWithoutSaving_data();
    void leavingWithoutSaving();
    void savePathRefused_data();
    void savePathRefused();
    void sharedTaskFolder_data();
    void sharedTaskFolder();
    void missingSavePathMadeOnRequest_data();
    void missingSavePathMadeOnRequest();
    void passwordComesBeforeMakingTheSavePath_data();
    void passwordComesBeforeMakingTheSavePath();
    void savePathThatCantBeMade();
    void storeErrorKeepsTheEditorOpen_data();
    void storeErrorKeepsTheEditorOpen();
    void missingRowIsNotEdited();

private:
    // Read once when the test object is built, before any init changes HOME, so cleanup can put
    // the real value back.
    const QByteArray m_realHome = qgetenv("HOME");
    std::optional<TempDatabase> m_db;
    std::optional<DialogAnswers> m_answers;
};

void TestTaskEditor::init()
{
    m_db.emplace();
    // The default save path lies in the home folder: each test gets its own, with
    // the save path made, so saving never touches the real one.
    const QString home = m_db->filePath(QStringLiteral("家"));
    // The default save path exists from the start, so most tests save without the create question;
    // missingSavePathMadeOnRequest removes it to get that question.
    QVERIFY(QDir().mkpath(home + QStringLiteral("/备份")));
    // Set after the folder exists; QDir::homePath and so defaultSavePath follow it from here on.
    qputenv("HOME", QFile::encodeName(home));
    // A fresh database has no password; drop one a previous test set.
    QCOMPARE(LoadOperationPWD().error, QString());
    m_answers.emplace();
}

void TestTaskEditor::cleanup()
{
    m_answers.reset();
    // Clears a handler a test installed; the one in pickers captures that test's locals by
    // reference and must not outlive it.
    setPickerHandler({});
    m_db.reset();
    // Puts back the HOME read when the test object was built.
    qputenv("HOME", m_realHome);
}

void TestTaskEditor::newTaskDefaults()
{
    Editor editor;
    // myAdd comes before show, so the defaults seen are those of a new task.
    editor.window.myAdd();
    editor.window.show();

    QCOMPARE(editor.window.windowTitle(), QStringLiteral("备份任务详细设置"));
    QCOMPARE(editor.combo("cboType")->currentText(), TaskText::file());
    QCOMPARE(editor.combo("cboTimeType")->currentText(), TaskText::interval());
    QCOMPARE(editor.edit("txtTimeSeparator")->text(), QStringLiteral("30"));
    QCOMPARE(editor.combo("cboSeparatorTpype")->currentText(), QStringLiteral("分"));
    // isVisible is true only with the window shown, which is why show comes first.
    QVERIFY(editor.frame("fraSeparator")->isVisible());
    QVERIFY(!editor.frame("fraTimes")->isVisible());
    QVERIFY(!editor.frame("fraRunExit")->isVisible());
    // The frame sits directly under the time-type box.
    const QComboBox* timeType = editor.combo("cboTimeType");
    // The frame's top edge overlaps the bottom of the box by 4 pixels, at the same x.
    QCOMPARE(editor.frame("fraSeparator")->pos(),
             QPoint(timeType->x(), timeType->y() + timeType->height() - 4));

    editor.combo("cboType")->setCurrentText(TaskText::folder());
    editor.edit("txtTaskName")->setText(QStringLiteral("文档"));
    editor.edit("txtTarget")->setText(QStringLiteral("/data"));
    // Only name, type and target are filled in; everything else saves its default.
    editor.click("btnOK");

    QCOMPARE(m_answers->messages, QStringList());
    QCOMPARE(m_answers->questions, QStringList());
    const QList<TaskRecord> tasks = allTasks();
    QCOMPARE(tasks.size(), 1);
    // A default TaskRecord with only these fields set, so every other field must save as
    // TaskRecord's default.
    TaskRecord expected;
    expected.Task_Id = tasks.first().Task_Id;
    expected.Task_Name = QStringLiteral("文档");
    expected.Task_TargetType = TaskText::folder();
    expected.Task_Target = QStringLiteral("/data");
    expected.Task_SavePath = defaultSavePath();
    expected.Task_TimeType = TaskText::interval();
    // 30 分 is stored in seconds: 30 × 60 = 1800.
    expected.Task_Time = QStringLiteral("1800");
    // A new task keeps 10 days, unlike storedTask's 7.
    expected.Task_SaveDays = 10;
    QCOMPARE(tasks.first(), expected);
    // One signal, then the editor closes as accepted.
    QCOMPARE(editor.saved.count(), 1);
    QVERIFY(!editor.window.isVisible());
    QCOMPARE(editor.window.result(), int(QDialog::Accepted));
}

void TestTaskEditor::validation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("saveDays");
    QTest::addColumn<QString>("timeType");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("message");
    // Empty: the focus stays where it was.
    QTest::addColumn<QString>("focus");

    const QString interval = TaskText::interval();
    const QString name = QStringLiteral("文档");
    const QString target = QStringLiteral("/data");
    const QString empty = QStringLiteral("任务名称不能为空！");
    const QString days = QStringLiteral("请正确填写保存周期！");
    const QString count = QStringLiteral("请正确填写时间间隔(最小为1)！");
    // Adds one table row; the C strings are read as UTF-8, since several hold Chinese units.
    const auto row = [&](const char* tag, const QString& taskName, const QString& taskTarget,
                         const char* saveDays, const QString& timeType, const char* timeCount,
                         const char* unit, const QString& message, const char* focus) {
        QTest::newRow(tag) << taskName << taskTarget << QString::fromUtf8(saveDays) << timeType
                           << QString::fromUtf8(timeCount) << QString::fromUtf8(unit) << message
                           << QString::fromLatin1(focus);
    };

    // The checks run in the order name, target, save days, interval count; each row breaks one,
    // and the message names the first broken check, with focus moved to that box.
    row("empty name", QString(), target, "10", interval, "30", "分", empty, "txtTaskName");
    row("blank name", QStringLiteral("   "), target, "10", interval, "30", "分", empty,
        "txtTaskName");
    // Every field is wrong here, yet only the name is reported, proving the name is checked first.
    row("name first, before the target", QStringLiteral(" "), QString(), "x", interval, "0", "分",
        empty, "txtTaskName");
    row("slash in name", QStringLiteral("a/b"), target, "10", interval, "30", "分", NameRule,
        "txtTaskName");
    row("colon in name", QStringLiteral("a:b"), target, "10", interval, "30", "分", NameRule,
        "txtTaskName");
    // ".." is refused by the same rule as the forbidden characters.
    row("name ..", QStringLiteral(".."), target, "10", interval, "30", "分", NameRule,
        "txtTaskName");
    row("no target", name, QString(), "10", interval, "30", "分",
        QStringLiteral("请先选择备份目标！"), "txtTarget");
    row("save days text", name, target, "abc", interval, "30", "分", days, "txtSaveDays");
    row("save days empty", name, target, "", interval, "30", "分", days, "txtSaveDays");
    row("save days -1", name, target, "-1", interval, "30", "分", days, "txtSaveDays");
    // A negative value is refused before any rounding, though "-0" saves as 0 in saveDaysRounded.
    row("save days -0.3", name, target, "-0.3", interval, "30", "分", days, "txtSaveDays");
    // Exponent notation is refused, even though 1e3 is a plain 1000.
    row("save days 1e3", name, target, "1e3", interval, "30", "分", days, "txtSaveDays");
    // 3000000000 is past 2147483647, the largest value the int column takes.
    row("save days beyond the column", name, target, "3000000000", interval, "30", "分", days,
        "txtSaveDays");
    row("interval 0", name, target, "10", interval, "0", "分", count, "txtTimeSeparator");
    row("interval abc", name, target, "10", interval, "abc", "时", count, "txtTimeSeparator");
    row("interval empty", name, target, "10", interval, "", "秒", count, "txtTimeSeparator");
    row("interval -5", name, target, "10", interval, "-5", "分", count, "txtTimeSeparator");
    // Counts are rounded to whole seconds, half to even: 0.4 and 0.5 both give 0, below the
    // minimum of 1.
    row("interval below a second", name, target, "10", interval, "0.4", "秒", count,
        "txtTimeSeparator");
    row("half a second rounds to 0", name, target, "10", interval, "0.5", "秒", count,
        "txtTimeSeparator");
    // The time-type checks move no focus, so the focus column is empty and focus stays on OK.
    row("no time points", name, target, "10", TaskText::timePoints(), "30", "分",
        QStringLiteral("请先添加备份时间！"), "");
    row("neither start nor exit", name, target, "10", TaskText::startExit(), "30", "分",
        QStringLiteral("请正确设置备份时间！"), "");
    // Only the chosen time type's rule applies.
    row("bad count of another type", name, target, "10", TaskText::timePoints(), "abc", "分",
        QStringLiteral("请先添加备份时间！"), "");
}

void TestTaskEditor::validation()
{
    QFETCH(QString, name);
    QFETCH(QString, target);
    QFETCH(QString, saveDays);
    QFETCH(QString, timeType);
    QFETCH(QString, count);
    QFETCH(QString, unit);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    Editor editor;
    editor.fillNew();
    editor.window.show();
    // Written after fillNew, so each row replaces the valid entries with its own.
    editor.edit("txtTaskName")->setText(name);
    editor.edit("txtTarget")->setText(target);
    editor.edit("txtSaveDays")->setText(saveDays);
    editor.combo("cboSeparatorTpype")->setCurrentText(unit);
    editor.edit("txtTimeSeparator")->setText(count);
    editor.combo("cboTimeType")->setCurrentText(timeType);
    // Focus starts on OK; a refusal that moves no focus leaves it there, as the empty focus column
    // expects.
    editor.get<QPushButton>("btnOK")->setFocus();

    editor.click("btnOK");

    QCOMPARE(m_answers->messages, QStringList{Hint + message});
    const QString focused = editor.window.focusWidget()->objectName();
    QCOMPARE(focused, focus.isEmpty() ? QStringLiteral("btnOK") : focus);
    // After any refusal nothing reaches T_Task, no signal goes out and the window stays open.
    QVERIFY(allTasks().isEmpty());
    QCOMPARE(editor.saved.count(), 0);
    QVERIFY(editor.window.isVisible());
    // The refused entry is left as typed.
    QCOMPARE(editor.edit("txtSaveDays")->text(), saveDays);
    QCOMPARE(editor.edit("txtTimeSeparator")->text(), count);
}

void TestTaskEditor::taskTime_data()
{
    QTest::addColumn<QString>("timeType");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("exit");
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("seconds"); // as the scheduler reads the interval back

    const QString interval = TaskText::interval();
    const QString startExit = TaskText::startExit();
    // Adds an interval row with no start, exit or time points, and the seconds the stored text
    // must read back as.
    const auto every = [&](const char* tag, const char* count, const char* unit, const char* stored,
                           int seconds) {
        QTest::newRow(tag) << interval << QString::fromUtf8(count) << QString::fromUtf8(unit)
                           << false << false << QStringList() << QString::fromUtf8(stored)
                           << seconds;
    };
    // Counts in 时 and 分 are stored as whole seconds: 2 × 3600 = 7200, 1.5 × 3600 = 5400, 0.1 ×
    // 3600 = 360.
    every("2 时", "2", "时", "7200", 7200);
    every("90 分", "90", "分", "5400", 5400);
    every("45 秒", "45", "秒", "45", 45);
    every("1.5 时", "1.5", "时", "5400", 5400);
    every("0.5 分", "0.5", "分", "30", 30);
    every("2.5 分", "2.5", "分", "150", 150);
    every("0.1 时", "0.1", "时", "360", 360);
    // Blanks around a minute count are dropped: 3 × 60 gives 180.
    every("blanks around minutes", " 3 ", "分", "180", 180);
    // A count in 秒 is stored exactly as typed, blanks and sign included; IntervalSeconds trims it
    // and rounds 45.5 half to even, to 46.
    every("seconds as typed, blanks kept", " +45.5 ", "秒", " +45.5 ", 46);
    every("seconds with a tab and a full-width blank", "\t90\u3000", "秒", "\t90\u3000", 90);
    // 0.6 rounds to 1, so it is not below the one-second minimum.
    every("0.6 秒 is one whole second", "0.6", "秒", "0.6", 1);
    // The largest count this test saves in 秒; it reads back whole.
    every("largest count", "99999999", "秒", "99999999", 99999999);

    // Start and exit rows store 开, 关 or both joined by a comma; -1 skips the seconds check.
    QTest::newRow("开") << startExit << "30"
                        << "分" << true << false << QStringList() << "开" << -1;
    QTest::newRow("关") << startExit << "30"
                        << "分" << false << true << QStringList() << "关" << -1;
    QTest::newRow("开,关") << startExit << "30"
                           << "分" << true << true << QStringList() << "开,关" << -1;
    // Time points are joined with commas, in list order.
    QTest::newRow("time points in list order")
        << TaskText::timePoints() << "30"
        << "分" << false << false << QStringList{QStringLiteral("08:00"), QStringLiteral("20:30")}
        << "08:00,20:30" << -1;
}

void TestTaskEditor::taskTime()
{
    QFETCH(QString, timeType);
    QFETCH(QString, count);
    QFETCH(QString, unit);
    QFETCH(bool, start);
    QFETCH(bool, exit);
    QFETCH(QStringList, times);
    QFETCH(QString, stored);
    QFETCH(int, seconds);

    Editor editor;
    editor.fillNew();
    // The window is never shown; the editor saves from its hidden controls all the same.
    editor.combo("cboTimeType")->setCurrentText(timeType);
    editor.edit("txtTimeSeparator")->setText(count);
    editor.combo("cboSeparatorTpype")->setCurrentText(unit);
    editor.check("chkStartBackup")->setChecked(start);
    editor.check("chkExitBackup")->setChecked(exit);
    // Time points go straight into the list widget, not through the editor's own add button.
    editor.times()->addItems(times);
    editor.click("btnOK");

    QCOMPARE(m_answers->messages, QStringList());
    const QList<TaskRecord> tasks = allTasks();
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(tasks.first().Task_TimeType, timeType);
    QCOMPARE(tasks.first().Task_Time, stored);
    // Only interval rows check how TaskTime::IntervalSeconds reads the stored text back.
    if (seconds >= 0)
        QCOMPARE(TaskTime::IntervalSeconds(tasks.first().Task_Time), std::optional<int>(seconds));
}

void TestTaskEditor::intervalAgreesWithTheList_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("listed");  // "" when the editor refuses it
    QTest::addColumn<QString>("refusal"); // "" when it saves

    // A saving row gives the list's text and no refusal; a refused row gives the hint and no list
    // text.
    const auto saves = [](const char* tag, const char* count, const char* unit,
                          const char* listed) {
        QTest::newRow(tag) << QString::fromUtf8(count) << QString::fromUtf8(unit)
                           << QString::fromUtf8(listed) << QString();
    };
    const auto refused = [](const char* tag, const char* count, const char* unit,
                            const char* refusal) {
        QTest::newRow(tag) << QString::fromUtf8(count) << QString::fromUtf8(unit) << QString()
                           << QString::fromUtf8(refusal);
    };
    // The most of each unit saves; past it the message names that most, in the unit
    // chosen.
    refused("1000000 时", "1000000", "时", "时间间隔不能超过596523小时！");
    // The limit keeps seconds within int: 596523 × 3600 = 2147482800 fits under 2147483647, while
    // 596524 × 3600 = 2147486400 does not.
    refused("596524 时", "596524", "时", "时间间隔不能超过596523小时！");
    // Half an hour past the limit, 2147484600 seconds, is refused too.
    refused("596523.5 时", "596523.5", "时", "时间间隔不能超过596523小时！");
    saves("596523 时", "596523", "时", "每596523小时");
    // For minutes, 35791394 × 60 = 2147483640 fits and 35791395 × 60 = 2147483700 does not.
    refused("35791395 分", "35791395", "分", "时间间隔不能超过35791394分钟！");
    saves("35791394 分", "35791394", "分", "每35791394分钟");
    // Eight places take no more seconds than that; stored ones are read back below.
    saves("99999999 秒", "99999999", "秒", "每99999999秒");
    // A count of one is listed without the number.
    saves("1 秒", "1", "秒", "每秒");
    // Typed in a form the box does not take, however large.
    refused("1e10 秒", "1e10", "秒", "请正确填写时间间隔(最小为1)！");
}

// Whatever the editor saves, the list shows and the editor opens again as typed;
// what the list could not show is refused, saying why.
void TestTaskEditor::intervalAgreesWithTheList()
{
    QFETCH(QString, count);
    QFETCH(QString, unit);
    QFETCH(QString, listed);
    QFETCH(QString, refusal);

    Editor editor;
    editor.fillNew();
    editor.window.show();
    editor.combo("cboSeparatorTpype")->setCurrentText(unit);
    editor.edit("txtTimeSeparator")->setText(count);
    editor.click("btnOK");

    // A refusal moves focus to the count box and writes no row.
    if (!refusal.isEmpty()) {
        QCOMPARE(m_answers->messages, QStringList{Hint + refusal});
        QCOMPARE(editor.window.focusWidget()->objectName(), QStringLiteral("txtTimeSeparator"));
        QVERIFY(allTasks().isEmpty());
        return;
    }
    QCOMPARE(m_answers->messages, QStringList());
    const TaskRecord saved = allTasks().value(0);
    // The listed text is computed from the stored type and time alone.
    QCOMPARE(TaskTime::DisplayText(saved.Task_TimeType, saved.Task_Time), listed);

    // A second editor reopens the saved row and must show the count and unit as typed, so 596523 时
    // comes back as 596523 时, not as 2147482800 秒.
    Editor again;
    QVERIFY(again.window.myEdit(saved.Task_Id));
    QCOMPARE(again.edit("txtTimeSeparator")->text(), count);
    QCOMPARE(again.combo("cboSeparatorTpype")->currentText(), unit);
}

void TestTaskEditor::saveDaysRounded_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("stored");

    QTest::newRow("0") << "0" << 0;
    // Blanks and a plus sign are accepted.
    QTest::newRow("blanks and sign") << " +7 " << 7;
    // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4; 2.6 rounds up to 3.
    QTest::newRow("2.5 to even") << "2.5" << 2;
    QTest::newRow("3.5 to even") << "3.5" << 4;
    QTest::newRow("2.6") << "2.6" << 3;
    // "-0" is accepted as 0, unlike any negative value.
    QTest::newRow("-0") << "-0" << 0;
}

void TestTaskEditor::saveDaysRounded()
{
    QFETCH(QString, typed);
    QFETCH(int, stored);

    Editor editor;
    editor.fillNew();
    editor.edit("txtSaveDays")->setText(typed);
    editor.click("btnOK");

    QCOMPARE(m_answers->messages, QStringList());
    QCOMPARE(allTasks().value(0).Task_SaveDays, stored);
}

void TestTaskEditor::unreadableSaveDaysIsNotSaved_data()
{
    QTest::addColumn<QString>("literal"); // as written into the file by hand
    QTest::newRow("text") << "'30 days'";
    QTest::newRow("fraction") << "30.5";
    QTest::newRow("past the largest int") << "2147483648";
}

void TestTaskEditor::unreadableSaveDaysIsNotSaved()
{
    QFETCH(QString, literal);
    const int id = insert(storedTask(TaskText::interval(), QStringLiteral("60")));
    QSqlQuery query(ModDB::GetDB().value);
    // The literal goes into the SQL as written, so the column ends up holding text, a fraction or
    // a number past int, none of which the editor can load as a day count.
    QVERIFY(query.exec(QStringLiteral("UPDATE T_Task SET Task_SaveDays = %1").arg(literal)));
    // quote() shows the stored value with its type, so the before and after values compare exactly
    // rather than as converted to int.
    const auto stored = [] {
        QSqlQuery read(ModDB::GetDB().value);
        return read.exec(QStringLiteral("SELECT quote(Task_SaveDays) FROM T_Task")) && read.next()
                   ? read.value(0).toString()
                   : QString();
    };
    const QString before = stored();

    Editor editor;
    QVERIFY(editor.window.myEdit(id));
    editor.window.show();
    // Empty rather than 0, which would prune every backup but today's.
    QCOMPARE(editor.edit("txtSaveDays")->text(), QString());
    // Saving the empty box is refused like any empty entry, and the hand-written value stays as it
    // was.
    editor.click("btnOK");

    QCOMPARE(m_answers->messages, QStringList{Hint + QStringLiteral("请正确填写保存周期！")});
    QCOMPARE(editor.window.focusWidget()->objectName(), QStringLiteral("txtSaveDays"));
    QCOMPARE(editor.saved.count(), 0);
    QCOMPARE(stored(), before);
}

void TestTaskEditor::taskFolderOverTheSourceIsRefused_data()
{
    QTest::addColumn<QString>("savePath"); // relative to the database's folder
    QTest::addColumn<QString>("target");

    // The task folder is the save path plus the task name, Photos; here it is the target itself.
    QTest::newRow("task folder is the source") << "home"
                                               << "home/Photos";
    // A target inside the task folder is refused too.
    QTest::newRow("task folder holds the source") << "home"
                                                  << "home/Photos/2019-08-14";
    // link points at home, so link/Photos resolves to the same folder as the target.
    QTest::newRow("through a link") << "link"
                                    << "home/Photos";
}

void TestTaskEditor::taskFolderOverTheSourceIsRefused()
{
    QFETCH(QString, savePath);
    QFETCH(QString, target);
    // Makes the whole chain of folders, so both targets exist.
    QVERIFY(QDir().mkpath(m_db->filePath(QStringLiteral("home/Photos/2019-08-14"))));
    // A symbolic link named link that points at home.
    QVERIFY(QFile::link(m_db->filePath(QStringLiteral("home")),
                        m_db->filePath(QStringLiteral("link"))));

    Editor editor;
    // The name Photos makes the task folder land on home/Photos.
    editor.fillNew(QStringLiteral("Photos"));
    editor.window.show();
    editor.edit("txtTarget")->setText(m_db->filePath(target));
    editor.edit("txtSavePath")->setText(m_db->filePath(savePath));
    editor.click("btnOK");

    // The hint names the task folder built from the save path as typed, link included, and the
    // target as typed.
    QCOMPARE(m_answers->messages,
             QStringList{Hint + QStringLiteral("备份位置“%1/Photos”与要备份的“%2”重合，清理旧备份会"
                                               "删掉其中以日期命名的文件夹，请另选保存位置或任务"
                                               "名称！")
                                    .arg(m_db->filePath(savePath), m_db->filePath(target))});
    // Focus goes to the save path box.
    QCOMPARE(editor.window.focusWidget()->objectName(), QStringLiteral("txtSavePath"));
    QVERIFY(allTasks().isEmpty());
    QCOMPARE(editor.saved.count(), 0);
}

void TestTaskEditor::intervalReadBack_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("unit");
    // Saving it unchanged: "" when that saves, else the refusal.
    QTest::addColumn<QString>("refusal");

    const QString tooShort = QStringLiteral("请正确填写时间间隔(最小为1)！");
    // A stored count of seconds opens in the largest unit that divides it exactly: 7200 / 3600 = 2
    // 时.
    QTest::newRow("7200") << "7200"
                          << "2"
                          << "时" << QString();
    // 5400 is not a whole number of hours, so it opens as 5400 / 60 = 90 分.
    QTest::newRow("5400 is minutes, not 1.5 hours") << "5400"
                                                    << "90"
                                                    << "分" << QString();
    QTest::newRow("45") << "45"
                        << "45"
                        << "秒" << QString();
    // Fractions are first rounded half to even: 90.5 gives 90 秒, 1799.6 gives 1800 and so 30 分,
    // 0.6 gives 1 秒.
    QTest::newRow("90.5 to even") << "90.5"
                                  << "90"
                                  << "秒" << QString();
    QTest::newRow("1799.6") << "1799.6"
                            << "30"
                            << "分" << QString();
    QTest::newRow("0.6 is one whole second") << "0.6"
                                             << "1"
                                             << "秒" << QString();
    // Stored by hand below a whole second: shown as stored, never as a count that
    // saves unnoticed.
    QTest::newRow("0") << "0"
                       << "0"
                       << "秒" << tooShort;
    // Each of these shows the stored text itself in 秒, so saving it again meets the same refusal
    // as typing it.
    QTest::newRow("0.4") << "0.4"
                         << "0.4"
                         << "秒" << tooShort;
    QTest::newRow("-5") << "-5"
                        << "-5"
                        << "秒" << tooShort;
    QTest::newRow("-7200") << "-7200"
                           << "-7200"
                           << "秒" << tooShort;
    QTest::newRow("not a number") << "abc"
                                  << "abc"
                                  << "秒" << tooShort;
    // Saved before the limit: shown in its unit, and saving it unchanged is refused.
    QTest::newRow("past the longest") << "3600000000"
                                      << "1000000"
                                      << "时" << QStringLiteral("时间间隔不能超过596523小时！");
    // Longer than the box: shown whole, never cut to a count that saves.
    QTest::newRow("the longest") << "2147483647"
                                 << "2147483647"
                                 << "秒" << QString();
    // 2147483648 is one past the largest int, so in 秒 it is refused, naming 2147483647.
    QTest::newRow("a second past the longest")
        << "2147483648"
        << "2147483648"
        << "秒" << QStringLiteral("时间间隔不能超过2147483647秒！");
    // 60000000060 / 60 = 1000000001 whole minutes, far above the minute limit of 35791394; in the
    // same way 3600000000 opens as 1000000 时.
    QTest::newRow("minutes past the longest")
        << "60000000060"
        << "1000000001"
        << "分" << QStringLiteral("时间间隔不能超过35791394分钟！");
    // A tiny fraction is shown in full rather than rounded to 0.
    QTest::newRow("below a second, long") << "0.0000001"
                                          << "0.0000001"
                                          << "秒" << tooShort;
}

void TestTaskEditor::intervalReadBack()
{
    QFETCH(QString, stored);
    QFETCH(QString, count);
    QFETCH(QString, unit);
    QFETCH(QString, refusal);

    const int id = insert(storedTask(TaskText::interval(), stored));
    Editor editor;
    // myEdit returns whether the row was found and loaded.
    QVERIFY(editor.window.myEdit(id));
    editor.window.show();

    QCOMPARE(editor.edit("txtTimeSeparator")->text(), count);
    QCOMPARE(editor.combo("cboSeparatorTpype")->currentText(), unit);
    // Besides the interval, every field storedTask set must load back into its control.
    QCOMPARE(editor.edit("txtTaskName")->text(), QStringLiteral("文档"));
    QCOMPARE(editor.combo("cboType")->currentText(), TaskText::folder());
    QCOMPARE(editor.edit("txtTarget")->text(), QStringLiteral("/data"));
    QCOMPARE(editor.edit("txtSaveDays")->text(), QStringLiteral("7"));
    QCOMPARE(editor.edit("txtSavePath")->text(), defaultSavePath());
    QVERIFY(editor.check("chkCanRAR")->isChecked());
    QVERIFY(!editor.check("chkCanUse")->isChecked());
    // isHidden reports each frame's own state, whether or not the window is on screen.
    QVERIFY(!editor.frame("fraSeparator")->isHidden());
    QVERIFY(editor.frame("fraTimes")->isHidden());

    editor.click("btnOK");
    // Saving unchanged either succeeds or gives the row's refusal.
    if (refusal.isEmpty()) {
        QCOMPARE(m_answers->messages, QStringList());
        QCOMPARE(editor.saved.count(), 1);
        return;
    }
    QCOMPARE(m_answers->messages, QStringList{Hint + refusal});
    QCOMPARE(editor.window.focusWidget()->objectName(), QStringLiteral("txtTimeSeparator"));
    QCOMPARE(editor.saved.count(), 0);
    // A refusal leaves the stored time text untouched.
    QCOMPARE(allTasks().value(0).Task_Time, stored);
}

void TestTaskEditor::startExitReadBack_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("exit");

    QTest::newRow("开,关") << "开,关" << true << true;
    QTest::newRow("关") << "关" << false << true;
    QTest::newRow("开") << "开" << true << false;
}

void TestTaskEditor::startExitReadBack()
{
    QFETCH(QString, stored);
    QFETCH(bool, start);
    QFETCH(bool, exit);

    const int id = insert(storedTask(TaskText::startExit(), stored));
    Editor editor;
    // The window stays hidden, which is why the frames are checked with isHidden.
    QVERIFY(editor.window.myEdit(id));

    QCOMPARE(editor.check("chkStartBackup")->isChecked(), start);
    QCOMPARE(editor.check("chkExitBackup")->isChecked(), exit);
    QVERIFY(!editor.frame("fraRunExit")->isHidden());
    QVERIFY(editor.frame("fraSeparator")->isHidden());
}

void TestTaskEditor::editUpdatesTheRowAndKeepsOtherTypesControls()
{
    // A second task whose row must not change.
    TaskRecord otherRow = storedTask(TaskText::interval(), QStringLiteral("60"));
    otherRow.Task_Name = QStringLiteral("照片");
    const int other = insert(otherRow);
    TaskRecord row = storedTask(TaskText::timePoints(), QStringLiteral("08:00"));
    const int id = insert(row);

    Editor editor;
    QVERIFY(editor.window.myEdit(id));
    editor.window.show();
    // Switching a time-point task to interval fills the interval controls with 30 时.
    editor.combo("cboTimeType")->setCurrentText(TaskText::interval());
    QCOMPARE(editor.edit("txtTimeSeparator")->text(), QStringLiteral("30"));
    QCOMPARE(editor.combo("cboSeparatorTpype")->currentText(), QStringLiteral("时"));
    QVERIFY(editor.frame("fraSeparator")->isVisible());
    QVERIFY(!editor.frame("fraTimes")->isVisible());

    // Going back and forth keeps what each type's controls hold.
    editor.combo("cboTimeType")->setCurrentText(TaskText::timePoints());
    // The time points loaded at open are still listed after the switch.
    QCOMPARE(editor.listed(), QStringList{QStringLiteral("08:00")});
    editor.combo("cboTimeType")->setCurrentText(TaskText::interval());
    // chkCanUse is the box that sets Task_CanRun.
    editor.check("chkCanUse")->setChecked(true);
    editor.click("btnOK");

    QCOMPARE(m_answers->messages, QStringList());
    // The expected row is the stored one with only the id, CanRun and the interval changed; 30 时
    // is 30 × 3600 = 108000 seconds.
    row.Task_Id = id;
    row.Task_CanRun = true;
    row.Task_TimeType = TaskText::interval();
    row.Task_Time = QStringLiteral("108000");
    QCOMPARE(ModDB::ReadTask(id).value, row);
    // The edit updates the row in place and adds none.
    QCOMPARE(allTasks().size(), 2);
    // The other task keeps its time.
    QCOMPARE(ModDB::ReadTask(other).value.Task_Time, QStringLiteral("60"));
    QCOMPARE(editor.saved.count(), 1);
}

// The rules are saved as typed, line breaks and all, and shown again as saved.
void TestTaskEditor::excludeRulesRoundTrip()
{
    TaskRecord row = storedTask(TaskText::interval(), QStringLiteral("60"));
    row.Task_Exclude = QStringLiteral("*.tmp\n/缓存/");
    const int id = insert(row);
    // A blank line and a final line break must survive unchanged.
    const QString changed = QStringLiteral("node_modules/\n\n# 注释\n**/.cache/\n!keep.tmp\n");

    Editor editor;
    QVERIFY(editor.window.myEdit(id));
    // The stored rules load into the text box exactly.
    QCOMPARE(editor.get<QPlainTextEdit>("txtExclude")->toPlainText(), row.Task_Exclude);
    editor.get<QPlainTextEdit>("txtExclude")->setPlainText(changed);
    editor.click("btnOK");
    QCOMPARE(m_answers->messages, QStringList());
    row.Task_Id = id;
    row.Task_Exclude = changed;
    // The whole row matches, so only the rules changed.
    QCOMPARE(ModDB::ReadTask(id).value, row);

    Editor again;
    QVERIFY(again.window.myEdit(id));
    QCOMPARE(again.get<QPlainTextEdit>("txtExclude")->toPlainText(), changed);

    // A new task starts without rules.
    Editor added;
    added.fillNew(QStringLiteral("照片"));
    QCOMPARE(added.get<QPlainTextEdit>("txtExclude")->toPlainText(), QString());
    added.click("btnOK");
    QCOMPARE(allTasks().size(), 2);
    // last() relies on ReadAllTasks listing the newly added row after the edited one.
    QCOMPARE(allTasks().last().Task_Exclude, QString());
}

void TestTaskEditor::timePointList()
{
    const int id = insert(storedTask(TaskText::timePoints(), QStringLiteral("08:00,20:30")));
    Editor editor;
    QVERIFY(editor.window.myEdit(id));
    editor.window.show();

    QVERIFY(editor.frame("fraTimes")->isVisible());
    QCOMPARE(editor.listed(), (QStringList{QStringLiteral("08:00"), QStringLiteral("20:30")}));
    // Opening selects the first time point.
    QCOMPARE(editor.selected(), QStringList{QStringLiteral("08:00")});

    // Nothing selected: nothing to delete.
    editor.times()->clearSelection();
    editor.click("btnDelTime");
    QCOMPARE(editor.times()->count(), 2);

    // setCurrentRow selects the second item.
    editor.times()->setCurrentRow(1);
    editor.click("btnDelTime");
    // After that item is deleted, the selection falls back to the remaining first item.
    QCOMPARE(editor.listed(), QStringList{QStringLiteral("08:00")});
    QCOMPARE(editor.selected(), QStringList{QStringLiteral("08:00")});

    editor.click("btnDelTime");
    QCOMPARE(editor.times()->count(), 0);
    QCOMPARE(editor.selected(), QStringList());
    // Deleting from the empty list raises no message; the only message below is the save refusal.
    editor.click("btnDelTime");

    // The emptied list can't be saved.
    editor.click("btnOK");
    QCOMPARE(m_answers->messages, QStringList{Hint + QStringLiteral("请先添加备份时间！")});
    // The refusal leaves the stored time points as they were.
    QCOMPARE(ModDB::ReadTask(id).value.Task_Time, QStringLiteral("08:00,20:30"));
}

void TestTaskEditor::trimPaths_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("savePath"); // "<tmp>" for the test's folder
    QTest::addColumn<QString>("storedTarget");
    QTest::addColumn<QString>("storedSavePath");

    const QString folder = TaskText::folder();
    const QString file = TaskText::file();
    // A folder target and the save path each lose one trailing "/".
    QTest::newRow("folder and save path") << folder << "/data/"
                                          << "<tmp>/"
                                          << "/data"
                                          << "<tmp>";
    // A file target keeps its text, trailing "/" and all.
    QTest::newRow("file keeps its text") << file << "/data/"
                                         << "<tmp>"
                                         << "/data/"
                                         << "<tmp>";
    // A lone "/" is a root and is kept.
    QTest::newRow("roots stay") << folder << "/"
                                << "/"
                                << "/"
                                << "/";
    // Only one "/" is removed: "/data//" keeps "/data/", and "//" becomes "/".
    QTest::newRow("one separator only") << folder << "/data//"
                                        << "//"
                                        << "/data/"
                                        << "/";
}

void TestTaskEditor::trimPaths()
{
    QFETCH(QString, type);
    QFETCH(QString, target);
    QFETCH(QString, savePath);
    QFETCH(QString, storedTarget);
    QFETCH(QString, storedSavePath);

    Editor editor;
    editor.fillNew();
    editor.combo("cboType")->setCurrentText(type);
    editor.edit("txtTarget")->setText(target);
    // The save path lies inside the test's existing folder, so no create question comes.
    editor.edit("txtSavePath")->setText(inTemp(*m_db, savePath));
    editor.click("btnOK");

    QCOMPARE(m_answers->messages, QStringList());
    const TaskRecord stored = allTasks().value(0);
    QCOMPARE(stored.Task_TargetType, type);
    QCOMPARE(stored.Task_Target, storedTarget);
    QCOMPARE(stored.Task_SavePath, inTemp(*m_db, storedSavePath));
}

void TestTaskEditor::namesSaveAsTyped_data()
{
    QTest::addColumn<QString>("name");

    // An apostrophe mixed with CJK text.
    QTest::newRow("apostrophe and Chinese") << QStringLiteral("张三's 文档");
    // Blanks around the name are kept, not trimmed.
    QTest::newRow("not trimmed") << QStringLiteral(" 周报 ");
    // A name shaped like SQL must come back unchanged, and the table still reads afterwards.
    QTest::newRow("SQL-looking") << QStringLiteral("a'); DROP TABLE T_Task; --");
    // Fifty characters save whole.
    QTest::newRow("50 characters") << QString(50, u'备');
}

void TestTaskEditor::namesSaveAsTyped()
{
    QFETCH(QString, name);

    Editor editor;
    editor.fillNew(name);
    editor.click("btnOK");

    QCOMPARE(m_answers->messages, QStringList());
    QCOMPARE(allTasks().value(0).Task_Name, name);
}

void TestTaskEditor::targetTypeChangesAndSqlServerRefusal()
{
    Editor editor;
    // The window is never shown; the type box's change handling runs on hidden widgets all the
    // same.
    editor.window.myAdd();
    QComboBox* type = editor.combo("cboType");
    QLineEdit* target = editor.edit("txtTarget");

    target->setText(QStringLiteral("/data/a.txt"));
    type->setCurrentText(TaskText::folder());
    // Changing the type clears the target.
    QCOMPARE(target->text(), QString());

    target->setText(QStringLiteral("/data"));
    // SQL Server is refused at once with a hint, and the box goes back to folder with the target
    // kept.
    type->setCurrentText(TaskText::sqlServer());
    QCOMPARE(m_answers->messages,
             QStringList{Hint + QStringLiteral("本版本暂不提功备份SQLSERVER数据库的功能！")});
    QCOMPARE(type->currentText(), TaskText::folder());
    QCOMPARE(target->text(), QStringLiteral("/data"));

    type->setCurrentText(TaskText::file());
    // Going from folder to file clears the target again.
    QCOMPARE(target->text(), QString());
}

void TestTaskEditor::pickers_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");
    // kind and title are what the request handed to the picker must carry.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");

    const QString file = TaskText::file();
    const QString folder = TaskText::folder();
    // A file target asks for a file with a title; folder targets and the save path ask for a
    // folder with an empty title.
    QTest::newRow("file chosen") << file << "btnSelectTarget"
                                 << "/new.txt"
                                 << "/new.txt"
                                 << "file"
                                 << "打开文件";
    // An empty answer means the picker was cancelled, and the box keeps /old.
    QTest::newRow("file cancelled") << file << "btnSelectTarget"
                                    << ""
                                    << "/old"
                                    << "file"
                                    << "打开文件";
    QTest::newRow("folder chosen") << folder << "btnSelectTarget"
                                   << "/new"
                                   << "/new"
                                   << "folder"
                                   << "";
    QTest::newRow("folder cancelled") << folder << "btnSelectTarget"
                                      << ""
                                      << "/old"
                                      << "folder"
                                      << "";
    // The save path button asks for a folder even when the target type is file.
    QTest::newRow("save path chosen") << file << "btnSavePath"
                                      << "/new"
                                      << "/new"
                                      << "folder"
                                      << "";
    QTest::newRow("save path cancelled") << file << "btnSavePath"
                                         << ""
                                         << "/old"
                                         << "folder"
                                         << "";
}

void TestTaskEditor::pickers()
{
    QFETCH(QString, type);
    QFETCH(QString, button);
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    QFETCH(QString, kind);
    QFETCH(QString, title);

    QList<PickerRequest> requests;
    // Records each request and answers with the row's answer; it captures locals by reference, and
    // cleanup clears it before they go away.
    setPickerHandler([&](const PickerRequest& request) {
        requests << request;
        return answer;
    });
    Editor editor;
    editor.window.myAdd();
    editor.combo("cboType")->setCurrentText(type);
    QLineEdit* box =
        editor.edit(button == QStringLiteral("btnSavePath") ? "txtSavePath" : "txtTarget");
    box->setText(QStringLiteral("/old"));
    // toLatin1 is enough for the ASCII button names.
    editor.click(button.toLatin1().constData());

    // One click makes exactly one request.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().kind, kind);
    QCOMPARE(requests.first().title, title);
    QCOMPARE(box->text(), expected);
}

void TestTaskEditor::passwordConfirmation_data()
{
    QTest::addColumn<bool>("passwordSet");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("saved");

    QTest::newRow("no password, no question") << false << false << true;
    QTest::newRow("password confirmed") << true << true << true;
    QTest::newRow("password refused") << true << false << false;
}

void TestTaskEditor::passwordConfirmation()
{
    QFETCH(bool, passwordSet);
    QFETCH(bool, confirm);
    QFETCH(bool, saved);

    // With a password set, saving asks for confirmation.
    if (passwordSet)
        QCOMPARE(ChangeOperationPassword(QStringLiteral("机密")).error, QString());
    // The answer DialogAnswers gives that question in this row.
    m_answers->confirm = confirm;
    Editor editor;
    editor.fillNew();
    editor.window.show();
    // A trailing "/" on the folder target, to see when trimming happens.
    editor.edit("txtTarget")->setText(QStringLiteral("/data/"));
    editor.click("btnOK");

    // Recorded as title, "|", text, and asked only when a password is set.
    const QStringList asked{QStringLiteral("保存提示|您将要保存该备份任务，请确定？")};
    QCOMPARE(m_answers->questions, passwordSet ? asked : QStringList());
    QCOMPARE(m_answers->messages, QStringList());
    QCOMPARE(allTasks().size(), saved ? 1 : 0);
    QCOMPARE(editor.saved.count(), saved ? 1 : 0);
    // A refused password keeps the editor open.
    QCOMPARE(editor.window.isVisible(), !saved);
    // Trimmed before the question, and left trimmed when it is refused.
    QCOMPARE(editor.edit("txtTarget")->text(), QStringLiteral("/data"));
}

void TestTaskEditor::leavingWithoutSaving_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("取消") << "cancel";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("close box") << "close";
}

void TestTaskEditor::leavingWithoutSaving()
{
    QFETCH(QString, how);

    // A password is set, so leaving could ask; the test expects that it never does.
    QCOMPARE(ChangeOperationPassword(QStringLiteral("机密")).error, QString());
    const TaskRecord row = storedTask(TaskText::interval(), QStringLiteral("60"));
    const int id = insert(row);
    Editor editor;
    QVERIFY(editor.window.myEdit(id));
    editor.window.show();
    editor.edit("txtTaskName")->setText(QStringLiteral("改过的名字"));
    editor.edit("txtTarget")->setText(QStringLiteral("/other/"));

    // Three ways out: the 取消 button, Esc and closing the window; each must reject without saving.
    if (how == QStringLiteral("cancel"))
        editor.click("btnCancel");
    else if (how == QStringLiteral("escape"))
        QTest::keyClick(&editor.window, Qt::Key_Escape);
    else
        editor.window.close();

    QVERIFY(!editor.window.isVisible());
    QCOMPARE(editor.window.result(), int(QDialog::Rejected));
    QCOMPARE(editor.saved.count(), 0);
    QCOMPARE(m_answers->questions, QStringList());
    QCOMPARE(m_answers->messages, QStringList());
    // The table holds exactly the stored row, with the edits dropped.
    QCOMPARE(allTasks(), QList<TaskRecord>{[&] {
                 TaskRecord expected = row;
                 expected.Task_Id = id;
                 return expected;
             }()});
}

void TestTaskEditor::savePathRefused_data()
{
    QTest::addColumn<QString>("savePath"); // "<tmp>" for the test's folder, which holds 文件
    QTest::addColumn<QString>("timeCount");
    QTest::addColumn<QString>("message");

    const QString whole = QStringLiteral("请填写完整的保存位置（以 / 开头）！");
    const QString notFolder = QStringLiteral("备份位置“<tmp>/文件”不是文件夹，请另选保存位置！");
    QTest::newRow("empty") << ""
                           << "30" << whole;
    QTest::newRow("blank") << "   "
                           << "30" << whole;
    // Relative paths, including ones starting with "." or "~", are refused; "~" is not read as
    // HOME.
    QTest::newRow("relative") << "备份"
                              << "30" << whole;
    QTest::newRow("dot relative") << "./x"
                                  << "30" << whole;
    QTest::newRow("tilde is not the home folder") << "~/备份"
                                                  << "30" << whole;
    QTest::newRow("a file") << "<tmp>/文件"
                            << "30" << notFolder;
    // Judged as saved: without its final "/" the path is the file itself.
    QTest::newRow("a file with a final /") << "<tmp>/文件/"
                                           << "30" << notFolder;
    // With both the count and the save path wrong, the interval is reported, so the time checks
    // run first.
    QTest::newRow("the time rules come first")
        << ""
        << "0" << QStringLiteral("请正确填写时间间隔(最小为1)！");
}

void TestTaskEditor::savePathRefused()
{
    QFETCH(QString, savePath);
    QFETCH(QString, timeCount);
    QFETCH(QString, message);
    // A plain file in the test's folder, for the rows that point the save path at it.
    QFile file(m_db->filePath(QStringLiteral("文件")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    savePath = inTemp(*m_db, savePath);

    Editor editor;
    editor.fillNew();
    editor.window.show();
    editor.edit("txtSavePath")->setText(savePath);
    editor.edit("txtTimeSeparator")->setText(timeCount);
    editor.click("btnOK");

    // The message's "<tmp>" is replaced the same way as the typed path.
    QCOMPARE(m_answers->messages, QStringList{Hint + inTemp(*m_db, message)});
    const bool timeRule = timeCount == QStringLiteral("0");
    // Focus goes to the box of the check that was reported.
    QCOMPARE(editor.window.focusWidget()->objectName(),
             timeRule ? QStringLiteral("txtTimeSeparator") : QStringLiteral("txtSavePath"));
    // The save path box keeps the path as typed, trailing "/" included.
    QCOMPARE(editor.edit("txtSavePath")->text(), savePath);
    // The file is neither removed nor replaced by a folder.
    QVERIFY(QFileInfo(file.fileName()).isFile());
    QVERIFY(allTasks().isEmpty());
    QCOMPARE(editor.saved.count(), 0);
    QVERIFY(editor.window.isVisible());
}

void TestTaskEditor::sharedTaskFolder_data()
{
    QTest::addColumn<QString>("edited"); // the stored task opened, "" for a new one
    QTest::addColumn<QString>("savePath");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");

    // 文档 and 照片 are stored with <tmp>/盘; 链接 links to 盘.
    QTest::newRow("same save path and name") << ""
                                             << "<tmp>/盘"
                                             << "文档" << true;
    // Links are resolved, so 链接/文档 is the same folder as 盘/文档.
    QTest::newRow("through a linked save path") << ""
                                                << "<tmp>/链接"
                                                << "文档" << true;
    // A trailing "/" on the save path gives the same folder.
    QTest::newRow("a final / differs") << ""
                                       << "<tmp>/盘/"
                                       << "文档" << true;
    // Renaming 照片 to 文档 collides with the stored 文档.
    QTest::newRow("another task renamed into it") << "照片"
                                                  << "<tmp>/盘"
                                                  << "文档" << true;
    // A task never collides with its own stored row.
    QTest::newRow("editing keeps its own folder") << "文档"
                                                  << "<tmp>/盘"
                                                  << "文档" << false;
    QTest::newRow("a different name") << ""
                                      << "<tmp>/盘"
                                      << "音乐" << false;
    // <tmp>/家/备份 is the default save path init made, so no create question arises.
    QTest::newRow("a different save path") << ""
                                           << "<tmp>/家/备份"
                                           << "文档" << false;
}

void TestTaskEditor::sharedTaskFolder()
{
    QFETCH(QString, edited);
    QFETCH(QString, savePath);
    QFETCH(QString, name);
    QFETCH(bool, refused);
    const QString drive = m_db->filePath(QStringLiteral("盘"));
    QVERIFY(QDir().mkpath(drive));
    // 链接 is a symbolic link to 盘.
    QVERIFY(QFile::link(drive, m_db->filePath(QStringLiteral("链接"))));
    QMap<QString, int> ids;
    // Two stored tasks share the save path 盘, each with its own folder by name.
    for (const QString& stored : {QStringLiteral("文档"), QStringLiteral("照片")}) {
        TaskRecord row = storedTask(TaskText::interval(), QStringLiteral("60"));
        row.Task_Name = stored;
        row.Task_SavePath = drive;
        ids[stored] = insert(row);
    }
    // Snapshot used to prove a refusal changes no row.
    const QList<TaskRecord> before = allTasks();
    savePath = inTemp(*m_db, savePath);

    Editor editor;
    if (edited.isEmpty())
        editor.fillNew(name);
    else
        QVERIFY(editor.window.myEdit(ids[edited]));
    editor.window.show();
    // Name and save path are set after fillNew or myEdit, so both kinds of editor meet the same
    // entries.
    editor.edit("txtTaskName")->setText(name);
    editor.edit("txtSavePath")->setText(savePath);
    editor.click("btnOK");

    if (refused) {
        // The hint's folder is the typed save path without its trailing "/", then "/", then the
        // name; a link stays unresolved in it.
        const QString folder = ModFunction::PathTrimBackslash(savePath) + u'/' + name;
        QCOMPARE(m_answers->messages,
                 QStringList{Hint + QStringLiteral("备份位置“%1”已被任务“文档”使用，请另选保存"
                                                   "位置或任务名称！")
                                        .arg(folder)});
        QCOMPARE(editor.window.focusWidget()->objectName(), QStringLiteral("txtSavePath"));
        QCOMPARE(allTasks(), before);
        QCOMPARE(editor.saved.count(), 0);
        return;
    }
    QCOMPARE(m_answers->messages, QStringList());
    QCOMPARE(editor.saved.count(), 1);
    // A new task adds a third row; an edit keeps two.
    QCOMPARE(allTasks().size(), edited.isEmpty() ? 3 : 2);
}

void TestTaskEditor::missingSavePathMadeOnRequest_data()
{
    QTest::addColumn<QString>("typed"); // "<tmp>" for the test's folder; "" keeps the default
    QTest::addColumn<QString>("savePath");
    QTest::addColumn<bool>("answer");

    // Missing parents are made together with the folder.
    QTest::newRow("made with its missing parents") << "<tmp>/盘/a/b"
                                                   << "<tmp>/盘/a/b" << true;
    QTest::newRow("取消 makes and saves nothing") << "<tmp>/盘/a/b"
                                                  << "<tmp>/盘/a/b" << false;
    // The question names the path without its final "/", and that form is what gets saved.
    QTest::newRow("asked without the final /") << "<tmp>/新/"
                                               << "<tmp>/新" << true;
    QTest::newRow("the default, on the first save") << ""
                                                    << "<tmp>/家/备份" << true;
}

void TestTaskEditor::missingSavePathMadeOnRequest()
{
    QFETCH(QString, typed);
    QFETCH(QString, savePath);
    QFETCH(bool, answer);
    savePath = inTemp(*m_db, savePath);
    // Removes the default save path init made, so even the default must be asked for.
    QVERIFY(QDir(defaultSavePath()).removeRecursively());
    // The answer DialogAnswers gives the create question.
    m_answers->confirm = answer;

    Editor editor;
    editor.fillNew();
    editor.window.show();
    QCOMPARE(editor.edit("txtSavePath")->text(), defaultSavePath());
    if (!typed.isEmpty())
        editor.edit("txtSavePath")->setText(inTemp(*m_db, typed));
    editor.click("btnOK");

    // The create question is recorded among the messages, under the 提示 title.
    QCOMPARE(m_answers->messages,
             QStringList{QStringLiteral("提示|备份位置“%1”不存在，是否创建？").arg(savePath)});
    QCOMPARE(QFileInfo(savePath).isDir(), answer);
    QCOMPARE(editor.saved.count(), answer ? 1 : 0);
    QCOMPARE(editor.window.isVisible(), !answer);
    const QList<TaskRecord> tasks = allTasks();
    QCOMPARE(tasks.size(), answer ? 1 : 0);
    // On yes the saved path is the one asked about; on no not even the first missing parent, 盘,
    // exists.
    if (answer)
        QCOMPARE(tasks.first().Task_SavePath, savePath);
    else
        QVERIFY(!QFileInfo::exists(m_db->filePath(QStringLiteral("盘"))));
}

void TestTaskEditor::passwordComesBeforeMakingTheSavePath_data()
{
    QTest::addColumn<bool>("confirm");

    QTest::newRow("password confirmed") << true;
    QTest::newRow("password refused") << false;
}

void TestTaskEditor::passwordComesBeforeMakingTheSavePath()
{
    QFETCH(bool, confirm);
    QCOMPARE(ChangeOperationPassword(QStringLiteral("机密")).error, QString());
    const QString savePath = m_db->filePath(QStringLiteral("盘/备份"));
    QStringList askedBefore; // what had been asked when the password was
    bool madeBefore = true;
    // Replaces the password question with a handler that notes what had been asked and whether the
    // folder existed at that moment, then answers with the row's value.
    setConfirmOperationHandler([&](const QString&, const QString&) {
        askedBefore = m_answers->messages;
        madeBefore = QFileInfo::exists(savePath);
        return confirm;
    });

    Editor editor;
    editor.fillNew();
    editor.window.show();
    editor.edit("txtSavePath")->setText(savePath);
    editor.click("btnOK");

    // So the create question comes first, then the password, and only then is the folder made.
    QCOMPARE(askedBefore,
             QStringList{QStringLiteral("提示|备份位置“%1”不存在，是否创建？").arg(savePath)});
    QVERIFY(!madeBefore);
    // Nothing is asked after the password.
    QCOMPARE(m_answers->messages, askedBefore);
    QCOMPARE(QFileInfo(savePath).isDir(), confirm);
    QCOMPARE(allTasks().size(), confirm ? 1 : 0);
    QCOMPARE(editor.saved.count(), confirm ? 1 : 0);
}

void TestTaskEditor::savePathThatCantBeMade()
{
    // Tests run as root, so a parent that is a file stands in for a place that can't
    // be written.
    QFile file(m_db->filePath(QStringLiteral("文件")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A path beneath a regular file, so the folder cannot be made.
    const QString savePath = file.fileName() + QStringLiteral("/备份");

    Editor editor;
    editor.fillNew();
    editor.window.show();
    editor.edit("txtSavePath")->setText(savePath);
    editor.click("btnOK");

    // Exactly two boxes: the create question, then an error.
    QCOMPARE(m_answers->messages.size(), 2);
    QCOMPARE(m_answers->messages.first(),
             QStringLiteral("提示|备份位置“%1”不存在，是否创建？").arg(savePath));
    QVERIFY2(m_answers->messages.last().startsWith(QStringLiteral("错误|")),
             qPrintable(m_answers->messages.last()));
    // The file stays a file.
    QVERIFY(QFileInfo(file.fileName()).isFile());
    QVERIFY(allTasks().isEmpty());
    QCOMPARE(editor.saved.count(), 0);
    QVERIFY(editor.window.isVisible());
}

void TestTaskEditor::storeErrorKeepsTheEditorOpen_data()
{
    QTest::addColumn<QString>("statement");

    // The other tasks' folders are read first, then the row is written.
    QTest::newRow("tasks can't be read") << "DROP TABLE T_Task";
    // The trigger aborts every insert with a message naming T_Task.
    QTest::newRow("row can't be written") << "CREATE TRIGGER refuse BEFORE INSERT ON T_Task BEGIN "
                                             "SELECT RAISE(ABORT, 'T_Task refused'); END";
}

void TestTaskEditor::storeErrorKeepsTheEditorOpen()
{
    QFETCH(QString, statement);
    Editor editor;
    editor.fillNew();
    editor.window.show();
    // Run after the editor is filled in, so only saving meets the broken store.
    QSqlQuery query(ModDB::GetDB().value);
    QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));

    editor.click("btnOK");

    QCOMPARE(m_answers->messages.size(), 1);
    QVERIFY2(m_answers->messages.first().startsWith(QStringLiteral("错误|")),
             qPrintable(m_answers->messages.first()));
    // The error carries the database's reason, which names T_Task in both rows.
    QVERIFY(m_answers->messages.first().contains(QStringLiteral("T_Task")));
    QVERIFY(editor.window.isVisible());
    QCOMPARE(editor.saved.count(), 0);
    // The typed entries stay in the editor for another try.
    QCOMPARE(editor.edit("txtTaskName")->text(), QStringLiteral("文档"));
}

void TestTaskEditor::missingRowIsNotEdited()
{
    Editor editor;
    // No row has id 42 in the fresh database, so myEdit returns false and shows one error.
    QVERIFY(!editor.window.myEdit(42));
    QCOMPARE(m_answers->messages.size(), 1);
    QVERIFY(m_answers->messages.first().startsWith(QStringLiteral("错误|")));
}

// Expands to a main() that makes the application object and runs every slot of this class.
QTEST_MAIN(TestTaskEditor)
#include "tst_task_editor.moc"
