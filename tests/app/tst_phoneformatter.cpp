/*
 * Checks how phone numbers are fitted into formats in which # takes a digit and other characters
 * are literal. The static formatPhoneNumber() tries a single format and says with an empty
 * optional that it does not fit; the controller's one-argument form chooses among the formats
 * stored under "phoneFormats" and falls back to the number as it came. Rows for the second are
 * written to the settings first and then asked of one shared controller, so each test stores its
 * own list before asking. The settings live in a temporary folder.
 */
#include "AppController.h"
#include "QVL_UserDefaults.h"

#include <QTemporaryDir>
#include <QTest>

class TestPhoneFormatter final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void withFormat_data();
    void withFormat();
    void storedList_data();
    void storedList();
    void listIsReadAtEveryCall();
    void withoutFormats();

private:
    // The order counts: the rows below expect it to decide when no format's own digits match the
    // number.
    static const QStringList workedExampleList;
    QTemporaryDir m_config;
    std::unique_ptr<AppController> m_controller;
};

const QStringList TestPhoneFormatter::workedExampleList{"(###) ###-####", "1 (###) ###-####",
                                                        "+1 (800) ###-####", "+44 ## #### ####"};

void TestPhoneFormatter::initTestCase() {
    QVERIFY(m_config.isValid());
    // Must come before initialize() and the first stored default, so that the settings of whoever
    // runs the test are neither read nor changed.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    AppController::initialize();
    m_controller = std::make_unique<AppController>();
}

void TestPhoneFormatter::withFormat_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("format");
    QTest::addColumn<std::optional<QString>>("expected");

    using R = std::optional<QString>;
    // The format's 1, 8, 0, 0 use up the same digits of the number, and 5551234 is left for the
    // seven places.
    QTest::newRow("own digits match") << "18005551234"
                                      << "+1 (800) ###-####" << R("+1 (800) 555-1234");
    // Here the number does not begin with the format's digits, so they are written out without
    // using any up, and its seven digits fill the seven places.
    QTest::newRow("own digits copied") << "5551234"
                                       << "+1 (800) ###-####" << R("+1 (800) 555-1234");
    QTest::newRow("own digit that does not match") << "5551234567"
                                                   << "1 (###) ###-####" << R("1 (555) 123-4567");
    QTest::newRow("punctuation of the number ignored") << "+1 555.123.4567"
                                                       << "# (###) ###-####" << R("1 (555) 123-4567");
    // Seven digits for ten places: a partly filled format counts as no fit.
    QTest::newRow("too few digits") << "5551234"
                                    << "(###) ###-####" << R();
    // The 1 matches and ten digits fill the places, but the final 8 has nowhere to go. Digits are
    // never dropped, so the format is refused.
    QTest::newRow("digits left over") << "155512345678"
                                      << "1 (###) ###-####" << R();
    // All seven digits fit, yet the full stop after the last place refuses the format; the next
    // row differs only in lacking it.
    QTest::newRow("literal after the last digit") << "5551234"
                                                  << "### ####." << R();
    QTest::newRow("exact fit") << "5551234"
                               << "### ####" << R("555 1234");
    // Without digits there is nothing to fit, so the text comes back unchanged as a success,
    // unlike the empty optional of a refusal.
    QTest::newRow("no digits in the number") << "anonymous"
                                             << "(###) ###-####" << R("anonymous");
    QTest::newRow("empty number") << ""
                                  << "###" << R("");
    QTest::newRow("empty format") << "1"
                                  << "" << R();
}

void TestPhoneFormatter::withFormat() {
    QFETCH(QString, number);
    QFETCH(QString, format);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(AppController::formatPhoneNumber(number, format), expected);
}

void TestPhoneFormatter::storedList_data() {
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("expected");

    const QStringList list = workedExampleList;
    // "1 (###) ###-####" would fit too, but four matching own digits go before one.
    QTest::newRow("most own digits first") << list << "18005551234"
                                           << "+1 (800) 555-1234";
    QTest::newRow("one own digit preferred") << list << "15551234567"
                                             << "1 (555) 123-4567";
    // Three of the formats have ten places and could take this number, two of them by copying
    // their own digits. None of those digits match, so the first stored one wins.
    QTest::newRow("stored order without preference") << list << "5551234567"
                                                     << "(555) 123-4567";
    QTest::newRow("only preferred format") << list << "442071234567"
                                           << "+44 20 7123 4567";
    // The only format with seven places, so it is used although its digits are not in the number.
    QTest::newRow("seven digits into copied own digits") << list << "5551234"
                                                         << "+1 (800) 555-1234";
    QTest::newRow("nothing fits five digits") << list << "12345"
                                              << "12345";
    QTest::newRow("nothing fits twelve digits") << list << "155512345678"
                                                << "155512345678";
    QTest::newRow("no digits") << list << "anonymous"
                               << "anonymous";
    QTest::newRow("blank number") << list << ""
                                  << "";
    QTest::newRow("punctuated number") << list << "+1 555.123.4567"
                                       << "1 (555) 123-4567";
    QTest::newRow("final literal rejects") << QStringList{"### ####."} << "5551234"
                                           << "5551234";
    // After the 1, seven digits remain for ten places, so the first format is passed over and the
    // search goes on.
    QTest::newRow("too long format skipped for the next")
        << QStringList{"1 (###) ###-####", "1 ### ####"} << "15551234"
        << "1 555 1234";
    QTest::newRow("equal own digits keep stored order")
        << QStringList{"1 ###-###-####", "1 (###) ###-####"} << "15551234567"
        << "1 555-123-4567";
}

void TestPhoneFormatter::storedList() {
    QFETCH(QStringList, formats);
    QFETCH(QString, number);
    QFETCH(QString, expected);
    QVL_UserDefaults::writeDefault(formats, QStringLiteral("phoneFormats"));
    QCOMPARE(m_controller->formatPhoneNumber(number), expected);
}

// The list changes while the controller stays the same, so a list remembered from the first call
// would give 555-1234 again. The rows of storedList() depend on this as well.
void TestPhoneFormatter::listIsReadAtEveryCall() {
    QVL_UserDefaults::writeDefault(QStringList{"###-####"}, QStringLiteral("phoneFormats"));
    QCOMPARE(m_controller->formatPhoneNumber(QStringLiteral("5551234")), QStringLiteral("555-1234"));
    QVL_UserDefaults::writeDefault(QStringList{"### ####"}, QStringLiteral("phoneFormats"));
    QCOMPARE(m_controller->formatPhoneNumber(QStringLiteral("5551234")), QStringLiteral("555 1234"));
}

void TestPhoneFormatter::withoutFormats() {
    QVL_UserDefaults::writeDefault(QStringList(), QStringLiteral("phoneFormats"));
    QCOMPARE(m_controller->formatPhoneNumber(QStringLiteral("5551234567")), QStringLiteral("5551234567"));
}

QTEST_GUILESS_MAIN(TestPhoneFormatter)
#include "tst_phoneformatter.moc"
