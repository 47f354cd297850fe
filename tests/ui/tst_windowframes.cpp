/*
 * Checks a save-and-reopen round trip and two cases that end in centring, all against settings
 * kept in a temporary directory. The cases share one settings store and are told apart by object
 * name, which forms the end of the key a frame is saved under.
 */
#include "QVL_UserDefaults.h"
#include "QVL_WindowFrames.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

// Window frames saved in the preferences and restored, or the window centred, at launch.
class TestWindowFrames final : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;

private slots:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        // Must come before the first use of the defaults, so that they resolve to the temporary
        // directory.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        QVL_UserDefaults::resetDefaults();
    }

    void positionWindowOnLaunch() {
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QRect available = screen->availableGeometry();

        QWidget fresh;
        fresh.setObjectName(QStringLiteral("freshWindow"));
        fresh.resize(300, 200);
        // Starts in the corner, so only the call under test can account for a centred frame.
        fresh.move(available.topLeft());
        QVL_WindowFrames::positionWindowOnLaunch(&fresh);
        QCOMPARE(fresh.frameGeometry().center(), available.center());

        QWidget saved;
        saved.setObjectName(QStringLiteral("savedWindow"));
        saved.setGeometry(available.x() + 17, available.y() + 23, 310, 190);
        QVL_WindowFrames::saveWindowFrame(&saved);
        QVERIFY(QVL_UserDefaults::defaultExists(QStringLiteral("NSWindow Frame savedWindow")));
        // The stored frame has to outlast this call, or the reopened window could not match.
        QVL_UserDefaults::resetDefaults();

        QWidget reopened;
        // Same name as the saved window, hence the same key; the 100 by 100 size must give way to
        // 310 by 190.
        reopened.setObjectName(QStringLiteral("savedWindow"));
        reopened.resize(100, 100);
        QVL_WindowFrames::positionWindowOnLaunch(&reopened);
        QCOMPARE(reopened.geometry(), saved.geometry());

        // A saved frame that is not a frame is no reason to leave the window anywhere.
        QVL_UserDefaults::writeDefault(QByteArray("junk"), QStringLiteral("NSWindow Frame junkWindow"));
        QWidget junk;
        junk.setObjectName(QStringLiteral("junkWindow"));
        junk.resize(200, 100);
        junk.move(available.topLeft());
        QVL_WindowFrames::positionWindowOnLaunch(&junk);
        QCOMPARE(junk.frameGeometry().center(), available.center());
    }
};

QTEST_MAIN(TestWindowFrames)
#include "tst_windowframes.moc"
