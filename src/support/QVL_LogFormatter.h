#pragma once

#include "QVL_LogEntryText.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// How one log entry is shown, without a widget: its highlight colour, whether it stands out, the
// links in it, and the form its text takes in the text store. The log view draws what this gives;
// the tests read it without a window.
namespace QVL_LogFormatter {

// The highlight rules of one log, read together for one entry. A key or colour that is none takes
// no part.
struct Rules {
    std::optional<QString> highlight1Key;
    std::optional<QString> highlight2Key;
    std::optional<QColor> highlight1Color;
    std::optional<QColor> highlight1ErrorColor;
    std::optional<QColor> highlight2Color;
    std::optional<QColor> highlight2ErrorColor;
    std::optional<QColor> highlightErrorColor;
    QStringList highlight1ErrorKeys;
    QStringList highlight2ErrorKeys;
    QStringList highlightErrorKeys;
    // The colour of detected calls; none leaves them to the rules above (they are bold anyway).
    std::optional<QColor> detectionColor;
};

// Whether a highlight key occurs in the entry as a whole: the computer's own address must not
// match a longer one, so an occurrence whose key ends in a letter or digit counts only when the
// text after it does not go on with a letter or digit, or with a dot and one ("(10.0.1.2" is in
// "(10.0.1.2:5060" and "(10.0.1.2 →", not in "(10.0.1.20:5060"). Case is ignored.
[[nodiscard]] bool highlightKeyOccurs(const QString &entry, const QString &key);

// The colour the rules give an entry of this text (stamp included), if any. Rule 1 goes before
// rule 2; an error key of the rule picks the rule's error colour; an entry no rule coloured gets
// the error colour when a general error key occurs in it. A detected call takes the detection
// colour when there is one.
[[nodiscard]] std::optional<QColor>
highlightColor(const Rules &rules, const QString &entry,
               QVL_LogEntryText::Kind kind = QVL_LogEntryText::Kind::message);
// Whether an entry of this kind is drawn in bold.
[[nodiscard]] bool standsOut(QVL_LogEntryText::Kind kind);

// A web address in an entry, made clickable.
struct LinkSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    QString href;
    friend bool operator==(const LinkSpan &, const LinkSpan &) = default;
};
[[nodiscard]] std::vector<LinkSpan> linkSpans(const QString &entry);

// The text store would turn a carriage return into a paragraph break of its own, so SIP's CR LF
// line ends would show every header line followed by an empty one. A CR before a LF is held as an
// invisible zero-width space, a lone CR as a line separator; both keep the character count.
// Outside texts never hold these two characters raw (QVL_LogEntryText makes them visible), so the
// way back is exact.
inline constexpr char16_t kStoredCrBeforeLineFeed = 0x200B;
[[nodiscard]] QString storedForm(QString text);
// The way back, from the store's raw text (paragraph separators included). `next` is the stored
// character that follows the text, if any: a held CR at the very end of a selection is a CR only
// when a paragraph break follows it.
[[nodiscard]] QString plainText(QString stored, std::optional<QChar> next = std::nullopt);

} // namespace QVL_LogFormatter
