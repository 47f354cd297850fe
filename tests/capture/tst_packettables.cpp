/*
 * Drives the packet tables as a window would, by feeding packets, selecting rows and sorting, and
 * compares what the models, the inspector text and the counts then show. Packets are built as
 * framed capture records and decoded, but the endpoint and transport texts they are filed under
 * are given separately, so short names such as X and Y suffice. Selection runs downwards: a
 * transport fills the conversation table, a conversation fills the packet table, and a packet
 * fills the detail tree and byte view, so a test must select in that order before reading a lower
 * table. Packets enter either directly through addPackets on the main thread or through the feed,
 * which another thread may fill and the event loop empties. Qt Test gives each test function, and
 * each data row, fresh tables.
 */
#include "../decode/RecordFraming.h"
#include "QVL_PacketBytes.h"
#include "QVL_PacketTableFeed.h"
#include "QVL_PacketTables.h"
#include "QVL_SnifferPacket.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QtTest>

#include <thread>

using namespace RecordFraming;
using Table = QVL_PacketTables::Table;
using Item = QVL_PacketTableFeed::Item;

namespace {

// The arrows are relative to the row a packet is filed in: right when it runs the row's way, left
// when it runs against it. Each is one character, so the arrows of a whole row can be joined into
// one string, and the left arrow's lower code point puts it first in an ascending sort.
const QString kRight = QStringLiteral("\u2192");
const QString kLeft = QStringLiteral("\u2190");

// Picks the transport header that is really built into the packet. The transport text of an item
// is set apart from it, so a TCP item needs both Kind::tcp and "TCP/IP".
enum class Kind { udp, tcp };

// A real packet, so that the time, protocol and detail tree the tables show are decoded ones.
std::shared_ptr<const QVL_SnifferPacket> packet(Kind kind = Kind::udp, const QByteArray &payload = "hello",
                                                qint32 microseconds = 4211) {
    // The IP header's protocol number must agree with the transport bytes behind it, or the packet
    // would decode as something else. The UDP branch keeps the header's default.
    IPv4 ip;
    QByteArray transport;
    if (kind == Kind::tcp) {
        ip.protocol = 6;
        transport = tcp(TCP{}, payload);
    } else {
        transport = udp(5060, 5060, payload);
    }
    // Wrapped from the inside out: transport in IPv4, that in Ethernet with type 0x0800 for IPv4,
    // and that in a capture record. The seconds are the same for all packets, so two of them
    // differ in time only by their microseconds.
    const QByteArray bytes =
        record(onWire(ethernet(0x0800, ipv4(ip, transport))), RecordHeader().at(1400000000, microseconds));
    return QVL_SnifferPacket::packetWithBytes(bytes.constData(), bytes.size());
}

// A packet for the tables with the endpoint texts it is matched by.
Item item(const QString &source, const QString &destination,
          const QString &transport = QStringLiteral("UDP/IP"),
          std::shared_ptr<const QVL_SnifferPacket> made = nullptr) {
    // The fields of Item stand in another order than the parameters here: packet, transport,
    // source, destination. A null packet is replaced by a default UDP one, whatever the transport
    // text says.
    return {made ? std::move(made) : packet(), transport, source, destination};
}

// Each pair becomes an item with a packet of its own, all under "UDP/IP" and in the order given,
// which is the order in which they are filed.
std::vector<Item> items(const QList<QPair<QString, QString>> &endpoints) {
    std::vector<Item> batch;
    for (const auto &[source, destination] : endpoints)
        batch.push_back(item(source, destination));
    return batch;
}

// Goes through the selection model, as a click in a view does, so the tables react to its change
// signals. A negative row clears the selection; otherwise the row replaces the former one. The row
// must exist, since an index past the end is invalid and would select nothing.
void select(QVL_PacketTables &tables, Table table, int row) {
    QItemSelectionModel *selection = tables.selectionModel(table);
    if (row < 0)
        selection->clearSelection();
    else
        selection->select(tables.model(table)->index(row, 0),
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Reads the rows as they are shown now, top to bottom. For conversations and packets that means
// the list brought by the current selection, so the result is empty while nothing is selected
// above.
QStringList column(const QVL_PacketTables &tables, Table table, const QString &key) {
    QStringList values;
    for (int row = 0; row < tables.numberOfRows(table); ++row)
        values << tables.objectValue(table, key, row).toString();
    return values;
}

// Reads the first column of the root's children only; the fields nested under each protocol are
// left out.
QStringList topLevelNames(const QAbstractItemModel &outline) {
    QStringList names;
    for (int row = 0; row < outline.rowCount(); ++row)
        names << outline.index(row, 0).data().toString();
    return names;
}

} // namespace

// The private slots are the tests. A slot whose name ends in _data supplies the rows for the slot
// without that ending, which then runs once per row, with init before and cleanup after each run.
class TestPacketTables final : public QObject {
    Q_OBJECT

    std::unique_ptr<QVL_PacketTables> m_tables;
    // Declared after m_tables, so that the testers are destroyed before the models they watch even
    // without cleanup.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;

    // Valid only between init and cleanup, as it dereferences m_tables unchecked.
    QVL_PacketTables &tables() { return *m_tables; }

private slots:
    void init() {
        // New tables for each run, so that no selection, sort order, limit or count carries over
        // from the test before.
        m_tables = std::make_unique<QVL_PacketTables>();
        // Every model is checked for consistency on every change it announces.
        for (QAbstractItemModel *model :
             {m_tables->model(Table::transport), m_tables->model(Table::conversation),
              m_tables->model(Table::packet), m_tables->model(Table::bytes), m_tables->detailModel()})
            m_testers.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::QtTest));
    }

    void cleanup() {
        // The testers hold on to models reached through the tables, so they have to go first.
        m_testers.clear();
        m_tables.reset();
    }

    // Which conversation a packet joins, and which way it runs.
    void conversations_data() {
        // Each arrow string has one character per packet of the row, in order of arrival; rows and
        // directions must have the same length, since the test indexes both by row.
        QTest::addColumn<QStringList>("packets");    // "source>destination", in order
        QTest::addColumn<QStringList>("rows");       // "source>destination:packets"
        QTest::addColumn<QStringList>("directions"); // per row, its packets' arrows
        QTest::newRow("X→Y then Y→X: one row, → ←")
            << QStringList{"X>Y", "Y>X"} << QStringList{"X>Y:2"} << QStringList{kRight + kLeft};
        // One shared endpoint is enough to join: X is the source of both, so Z meets the row
        // although the row never names it. The row keeps the endpoints of the packet that opened
        // it.
        QTest::newRow("X→Y then X→Z: the same row, both →")
            << QStringList{"X>Y", "X>Z"} << QStringList{"X>Y:2"} << QStringList{kRight + kRight};
        // The counterpart on the other side: only the destination Y is shared, and it stands on
        // the same side as in the row.
        QTest::newRow("Z→Y after X→Y joins it, →")
            << QStringList{"X>Y", "Z>Y"} << QStringList{"X>Y:2"} << QStringList{kRight + kRight};
        // Y is the row's destination but this packet's source, so the packet runs against the row.
        // The next case is its mirror image, with X as the shared endpoint.
        QTest::newRow("Y→Z after X→Y joins it, ←")
            << QStringList{"X>Y", "Y>Z"} << QStringList{"X>Y:2"} << QStringList{kRight + kLeft};
        QTest::newRow("Z→X after X→Y joins it, ←")
            << QStringList{"X>Y", "Z>X"} << QStringList{"X>Y:2"} << QStringList{kRight + kLeft};
        // D→C shares nothing with A→B, so the search passes over the first row and files it in the
        // second, as a reply.
        QTest::newRow("no shared endpoint: rows in order of first appearance")
            << QStringList{"A>B", "C>D", "D>C"} << QStringList{"A>B:1", "C>D:2"}
            << QStringList{kRight, kRight + kLeft};
        // B→D runs the other way of the first row (B is its destination) and the row's way of
        // the second (D is its destination): the first row takes it.
        QTest::newRow("a reverse match on an earlier row beats a row-way match on a later one")
            << QStringList{"A>B", "C>D", "B>D"} << QStringList{"A>B:2", "C>D:1"}
            << QStringList{kRight + kLeft, kRight};
        // A→C runs the way of the first row (A is its source) and against the second (C is its
        // source). Together with the case before, this shows that the order of the rows decides,
        // and the direction only follows from the row found.
        QTest::newRow("a row-way match on an earlier row beats a reverse match on a later one")
            << QStringList{"A>B", "C>D", "A>C"} << QStringList{"A>B:2", "C>D:1"}
            << QStringList{kRight + kRight, kRight};
        // In a row X→X both ways match at once: Y→X has X as its destination, which is the row's
        // destination and its source too. The row's own way must be tried first for the arrow to
        // be right.
        QTest::newRow("a packet to itself") << QStringList{"X>X", "Y>X", "X>Z"} << QStringList{"X>X:3"}
                                            << QStringList{kRight + kRight + kRight};
        // Were case ignored, A→B would join a→b and there would be one row of two packets.
        QTest::newRow("texts compare exactly, case included")
            << QStringList{"a>b", "A>B"} << QStringList{"a>b:1", "A>B:1"} << QStringList{kRight, kRight};
    }

    void conversations() {
        QFETCH(QStringList, packets);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, directions);
        // Text before the first > is the source and the rest the destination, so "X>Y" gives X and
        // Y. The whole case goes in as one batch, so packets must find rows opened earlier in that
        // same batch.
        std::vector<Item> batch;
        for (const QString &endpoints : packets)
            batch.push_back(item(endpoints.section(u'>', 0, 0), endpoints.section(u'>', 1)));
        tables().addPackets(std::move(batch));

        QCOMPARE(column(tables(), Table::transport, "transport"), QStringList{"UDP/IP"});
        // Conversations are shown only for a chosen transport; without this the row list below
        // would be empty.
        select(tables(), Table::transport, 0);
        QStringList shown;
        for (int row = 0; row < tables().numberOfRows(Table::conversation); ++row)
            shown << QStringLiteral("%1>%2:%3")
                         .arg(tables().objectValue(Table::conversation, "source", row).toString(),
                              tables().objectValue(Table::conversation, "destination", row).toString(),
                              tables().objectValue(Table::conversation, "packets", row).toString());
        // Compared before the loop, which then relies on each expected row existing when it
        // selects it.
        QCOMPARE(shown, rows);
        for (int row = 0; row < rows.size(); ++row) {
            // Selecting the conversation is what fills the packet table that the next lines read.
            select(tables(), Table::conversation, row);
            QCOMPARE(column(tables(), Table::packet, "direction").join(QString()), directions.at(row));
            // "packets" is always the length of the row's packet list.
            QCOMPARE(tables().objectValue(Table::conversation, "packets", row).toInt(),
                     tables().numberOfRows(Table::packet));
        }
    }

    // The packets arrive one batch at a time: a row opened in one batch is met in the next.
    void conversationsAcrossBatches() {
        // Nothing is selected while the batches arrive, so filing must not depend on what is
        // shown. Y→X joins the first batch's row, giving 2, and Z→W opens a second with 1.
        tables().addPackets(items({{"X", "Y"}}));
        tables().addPackets(items({{"Y", "X"}, {"Z", "W"}}));
        select(tables(), Table::transport, 0);
        QCOMPARE(column(tables(), Table::conversation, "packets"), (QStringList{"2", "1"}));
        select(tables(), Table::conversation, 0);
        QCOMPARE(column(tables(), Table::packet, "direction"), (QStringList{kRight, kLeft}));
    }

    void transportsInOrderOfFirstAppearance() {
        // The third packet returns to the UDP/IP row and opens no new one, so there are two
        // transports for three packets.
        tables().addPackets({item("a:1", "b:2", "UDP/IP", packet(Kind::udp)),
                             item("c:3", "d:4", "TCP/IP", packet(Kind::tcp)),
                             item("a:1", "b:2", "UDP/IP", packet(Kind::udp))});
        QCOMPARE(column(tables(), Table::transport, "transport"), (QStringList{"UDP/IP", "TCP/IP"}));
        // The same endpoints under another transport are another conversation.
        tables().addPackets({item("a:1", "b:2", "TCP/IP", packet(Kind::tcp))});
        // The TCP row lists c:3 first and a:1 after it, although a:1→b:2 had already appeared
        // under UDP: endpoints are matched within one transport only.
        select(tables(), Table::transport, 1);
        QCOMPARE(column(tables(), Table::conversation, "source"), (QStringList{"c:3", "a:1"}));
        QCOMPARE(column(tables(), Table::conversation, "protocol").size(), 2);
    }

    void packetRowsShowTimeAndDirection() {
        tables().addPackets(
            {item("X", "Y", "UDP/IP", packet(Kind::udp, "INVITE sip:100@10.0.0.1 SIP/2.0\r\nVia: x", 4211))});
        select(tables(), Table::transport, 0);
        select(tables(), Table::conversation, 0);
        QCOMPARE(tables().numberOfRows(Table::packet), 1);
        // The cell must show the same text as the decoded packet gives for itself, so the packet
        // is reached through the row to compare them.
        QCOMPARE(tables().objectValue(Table::packet, "time", 0).toString(),
                 tables().packetAtRow(0)->time(false));
        // The packet is stamped 4211 microseconds past the second, which is 4.211 milliseconds;
        // the text ends at whole milliseconds, hence .004.
        QVERIFY(tables().objectValue(Table::packet, "time", 0).toString().endsWith(".004"));
        QCOMPARE(tables().objectValue(Table::packet, "direction", 0).toString(), kRight);
        // Only the first line of the payload is shown: the text stops at the CR LF, so the Via
        // line is left out.
        QCOMPARE(tables().objectValue(Table::packet, "info", 0).toString(),
                 "INVITE sip:100@10.0.0.1 SIP/2.0");
    }

    void byteView_data() {
        // A row covers 16 bytes and its offset is that of its first byte in hexadecimal. Hex
        // digits stand in groups of two bytes, characters in two groups of eight.
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("offsets");
        QTest::addColumn<QStringList>("hexadecimal");
        QTest::addColumn<QStringList>("characters");
        QTest::newRow("16 bytes: one row")
            << QByteArray("0123456789ABCDEF") << QStringList{"0x0000"}
            << QStringList{"3031 3233 3435 3637 3839 4142 4344 4546"} << QStringList{"01234567 89ABCDEF"};
        // The 17th byte, G or 0x47, opens a row at offset 16, shown as 0x0010. A short row is not
        // padded, and a lone byte leaves its pair at two digits.
        QTest::newRow("17 bytes: two rows")
            << QByteArray("0123456789ABCDEFG") << QStringList{"0x0000", "0x0010"}
            << QStringList{"3031 3233 3435 3637 3839 4142 4344 4546", "47"}
            << QStringList{"01234567 89ABCDEF", "G"};
        // A length that divides evenly must not leave an empty third row behind.
        QTest::newRow("32 bytes: exactly two rows") << QByteArray(32, 'a') << QStringList{"0x0000", "0x0010"}
                                                    << QStringList{"6161 6161 6161 6161 6161 6161 6161 6161",
                                                                   "6161 6161 6161 6161 6161 6161 6161 6161"}
                                                    << QStringList{"aaaaaaaa aaaaaaaa", "aaaaaaaa aaaaaaaa"};
        // 31 bytes are 16 and 15. The second row has its gap after eight characters and ends in
        // seven, with no trailing space in either column.
        QTest::newRow("31 bytes: the second row holds 15, seven pairs and one")
            << QByteArray(31, 'b') << QStringList{"0x0000", "0x0010"}
            << QStringList{"6262 6262 6262 6262 6262 6262 6262 6262", "6262 6262 6262 6262 6262 6262 6262 62"}
            << QStringList{"bbbbbbbb bbbbbbbb", "bbbbbbbb bbbbbbb"};
        // 27 bytes, so 16 and 11. The space after INVITE is a byte of the payload (0x20) and is
        // shown as itself, while the one after "INVITE s" only separates the two groups of eight.
        QTest::newRow("the start of an INVITE")
            << QByteArray("INVITE sip:100@192.168.1.10") << QStringList{"0x0000", "0x0010"}
            << QStringList{"494E 5649 5445 2073 6970 3A31 3030 4031", "3932 2E31 3638 2E31 2E31 30"}
            << QStringList{"INVITE s ip:100@1", "92.168.1 .10"};
        QTest::newRow("CR LF and other bytes outside 0x20-0x7E are full stops")
            << QByteArray("a\r\n\x7f\x80\xff", 6) << QStringList{"0x0000"} << QStringList{"610D 0A7F 80FF"}
            << QStringList{"a....."};
        // A default QByteArray is null, which the test takes as the sign for no payload at all.
        QTest::newRow("no payload") << QByteArray() << QStringList{} << QStringList{} << QStringList{};
    }

    void byteView() {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, offsets);
        QFETCH(QStringList, hexadecimal);
        QFETCH(QStringList, characters);
        // A null array is passed on as nullopt, so this row takes the path of a packet without a
        // payload and not that of an empty one.
        tables().viewData(payload.isNull() ? std::nullopt : std::optional(payload));
        QCOMPARE(column(tables(), Table::bytes, "offset"), offsets);
        QCOMPARE(column(tables(), Table::bytes, "hexadecimal"), hexadecimal);
        QCOMPARE(column(tables(), Table::bytes, "ascii"), characters);
        // The text view has one character per byte except for zero bytes, which give none, so its
        // length is the payload's less its zeros. For 17 bytes without a zero it is 17.
        QCOMPARE(tables().asciiText().size(), payload.size() - payload.count('\0'));
    }

    // The text view: one character per byte; CR and LF stay line ends; nothing from the network
    // acts as a control character.
    void payloadText_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("text");
        QTest::newRow("CR LF stays a line end") << QByteArray("INVITE\r\nTo: a\r\n") << "INVITE\r\nTo: a\r\n";
        QTest::newRow("tab") << QByteArray("a\tb") << "a\tb";
        // Bytes are read as Latin-1, not UTF-8: 0xFC alone is a letter here, whereas it would be
        // an invalid sequence in UTF-8.
        QTest::newRow("Latin-1 letters") << QByteArray("J\xfcrgen") << QString::fromLatin1("J\xfcrgen");
        // 0x1B, 0x7F and 0x85 each become one U+FFFD, so five bytes still give five characters and
        // positions in the text keep matching the bytes.
        QTest::newRow("controls, DEL and C1 are replaced")
            << QByteArray("a\x1b\x7f\x85z", 5) << QStringLiteral("a\uFFFD\uFFFD\uFFFDz");
        // The length must be given, because QByteArray would otherwise take the literal to end at
        // its first zero byte and the test would see only "a".
        QTest::newRow("zero bytes give no character") << QByteArray("a\0\0b", 4) << "ab";
    }

    void payloadText() {
        QFETCH(QByteArray, payload);
        QFETCH(QString, text);
        // Set up before viewData, as a spy records only the signals sent after it is made.
        QSignalSpy changed(&tables(), &QVL_PacketTables::asciiTextChanged);
        tables().viewData(payload);
        QCOMPARE(tables().asciiText(), text);
        // One payload means one signal, carrying the finished text. This is checked before the
        // payload is taken away below, which may signal again.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toString(), text);
        // Taking the payload away must empty both views, the text and the byte rows, not just one
        // of them.
        tables().viewData(std::nullopt);
        QVERIFY(tables().asciiText().isEmpty());
        QCOMPARE(tables().numberOfRows(Table::bytes), 0);
    }

    // Choosing down the three tables fills the inspector with the chosen packet.
    void selectionCascade() {
        tables().addPackets({item("X", "Y", "UDP/IP", packet(Kind::udp, "first")),
                             item("Y", "X", "UDP/IP", packet(Kind::udp, "INVITE sip:1@h SIP/2.0\r\n\r\n"))});
        // Watches from before the first selection, so the count of one further down also proves
        // that choosing a transport and a conversation did not reload the outline.
        QSignalSpy reloaded(&tables(), &QVL_PacketTables::outlineReloaded);
        select(tables(), Table::transport, 0);
        QVERIFY(tables().hasProtocolArray());
        QVERIFY(!tables().hasPacketArray());
        select(tables(), Table::conversation, 0);
        QCOMPARE(tables().numberOfRows(Table::packet), 2);
        // A chosen conversation lists its packets but picks none of them, so the detail tree is
        // still empty.
        QCOMPARE(tables().detailModel()->rowCount(), 0);
        select(tables(), Table::packet, 1);
        QCOMPARE(reloaded.size(), 1);
        // The capture record's own header comes first, then the protocols from the outside in.
        QCOMPARE(topLevelNames(*tables().detailModel()), (QStringList{"BPF", "Ethernet", "IP", "UDP"}));
        QCOMPARE(tables().asciiText(), "INVITE sip:1@h SIP/2.0\r\n\r\n");
        // Nine characters are two groups of four digits and the space between them, the bytes of
        // "INVI".
        QCOMPARE(tables().objectValue(Table::bytes, "hexadecimal", 0).toString().left(9), "494E 5649");
    }

    // Choosing a transport never chooses a conversation by itself. hasProtocolArray tells that a
    // conversation list is shown and hasPacketArray that a packet list is, so here the first holds
    // without the second, even with a single conversation to choose.
    void selectingTransportWithoutConversationLeavesPacketsEmpty() {
        tables().addPackets({item("X", "Y"), item("a", "b", "TCP/IP", packet(Kind::tcp))});
        select(tables(), Table::transport, 1);
        QVERIFY(tables().hasProtocolArray());
        QCOMPARE(tables().numberOfRows(Table::conversation), 1);
        QVERIFY(!tables().hasPacketArray());
        QCOMPARE(tables().numberOfRows(Table::packet), 0);
    }

    // Choosing another transport: the conversation list changes, and nothing of the former one
    // stays chosen.
    void anotherTransportChosen() {
        tables().addPackets({item("X", "Y"), item("a", "b", "TCP/IP", packet(Kind::tcp))});
        select(tables(), Table::transport, 0);
        select(tables(), Table::conversation, 0);
        QVERIFY(tables().hasPacketArray());
        // The conversation selected at row 0 belonged to the former transport. It must not turn
        // into a selection of row 0 in the new list, so no packet list may be left.
        select(tables(), Table::transport, 1);
        QCOMPARE(column(tables(), Table::conversation, "source"), QStringList{"a"});
        QVERIFY(!tables().hasPacketArray());
        // Clearing the topmost selection empties what hangs below it.
        select(tables(), Table::transport, -1);
        QVERIFY(!tables().hasProtocolArray());
        QCOMPARE(tables().numberOfRows(Table::conversation), 0);
    }

    // A proposed row past the end of its list is no selection at all.
    void proposalPastTheEnd_data() {
        // The table travels as an int and is turned back by Table(table) in the test. The rows
        // given fit its data: one transport, one conversation and two packets, so the first row
        // past the end is 1, 1 and 2.
        QTest::addColumn<int>("table");
        QTest::addColumn<int>("row");
        QTest::newRow("transport, one past") << int(Table::transport) << 1;
        QTest::newRow("transport, far past") << int(Table::transport) << 1000;
        QTest::newRow("conversation, one past") << int(Table::conversation) << 1;
        QTest::newRow("packet, one past") << int(Table::packet) << 2;
        QTest::newRow("negative packet row") << int(Table::packet) << -1;
    }

    void proposalPastTheEnd() {
        QFETCH(int, table);
        QFETCH(int, row);
        // Y→X joins X→Y as its reply, so both packets are in one conversation and the packet table
        // has rows 0 and 1.
        tables().addPackets({item("X", "Y", "UDP/IP", packet(Kind::udp, "one")), item("Y", "X")});
        select(tables(), Table::transport, 0);
        select(tables(), Table::conversation, 0);
        select(tables(), Table::packet, 0);
        // Kept to compare with afterwards; the check that follows makes sure that the inspector
        // really had something to lose.
        const QString before = tables().asciiText();
        QCOMPARE(before, "one");

        const QList<int> proposal{row};
        // The proposal is handed back unchanged even when it is out of range. Its effect is on the
        // lists below the table, which the switch checks.
        QCOMPARE(tables().selectionIndexesForProposedSelection(Table(table), proposal), proposal);
        // The higher the table, the more is emptied: a bad transport row takes the conversations
        // and packets with it, a bad conversation row only the packets.
        switch (Table(table)) {
        case Table::transport:
            QVERIFY(!tables().hasProtocolArray());
            QVERIFY(!tables().hasPacketArray());
            QCOMPARE(tables().numberOfRows(Table::conversation), 0);
            break;
        case Table::conversation:
            QVERIFY(tables().hasProtocolArray());
            QVERIFY(!tables().hasPacketArray());
            QCOMPARE(tables().numberOfRows(Table::packet), 0);
            break;
        default:
            // No packet chosen: the inspector stays as it was.
            QCOMPARE(tables().asciiText(), before);
            // BPF, Ethernet, IP and UDP, the four top entries of the packet chosen before.
            QCOMPARE(topLevelNames(*tables().detailModel()).size(), 4);
            break;
        }
    }

    void rowSelectionCheck() {
        // Puts text in the inspector without any packet or selection, so that a change of it can
        // only come from shouldSelectRow.
        tables().viewData(QByteArray("bytes"));
        for (const Table table : {Table::conversation, Table::packet, Table::bytes}) {
            QVERIFY(tables().shouldSelectRow(table, 0));
            QCOMPARE(tables().asciiText(), "bytes");
        }
        // Asked last, because for the transport table the question itself empties the inspector,
        // which the loop above still needs filled. The answer is yes for each table.
        QVERIFY(tables().shouldSelectRow(Table::transport, 0));
        QVERIFY(tables().asciiText().isEmpty());
        QCOMPARE(tables().numberOfRows(Table::bytes), 0);
    }

    void sorting_data() {
        QTest::addColumn<int>("table");
        QTest::addColumn<QStringList>("descriptors"); // "key+" ascending, "key-" descending
        QTest::addColumn<QString>("shownKey");
        QTest::addColumn<QStringList>("expected");
        // The counts are c 3, a 2 and b 1. The rows are told apart by their source, as that is the
        // key shown.
        QTest::newRow("conversations by packets, descending")
            << int(Table::conversation) << QStringList{"packets-"} << "source" << QStringList{"c", "a", "b"};
        // If the second descriptor took over, the result would be c, a, b, as in the case above.
        QTest::newRow("by two columns sorts by the first only")
            << int(Table::conversation) << QStringList{"source+", "packets-"} << "source"
            << QStringList{"a", "b", "c"};
        // As plain text the order would be the very reverse: .100 before .10, since 0 sorts before
        // the colon, and .9 last. Comparing the numbers gives 9, 10, 100.
        QTest::newRow("addresses by their numbers")
            << int(Table::conversation) << QStringList{"destination+"} << "destination"
            << QStringList{"10.0.0.9:5060", "10.0.0.10:5060", "10.0.0.100:5060"};
        // UDP/IP arrived first, so the expected order differs from the unsorted one.
        QTest::newRow("transports by name") << int(Table::transport) << QStringList{"transport+"}
                                            << "transport" << QStringList{"TCP/IP", "UDP/IP"};
        // The rows stay in order of first appearance: b, c, a.
        QTest::newRow("no descriptor: nothing happens")
            << int(Table::conversation) << QStringList{} << "source" << QStringList{"b", "c", "a"};
    }

    void sorting() {
        QFETCH(int, table);
        QFETCH(QStringList, descriptors);
        QFETCH(QString, shownKey);
        QFETCH(QStringList, expected);
        // Conversation b: 1 packet, c: 3, a: 2.
        tables().addPackets({item("b", "10.0.0.100:5060"), item("c", "10.0.0.9:5060"),
                             item("a", "10.0.0.10:5060"), item("c", "x"), item("c", "y"), item("a", "z")});
        // A second transport gives the transport sort something to reorder. It comes after the
        // others, so UDP/IP is still at row 0 for the selection below.
        tables().addPackets({item("t", "u", "TCP/IP", packet(Kind::tcp))});
        select(tables(), Table::transport, 0);
        QList<QVL_PacketTables::SortDescriptor> sort;
        // The last character is the direction and the rest the key: "packets-" becomes packets,
        // descending.
        for (const QString &descriptor : descriptors)
            sort.append({descriptor.chopped(1), descriptor.endsWith(u'+')});
        tables().sortDescriptorsDidChange(Table(table), sort);
        QCOMPARE(column(tables(), Table(table), shownKey), expected);
    }

    // Sorting reorders the stored list itself: the chosen row stays chosen, a new packet is
    // filed by the new order, and new rows still arrive at the end.
    void sortingInPlace() {
        // C→E joins C→D through its source, so the list is A→B with 1 packet and C→D with 2.
        tables().addPackets(items({{"A", "B"}, {"C", "D"}, {"C", "E"}}));
        select(tables(), Table::transport, 0);
        select(tables(), Table::conversation, 0); // A→B
        tables().sortDescriptorsDidChange(Table::conversation, {{"packets", false}});
        QCOMPARE(column(tables(), Table::conversation, "source"), (QStringList{"C", "A"}));
        // A→B moved from row 0 to row 1 and the selection moved with it. Were the row number kept
        // instead, C→D would now be chosen and the packet table would show 2 rows.
        QCOMPARE(tables().selectionModel(Table::conversation)->selectedRows().value(0).row(), 1);
        QCOMPARE(tables().numberOfRows(Table::packet), 1); // still A→B's packets

        // B→D: the other way of A→B, the row's way of C→D; C→D now comes first and takes it.
        tables().addPackets(items({{"B", "D"}, {"F", "G"}}));
        QCOMPARE(column(tables(), Table::conversation, "source"), (QStringList{"C", "A", "F"}));
        // C→D holds C→D, C→E and now B→D. Before the sort, A→B stood first and would have taken
        // B→D, giving 2 and 2.
        QCOMPARE(column(tables(), Table::conversation, "packets"), (QStringList{"3", "1", "1"}));
    }

    void sortingPackets() {
        // The stamps, 300, 100 and 200 microseconds, differ from the order of arrival, so that
        // sorting by time has to move rows.
        tables().addPackets({item("X", "Y", "UDP/IP", packet(Kind::udp, "a", 300)),
                             item("Y", "X", "UDP/IP", packet(Kind::udp, "b", 100)),
                             item("X", "Y", "UDP/IP", packet(Kind::udp, "c", 200))});
        select(tables(), Table::transport, 0);
        select(tables(), Table::conversation, 0);
        select(tables(), Table::packet, 2);
        // The left arrow sorts before the right one, which puts b first. Packets a and c are equal
        // here and keep their order, so the sort has to be stable.
        tables().sortDescriptorsDidChange(Table::packet, {{"direction", true}});
        QCOMPARE(column(tables(), Table::packet, "info"), (QStringList{"b", "a", "c"}));
        // The chosen packet moved with its row and is still the one inspected.
        QCOMPARE(tables().selectionModel(Table::packet)->selectedRows().value(0).row(), 2);
        QCOMPARE(tables().asciiText(), "c");
        // All three times fall within the same millisecond and read alike in the table, so the
        // order b, c, a can only come from comparing the packets' microseconds and not the shown
        // text.
        tables().sortDescriptorsDidChange(Table::packet, {{"time", true}});
        QCOMPARE(column(tables(), Table::packet, "info"), (QStringList{"b", "c", "a"}));
        QCOMPARE(tables().asciiText(), "c");
    }

    // The conversation table's sort order applies to the list a transport brings.
    void sortOrderFollowsTheChosenTransport() {
        // Both transports receive their conversations against the alphabet, b before a and z
        // before y, so an unsorted list would be noticed in either.
        tables().addPackets(items({{"b", "1"}, {"a", "2"}}));
        tables().addPackets(
            {item("z", "9", "TCP/IP", packet(Kind::tcp)), item("y", "8", "TCP/IP", packet(Kind::tcp))});
        select(tables(), Table::transport, 0);
        tables().sortDescriptorsDidChange(Table::conversation, {{"source", true}});
        QCOMPARE(column(tables(), Table::conversation, "source"), (QStringList{"a", "b"}));
        // No sort is asked for again: the order set while UDP/IP was shown has to be applied to
        // the TCP/IP list when it comes up.
        select(tables(), Table::transport, 1);
        QCOMPARE(column(tables(), Table::conversation, "source"), (QStringList{"y", "z"}));
    }

    void clearEmptiesEverything() {
        tables().addPackets(items({{"X", "Y"}, {"Y", "X"}}));
        select(tables(), Table::transport, 0);
        select(tables(), Table::conversation, 0);
        select(tables(), Table::packet, 0);
        QVERIFY(!tables().asciiText().isEmpty());
        // Leaves one packet waiting in the feed. No event loop runs between here and clear, so it
        // cannot have reached the tables yet.
        QVERIFY(tables().feed()->offer(item("late", "packet"), false));

        tables().clear();
        for (const Table table : {Table::transport, Table::conversation, Table::packet, Table::bytes})
            QCOMPARE(tables().numberOfRows(table), 0);
        QCOMPARE(tables().detailModel()->rowCount(), 0);
        QCOMPARE(tables().treeNode().childCount(), quint64(0));
        QVERIFY(tables().asciiText().isEmpty());
        QVERIFY(!tables().hasProtocolArray());
        QVERIFY(!tables().hasPacketArray());
        // The counts start afresh too, so a later total does not include packets from before the
        // clear.
        QCOMPARE(tables().keptCount(), 0);
        QCOMPARE(tables().droppedForLimit(), quint64(0));
        // What the capture thread handed over before the clear does not come back after it.
        QCOMPARE(tables().feed()->pending(), std::size_t(0));
        // Lets a delivery that was already queued run now. It must find nothing to add, otherwise
        // the late packet would open a transport row.
        QCoreApplication::processEvents();
        QCOMPARE(tables().numberOfRows(Table::transport), 0);
    }

    // At most limit() packets: the oldest leave their rows, a row left empty goes, and the
    // counts say so.
    void limitLetsTheOldestGo_data() {
        // An entry may start with "t:" for TCP or "u:" for UDP; without a prefix it is UDP. A
        // colon marks the prefix, so the endpoints here carry no ports.
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("packets");
        QTest::addColumn<QStringList>("transports");
        QTest::addColumn<QStringList>("rows"); // of the first transport: "source>destination:packets"
        // Five packets with a limit of 3: the first two go. The row is still named X→Y, although
        // the packet that opened it is among them.
        QTest::newRow("one row keeps its newest") << 3 << QStringList{"X>Y", "Y>X", "X>Y", "Y>X", "X>Y"}
                                                  << QStringList{"UDP/IP"} << QStringList{"X>Y:3"};
        // A→B's only packet is the oldest of three, so the row goes with it and C→D moves up to
        // the first place.
        QTest::newRow("a row whose last packet left goes")
            << 2 << QStringList{"A>B", "C>D", "E>F"} << QStringList{"UDP/IP"}
            << QStringList{"C>D:1", "E>F:1"};
        // The UDP packet is the one that goes. Its conversation is left empty, then its transport,
        // so both levels must be cleaned up and TCP/IP becomes the first row.
        QTest::newRow("a transport whose last row left goes")
            << 2 << QStringList{"u:A>B", "t:C>D", "t:E>F"} << QStringList{"TCP/IP"}
            << QStringList{"C>D:1", "E>F:1"};
        // The limit holds within a batch as well: two of the three packets go although they
        // arrived together with the one that stays.
        QTest::newRow("a batch larger than the limit keeps its newest")
            << 1 << QStringList{"A>B", "C>D", "E>F"} << QStringList{"UDP/IP"} << QStringList{"E>F:1"};
        QTest::newRow("within the limit nothing goes")
            << 5 << QStringList{"A>B", "C>D"} << QStringList{"UDP/IP"} << QStringList{"A>B:1", "C>D:1"};
    }

    void limitLetsTheOldestGo() {
        QFETCH(int, limit);
        QFETCH(QStringList, packets);
        QFETCH(QStringList, transports);
        QFETCH(QStringList, rows);
        // Set before the first packet, so that rows leave while others arrive and not in one sweep
        // at the end.
        tables().setLimit(limit);
        // One packet a batch, as a slow trickle arrives, and the rows shown while they change.
        for (const QString &entry : packets) {
            const bool tcpPacket = entry.startsWith(QLatin1String("t:"));
            // "t:C>D" gives "C>D"; an entry without a colon is taken whole.
            const QString endpoints = entry.contains(u':') ? entry.section(u':', 1) : entry;
            tables().addPackets(
                {item(endpoints.section(u'>', 0, 0), endpoints.section(u'>', 1),
                      tcpPacket ? "TCP/IP" : "UDP/IP", packet(tcpPacket ? Kind::tcp : Kind::udp))});
            // A selected row may have gone with its last packet. Choosing again keeps a
            // conversation and its packets on show, so removals also run through the models that
            // the testers watch.
            if (!tables().selectionModel(Table::transport)->hasSelection())
                select(tables(), Table::transport, 0);
            if (!tables().selectionModel(Table::conversation)->hasSelection())
                select(tables(), Table::conversation, 0);
        }
        // And the same once more, in one batch.
        QVL_PacketTables whole;
        whole.setLimit(limit);
        std::vector<Item> batch;
        for (const QString &entry : packets) {
            const bool tcpPacket = entry.startsWith(QLatin1String("t:"));
            const QString endpoints = entry.contains(u':') ? entry.section(u':', 1) : entry;
            batch.push_back(item(endpoints.section(u'>', 0, 0), endpoints.section(u'>', 1),
                                 tcpPacket ? "TCP/IP" : "UDP/IP", packet(tcpPacket ? Kind::tcp : Kind::udp)));
        }
        whole.addPackets(std::move(batch));

        for (QVL_PacketTables *t : {m_tables.get(), &whole}) {
            // Five packets with a limit of 3 give 3 kept and 2 dropped; two packets with a limit
            // of 5 give 2 and 0.
            const qint64 kept = std::min<qint64>(limit, packets.size());
            QCOMPARE(t->keptCount(), kept);
            QCOMPARE(t->droppedForLimit(), quint64(packets.size() - kept));
            QCOMPARE(column(*t, Table::transport, "transport"), transports);
            select(*t, Table::transport, 0);
            QStringList shown;
            for (int row = 0; row < t->numberOfRows(Table::conversation); ++row)
                shown << QStringLiteral("%1>%2:%3")
                             .arg(t->objectValue(Table::conversation, "source", row).toString(),
                                  t->objectValue(Table::conversation, "destination", row).toString(),
                                  t->objectValue(Table::conversation, "packets", row).toString());
            QCOMPARE(shown, rows);
            // The number is formatted by the locale, so the text is searched for that form and not
            // for plain digits.
            QVERIFY(t->countsText().contains(QLocale().toString(kept)));
        }
    }

    // The packets that go may be scattered through a sorted packet table, and the one inspected
    // among them: the table shows exactly the rest, and the inspector keeps what it showed.
    void limitWithSortedPackets() {
        // Exactly the number of packets in the first batch, so nothing goes until the second one
        // arrives, and then one goes for each that comes.
        tables().setLimit(4);
        tables().addPackets({item("X", "Y", "UDP/IP", packet(Kind::udp, "1")),
                             item("Y", "X", "UDP/IP", packet(Kind::udp, "2")),
                             item("X", "Y", "UDP/IP", packet(Kind::udp, "3")),
                             item("Y", "X", "UDP/IP", packet(Kind::udp, "4"))});
        select(tables(), Table::transport, 0);
        select(tables(), Table::conversation, 0);
        tables().sortDescriptorsDidChange(Table::packet, {{"direction", true}});
        QCOMPARE(column(tables(), Table::packet, "info"), (QStringList{"2", "4", "1", "3"}));
        // Row 2 in the sorted order is packet 1, the oldest of all and the first to go.
        select(tables(), Table::packet, 2);
        QCOMPARE(tables().asciiText(), "1");
        tables().addPackets({item("X", "Y", "UDP/IP", packet(Kind::udp, "5")),
                             item("X", "Y", "UDP/IP", packet(Kind::udp, "6"))});
        // New rows arrive at the end; 1 and 2, the oldest, have gone from the middle and the top.
        QCOMPARE(column(tables(), Table::packet, "info"), (QStringList{"4", "3", "5", "6"}));
        // The chosen row was removed. The selection must not slide to the row that took its place,
        // while the inspector goes on showing packet 1 although the table no longer lists it.
        QVERIFY(!tables().selectionModel(Table::packet)->hasSelection());
        QCOMPARE(tables().asciiText(), "1");
        // Two went and two came, so the count is 4 again and agrees with the rows shown.
        QCOMPARE(tables().objectValue(Table::conversation, "packets", 0).toInt(), 4);
    }

    void limitChangedWhileKept() {
        tables().addPackets(items({{"A", "B"}, {"C", "D"}, {"A", "B"}}));
        select(tables(), Table::transport, 0);
        // Chooses C→D, whose single packet is not the newest, so lowering the limit takes the
        // chosen row away.
        select(tables(), Table::conversation, 1);
        QSignalSpy counts(&tables(), &QVL_PacketTables::countsChanged);
        // Lowering the limit acts at once, without waiting for a new packet. Only the last A→B
        // stays, so that row survives with one packet of its two.
        tables().setLimit(1);
        QCOMPARE(tables().keptCount(), 1);
        QCOMPARE(column(tables(), Table::conversation, "source"), QStringList{"A"});
        QVERIFY(!tables().hasPacketArray()); // C→D went with its last packet
        QVERIFY(!counts.isEmpty());
        // A limit of 0 keeps nothing and closes the feed. Packets added while it holds are not
        // kept either, and a limit above 0 opens the feed again.
        tables().setLimit(0);
        QCOMPARE(tables().numberOfRows(Table::transport), 0);
        QVERIFY(!tables().feed()->isOpen());
        tables().addPackets(items({{"A", "B"}}));
        QCOMPARE(tables().keptCount(), 0);
        tables().setLimit(100);
        QVERIFY(tables().feed()->isOpen());
        // A limit that is too large is cut to maximumLimit and not refused.
        tables().setLimit(std::numeric_limits<qint64>::max());
        QCOMPARE(tables().limit(), QVL_PacketTables::maximumLimit);
    }

    // The capture thread appends to a bounded list and never waits; what does not fit is counted.
    void feedIsBoundedAndNeverWaits() {
        // Plain integers are enough for wakes and taken: the capture thread is the only one to
        // touch them until join, and the main thread reads them after it.
        int wakes = 0;
        // Four places for any packet, two more for those offered as SIP, and a function called to
        // say that something waits.
        QVL_PacketTableFeed feed(4, 2, [&wakes] { ++wakes; });
        int taken = 0;
        std::thread capture([&] {
            for (int i = 0; i < 10; ++i)
                taken += feed.offer(item("a", "b"), false) ? 1 : 0;
            // SIP datagrams have two places more.
            for (int i = 0; i < 3; ++i)
                taken += feed.offer(item("a", "b"), true) ? 1 : 0;
        });
        capture.join();
        // Of ten ordinary packets 4 fit and 6 are dropped; of three SIP ones 2 fit in the extra
        // places and 1 is dropped. That makes 6 taken and 7 dropped.
        QCOMPARE(taken, 6);
        QCOMPARE(feed.dropped(), quint64(7));
        QCOMPARE(wakes, 1); // one wake until the batch is taken
        // Asking is not free of effect: a refusal counts as a dropped packet, which raises the
        // count from 7 to 8. The caller can thus ask first and need not build an item that would
        // not fit.
        QVERIFY(!feed.wouldTake(false));
        QCOMPARE(feed.dropped(), quint64(8));
        // A part of what waits: the rest stays, and no new wake is needed for it.
        QCOMPARE(feed.take(4).size(), std::size_t(4));
        // Six waited and four were taken. Two are fewer than the four ordinary places, so the next
        // ordinary offer is accepted.
        QCOMPARE(feed.pending(), std::size_t(2));
        QVERIFY(feed.offer(item("a", "b"), false));
        QCOMPARE(wakes, 1);
        // Without a number the feed is emptied: the two left over and the one added since.
        QCOMPARE(feed.take().size(), std::size_t(3));
        QVERIFY(feed.wouldTake(false));
        QVERIFY(feed.offer(item("a", "b"), false));
        // The list had been emptied, so the next packet is the first of a new batch and calls for
        // a new wake.
        QCOMPARE(wakes, 2);
    }

    // A capture thread that outruns a busy window: it never waits for it, and what the window
    // could not take is counted and said.
    void busyWindowDropsAndCounts() {
        constexpr int kPackets = 40000;
        // One decoded packet is shared by all the items, so the loop spends its time on offering
        // and not on building packets.
        const std::shared_ptr<const QVL_SnifferPacket> shared = packet();
        std::thread capture([&] {
            for (int i = 0; i < kPackets; ++i)
                tables().feed()->offer(item("X", "Y", "UDP/IP", shared), false);
        });
        // The main thread is busy elsewhere meanwhile: the capture thread finishes all the same.
        capture.join();
        // The main thread was waiting in join and ran no events, so nothing has been taken from
        // the feed yet and the figures hold still.
        const quint64 behind = tables().droppedBehind();
        QVERIFY(behind > 0);
        // Each packet is either waiting or counted as dropped; none may vanish without a trace.
        QCOMPARE(tables().feed()->pending() + behind, std::size_t(kPackets));
        // QTRY_COMPARE runs the event loop while it waits, which is what lets the waiting packets
        // reach the tables, over several batches if need be.
        QTRY_COMPARE(tables().keptCount(), qint64(kPackets - behind));
        QVERIFY(tables().countsText().contains(QLocale().toString(behind)));
    }

    // Packets handed over while the window keeps up reach the tables in batches, at most one a
    // frame, as inserted rows: the tables are never reset for them.
    void batchesInsertRowsAtMostOnceAFrame() {
        // One packet beforehand, so that there is a conversation to select. All later packets
        // belong to it and arrive in a table that is on show.
        tables().addPackets(items({{"X", "Y"}}));
        select(tables(), Table::transport, 0);
        select(tables(), Table::conversation, 0);
        // The spies are made after the selections, because filling a table with another list may
        // well reset it; only the arrival of packets is meant to be watched.
        QSignalSpy resets(tables().model(Table::packet), &QAbstractItemModel::modelReset);
        QSignalSpy conversationResets(tables().model(Table::conversation), &QAbstractItemModel::modelReset);
        QSignalSpy transportResets(tables().model(Table::transport), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(tables().model(Table::packet), &QAbstractItemModel::rowsInserted);
        // countsChanged stands for one batch taken in, so its number of signals is compared with
        // the time elapsed below.
        QSignalSpy batches(&tables(), &QVL_PacketTables::countsChanged);

        constexpr int kChunks = 100;
        constexpr int kChunk = 100;
        const std::shared_ptr<const QVL_SnifferPacket> shared = packet();
        // Atomic because the main thread reads it while the capture thread is still running.
        std::atomic<bool> done{false};
        QElapsedTimer clock;
        clock.start();
        std::thread capture([&] {
            // 100 chunks of 100 packets make 10000. The pause after each chunk lets the main
            // thread keep up, and X→Y and Y→X alternate within one conversation.
            for (int chunk = 0; chunk < kChunks; ++chunk) {
                for (int i = 0; i < kChunk; ++i)
                    tables().feed()->offer(item(i % 2 ? "X" : "Y", i % 2 ? "Y" : "X", "UDP/IP", shared),
                                           false);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            done = true;
        });
        // The event loop runs during this wait and delivers the batches. An empty feed alone could
        // be a gap between two chunks, so the thread must be done too, and kept and dropped
        // together must reach 10001, the first packet included.
        QTRY_VERIFY_WITH_TIMEOUT(done && tables().feed()->pending() == 0 &&
                                     tables().keptCount() + qint64(tables().droppedBehind()) ==
                                         1 + kChunks * kChunk,
                                 20000);
        const qint64 elapsed = clock.elapsed();
        capture.join();

        // Checked first, since the exact row counts that follow hold only if nothing was dropped.
        QCOMPARE(tables().droppedBehind(), quint64(0));
        QCOMPARE(tables().numberOfRows(Table::packet), 1 + kChunks * kChunk);
        QCOMPARE(tables().objectValue(Table::conversation, "packets", 0).toInt(), 1 + kChunks * kChunk);
        // A reset would lose the selection and scroll position of a view, so rows must be
        // inserted. The check that rowsInserted was sent at all keeps the zeros here from being
        // trivial.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(conversationResets.size(), 0);
        QCOMPARE(transportResets.size(), 0);
        QVERIFY(!inserted.isEmpty());
        // More than one batch shows that the packets came in while the thread ran and not in a
        // single lump at the end.
        QVERIFY(batches.size() > 1);
        // One batch per 16 milliseconds, plus two for the partial frames at either end: 320 ms
        // allow at most 22. The bound follows the measured time, so a slow machine does not fail
        // it.
        QVERIFY2(batches.size() <= elapsed / 16 + 2,
                 qPrintable(QStringLiteral("%1 batches in %2 ms").arg(batches.size()).arg(elapsed)));
    }
};

// Supplies a main with an application object, whose event loop the waiting tests need. The moc
// output is included after it because a class with Q_OBJECT defined in a source file needs its
// generated code in that same file, behind the class.
QTEST_MAIN(TestPacketTables)
#include "tst_packettables.moc"
