// The history written out: CSV as RFC 4180 has it (read back field for field, hostile names
// included, formulas defused), JSON, and text lines that never carry a control character.
#include "CallExport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// A reader of RFC 4180 as a spreadsheet would read it.
QList<QStringList> parseCsv(const QString &text) {
    // A row is added only when an unquoted CR LF ends it, and whatever follows the last one is
    // dropped. Output without its final CR LF would come back one row short and fail the row count
    // in csvFields.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // The doubled quote has to be tested before the closing one, or the first quote of a
            // pair would end the field. The pair gives one quote, and the extra step of i skips
            // its second half.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field.append(c);
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field.append(c);
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row.append(field);
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            row.append(field);
            field.clear();
            rows.append(row);
            row.clear();
            ++i;
        } else {
            field.append(c);
        }
    }
    return rows;
}

// The fixed time and id keep the expected output exact, milliseconds included. Both number fields
// get the same value, so these tests do not tell them apart.
CallRecord call(const QString &name, const QString &number) {
    CallRecord record;
    record.id = 7;
    record.time = QDateTime(QDate(2026, 12, 16), QTime(9, 41, 7, 123), Qt::UTC);
    record.name = name;
    record.number = number;
    record.headerNumber = number;
    record.device = QStringLiteral("Desk");
    record.origin = QStringLiteral("eth0");
    record.callID = QStringLiteral("abc@pbx");
    return record;
}

} // namespace

class tst_CallExport : public QObject {
    Q_OBJECT

private slots:
    void csvFields_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("plain") << QStringLiteral("Ada Lovelace") << QStringLiteral("Ada Lovelace")
                               << QStringLiteral("Ada Lovelace");
        QTest::newRow("comma") << QStringLiteral("Lovelace, Ada") << QStringLiteral("\"Lovelace, Ada\"")
                               << QStringLiteral("Lovelace, Ada");
        QTest::newRow("quotes") << QStringLiteral("Ada \"the Countess\"")
                                << QStringLiteral("\"Ada \"\"the Countess\"\"\"")
                                << QStringLiteral("Ada \"the Countess\"");
        QTest::newRow("line breaks") << QStringLiteral("one\r\ntwo\nthree")
                                     << QStringLiteral("\"one\r\ntwo\nthree\"")
                                     << QStringLiteral("one\r\ntwo\nthree");
        // Two rules meet here: the apostrophe goes in front of the equals sign, then the quotes
        // and the comma force quoting around the whole, apostrophe included. Reading removes the
        // quoting but not the apostrophe, which is why readBack is a column apart from value.
        QTest::newRow("formula") << QStringLiteral("=HYPERLINK(\"http://x\",\"y\")")
                                 << QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"")
                                 << QStringLiteral("'=HYPERLINK(\"http://x\",\"y\")");
        QTest::newRow("at sign") << QStringLiteral("@SUM(1+1)") << QStringLiteral("'@SUM(1+1)")
                                 << QStringLiteral("'@SUM(1+1)");
        QTest::newRow("minus, not a number")
            << QStringLiteral("-2+3+cmd|' /C calc'!A0") << QStringLiteral("'-2+3+cmd|' /C calc'!A0")
            << QStringLiteral("'-2+3+cmd|' /C calc'!A0");
        // A leading plus does not earn the apostrophe by itself: digits and spaces after it leave
        // a phone number as it is, while the row above goes on to more than a number.
        QTest::newRow("international number stays")
            << QStringLiteral("+49 30 1234567") << QStringLiteral("+49 30 1234567")
            << QStringLiteral("+49 30 1234567");
        QTest::newRow("not ASCII") << QStringLiteral("Zoë 李") << QStringLiteral("Zoë 李")
                                   << QStringLiteral("Zoë 李");
        QTest::newRow("empty") << QString() << QString() << QString();
    }
    void csvFields() {
        QFETCH(QString, value);
        QFETCH(QString, written);
        QFETCH(QString, readBack);
        QCOMPARE(CallExport::csvField(value), written);
        // The field is checked alone and then inside a whole file, where wrong quoting would shift
        // the columns. Even the name with line breaks must give two rows, the header and the call,
        // of ten fields each, with the name at index 1.
        const QByteArray file = CallExport::csv({call(value, QStringLiteral("5550101"))});
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(file));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).size(), 10);
        QCOMPARE(rows.at(1).size(), 10);
        QCOMPARE(rows.at(1).at(1), readBack);
        QVERIFY(file.endsWith("\r\n"));
    }

    void csvTimeIsLocalWithItsOffset() {
        // The zone is set before the export so that the offset does not depend on the machine:
        // 09:41:07.123 UTC is 11:41:07.123 in Helsinki's winter time.
        qputenv("TZ", "Europe/Helsinki");
        const QList<QStringList> rows =
            parseCsv(QString::fromUtf8(CallExport::csv({call(QStringLiteral("Ada"), QStringLiteral("1"))})));
        QCOMPARE(rows.at(1).at(0), QStringLiteral("2026-12-16T11:41:07.123+02:00"));
        qunsetenv("TZ");
    }

    void jsonRoundTrip() {
        // The quote, the backslash, the line feed and U+0001 must all be escaped in JSON.
        // Comparing after parsing accepts whichever valid escape the writer picks.
        const QString hostile = QStringLiteral("Ada \"\\\n\u0001 </script>");
        const QJsonArray array =
            QJsonDocument::fromJson(CallExport::json({call(hostile, QStringLiteral("+15550101"))})).array();
        QCOMPARE(array.size(), 1);
        const QJsonObject object = array.at(0).toObject();
        QCOMPARE(object.value(QStringLiteral("name")).toString(), hostile);
        QCOMPARE(object.value(QStringLiteral("time")).toString(), QStringLiteral("2026-12-16T09:41:07.123Z"));
        QCOMPARE(object.value(QStringLiteral("number")).toString(), QStringLiteral("+15550101"));
    }

    void textCarriesNoControlCharacters() {
        const QByteArray text = CallExport::text(
            {call(QStringLiteral("Evil\x1b]0;title\x07\nSecond line"), QStringLiteral("1"))});
        // The one line feed left ends the record's own line. The one inside the name has become
        // U+FFFD, as have ESC and BEL, one replacement for each character.
        QCOMPARE(text.count('\n'), 1);
        QVERIFY(!text.contains('\x1b'));
        QVERIFY(!text.contains('\x07'));
        QVERIFY(
            QString::fromUtf8(text).contains(QStringLiteral("Evil\uFFFD]0;title\uFFFD\uFFFDSecond line")));
    }

    void since_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("date") << QStringLiteral("2026-12-01") << true;
        QTest::newRow("date and time") << QStringLiteral("2026-12-01T08:30") << true;
        QTest::newRow("with offset") << QStringLiteral("2026-12-01T08:30:00Z") << true;
        QTest::newRow("words") << QStringLiteral("yesterday") << false;
        QTest::newRow("impossible date") << QStringLiteral("2026-02-30") << false;
    }
    void since() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(CallExport::parseSince(text).has_value(), valid);
        // A date without a time means midnight in local time, not in UTC. The other rows check
        // only whether the text is accepted.
        if (text == QLatin1String("2026-12-01"))
            QCOMPARE(CallExport::parseSince(text)->toLocalTime().time(), QTime(0, 0));
    }
};

QTEST_GUILESS_MAIN(tst_CallExport)
#include "tst_callexport.moc"
