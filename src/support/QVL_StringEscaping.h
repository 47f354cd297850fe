#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Quoting and escaping a text for the places it may be written into: a shell, a script's string
// literal, XML, a URL. Each quoting form brings the value back unchanged from its reader and never
// lets it become part of the surrounding code.
namespace QVL_NSStringAdditions {

// Every shell-special character (and tab and braces) preceded by a backslash; a line feed is
// written in apostrophes, since a backslash before it would join two lines. A blank receiver is
// returned itself.
[[nodiscard]] QString quotedFormForShellScript(const QString &receiver);
// For a double-quoted script string literal: every backslash doubled, every double quote escaped.
[[nodiscard]] QString quotedFormForScriptSource(const QString &receiver);
// A single-quoted shell word: 'it'\''s'.
[[nodiscard]] QString quotedForm(const QString &receiver);
// quotedForm() with each '\'' written \' (for embedding where a backslash escapes an apostrophe).
[[nodiscard]] QString quotedFormForSubstring(const QString &receiver);
// quotedForm() undone.
[[nodiscard]] QString unquotedForm(const QString &receiver);

// & < > " ' as entities.
[[nodiscard]] QString safeForXML(const QString &receiver);
// Backslashes doubled, then double quotes escaped; and back.
[[nodiscard]] QString addQuoteEscapes(const QString &receiver);
[[nodiscard]] QString removeQuoteEscapes(const QString &receiver);

// Percent-escaped UTF-8 of everything but letters, digits and - . _ ~ ' ( ) * , (a "%" already in
// the text is escaped too, so it comes back as it was).
[[nodiscard]] QString addPercentEscapes(const QString &receiver);
// Escapes decoded as UTF-8; the receiver when the decoded bytes are not valid UTF-8.
[[nodiscard]] QString removePercentEscapes(const QString &receiver);
// addPercentEscapes() with spaces as "+".
[[nodiscard]] QString prepForURL(const QString &receiver);
// "+" as a space, then removePercentEscapes().
[[nodiscard]] QString decodeURLString(const QString &receiver);

[[nodiscard]] bool isValidURL(const QString &receiver);
[[nodiscard]] std::optional<QUrl> convertToURL(const QString &receiver);
[[nodiscard]] std::optional<QUrl> convertToURLRelativeToURL(const QString &receiver, const QUrl &baseURL);

// The plain text of the receiver read as HTML. For a result of fewer than four characters that
// Mac OS Roman cannot encode, and for a blank receiver, the receiver itself.
[[nodiscard]] QString flattenHTML(const QString &receiver);
// The plain text of the receiver read as HTML: entities resolved, tags dropped.
[[nodiscard]] QString convertHTMLEntities(const QString &receiver);

} // namespace QVL_NSStringAdditions
