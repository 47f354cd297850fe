/*
 * Turns a text document into RTF in a single walk over its blocks and fragments. Each fragment
 * becomes one group that carries its own font, size, weight and colours, so no formatting leaks
 * into the next. The font and colour tables grow during the walk and the groups refer to them by
 * index, which is why the body is built first and the header is put before it at the end.
 */
#include "QVL_RtfWriter.h"

#include "QVL_LogFormatter.h"

#include <QColor>
#include <QList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace QVL_RtfWriter {

namespace {

// Returns the value's index, appending the value when it is new. Entries must never be removed or
// reordered during the walk, because the body already written refers to them by number.
template <typename T> int indexIn(QList<T> &table, const T &value) {
    qsizetype at = table.indexOf(value);
    if (at < 0) {
        table.append(value);
        at = table.size() - 1;
    }
    return int(at);
}

// A font name or any other text of the header: the same escapes as the body.
void appendEscaped(QByteArray &out, QStringView text) {
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out.append('\\').append(char(c));
        } else if (c == u'\t') {
            out.append("\\tab ");
        } else if (c < 0x20 || c == 0x7F) {
            // The escape takes exactly two hex digits, hence the padding: 0x07 becomes \'07.
            out.append(QByteArrayLiteral("\\'") + QByteArray::number(int(c), 16).rightJustified(2, '0'));
        } else if (c < 0x80) {
            out.append(char(c));
        } else {
            // Signed 16-bit, as RTF wants; surrogate pairs go as their two halves. "?" for readers
            // without Unicode.
            out.append("\\u").append(QByteArray::number(int(qint16(c)))).append('?');
        }
    }
}

} // namespace

QByteArray rtf(const QTextDocument &document) {
    QList<QString> fonts;
    QList<QRgb> colors;
    QByteArray body;
    const QFont defaultFont = document.defaultFont();

    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const QFont font = format.font();
            const QString family = font.family().isEmpty() ? defaultFont.family() : font.family();
            const int fontIndex = indexIn(fonts, family);
            // pointSizeF() is -1 for a font sized in pixels; the document's default size is used
            // then.
            const double points = font.pointSizeF() > 0 ? font.pointSizeF() : defaultFont.pointSizeF();
            body.append("{\\f").append(QByteArray::number(fontIndex));
            // \fs counts half points: 9.5 points gives 19. With no usable size in either font, 22
            // stands for 11 points.
            body.append("\\fs").append(QByteArray::number(qRound(points > 0 ? points * 2 : 22)));
            if (font.bold())
                body.append("\\b");
            if (format.foreground().style() != Qt::NoBrush) {
                // Shifted by one because the colour table opens with an empty entry, the reader's
                // automatic colour. The first colour found is therefore \cf1.
                const int color = indexIn(colors, format.foreground().color().rgb()) + 1;
                body.append("\\cf").append(QByteArray::number(color));
            }
            if (format.background().style() != Qt::NoBrush) {
                const QByteArray color =
                    QByteArray::number(indexIn(colors, format.background().color().rgb()) + 1);
                // \highlight for word processors, \cb for those that read character backgrounds.
                body.append("\\highlight").append(color).append("\\cb").append(color);
            }
            // The space ends the last control word and is not shown. Without it, text starting
            // with "7" after \fs22 would read as \fs227.
            body.append(' ');
            // Within a block the store holds no paragraph separators; held CRs are the store's own.
            const QString text = fragment.text();
            qsizetype start = 0;
            // Runs one step past the text so that the piece after the last special character is
            // written too.
            for (qsizetype i = 0; i <= text.size(); ++i) {
                const bool end = i == text.size();
                const char16_t c = end ? 0 : text.at(i).unicode();
                if (!end && c != QChar::LineSeparator && c != QVL_LogFormatter::kStoredCrBeforeLineFeed)
                    continue;
                appendEscaped(body, QStringView(text).mid(start, i - start));
                if (!end && c == QChar::LineSeparator)
                    body.append("\\line ");
                else if (!end && fragment.position() + i + 1 != block.position() + block.length() - 1)
                    // A stand-in only right before the paragraph's end, which \par writes; any
                    // other is the character it is.
                    body.append("\\u8203?");
                start = i + 1;
            }
            body.append('}');
        }
        // The last block gets no \par, which would add an empty paragraph at the end.
        if (block.next().isValid())
            body.append("\\par\n");
    }

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\n{\\fonttbl";
    // \deff0 names font 0, so the table needs an entry even when the document had no fragments.
    if (fonts.isEmpty())
        fonts.append(defaultFont.family());
    for (qsizetype i = 0; i < fonts.size(); ++i) {
        out.append("{\\f").append(QByteArray::number(i)).append("\\fmodern ");
        appendEscaped(out, fonts.at(i));
        out.append(";}");
    }
    out.append("}\n{\\colortbl;");
    for (const QRgb rgb : std::as_const(colors)) {
        out.append("\\red").append(QByteArray::number(qRed(rgb)));
        out.append("\\green").append(QByteArray::number(qGreen(rgb)));
        out.append("\\blue").append(QByteArray::number(qBlue(rgb)));
        out.append(';');
    }
    out.append("}\n\\pard\\plain\n");
    out.append(body);
    out.append("}\n");
    return out;
}

} // namespace QVL_RtfWriter
