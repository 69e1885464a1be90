// Benchmark driver for the main window's task list. `make` fills a settings
// database; `show` opens the main window on it and prints how long the window
// took to appear, how long a list rebuild after a save takes, and the peak
// memory. bench/run.sh builds this same file against an earlier tree too, so it
// uses only what the main window has offered all along.

#include "app/frm_main.h"
#include "engine/clock.h"
#include "engine/task_texts.h"
#include "store/database.h"
#include "store/run_log.h"
#include "store/task_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr int kRebuilds = 5;

// A mix of what rows show. Every task is disabled and points nowhere, so no
// backup starts while the window is measured.
TaskRecord makeTask(int i)
{
    TaskRecord task;
    task.Task_Name = QStringLiteral("任务 %1 资料").arg(i);
    task.Task_TargetType = i % 4 == 0 ? TaskText::file() : TaskText::folder();
    task.Task_Target = QStringLiteral("/nonexistent/用户/文档/项目 %1").arg(i);
    task.Task_CanRAR = i % 2 == 0;
    task.Task_CanRun = false;
    task.Task_SavePath = QStringLiteral("/nonexistent/备份");
    switch (i % 3) {
    case 0:
        task.Task_TimeType = TaskText::interval();
        task.Task_Time = QString::number(600 * (1 + i % 12));
        break;
    case 1:
        task.Task_TimeType = TaskText::timePoints();
        task.Task_Time = QStringLiteral("08:00,12:30,18:45");
        break;
    default:
        task.Task_TimeType = TaskText::startExit();
        task.Task_Time = QStringLiteral("开,关");
    }
    task.Task_SaveDays = 7 + i % 30;
    return task;
}

int makeDatabase(const QString& path, int count)
{
    QFile::remove(path);
    ModDB::SetDatabasePath(path);
    const Result<QSqlDatabase> db = ModDB::GetDB();
    if (!db.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.error));
        return 1;
    }
    QSqlDatabase connection = db.value;
    connection.transaction();
    const QDateTime when(QDate(2024, 3, 5), QTime(9, 0));
    for (int i = 0; i < count; ++i) {
        const Result<int> id = ModDB::InsertTask(makeTask(i));
        if (!id.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(id.error));
            return 1;
        }
        // Most rows show a last result.
        if (i % 4 == 3)
            continue;
        RunLogRecord run;
        run.taskId = id.value;
        run.taskName = QStringLiteral("任务 %1 资料").arg(i);
        run.started = when.addSecs(i);
        run.finished = run.started.addSecs(3);
        run.success = i % 5 != 0;
        run.reason = run.success ? QString() : QStringLiteral("要备份的文件夹不存在");
        run.files = 120 + i;
        run.bytes = 1048576LL * (1 + i % 50);
        if (const Status logged = ModDB::AppendRunLog(run); !logged.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(logged.error));
            return 1;
        }
    }
    return connection.commit() ? 0 : 1;
}

qint64 peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

double msSinceEpochNs(qint64 startNs)
{
    using namespace std::chrono;
    const qint64 now = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return double(now - startNs) / 1e6;
}

// The CPU time of the process so far: on a busy machine it says more than the
// wall time about our own share.
double cpuMs()
{
    timespec spent{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return double(spent.tv_sec) * 1e3 + double(spent.tv_nsec) / 1e6;
}

// Runs until the window has been exposed and painted once.
class ShownWatch final : public QObject
{
public:
    explicit ShownWatch(QWindow* window) : m_window(window) { window->installEventFilter(this); }
    bool shown = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window paints while it handles the expose; what is queued after it
        // runs once that is done.
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed())
            QTimer::singleShot(0, this, [this] { shown = true; });
        return false;
    }

private:
    QWindow* m_window;
};

// The time from the process start (taken by the caller just before it ran us)
// until the main window is on screen, then a save's list rebuild.
int showWindow(const QString& path, qint64 startNs)
{
    ModDB::SetDatabasePath(path);
    if (!ModDB::GetDB().ok())
        return 1;
    const SystemClock clock;
    frmMain window(clock);
    window.adjustSize();
    window.winId();
    ShownWatch watch(window.windowHandle());
    window.show();
    while (!watch.shown)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double shownMs = msSinceEpochNs(startNs);
    const double shownCpuMs = cpuMs();

    // A save rewrites one row and rebuilds the list, which is then painted.
    const Result<QList<TaskRecord>> tasks = ModDB::ReadAllTasks();
    if (!tasks.ok() || tasks.value.isEmpty())
        return 1;
    std::vector<double> rebuilds;
    std::vector<double> rebuildCpu;
    for (int i = 0; i < kRebuilds; ++i) {
        TaskRecord saved = tasks.value.at(i % tasks.value.size());
        saved.Task_Name += QString::number(i);
        if (!ModDB::UpdateTask(saved).ok())
            return 1;
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = cpuMs();
        window.myRefresh();
        window.repaint();
        QCoreApplication::processEvents();
        rebuilds.push_back(double(timer.nsecsElapsed()) / 1e6);
        rebuildCpu.push_back(cpuMs() - cpuBefore);
    }
    std::sort(rebuilds.begin(), rebuilds.end());
    std::sort(rebuildCpu.begin(), rebuildCpu.end());
    std::printf("%.1f %.2f %lld %.1f %.2f\n", shownMs, rebuilds[rebuilds.size() / 2], peakKib(),
                shownCpuMs, rebuildCpu[rebuildCpu.size() / 2]);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: varnik-list-bench make DB COUNT\n"
                         "       varnik-list-bench show DB START_NS\n"
                         "  show prints: ms to the window shown, median ms of a rebuild after\n"
                         "  a save, peak resident KiB, then the two times in CPU ms\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // Making the database needs no display.
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
        const QCoreApplication app(argc, argv);
        return makeDatabase(QCoreApplication::arguments().at(2), std::atoi(argv[3]));
    }
    if (argc == 4 && std::strcmp(argv[1], "show") == 0) {
        const QApplication app(argc, argv);
        return showWindow(QCoreApplication::arguments().at(2), std::atoll(argv[3]));
    }
    return usage();
}
