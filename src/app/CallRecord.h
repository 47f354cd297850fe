#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// One announced call as the history keeps it.
struct CallRecord {
    qint64 id = 0;        // the row's id once stored; 0 before
    QDateTime time;       // when the INVITE was captured, in UTC
    QString number;       // as announced, after the prefixes and formatting
    QString headerNumber; // as found in the From header
    QString name;
    QString device;
    QString origin; // the interface captured on, or the capture file read
    bool fromFile = false;
    QString sourceAddress; // address:port the INVITE came from
    QString destinationAddress;
    QString callID;

    friend bool operator==(const CallRecord &, const CallRecord &) = default;

    // Every text from the network is cut to this many characters before it is kept.
    static constexpr qsizetype maxFieldLength = 1024;
    [[nodiscard]] static QString bounded(const QString &text) { return text.left(maxFieldLength); }

    // UTC, ISO 8601 with milliseconds: "2026-12-16T09:41:07.123Z". Sorts as text in time order.
    [[nodiscard]] static QString isoTime(const QDateTime &time);
    [[nodiscard]] static QDateTime fromIsoTime(const QString &text);
};

Q_DECLARE_METATYPE(CallRecord)
