// The one sanitiser of outside text: each place's rules on the same hostile characters, side by
// side, so that a change to one kind of character shows in every place that shows outside text.
#include "QVL_ControlCharacters.h"

#include <QtTest>

using namespace QVL_ControlCharacters;

namespace {

// Turns the name in a data row into its rules. "display" has no branch of its own and is reached
// through the final return, as any unknown name would be, so a new set of rules needs a branch
// here.
const Rules &rulesNamed(const QString &name) {
    if (name == QLatin1String("log line"))
        return logLineRules();
    if (name == QLatin1String("log text"))
        return logTextRules();
    if (name == QLatin1String("announced"))
        return announcedRules();
    if (name == QLatin1String("message"))
        return messageRules();
    return displayRules();
}

} // namespace

class TestControlCharacters final : public QObject {
    Q_OBJECT

private slots:
    void cleaned_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The two halves of one emoji. Kept apart by other text, each is a lone surrogate.
        const QChar high(0xD83D), low(0xDE00);
        // One text with the result expected under each of the five sets of rules.
        struct Case {
            const char *name;
            QString text;
            QString logLine, logText, announced, message, display;
        };
        const QString fffd(QChar(0xFFFD));
        // The same tab shows how the rules differ: a log line marks it as <TAB>, log text keeps
        // it, announced text gets a space, a message gets U+FFFD and display text drops it. Log
        // text keeps CR and LF as a pair but marks a CR that stands alone.
        const QList<Case> cases{
            {"plain text and a pair", u"Zoë 😀 →"_qs, u"Zoë 😀 →"_qs, u"Zoë 😀 →"_qs, u"Zoë 😀 →"_qs,
             u"Zoë 😀 →"_qs, u"Zoë 😀 →"_qs},
            {"terminal title", "a\x1b]0;x\x07", "a<ESC>]0;x<BEL>", "a<ESC>]0;x<BEL>", "a]0;x",
             "a" + fffd + "]0;x" + fffd, "a]0;x"},
            {"CR LF and tab", "a\r\nb\tc", "a<CR><LF>b<TAB>c", "a\r\nb\tc", "a  b c",
             "a" + fffd + fffd + "b" + fffd + "c", "abc"},
            {"lone CR, VT, FF", "a\rb\x0b\x0c", "a<CR>b<VT><FF>", "a<CR>b<VT><FF>", "a b  ",
             "a" + fffd + "b" + fffd + fffd, "ab"},
            {"C1 NEL and CSI", u"a\u0085b\u009B"_qs, "a<U+0085>b<U+009B>", "a<U+0085>b<U+009B>", "a b",
             "a" + fffd + "b" + fffd, "ab"},
            {"DEL and NUL", QStringLiteral("a\x7f") + QChar(0) + "b", "a<DEL><NUL>b", "a<DEL><NUL>b", "ab",
             "a" + fffd + fffd + "b", "ab"},
            {"separators", u"a\u2028b\u2029"_qs, "a<U+2028>b<U+2029>", "a<U+2028>b<U+2029>", "a b ",
             u"a\u2028b\u2029"_qs, u"a\u2028b\u2029"_qs},
            {"override and isolate", u"\u202Eab\u2066"_qs, "<U+202E>ab<U+2066>", "<U+202E>ab<U+2066>", "ab",
             fffd + "ab" + fffd, "ab"},
            {"direction marks and zero-width space", u"a\u200Eb\u061C\u200B"_qs, "a<U+200E>b<U+061C><U+200B>",
             "a<U+200E>b<U+061C><U+200B>", u"a\u200Eb\u061C\u200B"_qs, u"a\u200Eb\u061C\u200B"_qs,
             u"a\u200Eb\u061C\u200B"_qs},
            {"lone surrogates", QString("a") + high + "b" + low, QString("a") + high + "b" + low,
             QString("a") + high + "b" + low, "ab", QString("a") + high + "b" + low, "ab"},
        };
        // Each case becomes five rows, so the ten cases give fifty, and a failing row names both
        // the text and the place.
        for (const Case &c : cases) {
            QTest::addRow("%s, log line", c.name) << "log line" << c.text << c.logLine;
            QTest::addRow("%s, log text", c.name) << "log text" << c.text << c.logText;
            QTest::addRow("%s, announced", c.name) << "announced" << c.text << c.announced;
            QTest::addRow("%s, message", c.name) << "message" << c.text << c.message;
            QTest::addRow("%s, display", c.name) << "display" << c.text << c.display;
        }
    }

    void cleaned() {
        QFETCH(QString, rules);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The namespace is needed, because inside this class the plain name means the test itself.
        QCOMPARE(QVL_ControlCharacters::cleaned(text, rulesNamed(rules)), expected);
    }

    // Every mark is plain ASCII, so that any fixed-pitch font can draw it, and none holds a
    // character that would itself need a mark.
    void marksArePlainAscii() {
        // The loop stops before 0xFFFF because a 16-bit counter would wrap to 0 after it and never
        // end.
        for (char16_t unit = 0; unit < 0xFFFF; ++unit) {
            const QString text(QChar{unit});
            // A single surrogate unit is always a lone one here, and the log rules leave those
            // without a mark.
            if (kindAt(text, 0) == Kind::none || kindAt(text, 0) == Kind::loneSurrogate)
                continue;
            const QString mark = visibleMark(unit);
            // At least one character has to stand between the brackets, so an empty "<>" fails.
            QVERIFY(mark.size() >= 3 && mark.startsWith(QLatin1Char('<')) && mark.endsWith(QLatin1Char('>')));
            for (const QChar c : mark)
                QVERIFY2(c.unicode() > 0x20 && c.unicode() < 0x7F, qPrintable(mark));
        }
    }
};

// Only strings are handled, so the test runs without a GUI application or a display.
QTEST_GUILESS_MAIN(TestControlCharacters)
#include "tst_controlcharacters.moc"
