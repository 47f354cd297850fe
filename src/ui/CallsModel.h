#pragma once

#include "CallHistoryReader.h"
#include "CallRecord.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <memory>

class CallHistory;

// The calls of the history as a table, newest first: time (local), name, number, device. Reads
// a page at a time as the view scrolls, narrows to a search over name and numbers, and follows
// the history live: calls stored or removed show at once.
class CallsModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CallsModel)
public:
    enum Column { TimeColumn, NameColumn, NumberColumn, DeviceColumn, ColumnCount };
    static constexpr int IdRole = Qt::UserRole;
    static constexpr int NumberRole = Qt::UserRole + 1;
    static constexpr qsizetype pageSize = 500;

    // Follows `history` when given; reads the file at `path`.
    CallsModel(const QString &path, CallHistory *history, QObject *parent = nullptr);
    ~CallsModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // Shows only calls whose name or number contains `text`, ignoring case.
    void setSearch(const QString &text);
    [[nodiscard]] QString search() const { return m_filter.search; }
    // Reads everything again from the file.
    void reload();

    [[nodiscard]] const CallRecord &call(int row) const { return m_rows.at(row); }
    // Every call the search shows, read in full (not only the pages read so far).
    [[nodiscard]] std::optional<QList<CallRecord>> allShown();
    // Why the file could not be read; empty when it could.
    [[nodiscard]] QString readError() const { return m_readError; }

    // Live changes, as the history tells them.
    void callsStored(const QList<CallRecord> &calls);
    void callsRemoved(const QList<qint64> &ids, bool all);

signals:
    void readErrorChanged(const QString &error);

private:
    void setReadError(const QString &error);
    // Where `call` goes in the newest-first order.
    [[nodiscard]] qsizetype insertionRow(const CallRecord &call) const;

    // The page after the last row, without rows already shown.
    [[nodiscard]] std::optional<QList<CallRecord>> nextPage();

    CallHistoryReader m_reader;
    bool m_changing = false;
    CallHistoryReader::Filter m_filter;
    QList<CallRecord> m_rows;
    bool m_more = false;
    QString m_readError;
};
