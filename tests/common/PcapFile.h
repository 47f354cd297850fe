#pragma once

#include <QByteArray>
#include <QList>

// A pcap file in the machine's byte order, made in a test for frames or link types no Linux
// interface produces; one frame a second from a fixed time.
inline QByteArray pcapFile(quint32 linkType, const QList<QByteArray> &frames) {
    QByteArray file;
    const auto put = [&file](auto value) {
        file.append(reinterpret_cast<const char *>(&value), sizeof value);
    };
    put(quint32(0xA1B2C3D4));
    put(quint16(2));
    put(quint16(4));
    put(qint32(0));
    put(quint32(0));
    put(quint32(65535));
    put(linkType);
    quint32 second = 1700000000;
    for (const QByteArray &frame : frames) {
        put(second++);
        put(quint32(250000));
        put(quint32(frame.size()));
        put(quint32(frame.size()));
        file.append(frame);
    }
    return file;
}
