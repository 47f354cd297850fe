/*
 * Presents the packet tables and the chosen packet's detail tree to Qt's views without holding a
 * copy of either. A table model answers a cell by asking QVL_PacketTables for the value under the
 * column's key, and hands a sort request back to it; the tables then reorder their own list
 * through rearrange(). The detail model walks the node tree directly and puts a node pointer into
 * each index it makes, so whoever changes the tree has to bracket the change with a model reset.
 */
#include "QVL_PacketTableModels.h"

#include "QVL_Localization.h"
#include "QVL_SnifferTreeNode.h"

QVL_PacketTableModel::QVL_PacketTableModel(QVL_PacketTables &tables, QVL_PacketTables::Table table,
                                           QList<Column> columns)
    : m_tables(tables)
    , m_table(table)
    , m_columns(std::move(columns)) {}

QString QVL_PacketTableModel::key(int column) const {
    return column >= 0 && column < m_columns.size() ? m_columns.at(column).key : QString();
}

int QVL_PacketTableModel::columnOfKey(const QString &key) const {
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).key == key)
            return i;
    }
    return -1;
}

// The answer is m_rows, not the length of the list behind it: QVL_PacketTables raises it between
// the begin and end calls of an insertion, so the count and the signals agree. Cells have no
// children, hence 0 under a valid parent.
int QVL_PacketTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int QVL_PacketTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant QVL_PacketTableModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QString &column = m_columns.at(index.column()).key;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return m_tables.objectValue(m_table, column, index.row());
    case Qt::TextAlignmentRole:
        if (column == QLatin1String("packets") || column == QLatin1String("length"))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (column == QLatin1String("direction"))
            return QVariant::fromValue(Qt::AlignCenter);
        return {};
    default:
        return {};
    }
}

QVariant QVL_PacketTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= m_columns.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    return m_columns.at(section).title;
}

// An unknown column, such as the -1 a view passes for no sorting, has an empty key and leaves the
// order as it is.
void QVL_PacketTableModel::sort(int column, Qt::SortOrder order) {
    const QString columnKey = key(column);
    if (columnKey.isEmpty())
        return;
    m_tables.sortDescriptorsDidChange(m_table, {{columnKey, order == Qt::AscendingOrder}});
}

// Both signals are needed around the reordering: the views save their positions as persistent
// indexes on the first, so the list of those is read only afterwards. With newRow {2, 0, 1} an
// index on row 0 moves to row 2 and one on row 1 to row 0.
void QVL_PacketTableModel::rearrange(const std::function<std::vector<int>()> &reorder) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::vector<int> newRow = reorder();
    QModelIndexList from;
    QModelIndexList to;
    const QModelIndexList persistent = persistentIndexList();
    for (const QModelIndex &index : persistent) {
        if (index.row() < 0 || std::size_t(index.row()) >= newRow.size())
            continue;
        from.append(index);
        to.append(this->index(newRow[std::size_t(index.row())], index.column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QVL_PacketDetailModel::QVL_PacketDetailModel(const QVL_SnifferTreeNode &root, QObject *parent)
    : QAbstractItemModel(parent)
    , m_root(root) {}

const QVL_SnifferTreeNode *QVL_PacketDetailModel::node(const QModelIndex &index) const {
    return index.isValid() ? static_cast<const QVL_SnifferTreeNode *>(index.internalPointer()) : &m_root;
}

QModelIndex QVL_PacketDetailModel::index(int row, int column, const QModelIndex &parent) const {
    if (row < 0 || column < 0 || column >= 2 || (parent.isValid() && parent.column() != 0))
        return {};
    const QVL_SnifferTreeNode *item = node(parent);
    if (quint64(row) >= item->childCount())
        return {};
    // Both columns of a line carry the same child pointer; node() turns it back into the tree
    // node.
    return createIndex(row, column, item->childAtIndex(quint64(row)));
}

QModelIndex QVL_PacketDetailModel::parent(const QModelIndex &child) const {
    if (!child.isValid())
        return {};
    const QVL_SnifferTreeNode *item = node(child);
    const QVL_SnifferTreeNode *up = item->parent();
    // Children of m_root are the top level, and the view knows that level by an invalid parent.
    if (up == nullptr || up == &m_root)
        return {};
    const QVL_SnifferTreeNode *grand = up->parent();
    if (grand == nullptr)
        return {};
    // The parent's row is its place among its own siblings, found by a linear search. The index
    // made is in column 0 because index() accepts only parents in that column.
    const auto &siblings = grand->children();
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == up)
            return createIndex(int(i), 0, const_cast<QVL_SnifferTreeNode *>(up));
    }
    return {};
}

int QVL_PacketDetailModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(node(parent)->childCount());
}

int QVL_PacketDetailModel::columnCount(const QModelIndex &) const {
    return 2;
}

bool QVL_PacketDetailModel::hasChildren(const QModelIndex &parent) const {
    return rowCount(parent) > 0;
}

QVariant QVL_PacketDetailModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const QVL_SnifferTreeNode *item = node(index);
    return index.column() == 0 ? item->name() : item->value();
}

QVariant QVL_PacketDetailModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 2)
        return QAbstractItemModel::headerData(section, orientation, role);
    return section == 0 ? QVL_Localization::localizedString("Field")
                        : QVL_Localization::localizedString("Value");
}
