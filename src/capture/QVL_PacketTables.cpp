/*
 * Moves captured packets from the capture threads into the browser's lists and keeps no more of
 * them than the limit allows. The feed queues a call to deliver(), which paces the batches on the
 * main thread; addPackets() files each packet under a transport and a conversation, drops the
 * oldest beyond the limit, then tells the views of the new rows. A selection runs from transport
 * to conversation to packet to details and bytes. m_cascading keeps the selection changes made on
 * the way from starting another pass.
 */
#include "QVL_PacketTables.h"

#include "QVL_Localization.h"
#include "QVL_PacketTableModels.h"
#include "QVL_SnifferPacket.h"

#include <QCollator>
#include <QItemSelectionModel>
#include <QTimer>

#include <algorithm>
#include <numeric>
#include <unordered_set>

namespace {

// Batches reach the tables at most this often, in milliseconds: once a frame.
constexpr int kFrameMilliseconds = 16;
// Packets waiting for the main thread at most; SIP datagrams may use a few more places.
constexpr std::size_t kFeedBound = 16384;
// The main thread's share of a frame for filing packets, and the fewest it files a frame.
constexpr double kBatchBudgetNanoseconds = 8e6;
constexpr std::size_t kSmallestBatch = 256;
constexpr std::size_t kFeedSipReserve = 2048;
// Characters of a payload's first line shown in the packet table.
constexpr qsizetype kInfoLength = 160;

const QString kRightwards = QStringLiteral("\u2192");
const QString kLeftwards = QStringLiteral("\u2190");

// Texts sort as a person reads them: digit runs by their value (10.0.0.9 before 10.0.0.10).
const QCollator &collator() {
    static const QCollator made = [] {
        // The C locale's collation knows no numeric mode.
        const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
        QCollator numeric{locale};
        numeric.setNumericMode(true);
        numeric.setCaseSensitivity(Qt::CaseSensitive);
        return numeric;
    }();
    return made;
}

// The start of a payload as a line of text: up to the first line end, printable ASCII only, any
// other byte a full stop.
QString payloadSummary(const QVL_SnifferPacket &packet) {
    const uchar *bytes = packet.data();
    const qsizetype length = std::min<qsizetype>(packet.d_len(), kInfoLength);
    if (bytes == nullptr || length <= 0)
        return QString();
    // The bytes 41 00 09 42 0D 43 come out as "A.B": the zero vanishes, the tab becomes a full
    // stop and the carriage return ends the line.
    QString line;
    line.reserve(length);
    for (qsizetype i = 0; i < length; ++i) {
        const uchar byte = bytes[i];
        if (byte == '\r' || byte == '\n')
            break;
        // Zero bytes (the padding of a short frame, among others) give no character.
        if (byte != 0)
            line.append(byte >= 0x20 && byte <= 0x7E ? QLatin1Char(char(byte)) : QLatin1Char('.'));
    }
    return line;
}

// Microseconds as one number, so that rows sort by time across a change of second: 2 s and 5 µs
// give 2000005. The seconds are widened before the multiplication, which could overflow 32 bits
// otherwise.
qint64 timestamp(const QVL_SnifferPacket &packet) {
    const QVL_CaptureRecordHeader header = packet.recordHeader();
    return qint64(header.seconds) * 1000000 + qint64(header.microseconds);
}

// Sorts `list` stably by the keys made of its rows (computed once each, not once per comparison),
// telling the model's views the rows moved, so that selections and other persistent indexes follow
// their rows.
template <typename T, typename Key, typename Less>
void sortShown(QVL_PacketTableModel &model, std::vector<T> &list, const std::vector<Key> &keys, Less less) {
    model.rearrange([&list, &keys, &less] {
        // `order` holds, for each new row, the former row that goes there; the views need the
        // inverse. Keys {3, 1, 2} give order {1, 2, 0} and newRow {2, 0, 1}: former row 0 is now
        // last. Only the indexes are sorted, so the keys stay in step with the former rows
        // throughout.
        std::vector<std::size_t> order(list.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(),
                         [&keys, &less](std::size_t a, std::size_t b) { return less(keys[a], keys[b]); });
        std::vector<T> sorted;
        sorted.reserve(list.size());
        for (const std::size_t from : order)
            sorted.push_back(std::move(list[from]));
        // The swap keeps the vector object itself where it is, so m_protocolArray and
        // m_packetArray, which point at such lists, stay good.
        list.swap(sorted);
        std::vector<int> newRow(order.size());
        for (std::size_t row = 0; row < order.size(); ++row)
            newRow[order[row]] = int(row);
        return newRow;
    });
}

// Sorts by a text value of each row, or by a number where the column holds one.
template <typename T, typename Text, typename Number>
void sortRows(QVL_PacketTableModel &model, std::vector<T> &list, bool ascending, bool numeric, Text textOf,
              Number numberOf) {
    if (numeric) {
        std::vector<qint64> keys;
        keys.reserve(list.size());
        for (const T &row : list)
            keys.push_back(numberOf(row));
        // Descending swaps the operands instead of negating the result: equal keys then still
        // compare as not less both ways, as std::stable_sort requires, and keep their former
        // order.
        sortShown(model, list, keys, [ascending](qint64 a, qint64 b) { return ascending ? a < b : b < a; });
        return;
    }
    std::vector<QCollatorSortKey> keys;
    keys.reserve(list.size());
    for (const T &row : list)
        keys.push_back(collator().sortKey(textOf(row)));
    sortShown(model, list, keys, [ascending](const QCollatorSortKey &a, const QCollatorSortKey &b) {
        return ascending ? a.compare(b) < 0 : b.compare(a) < 0;
    });
}

using Column = QVL_PacketTableModel::Column;

QString text(const char *key) {
    return QVL_Localization::localizedString(key);
}

} // namespace

struct QVL_PacketTables::PacketRow {
    std::shared_ptr<const QVL_SnifferPacket> packet;
    // The packet's place in arrival order; the kept packets' serials have no gaps.
    quint64 serial = 0;
    // It runs the other way from its row ("←").
    bool reverse = false;
};

// Packets that share at least one endpoint with the one that opened the row, whose source and
// destination it keeps. It is held by a unique_ptr, so sorts and growth of the transport's list
// move the pointer and not the row; m_arrivals, byEndpoint and m_packetRow rely on that address.
struct QVL_PacketTables::ConversationRow {
    QString source;
    QString destination;
    QString protocol;
    std::vector<PacketRow> packets;
    // No sort has reordered the packets: the oldest are the first.
    bool inArrivalOrder = true;
    TransportRow *transport = nullptr;
    // Its index in its transport's list (kept up to date through sorts and removals).
    qsizetype position = 0;
};

// One transport and the conversations under it, which it owns. byEndpoint only borrows them, so a
// conversation has to leave the look-up before it is destroyed.
struct QVL_PacketTables::TransportRow {
    QString transport;
    std::vector<std::unique_ptr<ConversationRow>> conversations;
    // A row opens only for a packet neither of whose endpoints is in an earlier row, so each
    // endpoint text belongs to at most one row: the two look-ups find every row a packet matches.
    QHash<QString, ConversationRow *> byEndpoint;
};

QVL_PacketTables::QVL_PacketTables(QObject *parent)
    : QObject(parent)
    , m_deliveryTimer(new QTimer(this)) {
    m_feed = std::make_shared<QVL_PacketTableFeed>(kFeedBound, kFeedSipReserve, [this] {
        // On the capture thread: the tables live until every capture thread has ended.
        QMetaObject::invokeMethod(this, &QVL_PacketTables::deliver, Qt::QueuedConnection);
    });
    // The column keys are the strings that objectValue(), sortTable() and the models' data()
    // compare with, so a change here has to be made there too; the titles are only for display and
    // go through localization.
    m_transportModel = std::make_unique<QVL_PacketTableModel>(
        *this, Table::transport, QList<Column>{{"transport", text("Transport")}});
    m_conversationModel =
        std::make_unique<QVL_PacketTableModel>(*this, Table::conversation,
                                               QList<Column>{{"source", text("Source")},
                                                             {"destination", text("Destination")},
                                                             {"protocol", text("Protocol")},
                                                             {"packets", text("Packets")}});
    m_packetModel = std::make_unique<QVL_PacketTableModel>(*this, Table::packet,
                                                           QList<Column>{{"time", text("Time")},
                                                                         {"direction", text("Direction")},
                                                                         {"length", text("Length")},
                                                                         {"info", text("Start of payload")}});
    m_byteModel = std::make_unique<QVL_PacketTableModel>(*this, Table::bytes,
                                                         QList<Column>{{"offset", text("Offset")},
                                                                       {"hexadecimal", text("Hexadecimal")},
                                                                       {"ascii", text("Characters")}});
    m_detailModel = std::make_unique<QVL_PacketDetailModel>(m_treeNode);
    m_transportSelection = std::make_unique<QItemSelectionModel>(m_transportModel.get());
    m_conversationSelection = std::make_unique<QItemSelectionModel>(m_conversationModel.get());
    m_packetSelection = std::make_unique<QItemSelectionModel>(m_packetModel.get());
    for (const Table table : {Table::transport, Table::conversation, Table::packet}) {
        connect(selectionModel(table), &QItemSelectionModel::selectionChanged, this, [this, table] {
            // The cascade below changes lists and selections itself; only a person's choice starts one.
            if (m_cascading)
                return;
            const std::optional<int> row = currentSelection(table);
            if (table == Table::transport)
                shouldSelectRow(table, row.value_or(-1));
            selectionIndexesForProposedSelection(table, row ? QList<int>{*row} : QList<int>{});
        });
    }
    m_deliveryTimer->setSingleShot(true);
    connect(m_deliveryTimer, &QTimer::timeout, this, &QVL_PacketTables::deliverNow);
}

QVL_PacketTables::~QVL_PacketTables() {
    // The selection models watch the table models: they go first.
    m_packetSelection.reset();
    m_conversationSelection.reset();
    m_transportSelection.reset();
    m_protocolArray = nullptr;
    m_packetArray = nullptr;
}

QAbstractItemModel *QVL_PacketTables::model(Table table) const {
    switch (table) {
    case Table::transport:
        return m_transportModel.get();
    case Table::conversation:
        return m_conversationModel.get();
    case Table::packet:
        return m_packetModel.get();
    case Table::bytes:
        return m_byteModel.get();
    }
    return nullptr;
}

QAbstractItemModel *QVL_PacketTables::detailModel() const {
    return m_detailModel.get();
}

QItemSelectionModel *QVL_PacketTables::selectionModel(Table table) const {
    switch (table) {
    case Table::transport:
        return m_transportSelection.get();
    case Table::conversation:
        return m_conversationSelection.get();
    case Table::packet:
        return m_packetSelection.get();
    case Table::bytes:
        return nullptr;
    }
    return nullptr;
}

// The limit is clamped to 0..maximumLimit. Lowering it takes effect at once: with 1000 packets
// kept and a new limit of 600 the oldest 400 go, while 0 closes the feed and clears the tables.
void QVL_PacketTables::setLimit(qint64 limit) {
    limit = std::clamp<qint64>(limit, 0, maximumLimit);
    if (limit == m_limit)
        return;
    m_limit = limit;
    m_feed->setOpen(limit > 0);
    if (limit == 0) {
        clear();
        return;
    }
    const qint64 excess = keptCount() - limit;
    if (excess > 0)
        letOldestGo(excess);
    emit countsChanged();
}

QString QVL_PacketTables::countsText() const {
    if (m_limit <= 0)
        return text("Packets are not kept: the limit in Preferences is 0.");
    return QVL_Localization::localizedString(
               "%L1 packets kept (at most %L2) · %L3 older packets let go · %L4 left out while the window "
               "was busy")
        .arg(keptCount())
        .arg(m_limit)
        .arg(m_droppedForLimit)
        .arg(droppedBehind());
}

// The first call, or one a frame or more after the last delivery, delivers at once. A sooner one
// sets the timer for the rest of the frame: 10 ms after a delivery it waits 6 ms. Further calls
// within that time add nothing, since the coming delivery takes from the same feed.
void QVL_PacketTables::deliver() {
    if (!m_sinceDelivery.isValid() || m_sinceDelivery.elapsed() >= kFrameMilliseconds) {
        deliverNow();
        return;
    }
    if (!m_deliveryTimer->isActive())
        m_deliveryTimer->start(int(kFrameMilliseconds - m_sinceDelivery.elapsed()));
}

void QVL_PacketTables::deliverNow() {
    m_sinceDelivery.start();
    std::vector<QVL_PacketTableFeed::Item> batch = m_feed->take(m_batchSize);
    const std::size_t taken = batch.size();
    QElapsedTimer took;
    took.start();
    addPackets(std::move(batch));
    // As many packets a frame as the main thread files in its share of one; what waits beyond
    // that comes next frame, and the capture thread drops for the tables once the list is full.
    const qint64 nanoseconds = std::max<qint64>(took.nsecsElapsed(), 1);
    // Fewer than 64 packets give too rough a time per packet to steer by. For example, 1000
    // packets filed in 2 ms cost 2000 ns each, so the next batch may hold 4000; at 100000 ns each
    // the share would be 80, and the lower bound makes it 256.
    if (taken >= 64) {
        const double perPacket = double(nanoseconds) / double(taken);
        m_batchSize = std::clamp<std::size_t>(std::size_t(kBatchBudgetNanoseconds / perPacket),
                                              kSmallestBatch, kFeedBound);
    }
    if (m_feed->pending() > 0 && !m_deliveryTimer->isActive())
        m_deliveryTimer->start(kFrameMilliseconds);
}

// The steps have an order: file, then drop the excess, then expose. The views hear of new rows
// only at the end, so while old rows are removed the models' m_rows still mark the part of each
// list the views know.
void QVL_PacketTables::addPackets(std::vector<QVL_PacketTableFeed::Item> batch) {
    // A delivery queued before the limit went to 0 can still arrive here and is then ignored.
    if (m_limit <= 0)
        return;
    // Rows that go with the oldest packets take their selections with them; what the views show is
    // put right here, not by a cascade in the middle of a removal.
    const bool outermost = !m_cascading;
    m_cascading = true;
    if (!batch.empty()) {
        m_received += batch.size();
        // Of a batch larger than the limit only its newest packets could stay.
        const std::size_t skipped =
            batch.size() > std::size_t(m_limit) ? batch.size() - std::size_t(m_limit) : 0;
        // With a limit of 200 and a batch of 500 the first 300 are counted as let go without being
        // filed; the other 200 then push out whatever was kept before.
        m_droppedForLimit += skipped;
        for (std::size_t i = skipped; i < batch.size(); ++i) {
            if (batch[i].packet)
                file(batch[i]);
        }
        batch.clear();
        const qint64 excess = keptCount() - m_limit;
        if (excess > 0)
            letOldestGo(excess);
        exposeAppended();
    }
    if (outermost)
        m_cascading = false;
    emit countsChanged();
}

QVL_PacketTables::TransportRow *QVL_PacketTables::transportRow(const QString &name) {
    if (TransportRow *row = m_transportByName.value(name))
        return row;
    auto made = std::make_unique<TransportRow>();
    made->transport = name;
    TransportRow *row = made.get();
    m_allDataArray.push_back(std::move(made));
    m_transportByName.insert(name, row);
    return row;
}

// Has to follow each reordering or removal in the list, because file() compares positions to find
// the earlier of two rows.
void QVL_PacketTables::renumber(TransportRow &transport) {
    for (std::size_t i = 0; i < transport.conversations.size(); ++i)
        transport.conversations[i]->position = qsizetype(i);
}

// Finds the conversation by either endpoint, opens one if neither is known, and appends the packet
// to it and the row to m_arrivals, which so has one entry for each kept packet, oldest first. The
// views are not told here; exposeAppended() does that for the whole batch.
void QVL_PacketTables::file(QVL_PacketTableFeed::Item &item) {
    TransportRow *transport = transportRow(item.transport);
    ConversationRow *bySource = transport->byEndpoint.value(item.source);
    ConversationRow *byDestination = transport->byEndpoint.value(item.destination);
    ConversationRow *row = bySource != nullptr ? bySource : byDestination;
    // This comes about because only the endpoints of a row's first packet are registered. After A
    // to B, A to C joins that row without registering C, so C to D opens a second one; the next A
    // to C then finds both and goes to whichever stands first.
    if (bySource != nullptr && byDestination != nullptr && bySource != byDestination) {
        // Two rows meet the packet: the one earlier in the list takes it.
        row = bySource->position < byDestination->position ? bySource : byDestination;
    }
    bool reverse = false;
    if (row != nullptr) {
        // A match on the same side means the row's own direction. In a row from A to B, a packet
        // from B to A or from C to A is reversed, one from A to C or C to B is not.
        reverse = !(item.source == row->source || item.destination == row->destination);
    } else {
        auto made = std::make_unique<ConversationRow>();
        made->source = item.source;
        made->destination = item.destination;
        made->protocol = item.packet->protocol();
        made->transport = transport;
        made->position = qsizetype(transport->conversations.size());
        row = made.get();
        transport->conversations.push_back(std::move(made));
        transport->byEndpoint.insert(row->source, row);
        transport->byEndpoint.insert(row->destination, row);
    }
    // Serials are handed out here only, so an item without a packet uses none and the kept ones
    // stay without gaps.
    row->packets.push_back({std::move(item.packet), m_nextSerial++, reverse});
    m_arrivals.push_back(row);
}

// Removes the `count` oldest packets in two passes: first from their conversations, then the
// conversations and transports left empty. With m_nextSerial 10 and 6 packets kept, the serials
// are 4 to 9; for a count of 2 the cutoff is 10 - (6 - 2) = 6, and 4 and 5 go.
void QVL_PacketTables::letOldestGo(qsizetype count) {
    count = std::min<qsizetype>(count, qsizetype(m_arrivals.size()));
    if (count <= 0)
        return;
    // The kept packets' serials run without gaps up to the newest.
    const quint64 cutoff = m_nextSerial - quint64(qsizetype(m_arrivals.size()) - count);
    std::vector<ConversationRow *> affected;
    std::unordered_set<ConversationRow *> seen;
    for (qsizetype i = 0; i < count; ++i) {
        ConversationRow *row = m_arrivals.front();
        m_arrivals.pop_front();
        if (seen.insert(row).second)
            affected.push_back(row);
    }
    m_droppedForLimit += quint64(count);
    std::vector<TransportRow *> touched;
    for (ConversationRow *row : affected) {
        removeOldPackets(*row, cutoff);
        if (row->packets.empty() &&
            std::find(touched.begin(), touched.end(), row->transport) == touched.end())
            touched.push_back(row->transport);
    }
    // Conversations are destroyed only now, after the loop over `affected` has made its last use
    // of those pointers.
    for (TransportRow *transport : touched) {
        removeEmptyConversations(*transport);
        if (transport->conversations.empty())
            removeTransport(transport);
    }
}

void QVL_PacketTables::removeOldPackets(ConversationRow &row, quint64 cutoff) {
    std::vector<PacketRow> &packets = row.packets;
    const auto old = [cutoff](const PacketRow &packet) { return packet.serial < cutoff; };
    // The address tells whether this list is the one on show. If not, the views need no notice. In
    // arrival order the old packets are a prefix and a binary search finds its end; after another
    // sort they may lie scattered and each row is tested.
    if (&packets != m_packetArray) {
        if (row.inArrivalOrder)
            packets.erase(packets.begin(), std::partition_point(packets.begin(), packets.end(), old));
        else
            std::erase_if(packets, old);
        return;
    }
    // Shown: every removed row is one the views know of (rows filed in this batch are newer).
    QVL_PacketTableModel *model = m_packetModel.get();
    // The search stops at m_rows, since a removal may name only rows the views have been told of.
    // The erase and the change of m_rows lie between the begin and end calls, as Qt's models
    // require.
    if (row.inArrivalOrder) {
        const auto end = std::partition_point(packets.begin(), packets.begin() + model->m_rows, old);
        const int removed = int(end - packets.begin());
        if (removed == 0)
            return;
        model->beginRemoveRows({}, 0, removed - 1);
        packets.erase(packets.begin(), end);
        model->m_rows -= removed;
        model->endRemoveRows();
        return;
    }
    // Runs of old rows are removed from the end, so the indexes still to be visited do not shift.
    // With old rows 1, 2 and 4 of five, row 4 goes first, then rows 1 to 2 as one removal.
    for (int i = model->m_rows - 1; i >= 0;) {
        if (!old(packets[std::size_t(i)])) {
            --i;
            continue;
        }
        const int last = i;
        while (i >= 0 && old(packets[std::size_t(i)]))
            --i;
        const int first = i + 1;
        model->beginRemoveRows({}, first, last);
        packets.erase(packets.begin() + first, packets.begin() + last + 1);
        model->m_rows -= last - first + 1;
        model->endRemoveRows();
    }
}

void QVL_PacketTables::removeEmptyConversations(TransportRow &transport) {
    const auto empty = [](const std::unique_ptr<ConversationRow> &row) { return row->packets.empty(); };
    // The packet model points into the row that is about to be destroyed, so it lets go first.
    if (m_packetRow != nullptr && m_packetRow->transport == &transport && m_packetRow->packets.empty())
        showPackets(nullptr);
    auto &list = transport.conversations;
    for (const std::unique_ptr<ConversationRow> &row : list) {
        if (!row->packets.empty())
            continue;
        // The look-up must not outlive the row. An entry goes only if it leads to this row; where
        // source and destination are equal the second look-up finds nothing more.
        for (const QString &endpoint : {row->source, row->destination}) {
            if (transport.byEndpoint.value(endpoint) == row.get())
                transport.byEndpoint.remove(endpoint);
        }
    }
    if (&list != m_protocolArray) {
        std::erase_if(list, empty);
    } else {
        // Shown: the rows go in runs, from the end, so that each run is one removal for the views
        // (rows filed in this batch, which the views do not know yet, have packets and stay).
        QVL_PacketTableModel *model = m_conversationModel.get();
        for (int i = model->m_rows - 1; i >= 0;) {
            if (!empty(list[std::size_t(i)])) {
                --i;
                continue;
            }
            const int last = i;
            while (i >= 0 && empty(list[std::size_t(i)]))
                --i;
            const int first = i + 1;
            model->beginRemoveRows({}, first, last);
            list.erase(list.begin() + first, list.begin() + last + 1);
            model->m_rows -= last - first + 1;
            model->endRemoveRows();
        }
        std::erase_if(list, empty);
    }
    renumber(transport);
}

void QVL_PacketTables::removeTransport(TransportRow *row) {
    // Done while the list still exists: it resets the conversation and packet models, which would
    // otherwise point into the transport destroyed below.
    if (m_protocolArray == &row->conversations)
        showConversations(nullptr);
    const auto found =
        std::find_if(m_allDataArray.begin(), m_allDataArray.end(),
                     [row](const std::unique_ptr<TransportRow> &entry) { return entry.get() == row; });
    if (found == m_allDataArray.end())
        return;
    // The name is read from the row, so this has to come before the erase destroys it.
    m_transportByName.remove(row->transport);
    const int index = int(found - m_allDataArray.begin());
    QVL_PacketTableModel *model = m_transportModel.get();
    // A transport the views have not been told of is removed without a signal, for they would
    // otherwise lose a row they do not count.
    const bool told = index < model->m_rows;
    if (told)
        model->beginRemoveRows({}, index, index);
    m_allDataArray.erase(found);
    if (told) {
        --model->m_rows;
        model->endRemoveRows();
    }
}

// The views' rows are a prefix of each list, because file() only appends. With 5 rows known and a
// list of 8, rows 5 to 7 are announced as one insertion and m_rows becomes 8.
void QVL_PacketTables::exposeAppended() {
    const auto expose = [](QVL_PacketTableModel *model, std::size_t size) {
        if (qsizetype(size) <= model->m_rows)
            return;
        model->beginInsertRows({}, model->m_rows, int(size) - 1);
        model->m_rows = int(size);
        model->endInsertRows();
    };
    expose(m_transportModel.get(), m_allDataArray.size());
    if (m_protocolArray != nullptr) {
        QVL_PacketTableModel *model = m_conversationModel.get();
        // The counts of rows already shown may have changed.
        if (model->m_rows > 0) {
            const int packets = model->columnOfKey(QStringLiteral("packets"));
            if (packets >= 0)
                emit model->dataChanged(model->index(0, packets), model->index(model->m_rows - 1, packets),
                                        {Qt::DisplayRole});
        }
        expose(model, m_protocolArray->size());
    }
    if (m_packetArray != nullptr)
        expose(m_packetModel.get(), m_packetArray->size());
}

// A list already on show is left alone, which spares its selection; a reset would clear it. A
// different one is swapped in inside a reset, with m_rows set to its full length.
void QVL_PacketTables::showConversations(std::vector<std::unique_ptr<ConversationRow>> *list) {
    if (list == m_protocolArray)
        return;
    // The packets shown belong to a conversation of the list that goes.
    showPackets(nullptr);
    QVL_PacketTableModel *model = m_conversationModel.get();
    model->beginResetModel();
    m_protocolArray = list;
    model->m_rows = list != nullptr ? int(list->size()) : 0;
    model->endResetModel();
}

void QVL_PacketTables::showPackets(ConversationRow *row) {
    if (row == m_packetRow)
        return;
    QVL_PacketTableModel *model = m_packetModel.get();
    model->beginResetModel();
    m_packetRow = row;
    m_packetArray = row != nullptr ? &row->packets : nullptr;
    model->m_rows = row != nullptr ? int(row->packets.size()) : 0;
    model->endResetModel();
}

std::optional<int> QVL_PacketTables::currentSelection(Table table) const {
    const QItemSelectionModel *selection = selectionModel(table);
    if (selection == nullptr)
        return std::nullopt;
    std::optional<int> first;
    for (const QItemSelectionRange &range : selection->selection()) {
        if (range.isValid() && (!first || range.top() < *first))
            first = range.top();
    }
    return first;
}

int QVL_PacketTables::numberOfRows(Table table) const {
    return model(table)->rowCount();
}

QVariant QVL_PacketTables::transportValue(const TransportRow &row, const QString &key) const {
    if (key == QLatin1String("transport"))
        return row.transport;
    return {};
}

QVariant QVL_PacketTables::conversationValue(const ConversationRow &row, const QString &key) const {
    if (key == QLatin1String("source"))
        return row.source;
    if (key == QLatin1String("destination"))
        return row.destination;
    if (key == QLatin1String("protocol"))
        return row.protocol;
    if (key == QLatin1String("packets"))
        return qint32(std::min<std::size_t>(row.packets.size(), std::size_t(INT32_MAX)));
    return {};
}

QVariant QVL_PacketTables::packetValue(const PacketRow &row, const QString &key) const {
    if (key == QLatin1String("time"))
        return row.packet->time(false);
    if (key == QLatin1String("direction"))
        return row.reverse ? kLeftwards : kRightwards;
    if (key == QLatin1String("length"))
        return qint64(row.packet->recordHeader().caplen);
    if (key == QLatin1String("info"))
        return payloadSummary(*row.packet);
    return {};
}

// The row is checked against the list itself and not against m_rows; a row out of range, a list
// not on show or an unknown key gives an empty value.
QVariant QVL_PacketTables::objectValue(Table table, const QString &key, int row) const {
    if (row < 0)
        return {};
    const auto at = std::size_t(row);
    switch (table) {
    case Table::transport:
        return at < m_allDataArray.size() ? transportValue(*m_allDataArray[at], key) : QVariant();
    case Table::conversation:
        return m_protocolArray != nullptr && at < m_protocolArray->size()
                   ? conversationValue(*(*m_protocolArray)[at], key)
                   : QVariant();
    case Table::packet:
        return m_packetArray != nullptr && at < m_packetArray->size() ? packetValue((*m_packetArray)[at], key)
                                                                      : QVariant();
    case Table::bytes:
        if (at >= m_hexArray.size())
            return {};
        if (key == QLatin1String("offset"))
            return m_hexArray[at].offset;
        if (key == QLatin1String("hexadecimal"))
            return m_hexArray[at].hexadecimal;
        if (key == QLatin1String("ascii"))
            return m_hexArray[at].ascii;
        return {};
    }
    return {};
}

std::shared_ptr<const QVL_SnifferPacket> QVL_PacketTables::packetAtRow(int row) const {
    if (m_packetArray == nullptr || row < 0 || std::size_t(row) >= m_packetArray->size())
        return nullptr;
    return (*m_packetArray)[std::size_t(row)].packet;
}

// Carries a choice down the chain: each upper table shows what belongs to its row, applies the
// remembered sort of the table below, then passes on that table's selection, so a choice of no
// transport empties both lower lists. The flag stays set throughout, because selection changes on
// the way would otherwise be taken for a person's choices. The proposal is returned unchanged,
// even if its row was rejected.
QList<int> QVL_PacketTables::selectionIndexesForProposedSelection(Table table, const QList<int> &proposed) {
    const bool outermost = !m_cascading;
    m_cascading = true;
    std::optional<int> row;
    if (!proposed.isEmpty())
        row = *std::min_element(proposed.begin(), proposed.end());
    // A row the table does not have is no choice at all.
    if (row && (*row < 0 || *row >= numberOfRows(table)))
        row.reset();
    switch (table) {
    case Table::transport:
        showConversations(row ? &m_allDataArray[std::size_t(*row)]->conversations : nullptr);
        // With no remembered sort this does nothing, so the explicit call below is still needed to
        // bring the packet table into line.
        sortDescriptorsDidChange(Table::conversation, sortDescriptors(Table::conversation));
        selectionIndexesForProposedSelection(Table::conversation,
                                             currentSelection(Table::conversation).has_value()
                                                 ? QList<int>{*currentSelection(Table::conversation)}
                                                 : QList<int>{});
        break;
    case Table::conversation:
        showPackets(row && m_protocolArray != nullptr ? (*m_protocolArray)[std::size_t(*row)].get()
                                                      : nullptr);
        sortDescriptorsDidChange(Table::packet, sortDescriptors(Table::packet));
        selectionIndexesForProposedSelection(Table::packet, currentSelection(Table::packet).has_value()
                                                                ? QList<int>{*currentSelection(Table::packet)}
                                                                : QList<int>{});
        break;
    case Table::packet:
        if (row && m_packetArray != nullptr) {
            const std::shared_ptr<const QVL_SnifferPacket> packet =
                (*m_packetArray)[std::size_t(*row)].packet;
            // content() is given m_treeNode to fill, and the detail model's indexes hold pointers
            // to its nodes, so the call lies inside a reset. If it returns no payload, viewData()
            // clears the byte table.
            m_detailModel->beginResetModel();
            const std::optional<QByteArray> payload = packet->content(m_treeNode);
            m_detailModel->endResetModel();
            emit outlineReloaded();
            viewData(payload);
        }
        break;
    case Table::bytes:
        break;
    }
    if (outermost)
        m_cascading = false;
    return proposed;
}

bool QVL_PacketTables::shouldSelectRow(Table table, int row) {
    Q_UNUSED(row);
    if (table == Table::transport)
        viewData(std::nullopt);
    return true;
}

QList<QVL_PacketTables::SortDescriptor> QVL_PacketTables::sortDescriptors(Table table) const {
    return m_sortDescriptors.value(table);
}

// The descriptors are stored so that a list shown later gets the same order. Only the first one
// sorts. The selection is read after the sort, when persistent indexes have followed their rows,
// and passed on at the new position.
void QVL_PacketTables::sortDescriptorsDidChange(Table table, const QList<SortDescriptor> &descriptors) {
    if (descriptors.isEmpty())
        return;
    const bool outermost = !m_cascading;
    m_cascading = true;
    m_sortDescriptors.insert(table, descriptors);
    sortTable(table, descriptors.first());
    const std::optional<int> selected = currentSelection(table);
    selectionIndexesForProposedSelection(table, selected ? QList<int>{*selected} : QList<int>{});
    if (outermost)
        m_cascading = false;
}

void QVL_PacketTables::sortTable(Table table, const SortDescriptor &descriptor) {
    const QString &key = descriptor.key;
    const bool ascending = descriptor.ascending;
    switch (table) {
    case Table::transport:
        sortRows(
            *m_transportModel, m_allDataArray, ascending, false,
            [&](const std::unique_ptr<TransportRow> &row) { return transportValue(*row, key).toString(); },
            [](const std::unique_ptr<TransportRow> &) { return qint64(0); });
        break;
    case Table::conversation:
        if (m_protocolArray == nullptr)
            return;
        sortRows(
            *m_conversationModel, *m_protocolArray, ascending, key == QLatin1String("packets"),
            [&](const std::unique_ptr<ConversationRow> &row) {
                return conversationValue(*row, key).toString();
            },
            [](const std::unique_ptr<ConversationRow> &row) { return qint64(row->packets.size()); });
        // The conversations on show share one transport, so the first row's will do; an empty list
        // has no first row.
        if (!m_protocolArray->empty())
            renumber(*m_protocolArray->front()->transport);
        break;
    case Table::packet:
        if (m_packetRow == nullptr)
            return;
        sortRows(
            *m_packetModel, m_packetRow->packets, ascending,
            key == QLatin1String("time") || key == QLatin1String("length"),
            [&](const PacketRow &row) { return packetValue(row, key).toString(); },
            [&key](const PacketRow &row) {
                return key == QLatin1String("time") ? timestamp(*row.packet)
                                                    : qint64(row.packet->recordHeader().caplen);
            });
        // Sorting by time can bring back arrival order, so the flag is worked out from the serials
        // instead of being set to false. A packet filed later has the highest serial and goes to
        // the end, so it cannot make a true flag wrong.
        m_packetRow->inArrivalOrder =
            std::is_sorted(m_packetRow->packets.begin(), m_packetRow->packets.end(),
                           [](const PacketRow &a, const PacketRow &b) { return a.serial < b.serial; });
        break;
    case Table::bytes:
        break;
    }
}

// The table and the text are made from the same payload, so they agree; std::nullopt empties both.
// The text lies outside the model and is announced by its own signal.
void QVL_PacketTables::viewData(const std::optional<QByteArray> &payload) {
    m_byteModel->beginResetModel();
    m_hexArray = payload ? QVL_PacketBytes::rows(*payload) : std::vector<QVL_PacketBytes::Row>();
    m_byteModel->m_rows = int(m_hexArray.size());
    m_byteModel->endResetModel();
    m_asciiText = payload ? QVL_PacketBytes::text(*payload) : QString();
    emit asciiTextChanged(m_asciiText);
}

// What points into the lists goes before the lists do: showConversations(nullptr) detaches the
// conversation and packet models, and only then are the transports destroyed. m_arrivals holds
// plain pointers to conversations and is emptied in the same stretch, before another batch can be
// filed. m_nextSerial runs on, which does not disturb the cutoff in letOldestGo(), counted back
// from it.
void QVL_PacketTables::clear() {
    // Packets still waiting in the feed belong to the time before the clearing and must not be
    // filed after it.
    m_feed->discardPending();
    m_feed->resetDropped();
    showConversations(nullptr);
    m_transportModel->beginResetModel();
    m_allDataArray.clear();
    m_transportByName.clear();
    m_arrivals.clear();
    m_transportModel->m_rows = 0;
    m_transportModel->endResetModel();
    m_detailModel->beginResetModel();
    // m_treeNode stays as the root the detail model refers to; only its children go, inside a
    // reset.
    m_treeNode.removeAllChildren();
    m_detailModel->endResetModel();
    emit outlineReloaded();
    m_asciiText.clear();
    emit asciiTextChanged(m_asciiText);
    m_byteModel->beginResetModel();
    m_hexArray.clear();
    m_byteModel->m_rows = 0;
    m_byteModel->endResetModel();
    m_received = 0;
    m_droppedForLimit = 0;
    emit countsChanged();
}
