// The tray icon as a person uses it: the capture state in its icon, menu and tool tip, the last
// caller in its tool tip, and its menu reaching the window and the capture.
#include "AppController.h"
#include "CallNotification.h"
#include "MainWindow.h"
#include "PreferencesWindow.h"
#include "QVL_Sniffer.h"
#include "QVL_UserDefaults.h"
#include "TrayIcon.h"
#include "UserInterface.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// How green the lower right corner of the icon is, at one size.
bool cornerIsGreen(const QIcon &icon, int size) {
    const QImage image = icon.pixmap(size, size).toImage();
    const QColor corner = image.pixelColor(size - size / 5, size - size / 5);
    return corner.alpha() > 200 && corner.green() > 150 && corner.red() < 100 && corner.blue() < 120;
}

} // namespace

class tst_TrayIcon final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_config;

private slots:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        AppController::initialize();
        QVL_UserDefaults::writeBoolDefault(false, QStringLiteral("firstRun"));
    }

    void iconShowsTheState() {
        TrayIcon tray;
        QVERIFY(!TrayIcon::applicationIcon().isNull());
        for (const int size : {16, 22, 48}) {
            QVERIFY2(cornerIsGreen(TrayIcon::stateIcon(true), size), qPrintable(QString::number(size)));
            QVERIFY(!cornerIsGreen(TrayIcon::stateIcon(false), size));
        }
        QCOMPARE(tray.captureAction()->text(), QStringLiteral("Start Capture"));
        QVERIFY(tray.toolTip().contains(QStringLiteral("Not capturing")));
        tray.setCapturing(true);
        QCOMPARE(tray.captureAction()->text(), QStringLiteral("Stop Capture"));
        QVERIFY(tray.toolTip().contains(QStringLiteral("<br>Capturing")));
        QVERIFY(cornerIsGreen(tray.systemTrayIcon()->icon(), 22));
        const QList<QAction *> actions = tray.menu()->actions();
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions.at(0), tray.showAction());
        QCOMPARE(actions.at(1), tray.captureAction());
        QVERIFY(actions.at(2)->isSeparator());
        QCOMPARE(actions.at(3), tray.quitAction());
    }

    // The caller's texts come from the network: shown as sent, never as markup, and bounded.
    void lastCallerInToolTip_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("+49 30 1234567") << QStringLiteral("Ada Lovelace")
                               << QStringLiteral("Last call: Ada Lovelace (+49 30 1234567) at ");
        QTest::newRow("markup") << QStringLiteral("666") << QStringLiteral("<img src=x>Eve & Co")
                                << QStringLiteral("Last call: &lt;img src=x&gt;Eve &amp; Co (666) at ");
        QTest::newRow("hidden characters") << QStringLiteral("1\u202E2") << QStringLiteral("A\nB\x1b[2J")
                                           << QStringLiteral("Last call: AB[2J (12) at ");
        QTest::newRow("long name") << QStringLiteral("1") << QString(500, QLatin1Char('x'))
                                   << QStringLiteral("Last call: ") + QString(64, QLatin1Char('x')) +
                                          QChar(0x2026) + QStringLiteral(" (1) at ");
    }

    void lastCallerInToolTip() {
        QFETCH(QString, number);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        TrayIcon tray;
        tray.setLastCaller(number, name);
        QVERIFY2(tray.toolTip().contains(QStringLiteral("<br>") + shown), qPrintable(tray.toolTip()));
        QVERIFY(!tray.toolTip().contains(QStringLiteral("<img")));
    }

    // The assembly's tray icon follows a real capture (a saved capture fed through a pipe, so that
    // it runs until stopped), its Stop item stops it, the announced caller reaches the tool tip,
    // and Show brings back a closed window.
    void assembledTrayFollowsTheMonitor() {
        UserInterface ui;
        ui.awake();
        TrayIcon *tray = ui.trayIcon();
        QVERIFY(tray);
        QVL_Sniffer *sniffer = ui.sniffer();
        sniffer->setHelperPath(QStringLiteral(TALVENNA_BINARY_DIR "/src/qvlnetworkmonitor"));

        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("stream.fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QVERIFY(sniffer->readCaptureFile(fifo));
        QFile writer(fifo);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        QFile capture(QStringLiteral(TALVENNA_SOURCE_DIR "/tests/app/data/sip-calls.pcap"));
        QVERIFY(capture.open(QIODevice::ReadOnly));
        writer.write(capture.read(24)); // the file header only: the helper waits for more
        writer.flush();
        QTRY_COMPARE(tray->captureAction()->text(), QStringLiteral("Stop Capture"));
        QVERIFY(tray->toolTip().contains(QStringLiteral("<br>Capturing")));

        tray->captureAction()->trigger();
        QTRY_VERIFY(!sniffer->isSniffing());
        QTRY_COMPARE(tray->captureAction()->text(), QStringLiteral("Start Capture"));
        writer.close();

        emit ui.appController()->callAnnounced(QStringLiteral("5550101"), QStringLiteral("Ada Lovelace"));
        QTRY_VERIFY(tray->toolTip().contains(QStringLiteral("Ada Lovelace (5550101)")));

        // "Copy Number" on a call's notification reaches the clipboard.
        emit ui.appController()->callNotification()->copyNumberRequested(QStringLiteral("5550101"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("5550101"));

        ui.mainWindow()->close();
        QVERIFY(!ui.mainWindow()->isVisible());
        tray->showAction()->trigger();
        QVERIFY(ui.mainWindow()->isVisible());
    }

    // Without a tray, closing the last window quits as before and the preference says why it is off.
    void withoutTrayClosingQuits() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable()); // offscreen has none
        UserInterface ui;
        ui.awake();
        QVERIFY(ui.trayIcon()); // waiting for a tray that may come later
        QVERIFY(!ui.keepsRunningInTray());
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        auto *keep = ui.prefsWindow()->findChild<QCheckBox *>(QStringLiteral("keepRunningInTrayCheck"));
        QVERIFY(keep);
        QVERIFY(!keep->isEnabled());
        QVERIFY(keep->isChecked()); // the preference itself stays on for a desktop with a tray
        QVERIFY(!keep->toolTip().isEmpty());
    }
};

QTEST_MAIN(tst_TrayIcon)
#include "tst_trayicon.moc"
