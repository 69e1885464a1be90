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
#include "platform/save_version.h"
#include "store/restore_log.h"
#include "store/run_log.h"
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

const QString Red = QStringLiteral("color: rgb(192,0,0);");

enum BackupColumn
{
    ColMade,
    ColKind,
    ColSize,
    ColFiles,
    ColOutcome,
    ColVerified,
};

QString madeText(const QDateTime& made, bool timeKnown)
{
    return made.toString(timeKnown ? QStringLiteral("yyyy-MM-dd HH:mm:ss")
                                   : QStringLiteral("yyyy-MM-dd"));
}

bool existsAt(const QByteArray& path)
{
    struct stat info = {};
    return ::lstat(path.constData(), &info) == 0;
}

// Files below `parts` in the backup that are already at `into` + their path.
qint64 existingBelow(const BackupTree& tree, const RestoreSelection::Parts& parts,
                     const QByteArray& into)
{
    const Result<QList<BackupNode>> children = tree.children(parts);
    qint64 count = 0;
    for (const BackupNode& child : children.value) {
        RestoreSelection::Parts path = parts;
        path.append(child.name);
        if (child.folder)
            count += existingBelow(tree, path, into);
        else if (existsAt(into + '/' + path.join('/')))
            ++count;
    }
    return count;
}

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

frmHistory::frmHistory(BackupWorker& worker, QWidget* parent)
    : QDialog(parent), m_worker(worker), m_searchCancel(std::make_shared<std::atomic<bool>>()),
      m_measureCancel(std::make_shared<std::atomic<bool>>())
{
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(QStringLiteral("备份历史"));
    setFont(UiFonts::song(9));
    buildWindow();
    resize(980, 600);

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
    connect(lstBackups, &QTreeWidget::currentItemChanged, this, &frmHistory::onBackupSelected);

    stkRight = new QStackedWidget(splitter);
    stkRight->setObjectName(QStringLiteral("stkRight"));
    tvwContents = new QTreeView(stkRight);
    tvwContents->setObjectName(QStringLiteral("tvwContents"));
    tvwContents->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvwContents->setUniformRowHeights(true);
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
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (m_requestId == 0)
            return;
        btnCancel->setEnabled(false);
        setStatus(QStringLiteral("正在取消，请稍候…"));
        m_worker.cancelRestore(m_requestId, RestoreStop::Cancelled);
    });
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
    m_checks = ModDB::VerificationsOf(task.id).value;
    m_entries = BackupHistory::Of(task, made.value);
    fillBackups();
    if (!made.ok())
        setStatus(QStringLiteral("无法读取备份记录：") + made.error, true);
    measureInBackground();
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
    const auto check = m_checks.constFind(QDir::cleanPath(entry.path));
    const std::optional<VerifyLogRecord> last =
        check == m_checks.cend() ? std::nullopt : std::optional(*check);
    item->setText(ColVerified, VerificationNote(last));
    item->setToolTip(ColVerified, last ? last->text : QString());
    if (last && last->damaged())
        item->setForeground(ColVerified, QColor(192, 0, 0));
    if (entry.outcome == BackupHistoryEntry::Outcome::Partial)
        item->setForeground(ColOutcome, QColor(204, 122, 0));
}

void frmHistory::measureInBackground()
{
    m_measureCancel->store(true);
    m_measureCancel = std::make_shared<std::atomic<bool>>(false);
    QList<BackupHistoryEntry> unknown;
    for (const BackupHistoryEntry& entry : std::as_const(m_entries)) {
        if (!entry.files || !entry.bytes)
            unknown.append(entry);
    }
    if (unknown.isEmpty())
        return;
    const auto back = DeliveryTo(this);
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

int frmHistory::entryOf(const QString& backupPath) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).path == backupPath)
            return static_cast<int>(i);
    }
    return -1;
}

void frmHistory::onBackupSelected()
{
    const int row = lstBackups->indexOfTopLevelItem(lstBackups->currentItem());
    if (row < 0) {
        m_model->setTree(nullptr);
        return;
    }
    if (!txtSearch->text().trimmed().isEmpty()) {
        // Picking a backup leaves the search for its contents.
        m_searchCancel->store(true);
        txtSearch->blockSignals(true);
        txtSearch->clear();
        txtSearch->blockSignals(false);
    }
    stkRight->setCurrentWidget(tvwContents);
    const BackupHistoryEntry& entry = m_entries.at(row);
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
    setStatus(entry.path);
    m_model->setTree(std::make_unique<BackupTree>(std::move(tree.value)));
    updateButtons();
}

void frmHistory::btnSearch_Click()
{
    m_searchCancel->store(true);
    const QString text = txtSearch->text().trimmed();
    if (text.isEmpty()) {
        stkRight->setCurrentWidget(tvwContents);
        updateButtons();
        return;
    }
    m_searchCancel = std::make_shared<std::atomic<bool>>(false);
    m_found.clear();
    lstFound->clear();
    stkRight->setCurrentWidget(lstFound);
    setStatus(QStringLiteral("正在查找“%1”…").arg(text));
    const auto back = DeliveryTo(this);
    const auto cancel = m_searchCancel;
    QThreadPool::globalInstance()->start([entries = m_entries, text, cancel, back] {
        const QStringList unread = BackupSearch::Run(
            entries, text,
            [cancel, back](const QList<FoundVersion>& found) {
                back([cancel, found](frmHistory& window) {
                    if (cancel == window.m_searchCancel)
                        window.addFound(found);
                });
            },
            *cancel);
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
    if (lstFound->topLevelItemCount() == items.size())
        lstFound->header()->resizeSections(QHeaderView::ResizeToContents);
    setStatus(QStringLiteral("正在查找，已找到 %1 个版本…").arg(m_found.size()));
}

void frmHistory::onSearchDone(const QStringList& unread)
{
    QString text = m_found.isEmpty()
                       ? QStringLiteral("没有找到名称含“%1”的文件").arg(txtSearch->text().trimmed())
                       : QStringLiteral("找到 %1 个版本").arg(m_found.size());
    for (const QString& reason : unread)
        text += u'\n' + reason;
    setStatus(text, !unread.isEmpty());
}

frmHistory::Chosen frmHistory::chosen(QString* why) const
{
    Chosen result;
    if (stkRight->currentWidget() == lstFound) {
        std::set<QString> backups;
        for (const QTreeWidgetItem* item : lstFound->selectedItems()) {
            const FoundVersion& version = m_found.at(item->data(0, Qt::UserRole).toInt());
            backups.insert(version.backup);
            result.paths.append(version.path.join('/'));
            result.folders.append(version.folder);
        }
        if (backups.size() > 1) {
            *why = QStringLiteral("一次只能从一个备份恢复，请只选择同一个备份中的版本");
            return {};
        }
        if (!backups.empty())
            result.backup = entryOf(*backups.begin());
        if (!backups.empty() && result.backup < 0) {
            *why = QStringLiteral("备份“%1”已不在历史中").arg(*backups.begin());
            return {};
        }
    } else {
        result.backup = lstBackups->indexOfTopLevelItem(lstBackups->currentItem());
        for (const QModelIndex& index : tvwContents->selectionModel()->selectedRows(0)) {
            result.paths.append(index.data(BackupTreeModel::PathRole).toByteArray());
            result.folders.append(index.data(BackupTreeModel::FolderRole).toBool());
        }
    }
    if (result.backup < 0 || result.paths.isEmpty()) {
        *why = QStringLiteral("请先选择要恢复的文件或文件夹");
        return {};
    }
    return result;
}

qint64 frmHistory::replacedFiles(const Chosen& chosen, const QString& folder) const
{
    const BackupHistoryEntry& entry = m_entries.at(chosen.backup);
    const QByteArray name =
        QFile::encodeName(ModFunction::PathFileName(ModFunction::PathTrimBackslash(m_task.target)));
    const QByteArray base = QFile::encodeName(QDir::cleanPath(folder)) + '/' + name;
    const bool archive = entry.kind == BackupHistoryEntry::Kind::Archive;
    // A file task's one path is the file itself.
    if (entry.kind == BackupHistoryEntry::Kind::File ||
        (archive && m_task.targetType != QStringLiteral("文件夹")))
        return existsAt(base) ? 1 : 0;
    const Result<BackupTree> tree = BackupTree::open(entry.path, archive, name);
    qint64 count = 0;
    for (qsizetype i = 0; i < chosen.paths.size(); ++i) {
        const QByteArray& path = chosen.paths.at(i);
        if (!chosen.folders.at(i))
            count += existsAt(base + '/' + path) ? 1 : 0;
        else if (tree.ok())
            count += existingBelow(tree.value, path.split('/'), base);
    }
    return count;
}

void frmHistory::btnRestore_Click(bool elsewhere)
{
    if (isBusy())
        return;
    QString why;
    const Chosen choice = chosen(&why);
    if (!why.isEmpty()) {
        MessageBox::information(this, why);
        return;
    }
    const QString proposed = RestoreSearch::DefaultRestorePath(m_task.targetType, m_task.target);
    const QString folder =
        elsewhere ? BrowseForFolder(this, proposed, QStringLiteral("选择恢复到的文件夹"))
                  : proposed;
    if (folder.isEmpty())
        return;
    const BackupHistoryEntry& entry = m_entries.at(choice.backup);
    const qint64 replaced = replacedFiles(choice, folder);
    const QString question =
        QStringLiteral("您将要从 %1 的备份恢复所选的 %2 项到“%3”，%4。请确定？")
            .arg(BackupHistoryText::Made(entry))
            .arg(choice.paths.size())
            .arg(folder, replaced > 0 ? QStringLiteral("其中 %1 个文件将替换现有文件").arg(replaced)
                                      : QStringLiteral("不会替换现有文件"));
    if (!ConfirmOperation(this, question, QStringLiteral("恢复提示")))
        return;
    startRestore(
        MakeRestoreJob(m_task, {.compressed = entry.kind == BackupHistoryEntry::Kind::Archive,
                                .backupPath = entry.path,
                                .restoreFolder = folder,
                                .only = choice.paths}));
}

void frmHistory::startRestore(const RestoreJob& job)
{
    setStatus(m_worker.isIdle() ? QStringLiteral("正在恢复，请稍候…")
                                : QStringLiteral("正在等待当前的备份完成…"));
    m_requestId = m_worker.restore(job);
    btnCancel->setEnabled(true);
    btnCancel->show();
    updateButtons();
}

void frmHistory::onRestoreFinished(const RestoreResult& result)
{
    if (m_requestId == 0 || result.requestId != m_requestId)
        return;
    m_requestId = 0;
    btnCancel->hide();
    updateButtons();
    if (result.ok()) {
        setStatus(QStringLiteral("已恢复 %1 个文件").arg(result.transfer.files));
        MessageBox::information(this, QStringLiteral("数据恢复完成！"));
    } else {
        const QString text = RestoreFailureText(result.transfer);
        setStatus(text, true);
        if (!result.transfer.cancelled)
            MessageBox::error(this, QStringLiteral("恢复失败：") + text);
        else if (result.stop != RestoreStop::Exiting)
            MessageBox::information(this, text);
    }
    Q_EMIT restoreFinished(result.ok());
}

void frmHistory::btnSaveAs_Click()
{
    if (isBusy())
        return;
    QString why;
    const Chosen choice = chosen(&why);
    if (why.isEmpty() && (choice.paths.size() != 1 || choice.folders.first()))
        why = QStringLiteral("请只选择一个文件再另存为");
    if (!why.isEmpty()) {
        MessageBox::information(this, why);
        return;
    }
    const BackupHistoryEntry entry = m_entries.at(choice.backup);
    const QByteArray path = choice.paths.first();
    const QString name = QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
    const QString destination =
        BrowseForSaveFile(this, RestoreSearch::DefaultRestorePath(m_task.targetType, m_task.target),
                          name, QStringLiteral("另存为"));
    if (destination.isEmpty())
        return;
    if (!ConfirmOperation(this,
                          QStringLiteral("您将要把 %1 的备份中的“%2”另存为“%3”，请确定？")
                              .arg(BackupHistoryText::Made(entry), name, destination),
                          QStringLiteral("另存为提示")))
        return;

    m_saving = true;
    updateButtons();
    setStatus(m_worker.isIdle() ? QStringLiteral("正在保存，请稍候…")
                                : QStringLiteral("正在等待当前的备份完成…"));
    RestoreLogRecord record;
    record.taskId = m_task.id;
    record.taskName = m_task.name;
    record.backupPath = entry.path;
    record.restoreFolder = destination;
    const bool archive = entry.kind == BackupHistoryEntry::Kind::Archive;
    const std::atomic<bool>& exiting = m_worker.checksStopped();
    // On the worker, after whatever backup runs now: never beside a backup writing there.
    m_worker.post([record, archive, parts = path.split('/'), &exiting,
                   window = QPointer<frmHistory>(this)]() mutable {
        record.started = QDateTime::currentDateTime();
        const Status saved =
            SaveVersionAs(record.backupPath, archive, parts, record.restoreFolder, &exiting);
        record.finished = QDateTime::currentDateTime();
        record.success = saved.ok();
        record.reason = saved.error;
        record.files = saved.ok() ? 1 : 0;
        record.bytes = saved.ok() ? QFileInfo(record.restoreFolder).size() : 0;
        // Logged on the thread that owns the database, whether the window is still there
        // or not.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [record, window] {
                const Status logged = ModDB::AppendRestoreLog(record);
                if (window)
                    window->onSaved(record, logged);
            },
            Qt::QueuedConnection);
    });
}

void frmHistory::onSaved(const RestoreLogRecord& record, const Status& logged)
{
    m_saving = false;
    updateButtons();
    if (!record.success) {
        setStatus(record.reason, true);
        MessageBox::error(this, QStringLiteral("另存为失败：") + record.reason);
    } else {
        setStatus(QStringLiteral("已保存到“%1”").arg(record.restoreFolder));
        MessageBox::information(this, QStringLiteral("数据恢复完成！"));
    }
    if (!logged.ok())
        MessageBox::error(this, QStringLiteral("无法写入恢复记录：") + logged.error);
    Q_EMIT restoreFinished(record.success);
}

void frmHistory::setStatus(const QString& text, bool error)
{
    lblStatus->setText(text);
    lblStatus->setStyleSheet(error ? Red : QString());
}

void frmHistory::updateButtons()
{
    const bool idle = !isBusy() && !m_entries.isEmpty();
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
