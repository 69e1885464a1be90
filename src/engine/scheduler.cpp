/*
 * Runs the tasks from the clock tick and from the program's start and exit. Each pass walks the
 * array in index order and only sets trigger flags or calls DoTask.
 */
#include "engine/scheduler.h"

#include "engine/task_array.h"
#include "engine/task_texts.h"

namespace Scheduler {

void Tick(TaskArray& tasks, const QDateTime& CurrentTime)
{
    // Built once, so every task in this tick is asked about the same instant.
    const TickTime now(CurrentTime);
    const int count = tasks.size();
    for (int i = 0; i < count; ++i)
        tasks.at(i).DoTask(now);
}

void MarkStartTasks(TaskArray& tasks)
{
    for (int i = 0; i < tasks.size(); ++i) {
        if (tasks.at(i).Task_TimeType() == TaskText::startExit())
            tasks.at(i).IsStart = true;
    }
}

void RunExitTasks(TaskArray& tasks, const QDateTime& CurrentTime)
{
    for (int i = 0; i < tasks.size(); ++i) {
        clsTask& task = tasks.at(i);
        if (task.Task_TimeType() != TaskText::startExit())
            continue;
        // Armed before DoTask, so that call sees the exit trigger set.
        task.IsExit = true;
        task.DoTask(CurrentTime);
    }
}

} // namespace Scheduler
