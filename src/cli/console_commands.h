#pragma once

// --run ID: one backup of the task now; 0 when complete, 3 when files had to be
// left out, 1 when it failed or there is no such task.
int RunTaskOnce(int taskId);
// --list: the tasks, one line each, with their last result; 0, or 1 on error.
int ListTasks();
