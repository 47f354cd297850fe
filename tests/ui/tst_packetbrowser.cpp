// The "Packets" tab as a person uses it: where it is, choosing down the tables to a packet, and the
// inspector's outline, bytes and text.
#include "../decode/RecordFraming.h"
#include "AppController.h"
#include "MainWindow.h"
#include "PacketBrowser.h"
#include "QVL_LogTextArea.h"
#include "QVL_PacketTables.h"
#include "QVL_Preferences.h"
#include "QVL_Sniffer.h"
#include "QVL_SnifferPacket.h"
#include "UserInterface.h"

#include <QApplication>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeView>

using namespace RecordFraming;
using Table = QVL_PacketTables::Table;

namespace {

const QByteArray kInvite =
    "INVITE sip:100@192.168.1.1 SIP/2.0\r\nFrom: \"Ada\" <sip:5550101@192.168.1.20>\r\n"
    "Call-ID: browse-1\r\n\r\n";

QVL_PacketTableFeed::Item invite() {
    const QByteArray bytes = record(onWire(ethernet(0x0800, ipv4({}, udp(5060, 5060, kInvite)))));
    std::shared_ptr<const QVL_SnifferPacket> packet =
        QVL_SnifferPacket::packetWithBytes(bytes.constData(), bytes.size());
    return {packet, packet->transport(), packet->source(), packet->destination()};
}

} // namespace

class tst_PacketBrowser final : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;

private slots:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        AppController::initialize();
    }

    void packetsTabBesideTheLog() {
        UserInterface ui;
        QVERIFY(!ui.packetBrowser()); // the tables are decided when the references are set
        ui.awake();
        PacketBrowser *browser = ui.packetBrowser();
        QVERIFY(browser);
        QTabWidget *tabs = ui.mainWindow()->tabs();
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Log"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Packets"));
        QCOMPARE(tabs->widget(1), browser);
        QVERIFY(ui.sniffer()->shouldUpdateInterface());

        // Column titles a person reads.
        const auto titles = [](QTableView *view) {
            QStringList list;
            for (int i = 0; i < view->model()->columnCount(); ++i)
                list << view->model()->headerData(i, Qt::Horizontal).toString();
            return list;
        };
        QCOMPARE(titles(browser->transportTableView()), QStringList{"Transport"});
        QCOMPARE(titles(browser->protocolTableView()),
                 (QStringList{"Source", "Destination", "Protocol", "Packets"}));
        QCOMPARE(titles(browser->packetTableView()),
                 (QStringList{"Time", "Direction", "Length", "Start of payload"}));
        QCOMPARE(titles(browser->hexTableView()), (QStringList{"Offset", "Hexadecimal", "Characters"}));

        // The text and the bytes in a fixed-pitch font of 11 points.
        for (QWidget *view : {static_cast<QWidget *>(browser->asciiTextView()),
                              static_cast<QWidget *>(browser->hexTableView())}) {
            QVERIFY(QFontInfo(view->font()).fixedPitch());
            QCOMPARE(view->font().pointSizeF(), 11.0);
        }

        // The limit preference reaches the tables at once, and the counts line says it.
        QVL_Preferences::writeInteger(QVL_Preferences::Key::packetTableLimit, 5);
        QCOMPARE(ui.sniffer()->packetTables()->limit(), 5);
        QVERIFY(browser->countsLabel()->text().contains(QStringLiteral("at most 5")));
        QVL_Preferences::writeInteger(QVL_Preferences::Key::packetTableLimit, 100000);
    }

    // Down the tables to an INVITE: the outline expanded, the bytes beside it, the text with each
    // SIP line on one line, and copying gives the CR LF line ends back.
    void browseToAnInvite() {
        UserInterface ui;
        ui.awake();
        ui.mainWindow()->resize(1200, 800);
        ui.mainWindow()->show();
        PacketBrowser *browser = ui.packetBrowser();
        ui.mainWindow()->tabs()->setCurrentWidget(browser);
        QVL_PacketTables &tables = *ui.sniffer()->packetTables();
        tables.addPackets({invite()});

        browser->transportTableView()->selectRow(0);
        browser->protocolTableView()->selectRow(0);
        QCOMPARE(browser->packetTableView()->model()->rowCount(), 1);
        browser->packetTableView()->selectRow(0);

        QTreeView *outline = browser->propertyOutlineView();
        QCOMPARE(outline->model()->rowCount(), 4);
        for (int row = 0; row < outline->model()->rowCount(); ++row)
            QVERIFY(outline->isExpanded(outline->model()->index(row, 0)));
        QCOMPARE(browser->hexTableView()->model()->rowCount(), (kInvite.size() + 15) / 16);
        QCOMPARE(browser->hexTableView()->model()->index(0, 1).data().toString(),
                 QStringLiteral("494E 5649 5445 2073 6970 3A31 3030 4031"));

        QVL_LogTextArea *text = browser->asciiTextView();
        QTextDocument *document = text->document();
        // Four lines and the empty one that ends the header: no empty line between them.
        QCOMPARE(document->blockCount(), 5);
        QVERIFY(
            document->firstBlock().text().startsWith(QStringLiteral("INVITE sip:100@192.168.1.1 SIP/2.0")));
        text->selectAll();
        QCOMPARE(text->selectedLogText(), QString::fromLatin1(kInvite));

        // Clear Packets empties the browser; capture and detection are not its business.
        browser->findChild<QPushButton *>(QStringLiteral("clearPacketsButton"))->click();
        QCOMPARE(browser->transportTableView()->model()->rowCount(), 0);
        QCOMPARE(outline->model()->rowCount(), 0);
        QCOMPARE(browser->hexTableView()->model()->rowCount(), 0);
        QVERIFY(document->toPlainText().isEmpty());
    }

    // A delegate that shows packets itself leaves the tables out altogether.
    void noTabWhenTheDelegateShowsPackets() {
        class ShowsItself final : public QVL_SnifferDelegate {
            [[nodiscard]] bool handlesSnifferInterface() const override { return true; }
        } delegate;
        UserInterface ui;
        ui.sniffer()->setDelegate(&delegate);
        ui.awake();
        QVERIFY(!ui.packetBrowser());
        QVERIFY(!ui.sniffer()->packetTables());
        QCOMPARE(ui.mainWindow()->tabs()->count(), 1);
        ui.sniffer()->setDelegate(ui.appController());
    }
};

QTEST_MAIN(tst_PacketBrowser)
#include "tst_packetbrowser.moc"
