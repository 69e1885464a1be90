/*
 * Shows one task's backups in lstBackups and, beside them, either the selected backup's contents
 * (tvwContents with a BackupTreeModel) or search hits (lstFound), switched by a QStackedWidget.
 * The first m_entries.size() rows are local backups; off-site snapshots found later are appended
 * after them, indexed into m_snapshots in the same order. Counting files and bytes, listing
 * snapshots and searching run on the global thread pool; results come back through
 * DeliveryTo(this) callbacks, and shared atomic flags stop work that is no longer wanted. Restores
 * run on the BackupWorker; its signals are filtered by m_requestId, and the window refuses to
 * close while a restore or save is under way.
 */
#include "dialogs/frm_history.h"

#include "dialogs/backup_tree_model.h"
#include "dialogs/frm_que.h"
#include "dialogs/pickers.h"
#include "engine/backup_history_text.h"
#include "engine/backup_worker.h"
#include "engine/delivery.h"
#include "engine/path_helpers.h"
#include "engine/restore_report.h"
#include "engine/restore_search.h"
#include "engine/size_text.h"
#include "engine/verification_note.h"
#include "platform/offsite_snapshots.h"
#include "platform/save_version.h"
#include "store/app_settings_store.h"
#include "store/restore_log.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "ui/message_box.h"
#include "ui/ui_fonts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>

#include <sys/stat.h>

namespace {

// The style setStatus applies to error messages; an empty style sheet restores the normal colour.
const QString Red = QStringLiteral("color: rgb(192,0,0);");

// Column indexes of lstBackups in the order of its header labels; snapshot rows fill only ColMade,
// ColKind and ColOutcome.
enum BackupColumn
{
    ColMade,
    ColKind,
    ColSize,
    ColFiles,
    ColOutcome,
    ColVerified,
};

// A version whose time of day is not known shows the date alone, e.g. "2024-03-05" instead of
// "2024-03-05 14:20:00".
QString madeText(const QDateTime& made, bool timeKnown)
{
    return made.toString(timeKnown ? QStringLiteral("yyyy-MM-dd HH:mm:ss")
                                   : QStringLiteral("yyyy-MM-dd"));
}

// A flat list: no root decoration, since every row is top level.
QTreeWidget* makeList(QWidget* parent, const char* name, const QStringList& headers)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setHeaderLabels(headers);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    return list;
}

} // namespace

// Both flags start false; make_shared value-initialises the atomic.
frmHistory::frmHistory(BackupWorker& worker, QWidget* parent)
    : QDialog(parent), m_worker(worker), m_searchCancel(std::make_shared<std::atomic<bool>>()),
      m_measureCancel(std::make_shared<std::atomic<bool>>())
{
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(QStringLiteral("备份历史"));
    setFont(UiFonts::song(9));
    buildWindow();
    resize(980, 600);

    // Queued connections, so the worker's signals run this code on the window's thread; only
    // reports whose id equals m_requestId change the status, so another request's progress is
    // ignored.
    connect(
        &m_worker, &BackupWorker::restoreStarted, this,
        [this](quint64 requestId) {
            if (requestId == m_requestId)
                setStatus(QStringLiteral("正在恢复，请稍候…"));
        },
        Qt::QueuedConnection);
    connect(
        &m_worker, &BackupWorker::restoreProgress, this,
        [this](quint64 requestId, qint64 files) {
            if (requestId == m_requestId)
                setStatus(QStringLiteral("正在恢复，已完成 %1 个文件…").arg(files));
        },
        Qt::QueuedConnection);
    connect(&m_worker, &BackupWorker::restoreFinished, this, &frmHistory::onRestoreFinished,
            Qt::QueuedConnection);
}

// Setting both flags makes any background counting, snapshot listing or search stop at its next
// check.
frmHistory::~frmHistory()
{
    m_searchCancel->store(true);
    m_measureCancel->store(true);
}

void frmHistory::buildWindow()
{
    lblTaskName = new QLabel(this);
    lblTaskName->setObjectName(QStringLiteral("lblTaskName"));

    txtSearch = new QLineEdit(this);
    txtSearch->setObjectName(QStringLiteral("txtSearch"));
    txtSearch->setPlaceholderText(QStringLiteral("在全部备份中查找文件名"));
    txtSearch->setClearButtonEnabled(true);
    btnSearch = new QPushButton(QStringLiteral("查找"), this);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnSearch->setAutoDefault(false);
    connect(btnSearch, &QPushButton::clicked, this, &frmHistory::btnSearch_Click);
    connect(txtSearch, &QLineEdit::returnPressed, this, &frmHistory::btnSearch_Click);
    // Cleared, the box gives the view back to the selected backup's contents.
    connect(txtSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.trimmed().isEmpty())
            btnSearch_Click();
    });

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    lstBackups =
        makeList(splitter, "lstBackups",
                 {QStringLiteral("备份时间"), QStringLiteral("类型"), QStringLiteral("大小"),
                  QStringLiteral("文件数"), QStringLiteral("备份结果"), QStringLiteral("校验")});
    lstBackups->setSelectionMode(QAbstractItemView::SingleSelection);
    // Also fires when fillBackups selects the first row or clear() empties the list, so
    // onBackupSelected handles a missing current item.
    connect(lstBackups, &QTreeWidget::currentItemChanged, this, &frmHistory::onBackupSelected);

    stkRight = new QStackedWidget(splitter);
    stkRight->setObjectName(QStringLiteral("stkRight"));
    tvwContents = new QTreeView(stkRight);
    tvwContents->setObjectName(QStringLiteral("tvwContents"));
    tvwContents->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvwContents->setUniformRowHeights(true);
    // The model is a child of the dialog and outlives every tree it is given.
    m_model = new BackupTreeModel(this);
    tvwContents->setModel(m_model);
    tvwContents->header()->resizeSection(0, 240);
    connect(m_model, &BackupTreeModel::readFailed, this,
            [this](const QString& error) { setStatus(error, true); });
    connect(tvwContents->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &frmHistory::updateButtons);
    stkRight->addWidget(tvwContents);
    lstFound = makeList(stkRight, "lstFound",
                        {QStringLiteral("备份时间"), QStringLiteral("路径"), QStringLiteral("大小"),
                         QStringLiteral("修改时间")});
    lstFound->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(lstFound, &QTreeWidget::itemSelectionChanged, this, &frmHistory::updateButtons);
    stkRight->addWidget(lstFound);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);

    const auto button = [this](const char* name, const QString& text) {
        auto* made = new QPushButton(text, this);
        made->setObjectName(QString::fromLatin1(name));
        made->setAutoDefault(false);
        return made;
    };
    btnRestore = button("btnRestore", QStringLiteral("恢复到原位置"));
    btnRestoreTo = button("btnRestoreTo", QStringLiteral("恢复到…"));
    btnSaveAs = button("btnSaveAs", QStringLiteral("另存为…"));
    btnCancel = button("btnCancel", QStringLiteral("取消恢复"));
    btnClose = button("btnClose", QStringLiteral("关闭"));
    btnCancel->hide();
    connect(btnRestore, &QPushButton::clicked, this, [this] { btnRestore_Click(false); });
    connect(btnRestoreTo, &QPushButton::clicked, this, [this] { btnRestore_Click(true); });
    connect(btnSaveAs, &QPushButton::clicked, this, &frmHistory::btnSaveAs_Click);
    // With no request id nothing is running, so the click does nothing; the button is disabled so
    // the cancel is sent once, and the result arrives later through restoreFinished.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (m_requestId == 0)
            return;
        btnCancel->setEnabled(false);
        setStatus(QStringLiteral("正在取消，请稍候…"));
        m_worker.cancelRestore(m_requestId, RestoreStop::Cancelled);
    });
    // Close goes through the overridden reject, so it is refused while a restore or save is busy.
    connect(btnClose, &QPushButton::clicked, this, &frmHistory::reject);

    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(lblTaskName, 1);
    searchRow->addWidget(txtSearch, 1);
    searchRow->addWidget(btnSearch);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnRestore);
    buttons->addWidget(btnRestoreTo);
    buttons->addWidget(btnSaveAs);
    buttons->addWidget(btnCancel);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(searchRow);
    layout->addWidget(splitter, 1);
    layout->addWidget(lblStatus);
    layout->addLayout(buttons);
}

void frmHistory::myLoad(const RestoreTask& task)
{
    m_task = task;
    setWindowTitle(QStringLiteral("备份历史 - ") + task.name);
    lblTaskName->setText(QStringLiteral("任务名称：") + task.name);
    // Unreadable logs leave what the disk tells.
    const Result<QList<MadeBackup>> made = ModDB::BackupsMade(task.id);
    // The verification records are taken even when reading them fails; then no row shows a check.
    m_checks = ModDB::VerificationsOf(task.id).value;
    m_entries = BackupHistory::Of(task, made.value);
    // The list is filled before the log error is shown, so the error replaces the "no backups"
    // status fillBackups may have set.
    fillBackups();
    if (!made.ok())
        setStatus(QStringLiteral("无法读取备份记录：") + made.error, true);
    // This order matters: measureInBackground replaces m_measureCancel and listSnapshots then
    // shares the new flag, so a later myLoad or the destructor stops both.
    measureInBackground();
    listSnapshots();
}

void frmHistory::fillBackups()
{
    lstBackups->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        items.append(new QTreeWidgetItem);
    lstBackups->addTopLevelItems(items);
    for (int row = 0; row < lstBackups->topLevelItemCount(); ++row)
        showBackupRow(row);
    lstBackups->header()->resizeSections(QHeaderView::ResizeToContents);
    if (m_entries.isEmpty())
        setStatus(QStringLiteral("任务“%1”还没有备份").arg(m_task.name));
    else
        lstBackups->setCurrentItem(lstBackups->topLevelItem(0));
    updateButtons();
}

void frmHistory::showBackupRow(int row)
{
    QTreeWidgetItem* item = lstBackups->topLevelItem(row);
    const BackupHistoryEntry& entry = m_entries.at(row);
    item->setText(ColMade, BackupHistoryText::Made(entry));
    item->setToolTip(ColMade, entry.path);
    item->setText(ColKind, BackupHistoryText::Kind(entry));
    item->setText(ColSize, BackupHistoryText::Size(entry));
    item->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(ColFiles, BackupHistoryText::Files(entry));
    item->setTextAlignment(ColFiles, Qt::AlignRight | Qt::AlignVCenter);
    const QString outcome = BackupHistoryText::Outcome(entry);
    item->setText(ColOutcome, outcome);
    item->setToolTip(ColOutcome, outcome);
    // Verification records are keyed by cleaned paths, so the entry's path is cleaned before
    // lookup; with no record the column shows VerificationNote's text for none.
    const auto check = m_checks.constFind(QDir::cleanPath(entry.path));
    const std::optional<VerifyLogRecord> last =
        check == m_checks.cend() ? std::nullopt : std::optional(*check);
    item->setText(ColVerified, VerificationNote(last));
    item->setToolTip(ColVerified, last ? last->text : QString());
    // Red marks a check that found damage, orange a backup that ended partial.
    if (last && last->damaged())
        item->setForeground(ColVerified, QColor(192, 0, 0));
    if (entry.outcome == BackupHistoryEntry::Outcome::Partial)
        item->setForeground(ColOutcome, QColor(204, 122, 0));
}

void frmHistory::measureInBackground()
{
    // The old flag is set before being replaced: a still-running count holds its own copy and sees
    // true, while the new run gets a fresh false flag.
    m_measureCancel->store(true);
    m_measureCancel = std::make_shared<std::atomic<bool>>(false);
    QList<BackupHistoryEntry> unknown;
    for (const BackupHistoryEntry& entry : std::as_const(m_entries)) {
        // Only entries where either count tests false are sent to be counted; if all are known, no
        // thread work starts.
        if (!entry.files || !entry.bytes)
            unknown.append(entry);
    }
    if (unknown.isEmpty())
        return;
    const auto back = DeliveryTo(this);
    // The task works on copies of the entries and sends each finished one back at once; the window
    // finds it again by path because m_entries may have been reloaded, and drops it when the path
    // is gone.
    QThreadPool::globalInstance()->start([unknown, cancel = m_measureCancel, back]() mutable {
        for (BackupHistoryEntry& entry : unknown) {
            if (cancel->load())
                return;
            BackupHistory::Measure(entry);
            back([entry](frmHistory& window) {
                const int row = window.entryOf(entry.path);
                if (row < 0)
                    return;
                window.m_entries[row].files = entry.files;
                window.m_entries[row].bytes = entry.bytes;
                window.showBackupRow(row);
            });
        }
    });
}

void frmHistory::listSnapshots()
{
    // Snapshots are listed only for a task marked Task_Offsite with a repository set; a failed
    // read of either skips them without a message.
    const Result<TaskRecord> record = ModDB::ReadTask(m_task.id);
    if (!record.ok() || !record.value.Task_Offsite)
        return;
    m_repository = ModDB::ReadOffsiteRepository().value;
    if (m_repository.isEmpty())
        return;
    const auto back = DeliveryTo(this);
    QThreadPool::globalInstance()->start(
        [repository = m_repository, taskId = m_task.id, cancel = m_measureCancel, back] {
            const Result<QList<Restic::Snapshot>> snapshots =
                OffsiteSnapshots(repository, taskId, cancel.get());
            back([snapshots](frmHistory& window) {
                window.addSnapshots(snapshots.value, snapshots.error);
            });
        });
}

void frmHistory::addSnapshots(const QList<Restic::Snapshot>& snapshots, const QString& error)
{
    if (!error.isEmpty()) {
        setStatus(QStringLiteral("无法列出异地快照：") + error, true);
        return;
    }
    // Newest first, like the backups above them.
    for (auto it = snapshots.crbegin(); it != snapshots.crend(); ++it) {
        m_snapshots.append(*it);
        auto* item = new QTreeWidgetItem;
        item->setText(ColMade, it->time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setToolTip(ColMade, QStringLiteral("异地快照 ") + it->id);
        item->setText(ColKind, QStringLiteral("异地快照"));
        item->setText(ColOutcome, QStringLiteral("计算机：") + it->host);
        lstBackups->addTopLevelItem(item);
    }
    // With no local backups fillBackups left a "no backups" status and nothing current; the first
    // snapshot now takes both.
    if (m_entries.isEmpty() && !m_snapshots.isEmpty()) {
        setStatus(QString());
        lstBackups->setCurrentItem(lstBackups->topLevelItem(0));
    }
    updateButtons();
}

int frmHistory::snapshotAt(int row) const
{
    // With 3 local backups, row 4 gives snapshot 1 and row 2 gives -1.
    return row >= m_entries.size() ? row - static_cast<int>(m_entries.size()) : -1;
}

int frmHistory::entryOf(const QString& backupPath) const
{
    // A linear search by exact path; paths are compared as stored, without cleaning.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).path == backupPath)
            return static_cast<int>(i);
    }
    return -1;
}

void frmHistory::onBackupSelected()
{
    // A row of -1 means no current item, as after clear(); the contents view is emptied.
    const int row = lstBackups->indexOfTopLevelItem(lstBackups->currentItem());
    if (row < 0) {
        m_model->setTree(nullptr);
        return;
    }
    if (const int snapshot = snapshotAt(row); snapshot >= 0) {
        // restic would have to read the snapshot to list it: it goes back whole.
        m_model->setTree(nullptr);
        stkRight->setCurrentWidget(tvwContents);
        setStatus(
            QStringLiteral("异地快照 %1：恢复时整份取回").arg(m_snapshots.at(snapshot).id.left(8)));
        updateButtons();
        return;
    }
    // blockSignals keeps clear() from triggering the textChanged handler; the set flag stops the
    // search, and its final report is dropped because it checks the flag.
    if (!txtSearch->text().trimmed().isEmpty()) {
        // Picking a backup leaves the search for its contents.
        m_searchCancel->store(true);
        txtSearch->blockSignals(true);
        txtSearch->clear();
        txtSearch->blockSignals(false);
    }
    stkRight->setCurrentWidget(tvwContents);
    const BackupHistoryEntry& entry = m_entries.at(row);
    // The target's last path part, the same name the search uses, so a backup holding one file is
    // shown under that name.
    const QByteArray fileName =
        QFile::encodeName(ModFunction::PathFileName(ModFunction::PathTrimBackslash(m_task.target)));
    Result<BackupTree> tree =
        BackupTree::open(entry.path, entry.kind == BackupHistoryEntry::Kind::Archive, fileName);
    if (!tree.ok()) {
        m_model->setTree(nullptr);
        setStatus(tree.error, true);
        updateButtons();
        return;
    }
    // On success the status shows the backup's path, replacing any earlier error.
    setStatus(entry.path);
    // The tree is moved into the model, which owns it until the next setTree.
    m_model->setTree(std::make_unique<BackupTree>(std::move(tree.value)));
    updateButtons();
}

void frmHistory::btnSearch_Click()
{
    // Every click first stops the running search, even when the new text is empty.
    m_searchCancel->store(true);
    const QString text = txtSearch->text().trimmed();
    if (text.isEmpty()) {
        stkRight->setCurrentWidget(tvwContents);
        updateButtons();
        return;
    }
    // The new flag's identity tags this search: callbacks from an older search carry a different
    // pointer and are dropped on arrival.
    m_searchCancel = std::make_shared<std::atomic<bool>>(false);
    m_found.clear();
    lstFound->clear();
    stkRight->setCurrentWidget(lstFound);
    setStatus(QStringLiteral("正在查找“%1”…").arg(text));
    const auto back = DeliveryTo(this);
    const auto cancel = m_searchCancel;
    // A file copy is found, and restored, under the target's name.
    const QByteArray fileName =
        QFile::encodeName(ModFunction::PathFileName(ModFunction::PathTrimBackslash(m_task.target)));
    // The entries, text and name are copied into the task, so the search never reads the window's
    // members from its thread.
    QThreadPool::globalInstance()->start([entries = m_entries, text, fileName, cancel, back] {
        const QStringList unread = BackupSearch::Run(
            entries, text, fileName,
            [cancel, back](const QList<FoundVersion>& found) {
                // Hits come in batches as they are found; each batch is shown if its search is
                // still the current one.
                back([cancel, found](frmHistory& window) {
                    if (cancel == window.m_searchCancel)
                        window.addFound(found);
                });
            },
            *cancel);
        // The final report is shown only if this search is still current and was not cancelled, so
        // a superseded search never overwrites the status.
        back([cancel, unread](frmHistory& window) {
            if (cancel == window.m_searchCancel && !cancel->load())
                window.onSearchDone(unread);
        });
    });
    updateButtons();
}

void frmHistory::addFound(const QList<FoundVersion>& found)
{
    QList<QTreeWidgetItem*> items;
    for (const FoundVersion& version : found) {
        auto* item = new QTreeWidgetItem;
        // The row keeps its index into m_found, so a selected row leads back to its FoundVersion.
        item->setData(0, Qt::UserRole, static_cast<int>(m_found.size()));
        item->setText(0, madeText(version.made, version.timeKnown));
        item->setToolTip(0, version.backup);
        const QString path = RestoreSelection::shown(version.path);
        item->setText(1, version.folder ? path + u'/' : path);
        item->setToolTip(1, path);
        item->setText(2, version.folder ? QString() : SizeText(qint64(version.size)));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        if (version.mtime)
            item->setText(3, QDateTime::fromSecsSinceEpoch(*version.mtime)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        m_found.append(version);
        items.append(item);
    }
    lstFound->addTopLevelItems(items);
    // When the list's row count equals this batch's size, the list was empty before, so columns
    // are sized to the first batch only: 5 rows after a batch of 5 resizes, 12 after a later batch
    // of 7 does not.
    if (lstFound->topLevelItemCount() == items.size())
        lstFound->header()->resizeSections(QHeaderView::ResizeToContents);
    setStatus(QStringLiteral("正在查找，已找到 %1 个版本…").arg(m_found.size()));
}

void frmHistory::onSearchDone(const QStringList& unread)
{
    // The reasons why some backups could not be read are added line by line, and any such reason
    // turns the status red.
    QString text = m_found.isEmpty()
                       ? QStringLiteral("没有找到名称含“%1”的文件").arg(txtSearch->text().trimmed())
                       : QStringLiteral("找到 %1 个版本").arg(m_found.size());
    for (const QString& reason : unread)
        text += u'\n' + reason;
    setStatus(text, !unread.isEmpty());
}

void frmHistory::setStatus(const QString& text, bool error)
{
    lblStatus->setText(text);
    lblStatus->setStyleSheet(error ? Red : QString());
}

void frmHistory::updateButtons()
{
    // The restore buttons need no busy restore or save and at least one backup or snapshot listed;
    // the selection itself is not checked here.
    const bool idle = !isBusy() && (!m_entries.isEmpty() || !m_snapshots.isEmpty());
    btnRestore->setEnabled(idle);
    btnRestoreTo->setEnabled(idle);
    btnSaveAs->setEnabled(idle);
}

void frmHistory::reject()
{
    // The window stays until its restore has reported.
    if (!isBusy())
        QDialog::reject();
}
