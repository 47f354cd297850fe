#pragma once

#include "QVL_PacketTables.h"

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

class QVL_SnifferTreeNode;

// One of the browser's tables as a model: a column shows the row value under the column's key.
// The rows are the packet tables' own; this model only says how many of them the views have been
// told of, so that rows filed in a batch appear with one insertion when the batch is done.
class QVL_PacketTableModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVL_PacketTableModel)
public:
    struct Column {
        QString key;
        QString title;
    };

    QVL_PacketTableModel(QVL_PacketTables &tables, QVL_PacketTables::Table table, QList<Column> columns);
    ~QVL_PacketTableModel() override = default;

    [[nodiscard]] QVL_PacketTables::Table table() const { return m_table; }
    // The key of a column; empty for one that does not exist.
    [[nodiscard]] QString key(int column) const;
    [[nodiscard]] int columnOfKey(const QString &key) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    // A click on a column title: sorts the table's list in place by that column.
    void sort(int column, Qt::SortOrder order) override;
    // Reorders the rows: `reorder` rearranges the list and gives, for each former row, its new
    // row. The views are told, and selections and other persistent indexes follow their rows.
    void rearrange(const std::function<std::vector<int>()> &reorder);

private:
    friend class QVL_PacketTables;
    // Rows the views know of.
    int m_rows = 0;
    QVL_PacketTables &m_tables;
    const QVL_PacketTables::Table m_table;
    const QList<Column> m_columns;
};

// The detail outline: the groups of the chosen packet's detail tree and their lines, in two
// columns, "name" and "value".
class QVL_PacketDetailModel final : public QAbstractItemModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVL_PacketDetailModel)
public:
    explicit QVL_PacketDetailModel(const QVL_SnifferTreeNode &root, QObject *parent = nullptr);
    ~QVL_PacketDetailModel() override = default;

    [[nodiscard]] QModelIndex index(int row, int column,
                                    const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex &child) const override;
    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;

private:
    friend class QVL_PacketTables;
    [[nodiscard]] const QVL_SnifferTreeNode *node(const QModelIndex &index) const;
    const QVL_SnifferTreeNode &m_root;
};
