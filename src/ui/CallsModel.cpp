/*
 * Serves stored calls to a table view, newest first, holding in m_rows only the pages read so far.
 * nextPage reads through m_reader and leaves out calls already held; reload and fetchMore put its
 * result into m_rows between the model's change notifications. The history's signals then insert
 * or remove single rows without reading, unless everything was removed. m_filter governs both what
 * is read and which live calls are let in, while m_changing keeps fetchMore from starting a second
 * change inside one being announced.
 */
#include "CallsModel.h"

#include "CallHistory.h"

#include <QSet>

namespace {

// Newest first; the later-stored of two calls at the same moment first.
bool before(const CallRecord &a, const CallRecord &b) {
    if (a.time != b.time)
        return a.time > b.time;
    return a.id > b.id;
}

} // namespace

CallsModel::CallsModel(const QString &path, CallHistory *history, QObject *parent)
    : QAbstractTableModel(parent)
    , m_reader(path) {
    if (history) {
        connect(history, &CallHistory::callsStored, this, &CallsModel::callsStored);
        connect(history, &CallHistory::callsRemoved, this, &CallsModel::callsRemoved);
    }
    reload();
}

CallsModel::~CallsModel() = default;

int CallsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CallsModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CallsModel::data(const QModelIndex &index, int role) const {
    // Rejects out-of-range indexes and those of another model, so at() below cannot run past
    // m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CallRecord &call = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn:
            return call.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case NameColumn:
            return call.name;
        case NumberColumn:
            return call.number;
        case DeviceColumn:
            return call.device;
        default:
            return {};
        }
    case Qt::ToolTipRole:
        // One arg call with all six texts replaces in a single pass, so a "%1" inside a call's own
        // text stays as it is.
        return tr("Number in the header: %1\nFrom %2 to %3\n%4: %5\nCall-ID: %6")
            .arg(call.headerNumber, call.sourceAddress, call.destinationAddress,
                 call.fromFile ? tr("Capture file") : tr("Interface"), call.origin, call.callID);
    case IdRole:
        return call.id;
    case NumberRole:
        return call.number;
    default:
        return {};
    }
}

QVariant CallsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return tr("Time");
    case NameColumn:
        return tr("Name");
    case NumberColumn:
        return tr("Number");
    case DeviceColumn:
        return tr("Device");
    default:
        return {};
    }
}

bool CallsModel::canFetchMore(const QModelIndex &parent) const {
    return !parent.isValid() && m_more;
}

void CallsModel::fetchMore(const QModelIndex &parent) {
    // Asked again while telling of a change (a view or tester reacting to it): the next ask will do.
    if (parent.isValid() || !m_more || m_changing)
        return;
    const std::optional<QList<CallRecord>> fresh = nextPage();
    // An empty page must not reach beginInsertRows: its last row would come before its first.
    if (!fresh || fresh->isEmpty())
        return;
    m_changing = true;
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + fresh->size() - 1));
    m_rows.append(*fresh);
    endInsertRows();
    m_changing = false;
}

std::optional<QList<CallRecord>> CallsModel::nextPage() {
    CallHistoryReader::Filter page = m_filter;
    // Paging continues from the last row held, not from a row count, so live changes higher up do
    // not shift the next page.
    if (!m_rows.isEmpty())
        page.before = m_rows.last();
    const std::optional<QList<CallRecord>> calls = m_reader.calls(page, pageSize);
    if (!calls) {
        // Stops the view from asking again after a failed read; reload sets it back to true.
        m_more = false;
        setReadError(m_reader.lastError());
        return std::nullopt;
    }
    setReadError(QString());
    // A full page may have more behind it. With exactly two pages stored, the second read is still
    // full and the third, empty, ends the fetching.
    m_more = calls->size() == pageSize;
    // A call that arrived live may already be here.
    QSet<qint64> known;
    for (const CallRecord &row : std::as_const(m_rows))
        known.insert(row.id);
    QList<CallRecord> fresh;
    for (const CallRecord &call : *calls) {
        if (!known.contains(call.id))
            fresh.append(call);
    }
    return fresh;
}

void CallsModel::setSearch(const QString &text) {
    if (text == m_filter.search)
        return;
    m_filter.search = text;
    reload();
}

void CallsModel::reload() {
    m_changing = true;
    beginResetModel();
    // Must come before nextPage, which would otherwise continue from the old last row. If the read
    // fails, the table stays empty.
    m_rows.clear();
    m_more = true;
    if (std::optional<QList<CallRecord>> first = nextPage())
        m_rows = std::move(*first);
    endResetModel();
    m_changing = false;
}

std::optional<QList<CallRecord>> CallsModel::allShown() {
    // Reads again with no page size given, leaving m_rows and the read error untouched.
    return m_reader.calls(m_filter);
}

void CallsModel::setReadError(const QString &error) {
    if (error == m_readError)
        return;
    m_readError = error;
    emit readErrorChanged(error);
}

qsizetype CallsModel::insertionRow(const CallRecord &call) const {
    // Needs m_rows sorted by before(). With rows at 10:05 and 10:01, a call at 10:03 gets row 1.
    return std::upper_bound(m_rows.cbegin(), m_rows.cend(), call,
                            [](const CallRecord &a, const CallRecord &b) { return before(a, b); }) -
           m_rows.cbegin();
}

void CallsModel::callsStored(const QList<CallRecord> &calls) {
    for (const CallRecord &call : calls) {
        if (!CallHistoryReader::matches(m_filter, call))
            continue;
        const qsizetype row = insertionRow(call);
        // Past the pages read so far, the call comes with a later page.
        if (row == m_rows.size() && m_more)
            continue;
        m_changing = true;
        beginInsertRows({}, int(row), int(row));
        m_rows.insert(row, call);
        endInsertRows();
        m_changing = false;
    }
}

void CallsModel::callsRemoved(const QList<qint64> &ids, bool all) {
    if (all) {
        reload();
        return;
    }
    const QSet<qint64> gone(ids.cbegin(), ids.cend());
    // Goes backwards so that a removal does not shift rows still to be checked: with rows 1 and 3
    // gone, removing 3 first leaves 1 in place.
    for (qsizetype row = m_rows.size() - 1; row >= 0; --row) {
        if (!gone.contains(m_rows.at(row).id))
            continue;
        m_changing = true;
        beginRemoveRows({}, int(row), int(row));
        m_rows.removeAt(row);
        endRemoveRows();
        m_changing = false;
    }
}
