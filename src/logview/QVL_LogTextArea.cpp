/*
 * Copies the selection as plain text in the log's own form, with no rich text beside it.
 */
#include "QVL_LogTextArea.h"

#include "QVL_LogFormatter.h"

#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

QVL_LogTextArea::QVL_LogTextArea(QWidget *parent)
    : QTextBrowser(parent) {}

QString QVL_LogTextArea::selectedLogText() const {
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return QString();
    // The character just after the selection goes along, so the conversion can take into account
    // what follows the last selected one.
    const QChar next = document()->characterAt(cursor.selectionEnd());
    return QVL_LogFormatter::plainText(cursor.selectedText(), next);
}

QMimeData *QVL_LogTextArea::createMimeDataFromSelection() const {
    auto *data = new QMimeData;
    data->setText(selectedLogText());
    return data;
}
