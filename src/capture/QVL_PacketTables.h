#pragma once

#include "QVL_PacketBytes.h"
#include "QVL_PacketTableFeed.h"
#include "QVL_SnifferTreeNode.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QAbstractItemModel;
class QItemSelectionModel;
class QTimer;
class QVL_PacketTableModel;
class QVL_PacketDetailModel;
class QVL_SnifferPacket;

// The packet browser's data, without a widget: captured packets grouped by transport and by
// conversation, the packets of the chosen conversation, and for the chosen packet its detail tree,
// its bytes and its text. Each table is a model the window shows as it stands; the selections live
// in selection models kept here, so that what is chosen and what is shown never disagree.
//
// A packet joins the first conversation of its transport, in list order, that shares either
// endpoint with it (either endpoint is enough), running the row's way ("→") when its source is
// the row's source or its destination the row's destination, the other way ("←") otherwise; a
// packet that meets no row opens a row of its own. At most limit() packets are kept: the oldest
// leave their rows, and a row left without packets goes.
//
// Main thread only. The capture thread reaches it only through feed().
class QVL_PacketTables final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVL_PacketTables)
public:
    enum class Table { transport, conversation, packet, bytes };
    struct SortDescriptor {
        QString key;
        bool ascending = true;
    };
    // The packets kept when the preference says nothing else.
    static constexpr qint64 defaultLimit = 100000;
    // However large the preference, no more than this many are kept.
    static constexpr qint64 maximumLimit = 5000000;

    explicit QVL_PacketTables(QObject *parent = nullptr);
    ~QVL_PacketTables() override;

    // The capture thread's end of the hand-over. Batches reach addPackets() at most once a frame.
    [[nodiscard]] const std::shared_ptr<QVL_PacketTableFeed> &feed() const { return m_feed; }
    // The table half of the hand-off: files each packet of a batch, in order, then lets the oldest
    // go beyond the limit, and tells the models what changed, once per batch.
    void addPackets(std::vector<QVL_PacketTableFeed::Item> batch);

    // How many packets are kept at most; 0 keeps none (and the capture thread offers none).
    [[nodiscard]] qint64 limit() const { return m_limit; }
    void setLimit(qint64 limit);
    [[nodiscard]] qint64 keptCount() const { return qint64(m_arrivals.size()); }
    // Packets that left their rows for the limit, and packets the window never got because it
    // fell behind; both since the last clear().
    [[nodiscard]] quint64 droppedForLimit() const { return m_droppedForLimit; }
    [[nodiscard]] quint64 droppedBehind() const { return m_feed->dropped(); }
    // Packets filed since the last clear(), kept or not.
    [[nodiscard]] quint64 receivedCount() const { return m_received; }
    // What the counts say, for a person.
    [[nodiscard]] QString countsText() const;

    [[nodiscard]] QAbstractItemModel *model(Table table) const;
    [[nodiscard]] QAbstractItemModel *detailModel() const;
    // None for the byte table, which has no selection of consequence.
    [[nodiscard]] QItemSelectionModel *selectionModel(Table table) const;

    // Row count and cell value by column key ("transport"; "source", "destination", "protocol",
    // "packets"; "time", "direction", "length", "info"; "offset", "hexadecimal", "ascii").
    [[nodiscard]] int numberOfRows(Table table) const;
    [[nodiscard]] QVariant objectValue(Table table, const QString &key, int row) const;
    // The packet of a packet table row; null for a row that does not exist.
    [[nodiscard]] std::shared_ptr<const QVL_SnifferPacket> packetAtRow(int row) const;
    // Whether the conversation and packet tables show a list at all (a transport, a conversation
    // chosen).
    [[nodiscard]] bool hasProtocolArray() const { return m_protocolArray != nullptr; }
    [[nodiscard]] bool hasPacketArray() const { return m_packetArray != nullptr; }

    // The selection cascade: the proposed rows of `table` choose what the next table shows, down to
    // the inspector. The first (lowest) row counts; none, or a row past the end, is no selection.
    // Returns the proposal unchanged.
    QList<int> selectionIndexesForProposedSelection(Table table, const QList<int> &proposed);
    // Before a transport row is chosen, the inspector's bytes and text are emptied. Always true.
    bool shouldSelectRow(Table table, int row);
    // Sorts the table's list in place by the first descriptor (the others are ignored), then runs
    // the cascade with the table's selection. Nothing happens without a descriptor.
    void sortDescriptorsDidChange(Table table, const QList<SortDescriptor> &descriptors);
    [[nodiscard]] QList<SortDescriptor> sortDescriptors(Table table) const;

    // Fills the byte table and the text with the payload; none empties both.
    void viewData(const std::optional<QByteArray> &payload);
    [[nodiscard]] const QVL_SnifferTreeNode &treeNode() const { return m_treeNode; }
    // The payload as text, one character per byte; empty when none.
    [[nodiscard]] const QString &asciiText() const { return m_asciiText; }

    // Empties every table, the detail tree, the bytes and the text, and drops what the capture
    // thread has handed over and the main thread not yet filed.
    void clear();

signals:
    // The text view's text changed.
    void asciiTextChanged(const QString &text);
    // The detail tree was filled anew: the outline shows it with every item expanded.
    void outlineReloaded();
    // Kept, dropped or behind counts changed.
    void countsChanged();

private:
    struct PacketRow;
    struct ConversationRow;
    struct TransportRow;
    friend class QVL_PacketTableModel;

    void deliver();
    void deliverNow();
    TransportRow *transportRow(const QString &name);
    void file(QVL_PacketTableFeed::Item &item);
    void letOldestGo(qsizetype count);
    void removeOldPackets(ConversationRow &row, quint64 cutoff);
    // Removes the conversations left without packets, and forgets their endpoints.
    void removeEmptyConversations(TransportRow &transport);
    void removeTransport(TransportRow *row);
    void exposeAppended();
    void showConversations(std::vector<std::unique_ptr<ConversationRow>> *list);
    void showPackets(ConversationRow *row);
    void sortTable(Table table, const SortDescriptor &descriptor);
    void renumber(TransportRow &transport);
    [[nodiscard]] std::optional<int> currentSelection(Table table) const;
    [[nodiscard]] QVariant transportValue(const TransportRow &row, const QString &key) const;
    [[nodiscard]] QVariant conversationValue(const ConversationRow &row, const QString &key) const;
    [[nodiscard]] QVariant packetValue(const PacketRow &row, const QString &key) const;

    std::shared_ptr<QVL_PacketTableFeed> m_feed;
    qint64 m_limit = defaultLimit;

    std::vector<std::unique_ptr<TransportRow>> m_allDataArray;
    QHash<QString, TransportRow *> m_transportByName;
    // The conversation rows of the chosen transport, and the packet rows of the chosen
    // conversation: the very lists, not copies. Null when nothing is chosen.
    std::vector<std::unique_ptr<ConversationRow>> *m_protocolArray = nullptr;
    std::vector<PacketRow> *m_packetArray = nullptr;
    ConversationRow *m_packetRow = nullptr; // the conversation whose packets are shown
    std::vector<QVL_PacketBytes::Row> m_hexArray;
    QVL_SnifferTreeNode m_treeNode;
    QString m_asciiText;

    // Every kept packet's conversation, oldest first: who loses a packet when the oldest goes.
    std::deque<ConversationRow *> m_arrivals;
    quint64 m_nextSerial = 0;
    quint64 m_received = 0;
    quint64 m_droppedForLimit = 0;

    QHash<Table, QList<SortDescriptor>> m_sortDescriptors;
    bool m_cascading = false;

    std::unique_ptr<QVL_PacketTableModel> m_transportModel;
    std::unique_ptr<QVL_PacketTableModel> m_conversationModel;
    std::unique_ptr<QVL_PacketTableModel> m_packetModel;
    std::unique_ptr<QVL_PacketTableModel> m_byteModel;
    std::unique_ptr<QVL_PacketDetailModel> m_detailModel;
    std::unique_ptr<QItemSelectionModel> m_transportSelection;
    std::unique_ptr<QItemSelectionModel> m_conversationSelection;
    std::unique_ptr<QItemSelectionModel> m_packetSelection;

    // At most one batch a frame.
    QTimer *m_deliveryTimer = nullptr;
    QElapsedTimer m_sinceDelivery;
    // Packets filed a frame, adapted to how long filing takes.
    std::size_t m_batchSize = 4096;
};
