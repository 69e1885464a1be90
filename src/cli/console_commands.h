#pragma once

// --run ID: one backup of the task now; 0 when it succeeded, 1 otherwise.
int RunTaskOnce(int taskId);
// --list: the tasks, one line each, with their last result; 0, or 1 on error.
int ListTasks();
