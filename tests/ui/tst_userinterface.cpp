// Start-up as a person sees it: first run, the launch line, preferences edited in the window,
// kept across a restart and taking effect at once.
#include "AppController.h"
#include "MainWindow.h"
#include "PreferencesWindow.h"
#include "QVL_LoggingScrollView.h"
#include "QVL_NSColorAdditions.h"
#include "QVL_UserDefaults.h"
#include "UserInterface.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

class tst_UserInterface final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_config;

    static QString logText(const UserInterface &ui) { return ui.logView()->document()->toPlainText(); }
    static QString configFile() {
        return qEnvironmentVariable("XDG_CONFIG_HOME") +
               QStringLiteral("/Talvenna/talvenna-sip-monitor.conf");
    }

private slots:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        AppController::initialize();
    }

    void registeredDefaultsInOrder() {
        const QStringList expected{"firstRun",
                                   "deviceName",
                                   "extensionName",
                                   "networkInterface",
                                   "shouldLog",
                                   "highlight1Color",
                                   "highlight1ErrorColor",
                                   "highlight2Color",
                                   "highlight2ErrorColor",
                                   "errorColor",
                                   "startOnLaunch",
                                   "stripPrefix",
                                   "addPrefix",
                                   "formatPhoneNumbers"};
        QStringList keys;
        for (const auto &pair : AppController::registeredDefaults())
            keys.append(pair.first);
        QCOMPARE(keys.mid(0, 14), expected);
        QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("deviceName")).toString(),
                 QStringLiteral("My SIP Device"));
        QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("networkInterface")).toString(),
                 QStringLiteral("en1"));
        QCOMPARE(QVL_NSColorAdditions::colorFromArchivedData(
                     QVL_UserDefaults::readDefault(QStringLiteral("errorColor")).toByteArray()),
                 std::optional(QVL_LoggingScrollView::defaultErrorColor()));
    }

    // The first start shows the preferences window and stores firstRun false before the launch
    // line; later starts do not show it. The launch line is the first thing logged, stamped.
    void firstRunThenLaterRun() {
        QVERIFY(!QFile::exists(configFile()));
        {
            UserInterface ui;
            ui.awake();
            QVERIFY(ui.mainWindow()->isVisible());
            QVERIFY(ui.prefsWindow()->isVisible());
            QCOMPARE(QVL_UserDefaults::readBoolDefault(QStringLiteral("firstRun")), false);
            QTRY_VERIFY(!logText(ui).isEmpty());
            static const QRegularExpression launchLine(QStringLiteral(
                "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Talvenna SIP Monitor launched\\.\\n?$"));
            QVERIFY2(launchLine.match(logText(ui)).hasMatch(), qPrintable(logText(ui)));
        }
        UserInterface again;
        again.awake();
        QVERIFY(again.mainWindow()->isVisible());
        QVERIFY(!again.prefsWindow()->isVisible());
    }

    // On a screen shorter than all its rows, the preferences window stays within the screen and its
    // last row can be scrolled to.
    void preferencesFitAShortScreen() {
        UserInterface ui;
        ui.awake();
        PreferencesWindow *prefs = ui.prefsWindow();
        const QRect available = prefs->screen()->availableGeometry();
        auto *scroll = prefs->findChild<QScrollArea *>(QStringLiteral("preferencesScroll"));
        auto *last = prefs->findChild<QSpinBox *>(QStringLiteral("packetTableLimitField"));
        QVERIFY(scroll && last);
        QVERIFY2(scroll->widget()->sizeHint().height() > available.height(), "the screen is not short");
        prefs->show();
        QVERIFY(QTest::qWaitForWindowExposed(prefs));
        QVERIFY2(prefs->frameGeometry().height() <= available.height(),
                 qPrintable(
                     QStringLiteral("%1 > %2").arg(prefs->frameGeometry().height()).arg(available.height())));
        // Wide enough for the rows, so only the height scrolls.
        QVERIFY(scroll->viewport()->width() >= scroll->widget()->minimumSizeHint().width());
        scroll->ensureWidgetVisible(last);
        const QRect shown(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
        QVERIFY(scroll->viewport()->rect().contains(shown));
    }

    // Edits in the window are stored as they are made, survive a restart, and the shouldLog
    // mirror follows at once.
    void preferencesEditedAndKept() {
        {
            UserInterface ui;
            ui.awake();
            PreferencesWindow *prefs = ui.prefsWindow();
            auto *extension = prefs->findChild<QLineEdit *>(QStringLiteral("extensionNameField"));
            auto *strip = prefs->findChild<QLineEdit *>(QStringLiteral("stripPrefixField"));
            auto *shouldLog = prefs->findChild<QCheckBox *>(QStringLiteral("shouldLogCheck"));
            auto *formats = prefs->findChild<QListWidget *>(QStringLiteral("phoneFormatsList"));
            auto *watchTcp = prefs->findChild<QCheckBox *>(QStringLiteral("watchSIPOverTCPCheck"));
            QVERIFY(extension && strip && shouldLog && formats && watchTcp);

            QTest::keyClicks(extension, QStringLiteral("4711"));
            QTest::keyClicks(strip, QStringLiteral("9"));
            QVERIFY(!ui.appController()->shouldLog());
            shouldLog->click();
            QVERIFY(ui.appController()->shouldLog());
            // SIP over TCP is off until asked for, and the capture thread's mirror follows at once.
            QVERIFY(!watchTcp->isChecked());
            QVERIFY(!ui.appController()->watchesSipOverTcp());
            watchTcp->click();
            QVERIFY(ui.appController()->watchesSipOverTcp());

            // Remove the first format, move the new first one down.
            formats->setCurrentRow(0);
            prefs->findChild<QPushButton *>(QStringLiteral("removeFormatButton"))->click();
            formats->setCurrentRow(0);
            prefs->findChild<QPushButton *>(QStringLiteral("moveFormatDownButton"))->click();

            QTest::keyClicks(ui.prefsWindow()->deviceNameTextField(), QStringLiteral(" 2"));
            QCOMPARE(ui.appController()->deviceName(), QStringLiteral("My SIP Device 2"));
        }

        // What a restart reads is what is on disk.
        QSettings file(configFile(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("extensionName")).toString(), QStringLiteral("4711"));

        UserInterface restarted;
        restarted.awake();
        PreferencesWindow *prefs = restarted.prefsWindow();
        QCOMPARE(prefs->findChild<QLineEdit *>(QStringLiteral("extensionNameField"))->text(),
                 QStringLiteral("4711"));
        QCOMPARE(prefs->findChild<QLineEdit *>(QStringLiteral("stripPrefixField"))->text(),
                 QStringLiteral("9"));
        QVERIFY(prefs->findChild<QCheckBox *>(QStringLiteral("shouldLogCheck"))->isChecked());
        QVERIFY(restarted.appController()->shouldLog());
        QVERIFY(prefs->findChild<QCheckBox *>(QStringLiteral("watchSIPOverTCPCheck"))->isChecked());
        QVERIFY(restarted.appController()->watchesSipOverTcp());
        QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("phoneFormats")).toStringList(),
                 (QStringList{QStringLiteral("+1 (###) ###-####"), QStringLiteral("1 (###) ###-####")}));
        QCOMPARE(restarted.appController()->deviceName(), QStringLiteral("My SIP Device 2"));

        // A change made elsewhere shows in the window and reaches the controller.
        QVL_UserDefaults::writeBoolDefault(false, QStringLiteral("shouldLog"));
        QVERIFY(!restarted.appController()->shouldLog());
        QTRY_VERIFY(!prefs->findChild<QCheckBox *>(QStringLiteral("shouldLogCheck"))->isChecked());
    }

    // A colour stored for a highlight key reaches the log view at once; removing it brings back
    // the default.
    void coloursReachTheLogView() {
        UserInterface ui;
        ui.awake();
        const QColor chosen(10, 200, 30);
        QVL_UserDefaults::writeDefault(QVL_NSColorAdditions::archivedData(chosen),
                                       QStringLiteral("highlight2Color"));
        QCOMPARE(ui.logView()->highlight2Color(), std::optional(chosen));
        QVL_UserDefaults::removeDefault(QStringLiteral("highlight2Color"));
        QCOMPARE(ui.logView()->highlight2Color(),
                 std::optional(QVL_LoggingScrollView::defaultHighlight2Color()));
    }

    void closingTheLastWindowQuits() { QVERIFY(QGuiApplication::quitOnLastWindowClosed()); }
};

QTEST_MAIN(tst_UserInterface)
#include "tst_userinterface.moc"
