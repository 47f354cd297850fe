#pragma once

#include "QVL_Sniffer.h"

#include <QObject>
#include <QPointer>
#include <QString>

class AppController;

// What the monitor is doing, in one sentence for the window's status line: capturing on which
// interface, reading which file (and, once read, how many packets and calls), waiting for an
// administrator, or stopped and why. A capture that fails or ends without the user asking is
// also written to the log, in words the log's error colours catch and a person can act on.
class CaptureStatus final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaptureStatus)
public:
    // Both must outlive this object.
    CaptureStatus(QVL_Sniffer *sniffer, AppController *controller, QObject *parent = nullptr);
    ~CaptureStatus() override;

    [[nodiscard]] QString text() const { return m_text; }

    // The log entry for a capture that failed or ended on its own; none for one that was stopped
    // on request or a file read to its end.
    [[nodiscard]] static std::optional<QString> failureEntry(const QVL_Sniffer::Outcome &outcome);

signals:
    void textChanged(const QString &text);

private:
    void sniffingChanged(bool sniffing);
    void authorizingChanged(bool authorizing);
    void captureFinished();
    void setText(const QString &text);
    void publish();
    [[nodiscard]] QString targetText(const QString &interface) const;
    [[nodiscard]] QString capturingText() const;

    QPointer<QVL_Sniffer> m_sniffer;
    AppController *m_controller;
    QString m_text;
    // What the monitor is doing, and after it whether anyone hears the announcements.
    QString m_captureText;
    QString m_companionText;
    qint64 m_callsAtStart = 0;
    bool m_sniffing = false;
};
