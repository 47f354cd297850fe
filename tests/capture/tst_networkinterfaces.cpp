/*
 * Tests the network interface listing, the pop-up filled from it, the default route lookup and the
 * names read from NetworkManager. Helpers turn compact strings into address entries and service
 * records; the listing's result is flattened back into one line per record, so whole lists compare
 * at once. The pop-up tests replace a QVL_Sniffer's address, route and name sources, then call
 * awakeFromNib() and watch the button, the delegate and the stored preference. They share the
 * networkInterface preference, so each writes it before building its sniffer. initTestCase() has
 * to come first, because it redirects the configuration directory and starts the bus the name
 * tests connect to.
 */
#include "PrivateSessionBus.h"
#include "StandInSystemServices.h"

#include "QVL_NetworkInterfaces.h"
#include "QVL_NetworkManagerNames.h"
#include "QVL_PopUpButton.h"
#include "QVL_Sniffer.h"
#include "QVL_SnifferControls.h"
#include "QVL_SnifferDelegate.h"
#include "QVL_UserDefaults.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// "lo0=127.0.0.1 en0=192.168.1.5 gif0 en2=inet6 en3=fd77::1 en4=packet": an IPv4 entry, an entry
// without an address, a link-local IPv6 entry (fe80::1), an IPv6 entry, an entry of another family.
std::vector<QVL_InterfaceAddress> addressList(const QString &text) {
    std::vector<QVL_InterfaceAddress> list;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QVL_InterfaceAddress entry;
        // An item without "=", such as "gif0", is all name: the second section is then empty, no
        // branch below matches, and the entry keeps its default family.
        entry.name = item.section(QLatin1Char('='), 0, 0);
        const QString address = item.section(QLatin1Char('='), 1);
        if (address == QLatin1String("inet6")) {
            // The link-local address every IPv6 interface has.
            entry.family = AF_INET6;
            // These sixteen bytes are fe80::1, the text the listing expects for an interface that
            // has nothing but "inet6" entries.
            entry.ipv6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        } else if (address.contains(QLatin1Char(':'))) {
            // A colon marks IPv6 text. This has to be tested before the IPv4 branch, which takes
            // any other non-empty text and would abort on an IPv6 address.
            entry.family = AF_INET6;
            if (::inet_pton(AF_INET6, address.toLatin1().constData(), entry.ipv6.data()) != 1)
                qFatal("bad address in a test row");
        } else if (address == QLatin1String("packet")) {
            // Only the family is set: the interface is present in the list but has no IP address.
            // headlessChoice() relies on that for veth9.
            entry.family = AF_PACKET;
        } else if (!address.isEmpty()) {
            entry.family = AF_INET;
            in_addr in{};
            if (::inet_pton(AF_INET, address.toLatin1().constData(), &in) != 1)
                qFatal("bad address in a test row");
            entry.ipv4 = in.s_addr;
        }
        // Order and duplicates are kept. A repeated name gives an interface several addresses, and
        // the position in the text decides which record the tests expect to be primary.
        list.push_back(entry);
    }
    return list;
}

// "en0|Ethernet|Ethernet|Wired" per record, "-" for a name the service does not give.
std::vector<QVL_ServiceRecord> serviceList(const QStringList &rows) {
    std::vector<QVL_ServiceRecord> services;
    // Only "-" becomes a missing value. An empty field stays a present but empty string, and so
    // does a field left off a short row, because value() gives an empty string past the end of the
    // list.
    const auto field = [](const QString &value) {
        return value == QLatin1String("-") ? std::nullopt : std::optional(value);
    };
    for (const QString &row : rows) {
        // The fields are device name, hardware, type and user-defined name, in the order
        // serviceText() writes them.
        const QStringList fields = row.split(QLatin1Char('|'));
        services.push_back(
            {fields.value(0), field(fields.value(1)), field(fields.value(2)), field(fields.value(3))});
    }
    return services;
}

// One record as "address interface deviceName hardware type userDefinedName loopback primary".
QStringList described(const QList<QVariantMap> &records) {
    QStringList lines;
    for (const QVariantMap &record : records) {
        QStringList parts;
        // Eight is the six texts plus the two flags below. The count is written only when it
        // differs, so a missing or extra key changes the line and fails the comparison even if
        // every value shown is right.
        if (record.size() != 8)
            parts.append(QStringLiteral("keys:%1").arg(record.size()));
        for (const char *key : {"address", "interface", "deviceName", "hardware", "type", "userDefinedName"})
            parts.append(record.value(QLatin1String(key)).toString());
        parts.append(record.value(QStringLiteral("isLoopback")).toBool() ? QStringLiteral("L")
                                                                         : QStringLiteral("-"));
        parts.append(record.value(QStringLiteral("primaryInterface")).toBool() ? QStringLiteral("P")
                                                                               : QStringLiteral("-"));
        // Values are not quoted, so one that holds a space runs into its neighbours: "Ethernet
        // Adaptor Ethernet Ethernet Adaptor" is a hardware, a type and a user-defined name.
        lines.append(parts.join(QLatin1Char(' ')));
    }
    return lines;
}

// The wrapper makes the value travel as a D-Bus object path instead of a string. The odd0 device
// below passes a plain string to get the wrong type on purpose.
QVariant objectPath(const char *path) {
    return QVariant::fromValue(QDBusObjectPath(QLatin1String(path)));
}

// The reverse of serviceList(): a missing value is written as "-" again, so expected rows read the
// same in both directions.
QString serviceText(const QVL_ServiceRecord &record) {
    return QStringList{record.deviceName, record.hardware.value_or(QStringLiteral("-")),
                       record.type.value_or(QStringLiteral("-")),
                       record.userDefinedName.value_or(QStringLiteral("-"))}
        .join(QLatin1Char('|'));
}

// Runs `command` through the shell and says whether it succeeded.
bool run(const QString &command) {
    // Zero means that the shell ran and the command exited with 0; a shell that could not be
    // started gives another value and counts as failure. The child inherits the network namespace
    // of the calling thread, which realInterfacesInANamespace() depends on.
    return std::system(command.toLocal8Bit().constData()) == 0;
}

// Keeps every address it is told, in order, so a test sees how often the log was told as well as
// what. Tests clear the list to look at a single step.
class RecordingDelegate final : public QVL_SnifferDelegate {
public:
    void updateLoggingHighlightWithMyAddress(const QString &address) override { addresses.append(address); }
    QStringList addresses;
};

// Builds its records from the same rows on each call, so a repeated listing changes only when the
// addresses do.
class FixedNames final : public QVL_NetworkNameSource {
public:
    explicit FixedNames(const QStringList &rows)
        : m_rows(rows) {}
    std::vector<QVL_ServiceRecord> serviceRecords() override { return serviceList(m_rows); }

private:
    QStringList m_rows;
};

QStringList items(const QComboBox &button) {
    QStringList titles;
    for (int i = 0; i < button.count(); ++i)
        titles.append(button.itemText(i));
    return titles;
}

// A controller whose listing reads `*addresses` afresh each time, with a pop-up, and whose default
// route goes through `route` (none when empty).
struct PopUpFixture {
    // Keeps the pointer, not a copy of the text: the string has to outlive the fixture, and a test
    // that changes it changes the next listing. awakeFromNib() is left to the test, so that the
    // route, an override or a capture file can be set before the first filling.
    PopUpFixture(const QString *addresses, const QStringList &services) {
        sniffer.setDelegate(&delegate);
        // The list is always present, if perhaps empty: empty text means no interfaces, not a list
        // that could not be read.
        sniffer.setAddressListSource([addresses] { return std::optional(addressList(*addresses)); });
        // Reads the member at call time, so a test can assign `route` after construction. The
        // lambda holds `this`, so the fixture must stay where it was built.
        sniffer.setDefaultRouteSource(
            [this] { return route.isEmpty() ? std::nullopt : std::optional(route); });
        sniffer.setNameSource(std::make_unique<FixedNames>(services));
        controls.setNetworkInterfacePopUpButton(&button);
    }
    // Members are destroyed in reverse order. The route, delegate and button are declared before
    // the sniffer so that they outlive it, and the controls come last because they are built from
    // its address.
    QString route;
    RecordingDelegate delegate;
    QVL_PopUpButton button;
    QVL_Sniffer sniffer;
    QVL_SnifferControls controls{&sniffer};
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies rows for the slot of
// the same name, which then runs once per row on this one shared object.
class tst_NetworkInterfaces final : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateSessionBus> m_bus;
    // Deleted with its contents when the test object is destroyed.
    QTemporaryDir m_config;

    // Needs the bus from initTestCase(). QtDBus keeps connections by name, so later calls with
    // this fixed name get the connection that is already open.
    QDBusConnection clientBus() const {
        return QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("names-client"));
    }

private slots:
    // A failed check here makes Qt Test run none of the test functions, so clientBus() is not
    // reached without a bus.
    void initTestCase() {
        QVERIFY(m_config.isValid());
        // Set before any test writes a preference, so that whatever is looked up through
        // XDG_CONFIG_HOME lands in the temporary directory and not in the user's own
        // configuration.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
    }

    // Expected lines are in the format of described(): address, interface, device name, hardware,
    // type, user-defined name, then L for loopback and P for primary. In these rows P belongs to
    // the first record that is not loopback.
    void listing_data() {
        QTest::addColumn<QString>("addresses");
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<bool>("skipLoopback");
        QTest::addColumn<QStringList>("expected");

        const QString mac = QStringLiteral("lo0=127.0.0.1 en0=192.168.1.5 en1=10.0.0.7");
        const QStringList macServices{QStringLiteral("en0|Ethernet|Ethernet|Ethernet"),
                                      QStringLiteral("en1|AirPort|IEEE80211|Wi-Fi")};
        QTest::newRow("loopback left out")
            << mac << macServices << true
            << QStringList{"192.168.1.5 en0 en0 Ethernet Ethernet Ethernet - P",
                           "10.0.0.7 en1 en1 AirPort IEEE80211 Wi-Fi - -"};
        // lo0 is the first entry, yet P stays with en0. No service names lo0, so its interface
        // name fills the hardware, type and user name columns.
        QTest::newRow("loopback kept, never primary")
            << mac << macServices << false
            << QStringList{"127.0.0.1 lo0 lo0 lo0 lo0 lo0 L -",
                           "192.168.1.5 en0 en0 Ethernet Ethernet Ethernet - P",
                           "10.0.0.7 en1 en1 AirPort IEEE80211 Wi-Fi - -"};
        // The alias lo:1 has to be flagged as well, so comparing with "lo" or "lo0" alone would
        // not do. The records keep the order of the entries, with loopback last here.
        QTest::newRow("linux loopback by its first two letters")
            << QStringLiteral("eth0=10.1.1.1 lo=127.0.0.1 lo:1=127.0.0.2") << QStringList{} << false
            << QStringList{"10.1.1.1 eth0 eth0 eth0 eth0 eth0 - P", "127.0.0.1 lo lo lo lo lo L -",
                           "127.0.0.2 lo:1 lo:1 lo:1 lo:1 lo:1 L -"};
        // en4 is the third entry but the first to give a record, so it becomes primary.
        QTest::newRow("address-less and link entries give nothing")
            << QStringLiteral("gif0 en3=packet en4=192.168.1.9") << QStringList{} << true
            << QStringList{"192.168.1.9 en4 en4 en4 en4 en4 - P"};
        // Eleven entries give seven records. en0 and wg0 lose fe80::1 because they have other
        // addresses, whether it comes before those or after. en2 has it twice and gives one
        // record. en3 has a packet entry beside it, which does not count as an address, so its
        // fe80::1 is kept.
        QTest::newRow("IPv6 addresses, one record each; link-local only where there is nothing else")
            << QStringLiteral("en0=192.168.1.5 en0=inet6 en0=fd77::1 en0=2001:db8::5 wg0=fd00::7 wg0=inet6 "
                              "en2=inet6 en2=inet6 en3=packet en3=inet6 lo=::1")
            << QStringList{} << false
            << QStringList{"192.168.1.5 en0 en0 en0 en0 en0 - P",
                           "fd77::1 en0 en0 en0 en0 en0 - -",
                           "2001:db8::5 en0 en0 en0 en0 en0 - -",
                           "fd00::7 wg0 wg0 wg0 wg0 wg0 - -",
                           "fe80::1 en2 en2 en2 en2 en2 - -",
                           "fe80::1 en3 en3 en3 en3 en3 - -",
                           "::1 lo lo lo lo lo L -"};
        // The services describe en0 and en1, which have no address here: a service alone gives no
        // record and lends its names to no other interface.
        QTest::newRow("tunnel without a service")
            << QStringLiteral("utun0=10.8.0.2") << macServices << true
            << QStringList{"10.8.0.2 utun0 utun0 utun0 utun0 utun0 - P"};
        // All three records take en0's service names, but P marks only the first address, not the
        // whole interface.
        QTest::newRow("several addresses, one record each")
            << QStringLiteral("en0=192.168.1.5 en0=192.168.1.6 en0=inet6 en0=192.168.1.7") << macServices
            << true
            << QStringList{"192.168.1.5 en0 en0 Ethernet Ethernet Ethernet - P",
                           "192.168.1.6 en0 en0 Ethernet Ethernet Ethernet - -",
                           "192.168.1.7 en0 en0 Ethernet Ethernet Ethernet - -"};
        // The hardware text appears twice in the expected line: once as the hardware and once
        // standing in for the missing user name.
        QTest::newRow("service without a user name takes its hardware")
            << QStringLiteral("en4=192.168.1.9") << QStringList{"en4|Ethernet Adaptor|Ethernet|-"} << true
            << QStringList{"192.168.1.9 en4 en4 Ethernet Adaptor Ethernet Ethernet Adaptor - P"};
        // With nothing but a device name, there is no hardware to fall back on either, so all the
        // names become the interface name.
        QTest::newRow("service with its device name only")
            << QStringLiteral("en5=172.16.0.1") << QStringList{"en5|-|-|-"} << true
            << QStringList{"172.16.0.1 en5 en5 en5 en5 en5 - P"};
        QTest::newRow("the first service of an interface counts")
            << QStringLiteral("en0=192.168.1.5")
            << QStringList{"en0|First|Ethernet|One", "en0|Second|Ethernet|Two"} << true
            << QStringList{"192.168.1.5 en0 en0 First Ethernet One - P"};
        QTest::newRow("no interfaces") << QString() << macServices << true << QStringList{};
    }

    void listing() {
        QFETCH(QString, addresses);
        QFETCH(QStringList, services);
        QFETCH(bool, skipLoopback);
        QFETCH(QStringList, expected);
        const QList<QVariantMap> records = QVL_NetworkInterfaces::networkInterfaces(
            skipLoopback, addressList(addresses), serviceList(services));
        QCOMPARE(described(records), expected);
    }

    // `told` is the full list of addresses the delegate gets during the first filling, so one
    // entry also means it was told just once. `selected` is the button's index, -1 when it has no
    // items.
    void popUpFilling_data() {
        QTest::addColumn<QString>("addresses");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<QString>("selectedInterface");
        QTest::addColumn<QString>("route"); // the default route's interface

        const QString mac = QStringLiteral("lo0=127.0.0.1 en0=192.168.1.5 en1=10.0.0.7 utun0=10.8.0.2");
        // The pop-up leaves loopback out, so the indexes below count from en0: en1 is 1 and utun0
        // is 2. utun0 has no service and is titled by its interface name.
        const QStringList titles{"Ethernet (192.168.1.5)", "Wi-Fi (10.0.0.7)", "utun0 (10.8.0.2)"};
        // The default route goes through utun0, but a stored interface that is listed takes
        // precedence over it.
        QTest::newRow("stored interface selected and told")
            << mac << "en1" << titles << 1 << QStringList{"10.0.0.7"} << "en1"
            << "utun0";
        QTest::newRow("stored interface gone: the default route's, told")
            << mac << "en4" << titles << 2 << QStringList{"10.8.0.2"} << "utun0"
            << "utun0";
        QTest::newRow("stored interface gone, no default route: first item, told")
            << mac << "en4" << titles << 0 << QStringList{"192.168.1.5"} << "en0"
            << "";
        // en1 has items 1 and 2. The selection goes to 2, and only that address is told.
        QTest::newRow("several addresses: the last selected and told")
            << QStringLiteral("en0=192.168.1.5 en1=10.0.0.7 en1=10.0.0.8") << "en1"
            << QStringList{"Ethernet (192.168.1.5)", "Wi-Fi (10.0.0.7)", "Wi-Fi (10.0.0.8)"} << 2
            << QStringList{"10.0.0.8"} << "en1"
            << "";
        // lo0 is loopback and en2 has no IP address, so nothing is listed. Neither the stored en1
        // nor the route's en2 is used then: the answer is en0, and the delegate is told nothing.
        QTest::newRow("no interfaces: empty, en0") << QStringLiteral("lo0=127.0.0.1 en2=packet") << "en1"
                                                   << QStringList{} << -1 << QStringList{} << "en0"
                                                   << "en2";
        QTest::newRow("IPv6-only interface listed, selected and told")
            << QStringLiteral("lo0=127.0.0.1 en0=192.168.1.5 wg0=inet6 wg0=fd00::7") << "wg0"
            << QStringList{"Ethernet (192.168.1.5)", "wg0 (fd00::7)"} << 1 << QStringList{"fd00::7"} << "wg0"
            << "";
        // The link-local entry is dropped, which leaves three items. The last one is IPv6, so the
        // rule of taking the last address gives way to the IPv4 one at index 1.
        QTest::newRow("IPv4 and IPv6: the IPv4 address selected and told")
            << QStringLiteral("en0=fd77::5 en0=192.168.1.5 en0=inet6 en0=2001:db8::5") << "en0"
            << QStringList{"Ethernet (fd77::5)", "Ethernet (192.168.1.5)", "Ethernet (2001:db8::5)"} << 1
            << QStringList{"192.168.1.5"} << "en0"
            << "";
    }

    void popUpFilling() {
        QFETCH(QString, addresses);
        QFETCH(QString, stored);
        QFETCH(QStringList, titles);
        QFETCH(int, selected);
        QFETCH(QStringList, told);
        QFETCH(QString, selectedInterface);
        QFETCH(QString, route);
        // Has to precede awakeFromNib(), which picks the item from the stored name. It also
        // replaces whatever the previous row or test left behind.
        QVL_UserDefaults::writeDefault(stored, QStringLiteral("networkInterface"));
        PopUpFixture fixture(&addresses, {"en0|Ethernet|Ethernet|Ethernet", "en1|AirPort|IEEE80211|Wi-Fi"});
        fixture.route = route;
        fixture.sniffer.awakeFromNib();

        QCOMPARE(items(fixture.button), titles);
        // The array holds one interface name per item, not per interface: with two addresses on
        // en1, its name appears twice, which keeps item indexes valid in the array.
        QCOMPARE(fixture.sniffer.networkInterfacesArray().size(), titles.size());
        QCOMPARE(fixture.button.currentIndex(), selected);
        QCOMPARE(fixture.delegate.addresses, told);
        QCOMPARE(fixture.sniffer.selectedNetworkInterface(), selectedInterface);
        // A fallback is not written back. With en4 stored and utun0 selected, the preference still
        // says en4.
        QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("networkInterface")).toString(), stored);
    }

    // Picking an item stores its interface and tells the address from the title, even when the
    // name itself holds parentheses.
    void choosingAnItem() {
        QVL_UserDefaults::writeDefault(QStringLiteral("en0"), QStringLiteral("networkInterface"));
        // Declared before the fixture, which reads it through a pointer until it is destroyed.
        const QString addresses = QStringLiteral("en0=192.168.1.5 en4=192.168.1.9");
        PopUpFixture fixture(&addresses,
                             {"en0|Ethernet|Ethernet|Ethernet", "en4|USB|Ethernet|Ethernet Adaptor (en4)"});
        fixture.sniffer.awakeFromNib();
        QCOMPARE(items(fixture.button),
                 (QStringList{"Ethernet (192.168.1.5)", "Ethernet Adaptor (en4) (192.168.1.9)"}));
        // Drops the address told by the first filling, so that the comparison below sees the
        // choice alone.
        fixture.delegate.addresses.clear();

        // Changing the index from code does not emit activated() as a user's pick does, so the
        // choice is reported by calling the slot directly.
        fixture.button.setCurrentIndex(1);
        fixture.sniffer.networkInterfaceChosen(fixture.button.currentIndex());
        QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("networkInterface")).toString(),
                 QStringLiteral("en4"));
        QCOMPARE(fixture.delegate.addresses, QStringList{"192.168.1.9"});
        QCOMPARE(fixture.sniffer.selectedNetworkInterface(), QStringLiteral("en4"));
    }

    // Each opening of the menu lists afresh from the stored name; an interface that went away
    // leaves the stored name alone and the first item selected (no default route here), and the
    // log is told its address.
    void menuRefreshedOnEachOpening() {
        QVL_UserDefaults::writeDefault(QStringLiteral("wlan0"), QStringLiteral("networkInterface"));
        // Not const: the test edits this string to make interfaces come and go under the same
        // fixture.
        QString addresses = QStringLiteral("eth0=192.168.1.5 wlan0=10.0.0.7");
        PopUpFixture fixture(&addresses, {});
        fixture.sniffer.awakeFromNib();
        QCOMPARE(fixture.button.currentIndex(), 1);

        // Done twice to show that an opening replaces the items: if it added to them, the second
        // round would find four.
        for (int opening = 0; opening < 2; ++opening) {
            fixture.button.showPopup();
            fixture.button.hidePopup();
            QCOMPARE(items(fixture.button), (QStringList{"eth0 (192.168.1.5)", "wlan0 (10.0.0.7)"}));
            QCOMPARE(fixture.sniffer.networkInterfacesArray(), (QStringList{"eth0", "wlan0"}));
            QCOMPARE(fixture.button.currentIndex(), 1);
        }

        // wlan0, the stored interface, disappears and usb0 takes its place at index 1, so keeping
        // the old index would select the wrong interface.
        addresses = QStringLiteral("eth0=192.168.1.5 usb0=172.20.10.2");
        fixture.delegate.addresses.clear();
        fixture.button.showPopup();
        fixture.button.hidePopup();
        QCOMPARE(items(fixture.button), (QStringList{"eth0 (192.168.1.5)", "usb0 (172.20.10.2)"}));
        QCOMPARE(fixture.button.currentIndex(), 0);
        QCOMPARE(fixture.sniffer.selectedNetworkInterface(), QStringLiteral("eth0"));
        QCOMPARE(fixture.delegate.addresses, QStringList{"192.168.1.5"});
        // The stored name survives, so that the fallback to eth0 lasts only as long as wlan0 is
        // absent.
        QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("networkInterface")).toString(),
                 QStringLiteral("wlan0"));

        // Everything gone: an empty pop-up, which does not open, and en0.
        addresses.clear();
        fixture.button.showPopup();
        QCOMPARE(fixture.button.count(), 0);
        // With a pop-up that has no items the answer is en0, not the stored wlan0. Without any
        // pop-up the stored name would be returned, as headlessChoice() expects.
        QCOMPARE(fixture.sniffer.selectedNetworkInterface(), QStringLiteral("en0"));
    }

    // What the command line names is what the pop-up shows, kept for Stop and Start, until the
    // user chooses in the pop-up or the preferences field.
    void commandLineChoiceShownAndKept_data() {
        // Each row fills either `interface` or `file`. `captured` is what a capture would read
        // from: the interface name or the file's full path.
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("captured");
        QTest::newRow("listed interface") << "wlan0"
                                          << ""
                                          << "wlan0 (10.0.0.7)"
                                          << "wlan0";
        // The name is not in the address list, yet it neither falls back to another interface nor
        // disappears: it gets an item of its own.
        QTest::newRow("interface without an address") << "nosuchi11"
                                                      << ""
                                                      << "nosuchi11 (no address)"
                                                      << "nosuchi11";
        // The title has only the last part of the path, while the capture target keeps all of it.
        QTest::newRow("saved capture") << ""
                                       << "/some/where/calls.pcap"
                                       << "calls.pcap (saved capture)"
                                       << "/some/where/calls.pcap";
    }

    void commandLineChoiceShownAndKept() {
        QFETCH(QString, interface);
        QFETCH(QString, file);
        QFETCH(QString, title);
        QFETCH(QString, captured);
        QVL_UserDefaults::writeDefault(QStringLiteral("eth0"), QStringLiteral("networkInterface"));
        const QString addresses = QStringLiteral("eth0=192.168.1.5 wlan0=10.0.0.7");
        PopUpFixture fixture(&addresses, {});
        // Set before awakeFromNib(), so that the first filling already has to show the choice.
        if (!interface.isEmpty())
            fixture.sniffer.setInterfaceOverride(interface);
        if (!file.isEmpty())
            fixture.sniffer.setCaptureFile(file);
        fixture.sniffer.awakeFromNib();
        QCOMPARE(fixture.button.currentText(), title);
        // A capture file goes before the interface. The value is worked out afresh on each call,
        // so the same lambda serves before and after the user's choice.
        const auto target = [&fixture] {
            return fixture.sniffer.captureFile().value_or(fixture.sniffer.selectedNetworkInterface());
        };
        QCOMPARE(target(), captured);

        // Opened again (as before every Start) and stopped: still the same.
        fixture.button.showPopup();
        fixture.button.hidePopup();
        // The signal is emitted by hand to stand for a stopped capture; no capture runs in this
        // test.
        emit fixture.sniffer.sniffingChanged(false);
        QCOMPARE(fixture.button.currentText(), title);
        QCOMPARE(target(), captured);
        // The command line's choice holds for the running program only and leaves the user's
        // preference alone.
        QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("networkInterface")).toString(),
                 QStringLiteral("eth0"));

        // The user's own choice in the pop-up replaces it.
        fixture.sniffer.networkInterfaceChosen(0);
        QCOMPARE(target(), QStringLiteral("eth0"));
        QCOMPARE(fixture.button.currentText(), QStringLiteral("eth0 (192.168.1.5)"));
        QVERIFY(!fixture.sniffer.captureFile());
    }

    // The preferences field writes the same preference the pop-up does: the pop-up follows at once,
    // and the pop-up's choice reaches the preference (which the field shows).
    void preferencesFieldAndPopUpAgree() {
        QVL_UserDefaults::writeDefault(QStringLiteral("eth0"), QStringLiteral("networkInterface"));
        const QString addresses = QStringLiteral("eth0=192.168.1.5 wlan0=10.0.0.7");
        PopUpFixture fixture(&addresses, {});
        // The override names the interface that is already stored, so nothing looks different
        // until the preference changes. The change to wlan0 then has to win over the override.
        fixture.sniffer.setInterfaceOverride(QStringLiteral("eth0"));
        fixture.sniffer.awakeFromNib();
        QCOMPARE(fixture.button.currentIndex(), 0);

        QVL_UserDefaults::writeDefault(QStringLiteral("wlan0"), QStringLiteral("networkInterface"));
        // The change may need the event loop to reach the pop-up, so this retries for a while
        // instead of comparing once.
        QTRY_COMPARE(fixture.button.currentIndex(), 1);
        QCOMPARE(fixture.sniffer.selectedNetworkInterface(), QStringLiteral("wlan0"));
        // Looks at the last address only, because how often the delegate is told on the way is not
        // fixed here.
        QCOMPARE(fixture.delegate.addresses.constLast(), QStringLiteral("10.0.0.7"));

        // The index is set and the signal then emitted, as after a user's pick. Unlike
        // choosingAnItem(), this also tests that the button's signal is connected to the sniffer.
        fixture.button.setCurrentIndex(0);
        emit fixture.button.activated(0);
        QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("networkInterface")).toString(),
                 QStringLiteral("eth0"));
        QCOMPARE(fixture.button.currentIndex(), 0);
        QCOMPARE(fixture.sniffer.selectedNetworkInterface(), QStringLiteral("eth0"));
    }

    // Without a pop-up (headless) the same rule: the stored interface when it exists, else the
    // default route's, else the stored name as it is.
    void headlessChoice_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored exists") << "wlan0"
                                       << "eth0"
                                       << "wlan0";
        // veth9 has only a packet entry. It exists, and that is enough here, whereas the pop-up
        // would not list it.
        QTest::newRow("stored exists without an address") << "veth9"
                                                          << "eth0"
                                                          << "veth9";
        // en1 is not in the test's address list, so the route's interface is taken.
        QTest::newRow("registered en1 gives way to the route") << "en1"
                                                               << "eth0"
                                                               << "eth0";
        QTest::newRow("no route either") << "en1"
                                         << ""
                                         << "en1";
    }

    void headlessChoice() {
        QFETCH(QString, stored);
        QFETCH(QString, route);
        QFETCH(QString, expected);
        QVL_UserDefaults::writeDefault(stored, QStringLiteral("networkInterface"));
        // No controls, no delegate and no awakeFromNib(): the answer has to come from the stored
        // name and the two sources alone.
        QVL_Sniffer sniffer;
        sniffer.setAddressListSource([] {
            return std::optional(addressList(QStringLiteral("eth0=192.168.1.5 wlan0=10.0.0.7 veth9=packet")));
        });
        sniffer.setDefaultRouteSource(
            [route] { return route.isEmpty() ? std::nullopt : std::optional(route); });
        QCOMPARE(sniffer.selectedNetworkInterface(), expected);
    }

    void defaultRouteFromTheRoutingTable_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("expected");
        // The layout of Linux's /proc/net/route: a heading line, then tab-separated columns, with
        // addresses, masks and flags in hexadecimal.
        const QByteArray header =
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
        QTest::newRow("one default route")
            << header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
            << "eth0";
        // The route with metric 600 comes first in the table, so taking the first default route
        // would give wlan0.
        QTest::newRow("lowest metric wins")
            << header + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                        "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
            << "eth1";
        // Flags 0002 has the gateway bit without the up bit, 0001; usable routes above have 0003.
        // Its metric of 0 would win if the flag were ignored.
        QTest::newRow("a route that is down does not count")
            << header + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
            << "";
        QTest::newRow("no default route")
            << header + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
            << "";
        // Control characters, a blank line and a line of nothing but tabs: lines with too few or
        // empty columns have to be passed over.
        QTest::newRow("garbage") << QByteArray("\x01\x02 nonsense\n\n\t\t\n") << "";
    }

    void defaultRouteFromTheRoutingTable() {
        QFETCH(QByteArray, table);
        QFETCH(QString, expected);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(table);
        // Closing writes the data out, while the file itself stays until the object is destroyed,
        // so it can be opened by name below.
        file.close();
        // An empty `expected` stands for no route, because value_or() turns a missing result into
        // an empty string. The check after it asks for a result that is really missing.
        QCOMPARE(QVL_NetworkInterfaces::defaultRouteInterface(file.fileName()).value_or(QString()), expected);
        QVERIFY(!QVL_NetworkInterfaces::defaultRouteInterface(QStringLiteral("/nonexistent/route")));
    }

    // A missing list, unlike an empty one, stands for addresses that could not be read. Loopback
    // is not skipped and a service is given, so neither can be the cause of the empty result.
    void noAddressListGivesNothing() {
        QVERIFY(QVL_NetworkInterfaces::networkInterfaces(false, std::nullopt, serviceList({"en0|A|B|C"}))
                    .isEmpty());
    }

    // A stand-in NetworkManager with devices of every kind the names are read from.
    void namesFromNetworkManager() {
        StandInSystemServices services(m_bus->address());
        StandInSystemServices::NetworkManager setup;
        // `id` is the name of the active connection. It is a QVariant so that a device can also
        // give one of the wrong type, as tun0 does with the number 7.
        const auto device = [](const char *path, QVariantMap properties,
                               std::optional<QVariant> id = std::nullopt) {
            return StandInSystemServices::Device{QLatin1String(path), std::move(properties), std::move(id)};
        };
        // The order here is the order expected in `got`. The rows cover an empty IpInterface
        // (wlan0, which keeps its Interface name), one that differs (ppp0 replaces ttyUSB0), an
        // unknown device type (999) and an Interface that is a number, which leaves the seventh
        // device without a record.
        setup.devices = {
            device("/org/freedesktop/NetworkManager/Devices/1",
                   {{"Interface", "eth0"},
                    {"IpInterface", "eth0"},
                    {"DeviceType", 1u},
                    {"ActiveConnection", objectPath("/org/freedesktop/NetworkManager/ActiveConnection/1")}},
                   QStringLiteral("Wired connection 1")),
            device("/org/freedesktop/NetworkManager/Devices/2",
                   {{"Interface", "wlan0"},
                    {"IpInterface", ""},
                    {"DeviceType", 2u},
                    {"ActiveConnection", objectPath("/org/freedesktop/NetworkManager/ActiveConnection/2")}},
                   QStringLiteral("Home Wi-Fi")),
            // Not connected: no active connection.
            device("/org/freedesktop/NetworkManager/Devices/3",
                   {{"Interface", "docker0"}, {"DeviceType", 13u}, {"ActiveConnection", objectPath("/")}}),
            // A modem's addresses sit on its PPP interface.
            device("/org/freedesktop/NetworkManager/Devices/4",
                   {{"Interface", "ttyUSB0"},
                    {"IpInterface", "ppp0"},
                    {"DeviceType", 8u},
                    {"ActiveConnection", objectPath("/org/freedesktop/NetworkManager/ActiveConnection/4")}},
                   QStringLiteral("Mobile")),
            // Values of unexpected types are left out, one by one.
            device("/org/freedesktop/NetworkManager/Devices/5",
                   {{"Interface", "odd0"}, {"DeviceType", "ethernet"}, {"ActiveConnection", "/not/a/path"}}),
            device("/org/freedesktop/NetworkManager/Devices/6",
                   {{"Interface", "tun0"},
                    {"DeviceType", 999u},
                    {"ActiveConnection", objectPath("/org/freedesktop/NetworkManager/ActiveConnection/6")}},
                   QVariant(7)),
            device("/org/freedesktop/NetworkManager/Devices/7", {{"Interface", 42}, {"DeviceType", 1u}}),
        };
        // A device that has gone between the two calls.
        setup.unansweredPaths = {QStringLiteral("/org/freedesktop/NetworkManager/Devices/8")};
        QVERIFY(services.startNetworkManager(setup));

        QVL_NetworkManagerNames names(clientBus());
        QStringList got;
        for (const QVL_ServiceRecord &record : names.serviceRecords())
            got.append(serviceText(record));
        // Eight device paths give six records: the seventh has no usable name and the eighth does
        // not answer. Neither holds back the others, and a bad value costs only its own field, as
        // for odd0 and tun0.
        QCOMPARE(got, (QStringList{"eth0|Ethernet|ethernet|Wired connection 1", "wlan0|Wi-Fi|wifi|Home Wi-Fi",
                                   "docker0|Bridge|bridge|-", "ppp0|Mobile Broadband|gsm|Mobile",
                                   "odd0|-|-|-", "tun0|-|-|-"}));

        // Through the listing: the active connection's name titles the item; a device without one
        // shows its hardware.
        const QList<QVariantMap> records = QVL_NetworkInterfaces::networkInterfaces(
            true,
            addressList(QStringLiteral("lo=127.0.0.1 eth0=192.168.1.5 docker0=172.17.0.1 vpn0=10.8.0.2")),
            names.serviceRecords());
        // wlan0 has a record but no address in this list, so it gives no line. vpn0 has an address
        // but no device, so its own name fills every column.
        QCOMPARE(described(records),
                 (QStringList{"192.168.1.5 eth0 eth0 Ethernet ethernet Wired connection 1 - P",
                              "172.17.0.1 docker0 docker0 Bridge bridge Bridge - -",
                              "10.8.0.2 vpn0 vpn0 vpn0 vpn0 vpn0 - -"}));
    }

    void namesFallBack_data() {
        // The numbers are matched by the conditions in namesFallBack(): 0 starts no service, 1
        // changes the answer's type, 2 delays it and 3 uses a connection that is not open.
        QTest::addColumn<int>("kind");
        QTest::newRow("no NetworkManager") << 0;
        QTest::newRow("a device list of the wrong type") << 1;
        QTest::newRow("answers later than the budget") << 2;
        QTest::newRow("no bus") << 3;
    }

    // Whatever goes wrong costs at most the budget and gives no names at all.
    void namesFallBack() {
        QFETCH(int, kind);
        StandInSystemServices services(m_bus->address());
        StandInSystemServices::NetworkManager setup;
        // A device that would give a name if all went well, so an empty result can come only from
        // the failure under test.
        setup.devices = {{QStringLiteral("/org/freedesktop/NetworkManager/Devices/1"),
                          {{"Interface", "eth0"}, {"DeviceType", 1u}},
                          std::nullopt}};
        // A single string where a list of object paths is expected.
        if (kind == 1)
            setup.getDevicesAnswer = QStringLiteral("/org/freedesktop/NetworkManager/Devices/1");
        if (kind == 2)
            setup.delayMs = 5000;
        if (kind != 0)
            QVERIFY(services.startNetworkManager(setup));

        // A QDBusConnection made from a name that was not registered is a disconnected one. In
        // that row the service does run, but cannot be reached. The budget is 200 ms, against the
        // 5000 ms delay of the late answer.
        QVL_NetworkManagerNames names(kind == 3 ? QDBusConnection(QStringLiteral("not connected"))
                                                : clientBus(),
                                      std::chrono::milliseconds(200));
        // The limit of 4000 ms lies between the budget and the delay: it gives a slow machine
        // ample time but still catches a call that waits for the answer.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(names.serviceRecords().empty());
        // Well before the stand-in would have answered.
        QCOMPARE_LT(clock.elapsed(), 4000);
    }

    void typeNames() {
        QCOMPARE(QVL_NetworkManagerNames::typeName(29), QStringLiteral("wireguard"));
        QCOMPARE(QVL_NetworkManagerNames::hardwareName(32), QStringLiteral("Loopback"));
        // 0 and 3 are numbers without a name below the known ones, 33 follows directly on 32, and
        // the last is the largest 32-bit value. Each has to give no value instead of an empty
        // name.
        for (uint unknown : {0u, 3u, 33u, 0xffffffffu}) {
            QCOMPARE(QVL_NetworkManagerNames::typeName(unknown), std::nullopt);
            QCOMPARE(QVL_NetworkManagerNames::hardwareName(unknown), std::nullopt);
        }
    }

    // The real address list, in a network namespace of the test's own: an interface with two IPv4
    // addresses, one with an IPv6 address only, one without any, and a tunnel.
    void realInterfacesInANamespace() {
        if (::geteuid() != 0)
            QSKIP("creating a network namespace needs root");
        QStringList got;
        QString failure;
        // The namespace belongs to the thread and goes away with its links once the thread and its
        // commands have ended. Joining at once keeps the captured locals valid and lets them be
        // read afterwards without locking. Failures are carried out in a string, because QFAIL
        // would only return from the lambda.
        std::thread([&] {
            // Only this thread, and the commands it starts, move into the new namespace.
            if (::unshare(CLONE_NEWNET) != 0) {
                failure = QStringLiteral("unshare: ") + QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
            // Bridge, veth and tun links, which every kernel that runs containers has (the dummy
            // link type is a module that may be missing).
            const QStringList commands{
                "ip link set lo up",
                "ip link add tv-br0 type bridge",
                "ip addr add 192.0.2.10/24 dev tv-br0",
                "ip addr add 192.0.2.11/24 dev tv-br0",
                "ip link set tv-br0 up",
                "ip link add tv-v0 type veth peer name tv-v1",
                "ip -6 addr add 2001:db8::1/64 dev tv-v1 nodad",
                "ip tuntap add tv-tun0 mode tun",
                "ip addr add 198.51.100.7/24 dev tv-tun0",
            };
            // Stops at the first failure, since later commands need the links made by earlier
            // ones.
            for (const QString &command : commands) {
                if (!run(command)) {
                    failure = command + QStringLiteral(" failed");
                    return;
                }
            }
            // Has to be called inside the thread: on the main thread the list would show the
            // machine's own interfaces. With no services given, every name is the interface name.
            got = described(QVL_NetworkInterfaces::networkInterfaces(
                false, QVL_NetworkInterfaces::systemAddressList(), {}));
        }).join();
        if (!failure.isEmpty())
            QFAIL(qPrintable(failure));
        // IPv4 records come before the IPv6 ones, so lo appears in both groups. tv-v0 has no
        // address and is absent. tv-tun0 and tv-v1 were not set up, only given an address, and are
        // listed all the same.
        QCOMPARE(got, (QStringList{
                          "127.0.0.1 lo lo lo lo lo L -", "192.0.2.10 tv-br0 tv-br0 tv-br0 tv-br0 tv-br0 - P",
                          "192.0.2.11 tv-br0 tv-br0 tv-br0 tv-br0 tv-br0 - -",
                          "198.51.100.7 tv-tun0 tv-tun0 tv-tun0 tv-tun0 tv-tun0 - -",
                          "::1 lo lo lo lo lo L -", "2001:db8::1 tv-v1 tv-v1 tv-v1 tv-v1 tv-v1 - -"}));
    }
};

// Supplies main() with the application object that the pop-up, a widget, needs. The .moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_NetworkInterfaces)
#include "tst_networkinterfaces.moc"
