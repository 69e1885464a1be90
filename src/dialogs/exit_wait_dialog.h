#pragma once

class BackupWorker;
class QWidget;

// Keeps a small modal window up until the worker has finished every backup
// handed to it; returns at once when it is idle already.
void WaitForBackups(BackupWorker& worker, QWidget* owner);
