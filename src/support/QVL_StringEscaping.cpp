/*
 * Escapes text for shells, script source, XML and URLs, undoes some of those forms, and reduces
 * HTML to plain text. The apostrophe-quoting functions share one escape sequence, and the
 * form-style URL functions are layered over the percent-encoding pair. Where a function makes
 * several replacements, their order is part of the result.
 */
#include "QVL_StringEscaping.h"

#include "QVL_NSStringAdditions.h"
#include "QVL_StringText.h"

#include <QStringDecoder>
#include <QTextDocument>

#include <iconv.h>

namespace QVL_NSStringAdditions {

namespace {

// Ends the quoted run, adds an escaped apostrophe and opens a new run, since a shell allows no
// escape inside apostrophes: it's becomes 'it'\''s'.
const QString quotedApostrophe = QStringLiteral("'\\''");

bool isShellSpecial(QChar unit) {
    return QStringView(u"\\!\"#$%&'()*;<=>?[]`|~ \t{}").contains(unit);
}

QString plainTextOfHtml(const QString &html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

bool macRomanCanEncode(const QString &text) {
    iconv_t converter = iconv_open("MACINTOSH", "UTF-8");
    if (converter == iconv_t(-1))
        return true; // without the table, nothing to hold the text back for
    QByteArray in = text.toUtf8();
    // A text that needs more than 64 output bytes would fill the buffer and count as not
    // encodable; flattenHTML() passes at most three units.
    char output[64];
    char *inPointer = in.data();
    size_t inLeft = size_t(in.size());
    char *outPointer = output;
    size_t outLeft = sizeof output;
    const bool encoded = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != size_t(-1);
    iconv_close(converter);
    return encoded;
}

} // namespace

QString quotedFormForShellScript(const QString &receiver) {
    if (isBlankString(receiver))
        return receiver;
    QString result;
    result.reserve(receiver.size() * 2);
    for (const QChar unit : receiver) {
        if (unit == QLatin1Char('\n')) {
            // A backslash before a line feed would make the shell drop both as a line
            // continuation, so the line feed goes between apostrophes.
            result.append(QStringLiteral("'\n'"));
            continue;
        }
        if (isShellSpecial(unit))
            result.append(QLatin1Char('\\'));
        result.append(unit);
    }
    return result;
}

QString quotedFormForScriptSource(const QString &receiver) {
    // Backslashes must be doubled first; the other way round, the backslash put before a quote
    // would itself be doubled.
    return QString(receiver)
        .replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
}

QString quotedForm(const QString &receiver) {
    return QLatin1Char('\'') + QString(receiver).replace(QLatin1Char('\''), quotedApostrophe) +
           QLatin1Char('\'');
}

QString quotedFormForSubstring(const QString &receiver) {
    return quotedForm(receiver).replace(quotedApostrophe, QStringLiteral("\\'"));
}

QString unquotedForm(const QString &receiver) {
    QString result = QString(receiver).replace(quotedApostrophe, QStringLiteral("'"));
    // Each end is stripped on its own, so an unquoted text that merely ends in an apostrophe loses
    // it too.
    if (result.startsWith(QLatin1Char('\'')))
        result.remove(0, 1);
    if (result.endsWith(QLatin1Char('\'')))
        result.chop(1);
    return result;
}

QString safeForXML(const QString &receiver) {
    // The ampersand stands first: replaced after the others, it would also hit the entities they
    // had just written.
    return snrBatch(receiver,
                    {QStringLiteral("&"), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("\""),
                     QStringLiteral("'")},
                    {QStringLiteral("&amp;"), QStringLiteral("&lt;"), QStringLiteral("&gt;"),
                     QStringLiteral("&quot;"), QStringLiteral("&apos;")});
}

QString addQuoteEscapes(const QString &receiver) {
    return quotedFormForScriptSource(receiver);
}

QString removeQuoteEscapes(const QString &receiver) {
    return QString(receiver)
        .replace(QStringLiteral("\\\\"), QStringLiteral("\\"))
        .replace(QStringLiteral("\\\""), QStringLiteral("\""));
}

QString addPercentEscapes(const QString &receiver) {
    return QString::fromLatin1(QUrl::toPercentEncoding(receiver, QByteArrayLiteral("'()*,")));
}

QString removePercentEscapes(const QString &receiver) {
    const QByteArray bytes = QByteArray::fromPercentEncoding(receiver.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder.decode(bytes);
    // Bytes that are not UTF-8 bring the receiver back still escaped: %FF stays %FF.
    return decoder.hasError() ? receiver : result;
}

QString prepForURL(const QString &receiver) {
    // A plus in the text is already %2B by now, so each remaining plus stands for a space: a+b c
    // gives a%2Bb+c.
    return addPercentEscapes(receiver).replace(QStringLiteral("%20"), QStringLiteral("+"));
}

QString decodeURLString(const QString &receiver) {
    // Plus signs are replaced first, because percent-decoding turns %2B into a plus that must stay
    // one.
    return removePercentEscapes(QString(receiver).replace(QLatin1Char('+'), QLatin1Char(' ')));
}

bool isValidURL(const QString &receiver) {
    return convertToURL(receiver).has_value();
}

std::optional<QUrl> convertToURL(const QString &receiver) {
    // Strict mode repairs nothing, but relative references still pass, so a bare word counts as a
    // URL.
    const QUrl url(receiver, QUrl::StrictMode);
    if (receiver.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> convertToURLRelativeToURL(const QString &receiver, const QUrl &baseURL) {
    const std::optional<QUrl> relative = convertToURL(receiver);
    if (!relative)
        return std::nullopt;
    const QUrl resolved = baseURL.resolved(*relative);
    if (!resolved.isValid())
        return std::nullopt;
    return resolved;
}

QString flattenHTML(const QString &receiver) {
    if (isBlankString(receiver))
        return receiver;
    const QString plain = plainTextOfHtml(receiver);
    // A result this short that Mac Roman cannot hold brings back the original HTML, tags included.
    if (plain.size() < 4 && !macRomanCanEncode(plain))
        return receiver;
    return plain;
}

QString convertHTMLEntities(const QString &receiver) {
    // The whole text is parsed as HTML, so tags vanish along with the entities.
    return plainTextOfHtml(QString::fromUtf8(receiver.toUtf8()));
}

} // namespace QVL_NSStringAdditions
