#pragma once

#include "engine/backup_runner.h"
#include "engine/backup_task.h"
#include "store/task_record.h"

#include <QList>

#include <memory>
#include <vector>

// The tasks in the order they were first loaded. Objects survive reloads, so
// their trigger state does too.
class TaskArray
{
public:
    TaskArray(const Clock& clock, BackupRunner& runner) : m_clock(clock), m_runner(*this, runner) {}
    TaskArray(const TaskArray&) = delete;
    TaskArray& operator=(const TaskArray&) = delete;

    // Brings the array in line with the rows: existing objects are updated in
    // place, new rows appended, objects whose row is gone dropped.
    void LoadTasks(const QList<TaskRecord>& rows);

    int size() const { return static_cast<int>(m_tasks.size()); }
    bool isEmpty() const { return m_tasks.empty(); }
    clsTask& at(int index) { return *m_tasks.at(static_cast<size_t>(index)); }
    const clsTask& at(int index) const { return *m_tasks.at(static_cast<size_t>(index)); }
    // nullptr when no task has that identifier.
    clsTask* findById(int taskId);
    const clsTask* findById(int taskId) const;
    // The task folder of every task whose name can be one.
    QList<TaskFolderOwner> taskFolders() const;

private:
    // Hands each job on with the task folders as they are now, so a backup of a
    // source that holds several tasks' backups leaves all of them out.
    class FolderRunner final : public BackupRunner
    {
    public:
        FolderRunner(const TaskArray& tasks, BackupRunner& next) : m_tasks(tasks), m_next(next) {}
        quint64 run(const BackupJob& job) override;

    private:
        const TaskArray& m_tasks;
        BackupRunner& m_next;
    };

    const Clock& m_clock;
    FolderRunner m_runner;
    std::vector<std::unique_ptr<clsTask>> m_tasks;
};
