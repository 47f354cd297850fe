#pragma once

#include <QTextBrowser>

// The log's text area. A browser only for its link signal: it never navigates, links open outside.
// Copying gives the log's own text for the selection, carriage returns included, exactly as the
// log's text() has it; the store's stand-ins for them never reach the clipboard.
class QVL_LogTextArea final : public QTextBrowser {
    Q_OBJECT
public:
    explicit QVL_LogTextArea(QWidget *parent = nullptr);

    // The plain text of the selection, in the log's own form.
    [[nodiscard]] QString selectedLogText() const;

protected:
    QMimeData *createMimeDataFromSelection() const override;
};
