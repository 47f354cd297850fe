#pragma once

#include <QByteArray>

class QTextDocument;

// The log as Rich Text Format: its characters with their font, weight, text colour and background
// colour, nothing else. Every character that RTF reads as syntax ("\", "{", "}"), every control
// character and every character beyond ASCII is escaped, so no logged text can add a control word
// or a group. The log's stand-ins for carriage returns are turned back: a CR LF line end is one
// paragraph end, a lone CR a line break.
namespace QVL_RtfWriter {

[[nodiscard]] QByteArray rtf(const QTextDocument &document);

} // namespace QVL_RtfWriter
