#pragma once

#include <QString>
#include <QStringView>

// The one place that decides what a text from outside (a caller's name, a packet, a program's
// output) may carry into the log, a terminal, a notification, a tool tip or a file, and what
// becomes of the characters it may not carry. Each place that shows such a text picks what it does
// with each kind of character; the kinds, and the marks that make a character visible, are the
// same for all of them.
namespace QVL_ControlCharacters {

// Kinds of characters that could change what a reader sees beyond their own place.
enum class Kind {
    none,           // an ordinary character
    tab,            // U+0009
    lineBreak,      // LF, VT, FF, CR (C0) and NEL (C1)
    separator,      // the line and paragraph separators U+2028, U+2029
    control,        // every other C0 control, DEL and every other C1 control
    bidiControl,    // embeddings and overrides U+202A–U+202E, isolates U+2066–U+2069
    directionMark,  // the marks U+061C, U+200E, U+200F
    zeroWidthSpace, // U+200B
    loneSurrogate,  // half of a pair without the other half
};

// The kind of the UTF-16 unit at `index` (a surrogate is lone unless its partner stands beside it).
[[nodiscard]] Kind kindAt(QStringView text, qsizetype index);

// What becomes of a character of one kind.
enum class Action {
    keep,
    remove,
    space,       // one blank in its place
    replacement, // U+FFFD in its place
    mark,        // its visible mark (see visibleMark)
};

struct Rules {
    Action tab = Action::keep;
    Action lineBreak = Action::keep;
    Action separator = Action::keep;
    Action control = Action::keep;
    Action bidiControl = Action::keep;
    Action directionMark = Action::keep;
    Action zeroWidthSpace = Action::keep;
    Action loneSurrogate = Action::keep;
    // Line feeds, tabs and the CR of a CR LF are kept whatever the actions say: a text that may
    // span lines, such as a logged packet.
    bool keepsLines = false;

    [[nodiscard]] Action actionFor(Kind kind) const;
};

// The text with every character handled as `rules` say. Returns the text itself (no copy) when
// nothing in it needs handling.
[[nodiscard]] QString cleaned(const QString &text, const Rules &rules);

// How a character that must not act shows in a line of text: the standard abbreviation of a C0
// control or DEL in angle brackets ("<ESC>", "<LF>", "<TAB>"), any other as its code point
// ("<U+0085>", "<U+202E>"). Plain ASCII, so that every fixed-pitch font can draw it.
[[nodiscard]] QString visibleMark(char16_t unit);

// The rules of the places that show outside text:
// the log and headless output, for a value that must stay on its line: everything marked;
[[nodiscard]] const Rules &logLineRules();
// the same for a whole text that keeps its own lines (line feeds, tabs, CR LF);
[[nodiscard]] const Rules &logTextRules();
// a caller's number, name or device as announced to listeners: on one line, breaks and tabs as
// blanks, controls and bidirectional controls gone, lone surrogates gone;
[[nodiscard]] const Rules &announcedRules();
// a line of a message about a call (the user's actions, the exported list): what cannot act
// shows as U+FFFD, in place;
[[nodiscard]] const Rules &messageRules();
// a notification or a tool tip: controls and bidirectional controls removed, lone surrogates
// removed (they cannot travel as UTF-8).
[[nodiscard]] const Rules &displayRules();

} // namespace QVL_ControlCharacters
