/*
 * Mirrors a BackupTree lazily as a Qt item model. Each Node holds one entry, its path parts from
 * the backup's top, its parent and row, and its children once read. fetchMore asks the tree for a
 * folder's children the first time and inserts them as rows, while index, parent and rowCount only
 * walk nodes already built. setTree replaces everything in a model reset and reads the top level
 * at once.
 */
#include "dialogs/backup_tree_model.h"

#include "engine/size_text.h"

#include <QDateTime>
#include <QFile>

struct BackupTreeModel::Node
{
    BackupNode entry;
    // The names from the backup's top down to this entry; the root's are empty.
    RestoreSelection::Parts parts;
    Node* parent = nullptr;
    // Position among the parent's children, set on insertion; parent() builds the parent's index
    // from it.
    int row = 0;
    // Whether the children were asked for; it is set before the read, so a failed read is not
    // retried.
    bool loaded = false;
    std::vector<std::unique_ptr<Node>> children;
};

BackupTreeModel::BackupTreeModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(std::make_unique<Node>())
{
    // A loaded folder with no children, so a model without a tree shows nothing and fetches
    // nothing.
    m_root->entry.folder = true;
    m_root->loaded = true;
}

BackupTreeModel::~BackupTreeModel() = default;

void BackupTreeModel::setTree(std::unique_ptr<BackupTree> tree)
{
    beginResetModel();
    m_tree = std::move(tree);
    m_root = std::make_unique<Node>();
    m_root->entry.folder = true;
    // With no tree the root stays loaded, so canFetchMore is false; with one it stays unread until
    // the fetchMore after the reset.
    m_root->loaded = m_tree == nullptr;
    endResetModel();
    if (m_tree)
        fetchMore({});
}

BackupTreeModel::Node* BackupTreeModel::nodeOf(const QModelIndex& index) const
{
    // The invalid index stands for the root; other indexes carry raw pointers to nodes owned by
    // their parents' vectors, which a later setTree destroys.
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root.get();
}

QModelIndex BackupTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    if (row < 0 || column < 0 || column >= columnCount() ||
        row >= static_cast<int>(node->children.size()))
        return {};
    return createIndex(row, column, node->children[static_cast<size_t>(row)].get());
}

QModelIndex BackupTreeModel::parent(const QModelIndex& child) const
{
    const Node* node = nodeOf(child);
    // A top-level node's parent is the root, whose index is the invalid one.
    if (!child.isValid() || node->parent == m_root.get())
        return {};
    return createIndex(node->parent->row, 0, node->parent);
}

int BackupTreeModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children, so other columns report none.
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(nodeOf(parent)->children.size());
}

int BackupTreeModel::columnCount(const QModelIndex&) const
{
    return 3;
}

QVariant BackupTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Node* node = nodeOf(index);
    const BackupNode& entry = node->entry;
    // Answered for any column: parts ["docs","a.txt"] give "docs/a.txt".
    if (role == PathRole)
        return node->parts.join('/');
    if (role == FolderRole)
        return entry.folder;
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case 0: {
        const QString name = QFile::decodeName(entry.name);
        return entry.link ? name + QStringLiteral("（链接）") : name;
    }
    case 1:
        // Folders show no size.
        return entry.folder ? QString() : SizeText(static_cast<qint64>(entry.size));
    case 2:
        // An entry without a modification time shows an empty cell.
        return entry.mtime ? QDateTime::fromSecsSinceEpoch(*entry.mtime)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                           : QString();
    default:
        return {};
    }
}

QVariant BackupTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("名称");
    case 1:
        return QStringLiteral("大小");
    case 2:
        return QStringLiteral("修改时间");
    default:
        return {};
    }
}

bool BackupTreeModel::hasChildren(const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    if (parent.column() > 0)
        return false;
    // An unread folder claims children so the view draws an expand arrow; once read, only a folder
    // with entries keeps it.
    return node->entry.folder && (!node->loaded || !node->children.empty());
}

bool BackupTreeModel::canFetchMore(const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    return m_tree && node->entry.folder && !node->loaded;
}

void BackupTreeModel::fetchMore(const QModelIndex& parent)
{
    Node* node = nodeOf(parent);
    if (!m_tree || node->loaded)
        return;
    // Marked first, so a failed or empty read still counts as read.
    node->loaded = true;
    const Result<QList<BackupNode>> children = m_tree->children(node->parts);
    if (!children.ok()) {
        // The folder shows empty; the arrow goes.
        Q_EMIT dataChanged(parent, parent);
        Q_EMIT readFailed(children.error);
        return;
    }
    if (children.value.isEmpty())
        return;
    // The node had no children before, since it was unread, so the new rows are 0 to n-1 at once.
    beginInsertRows(parent, 0, static_cast<int>(children.value.size()) - 1);
    node->children.reserve(static_cast<size_t>(children.value.size()));
    for (const BackupNode& entry : children.value) {
        auto child = std::make_unique<Node>();
        child->entry = entry;
        child->parts = node->parts;
        child->parts.append(entry.name);
        child->parent = node;
        // The row equals the child's place in the vector, as index() expects.
        child->row = static_cast<int>(node->children.size());
        node->children.push_back(std::move(child));
    }
    endInsertRows();
}
