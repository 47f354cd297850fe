/*
 * Lays out the packet tables for browsing: transports, conversations and packets side by side, and
 * under them the details of a packet as an outline, as bytes and as text. The data and the shared
 * selections belong to QVL_PacketTables; this widget adds views on its models and redraws the text
 * and counts on its signals. makeTable() gives the four tables their common look, and the
 * constructor then changes what differs for the bytes. Column widths are measured from sample
 * texts and must be set before the splitter sizes that are computed from them.
 */
#include "PacketBrowser.h"

#include "QVL_LogFormatter.h"
#include "QVL_LogTextArea.h"
#include "QVL_PacketTables.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>

namespace {

using Table = QVL_PacketTables::Table;

// Column widths that fit the texts a column holds, in the view's font.
int widthOf(const QWidget *view, const QString &sample) {
    // The 16 pixels leave room around the text, so a cell as long as the sample isn't cut off.
    return QFontMetrics(view->font()).horizontalAdvance(sample) + 16;
}

} // namespace

// Makes the views first, then sets widths, then nests the splitters, and finally loads the counts
// and text that `tables` already holds.
PacketBrowser::PacketBrowser(QVL_PacketTables &tables, QWidget *parent)
    : QWidget(parent)
    , m_tables(&tables) {
    setObjectName(QStringLiteral("packetBrowser"));

    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("packetCounts"));
    m_counts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_clearButton = new QPushButton(tr("Clear Packets"), this);
    m_clearButton->setObjectName(QStringLiteral("clearPacketsButton"));
    m_clearButton->setToolTip(tr("Empty the packet tables; capture and call detection go on"));
    connect(m_clearButton, &QPushButton::clicked, this, [this] {
        // Clears the shared tables, not the views; the views follow through their models.
        if (m_tables)
            m_tables->clear();
    });

    m_transportTable = makeTable(int(Table::transport), QStringLiteral("transportTableView"));
    m_conversationTable = makeTable(int(Table::conversation), QStringLiteral("protocolTableView"));
    m_packetTable = makeTable(int(Table::packet), QStringLiteral("packetTableView"));
    m_byteTable = makeTable(int(Table::bytes), QStringLiteral("hexTableView"));
    m_byteTable->setFont(fixedPitchFont());
    // Replaces the whole-row selection from makeTable(), so single cells of the byte table can be
    // selected.
    m_byteTable->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_byteTable->setSortingEnabled(false);
    // makeTable() sized the rows for the view's earlier font; the fixed-pitch font set above needs
    // its own height.
    m_byteTable->verticalHeader()->setDefaultSectionSize(QFontMetrics(fixedPitchFont()).height() + 4);

    m_outline = new QTreeView(this);
    m_outline->setObjectName(QStringLiteral("propertyOutlineView"));
    m_outline->setModel(tables.detailModel());
    m_outline->setUniformRowHeights(true);
    m_outline->setAlternatingRowColors(true);
    m_outline->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_outline->header()->setStretchLastSection(true);
    // Column 0 also holds the tree's indentation, so it gets 32 pixels on top of the 16 from
    // widthOf().
    m_outline->setColumnWidth(
        0, widthOf(m_outline, QStringLiteral("ECN (Explicit Congestion Notification)")) + 32);
    // Opens every branch after each reload, so the fields can be read without unfolding them.
    connect(&tables, &QVL_PacketTables::outlineReloaded, m_outline, &QTreeView::expandAll);

    m_text = new QVL_LogTextArea(this);
    m_text->setObjectName(QStringLiteral("asciiTextView"));
    m_text->setReadOnly(true);
    m_text->setOpenLinks(false);
    // Long lines scroll sideways, so a line on screen is a line of the payload.
    m_text->setLineWrapMode(QTextEdit::NoWrap);
    m_text->setFont(fixedPitchFont());
    connect(&tables, &QVL_PacketTables::asciiTextChanged, this, &PacketBrowser::showText);

    // Column widths that read well: addresses with ports and service names, times to the
    // millisecond, and the byte table's three columns exactly as wide as their texts.
    const int address = widthOf(m_conversationTable, QStringLiteral("255.255.255.255:65535 (sip)"));
    m_conversationTable->setColumnWidth(0, address);
    m_conversationTable->setColumnWidth(1, address);
    m_conversationTable->setColumnWidth(2, widthOf(m_conversationTable, QStringLiteral("PROTOCOL")));
    m_packetTable->setColumnWidth(0, widthOf(m_packetTable, QStringLiteral("00:00:00.000")));
    m_packetTable->setColumnWidth(1, widthOf(m_packetTable, QStringLiteral("Direction")));
    m_packetTable->setColumnWidth(2, widthOf(m_packetTable, QStringLiteral("Length")));
    m_byteTable->setColumnWidth(0, widthOf(m_byteTable, QStringLiteral("0x0000")));
    m_byteTable->setColumnWidth(
        1, widthOf(m_byteTable, QStringLiteral("0000 0000 0000 0000 0000 0000 0000 0000")));
    m_byteTable->setColumnWidth(2, widthOf(m_byteTable, QStringLiteral("........ ........")));

    // Made without a parent: adding it to `panes` below, and `panes` to the layout, passes
    // ownership on to this widget.
    auto *browse = new QSplitter(Qt::Horizontal);
    browse->setObjectName(QStringLiteral("packetTablesSplitter"));
    browse->addWidget(m_transportTable);
    browse->addWidget(m_conversationTable);
    browse->addWidget(m_packetTable);
    // Stretch factors go by index, so the tables must already be added. They share out space when
    // the window is resized, while setSizes() sets the proportions at the start.
    browse->setStretchFactor(0, 1);
    browse->setStretchFactor(1, 4);
    browse->setStretchFactor(2, 3);
    browse->setSizes({110, 600, 400});
    browse->setChildrenCollapsible(false);

    // The outline on the left; beside it the bytes, and under them the same payload as text.
    auto *payload = new QSplitter(Qt::Vertical);
    payload->setObjectName(QStringLiteral("payloadSplitter"));
    payload->addWidget(m_byteTable);
    payload->addWidget(m_text);
    payload->setChildrenCollapsible(false);
    payload->setSizes({200, 200});
    auto *inspect = new QSplitter(Qt::Horizontal);
    inspect->setObjectName(QStringLiteral("inspectorSplitter"));
    inspect->addWidget(m_outline);
    inspect->addWidget(payload);
    // The sum of the three byte columns plus 24 pixels, so the pane starts wide enough to show a
    // full row of bytes.
    const int bytesWidth =
        m_byteTable->columnWidth(0) + m_byteTable->columnWidth(1) + m_byteTable->columnWidth(2) + 24;
    inspect->setSizes({460, bytesWidth});
    inspect->setStretchFactor(0, 1);
    inspect->setStretchFactor(1, 1);
    inspect->setChildrenCollapsible(false);

    auto *panes = new QSplitter(Qt::Vertical);
    panes->setObjectName(QStringLiteral("packetBrowserSplitter"));
    panes->addWidget(browse);
    panes->addWidget(inspect);
    panes->setSizes({260, 400});

    auto *top = new QHBoxLayout;
    top->addWidget(m_counts, 1);
    top->addWidget(m_clearButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addLayout(top);
    layout->addWidget(panes, 1);

    // The signal covers later changes only; the two calls after it show what the tables hold now.
    connect(&tables, &QVL_PacketTables::countsChanged, this, &PacketBrowser::showCounts);
    showCounts();
    showText(tables.asciiText());
}

PacketBrowser::~PacketBrowser() = default;

// The system's fixed-pitch font at 11 points, used for bytes and text alike so that their
// characters line up in columns.
QFont PacketBrowser::fixedPitchFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11.0);
    return font;
}

// Makes a view on one of the tables, given as the int value of a Table. It uses `m_tables` without
// a check, so it belongs in the constructor, where the tables are sure to exist.
QTableView *PacketBrowser::makeTable(int table, const QString &name) {
    const auto which = Table(table);
    auto *view = new QTableView(this);
    view->setObjectName(name);
    // Comes before the selection model is exchanged: a view accepts only a selection model that
    // works on the view's own model.
    view->setModel(m_tables->model(which));
    // The selections live with the tables' data, so the cascade and the views never disagree.
    if (QItemSelectionModel *selection = m_tables->selectionModel(which)) {
        QItemSelectionModel *own = view->selectionModel();
        view->setSelectionModel(selection);
        // setSelectionModel() doesn't delete the model it replaces, so the unused one is deleted
        // here.
        delete own;
    }
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    view->setWordWrap(false);
    view->setShowGrid(false);
    view->verticalHeader()->hide();
    // Fixed heights spare the view from measuring rows, and users can't drag them.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(QFontMetrics(view->font()).height() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setHighlightSections(false);
    // Rows stay in their order of arrival until the user clicks a column title.
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Lets further clicks on a title take the sorting away again and return to the order of
    // arrival.
    view->horizontalHeader()->setSortIndicatorClearable(true);
    // The byte table stays unsorted, because its rows make sense only in sequence.
    view->setSortingEnabled(which != Table::bytes);
    return view;
}

// Replaces the whole text; called on each asciiTextChanged and once from the constructor.
void PacketBrowser::showText(const QString &text) {
    // The text store would make a CR of a CR LF a line break of its own; the log's stored form
    // holds it as an invisible character, so every line of a SIP message is one line here.
    m_text->setPlainText(QVL_LogFormatter::storedForm(text));
}

// Takes the finished text from the tables, so the wording of the counts is decided there.
void PacketBrowser::showCounts() {
    if (m_tables)
        m_counts->setText(m_tables->countsText());
}
