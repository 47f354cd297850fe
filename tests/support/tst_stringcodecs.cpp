/*
 * Checks the hexadecimal, Base64, delimited-line, four-character-code and JSON helpers by
 * converting both ways and by feeding them input they must refuse. Slots with a _data partner run
 * once per row, fetching the columns by name and type. Decoders that can fail answer an optional,
 * so an empty text (a success) stays distinct from none (a refusal). No state passes between rows.
 */
#include "QVL_DelimitedLine.h"
#include "QVL_StringCodecs.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace QVL_NSStringAdditions;

using OptionalText = std::optional<QString>;
// Qt Test stores cells by meta-type, so the optional needs this declaration to serve as a column
// of base64_data.
Q_DECLARE_METATYPE(OptionalText)

class TestStringCodecs final : public QObject {
    Q_OBJECT

private slots:
    void hex_data();
    void hex();
    void base64_data();
    void base64();
    void delimitedLines_data();
    void delimitedLines();
    void fourCharCodes();
    void json();
};

void TestStringCodecs::hex_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");
    QTest::newRow("ascii") << "abc"
                           << "616263";
    QTest::newRow("above 7F") << QString("\u00e9\u00ff") << "E9FF";
    // Leading zeros count: units 1 and 10 give 01 and 0A. Without them the text would be 1A, which
    // reads back as one character.
    QTest::newRow("control") << QString("\x01\n") << "010A";
    QTest::newRow("empty") << ""
                           << "";
}

void TestStringCodecs::hex() {
    QFETCH(QString, text);
    QFETCH(QString, hex);
    QCOMPARE(convertToHex(text), hex);
    QCOMPARE(convertFromHex(hex), OptionalText(text));
    QCOMPARE(convertFromHex(hex.toLower()), OptionalText(text));
    // Units above FF take more digits.
    QCOMPARE(convertToHex(QString("\u20ac")), QString("20AC"));
    // An odd last digit is ignored; one digit alone gives the empty text.
    QCOMPARE(convertFromHex("6162F"), OptionalText("ab"));
    QCOMPARE(convertFromHex("F"), OptionalText(""));
    // A pair that is not hexadecimal gives none, not a made-up character.
    QCOMPARE(convertFromHex("61zz"), OptionalText());
    QCOMPARE(convertFromHex("6 "), OptionalText());
    // Read in pairs this is 0x and 41. The x is no digit, so a prefix fails the whole text instead
    // of being skipped.
    QCOMPARE(convertFromHex("0x41"), OptionalText());
}

void TestStringCodecs::base64_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<OptionalText>("decoded");
    QTest::newRow("three bytes") << "YWJj" << OptionalText("abc");
    // A length that is not a multiple of four gives the text back unchanged: the three characters
    // YWJ stay YWJ and are not decoded to ab.
    QTest::newRow("not a multiple of four") << "YWJ" << OptionalText("YWJ");
    QTest::newRow("padding") << "YQ==" << OptionalText("a");
    QTest::newRow("one pad") << "YWI=" << OptionalText("ab");
    QTest::newRow("UTF-8") << "Y2Fmw6k=" << OptionalText(QString("caf\u00e9"));
    QTest::newRow("empty") << "" << OptionalText("");
    QTest::newRow("outside the alphabet") << "YW*j" << OptionalText();
    QTest::newRow("padding in the middle") << "YQ==YWJj" << OptionalText();
    QTest::newRow("line break inside") << "YW\nj" << OptionalText();
    // Three characters but four UTF-8 bytes, so counted in bytes the rule for YWJ does not apply,
    // and the answer is none.
    QTest::newRow("byte above 127 (two UTF-8 bytes)") << QString("Y\u00e9j") << OptionalText();
    // These four characters decode to the single byte FF, which cannot occur in UTF-8.
    QTest::newRow("decodes to invalid UTF-8") << "/w==" << OptionalText();
    QTest::newRow("only padding") << "====" << OptionalText("");
}

void TestStringCodecs::base64() {
    QFETCH(QString, receiver);
    QFETCH(OptionalText, decoded);
    QCOMPARE(convertFromBase64(receiver), decoded);
    // Encoding back is checked just where it can match: ==== decodes to the empty text, which has
    // no padding to restore, and the unchanged YWJ would encode to WVdK.
    if (decoded && !decoded->isEmpty() && *decoded != receiver)
        QCOMPARE(convertToBase64(*decoded), receiver);
}

void TestStringCodecs::delimitedLines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("quoted delimiter and doubled quotes")
        << "1,\"two, three\",\"say \"\"hi\"\"\""
        << "," << QStringList{"1", "two, three", "say \"hi\""};
    // A quote opens a field only directly after the delimiter. The space prevents that here, so
    // the inner comma splits too; the quote before b stays and the last one goes.
    QTest::newRow("quote not right after the delimiter") << "a, \"b,c\""
                                                         << "," << QStringList{"a", "\"b", "c"};
    QTest::newRow("open quoted field dropped") << "x,\"open"
                                               << "," << QStringList{"x"};
    QTest::newRow("whitespace trimmed") << " a ,\tb\t"
                                        << "," << QStringList{"a", "b"};
    QTest::newRow("empty fields stay") << ",,"
                                       << "," << QStringList{"", "", ""};
    QTest::newRow("marker text becomes a quote") << "a<<quote>>b"
                                                 << "," << QStringList{"a\"b"};
    QTest::newRow("tab") << "a\t\"b\tc\"\td"
                         << "\t" << QStringList{"a", "b\tc", "d"};
    QTest::newRow("longer delimiter") << "a::\"b::c\"::d"
                                      << "::" << QStringList{"a", "b::c", "d"};
    QTest::newRow("empty delimiter: the whole line is one field") << " a,b "
                                                                  << "" << QStringList{"a,b"};
    QTest::newRow("empty line") << ""
                                << "," << QStringList{""};
    // Unlike the open field after x above, a lone quote still yields one empty field.
    QTest::newRow("lone quote") << "\""
                                << "," << QStringList{""};
}

void TestStringCodecs::delimitedLines() {
    QFETCH(QString, line);
    QFETCH(QString, delimiter);
    QFETCH(QStringList, fields);
    QCOMPARE(arrayByParsingLineDelimitedWithDelimiter(line, delimiter), fields);
    // Comma rows also run through the CSV wrapper and tab rows through the TSV one, so a new row
    // must hold for both calls.
    if (delimiter == QLatin1String(","))
        QCOMPARE(arrayByParsingCSVLine(line), fields);
    if (delimiter == QLatin1String("\t"))
        QCOMPARE(arrayByParsingTSVLine(line), fields);
}

void TestStringCodecs::fourCharCodes() {
    // The first character goes into the highest byte: T, E, X, T are 54, 45, 58, 54.
    QCOMPARE(fourCharCode("TEXT"), quint32(0x54455854));
    QCOMPARE(stringWithFourCharCode(0x54455854), QString("'TEXT'"));
    QCOMPARE(fourCharCode("TEX"), quint32(0));
    QCOMPARE(fourCharCode(QString("TE\u20acT")), quint32(0));
    // Characters up to FF count as one byte by value, not as UTF-8, where this text would have
    // five bytes.
    QCOMPARE(fourCharCode(QString("\u00e9abc")), quint32(0xE9616263));
    QCOMPARE(stringWithFourCharCode(0xE9616263), QString("'\u00e9abc'"));
}

void TestStringCodecs::json() {
    const std::optional<QJsonValue> object = JSONStringToObject(R"({"a": [1, "x", null], "b": true})");
    // QVERIFY leaves the slot on failure, so the dereferences below run only with a value present.
    QVERIFY(object && object->isObject());
    QCOMPARE(object->toObject().value("a").toArray().at(1).toString(), QString("x"));
    QCOMPARE(JSONStringFromJSONObject(*object), OptionalText(R"({"a":[1,"x",null],"b":true})"));
    QVERIFY(JSONStringToObject("[1,2]").has_value());
    QCOMPARE(JSONStringToObject("{\"a\":"), std::nullopt);
    // A bare number is refused although it parses as a JSON value: the top level must be an object
    // or array, and the writer below keeps the same rule.
    QCOMPARE(JSONStringToObject("42"), std::nullopt);
    QCOMPARE(JSONStringToObject(""), std::nullopt);
    QCOMPARE(JSONStringFromJSONObject(QJsonValue(42)), OptionalText());
    QCOMPARE(JSONStringFromJSONObject(QJsonValue("x")), OptionalText());
}

QTEST_GUILESS_MAIN(TestStringCodecs)
#include "tst_stringcodecs.moc"
