#pragma once

#include "store/db_result.h"
#include "store/task_record.h"

#include <QList>

// The statements on T_Task. Values are always bound, never pasted into SQL.
namespace ModDB {

DbResult<TaskRecord> ReadTask(int taskId);
// Every task in the order it was added.
DbResult<QList<TaskRecord>> ReadAllTasks();
// Stores a new task (its Task_Id is ignored) and gives the identifier it got.
DbResult<int> InsertTask(const TaskRecord& task);
// Rewrites the row of task.Task_Id.
DbStatus UpdateTask(const TaskRecord& task);
DbStatus DeleteTask(int taskId);

} // namespace ModDB
