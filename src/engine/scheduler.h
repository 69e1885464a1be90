#pragma once

#include <QDateTime>

class TaskArray;

// The one-second tick and the two hooks that arm the start and exit triggers.
namespace Scheduler {

// Asks every task, in array order, whether it is due at CurrentTime.
void Tick(TaskArray& tasks, const QDateTime& CurrentTime);
// At program start: arms the start trigger of every start/exit task.
void MarkStartTasks(TaskArray& tasks);
// At program exit: arms the exit trigger of every start/exit task and asks it.
void RunExitTasks(TaskArray& tasks, const QDateTime& CurrentTime);

} // namespace Scheduler
