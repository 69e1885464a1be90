#include "dialogs/frm_history.h"

frmHistory::frmHistory(BackupWorker& worker, QWidget* parent) : QDialog(parent), m_worker(worker)
{
    setObjectName(QStringLiteral("frmHistory"));
}

frmHistory::~frmHistory() = default;

void frmHistory::myLoad(const RestoreTask& task)
{
    m_task = task;
}
