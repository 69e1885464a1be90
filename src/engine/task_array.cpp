/*
 * Owns the clsTask objects and keeps them matched, by task id, to the stored rows. Every task runs
 * its jobs through the array's FolderRunner, which copies each job, fills in the task folders of
 * all tasks as they are at that moment, and hands it to the runner given to the constructor.
 */
#include "engine/task_array.h"

#include "engine/task_name.h"

#include <QSet>

#include <algorithm>

clsTask* TaskArray::findById(int taskId)
{
    // Linear search; if two objects had one id, the first would be found.
    const auto found = std::find_if(m_tasks.begin(), m_tasks.end(), [taskId](const auto& task) {
        return task->Task_Id() == taskId;
    });
    return found == m_tasks.end() ? nullptr : found->get();
}

const clsTask* TaskArray::findById(int taskId) const
{
    const auto found = std::find_if(m_tasks.cbegin(), m_tasks.cend(), [taskId](const auto& task) {
        return task->Task_Id() == taskId;
    });
    return found == m_tasks.cend() ? nullptr : found->get();
}

void TaskArray::LoadTasks(const QList<TaskRecord>& rows)
{
    QSet<int> ids;
    for (const TaskRecord& row : rows) {
        ids.insert(row.Task_Id);
        // A row id that appears twice updates one object twice, and the later row's values stay.
        clsTask* task = findById(row.Task_Id);
        if (!task)
            task = m_tasks.emplace_back(std::make_unique<clsTask>(m_clock, m_runner)).get();
        task->setTask_Id(row.Task_Id);
        task->setTask_CanRAR(row.Task_CanRAR);
        task->setTask_CanRun(row.Task_CanRun);
        task->setTask_Exclude(row.Task_Exclude);
        task->setTask_Offsite(row.Task_Offsite);
        task->setTask_Name(row.Task_Name);
        task->setTask_OverrideIntraDay(row.Task_OverrideIntraDay);
        task->setTask_SaveDays(row.Task_SaveDays);
        task->setTask_SavePath(row.Task_SavePath);
        task->setTask_Target(row.Task_Target);
        task->setTask_TargetType(row.Task_TargetType);
        // Time before type: the second InitNextTime sees both new values.
        task->setTask_Time(row.Task_Time);
        task->setTask_TimeType(row.Task_TimeType);
    }
    // Runs after all updates: every object whose id was in no row goes, and the rest keep their
    // order. An empty list empties the array.
    std::erase_if(m_tasks, [&ids](const auto& task) { return !ids.contains(task->Task_Id()); });
}

QList<TaskFolderOwner> TaskArray::taskFolders() const
{
    QList<TaskFolderOwner> folders;
    for (const auto& task : m_tasks) {
        // A name that can't be a folder gives no task folder, so that task is left out.
        if (IsValidFolderName(task->Task_Name()))
            folders.append({task->Task_Id(), task->Task_Name(),
                            TaskFolder(task->Task_SavePath(), task->Task_Name())});
    }
    return folders;
}

quint64 TaskArray::FolderRunner::run(const BackupJob& job)
{
    // The copy leaves the caller's job unchanged. The folders are read now, so a reload since the
    // job was built is taken into account.
    BackupJob withFolders = job;
    withFolders.taskFolders = m_tasks.taskFolders();
    return m_next.run(withFolders);
}
