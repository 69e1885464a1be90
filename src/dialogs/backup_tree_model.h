#pragma once

#include "platform/backup_tree.h"

#include <QAbstractItemModel>
#include <QByteArray>

#include <memory>
#include <vector>

// One backup's contents for a tree view, read a folder at a time when the view first
// opens it, so a backup of any size shows at once. Column 0 carries the path below the
// backup's top (PathRole, '/'-joined bytes) and whether it is a folder (FolderRole).
class BackupTreeModel final : public QAbstractItemModel
{
    Q_OBJECT

public:
    static constexpr int PathRole = Qt::UserRole + 1;
    static constexpr int FolderRole = Qt::UserRole + 2;

    explicit BackupTreeModel(QObject* parent = nullptr);
    ~BackupTreeModel() override;

    // Shows `tree` (nothing when empty); its top level is read here.
    void setTree(std::unique_ptr<BackupTree> tree);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

Q_SIGNALS:
    // A folder could not be read (the backup gone, a folder unreadable).
    void readFailed(const QString& error);

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    // The children of `node`, read once.
    void load(Node& node);

    std::unique_ptr<BackupTree> m_tree;
    std::unique_ptr<Node> m_root;
};
