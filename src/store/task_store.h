#pragma once

#include "platform/result.h"
#include "store/task_record.h"

#include <QDateTime>
#include <QHash>
#include <QList>

// The statements on T_Task. Values are always bound, never pasted into SQL.
namespace ModDB {

Result<TaskRecord> ReadTask(int taskId);
// Every task in the order it was added.
Result<QList<TaskRecord>> ReadAllTasks();
// Stores a new task (its Task_Id is ignored) and gives the identifier it got.
// Both refuse a task without a whole, non-negative Task_SaveDays.
Result<int> InsertTask(const TaskRecord& task);
// Rewrites the row of task.Task_Id.
Status UpdateTask(const TaskRecord& task);
Status DeleteTask(int taskId);
// When each task was last enabled (created enabled, or switched on), by task id;
// tasks stored without it are left out.
Result<QHash<int, QDateTime>> TasksEnabledSince();

} // namespace ModDB
