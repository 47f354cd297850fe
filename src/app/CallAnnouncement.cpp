// The controller's side of an announced call that goes beyond the companion: what the call
// listeners (history, actions, the bus signal) are told.
#include "AppController.h"

#include "CallListener.h"
#include "QVL_SnifferPacket.h"

#include <QDateTime>
#include <QTimeZone>

namespace {

// "10.0.0.1:5060 (sip)" → "10.0.0.1:5060": the service name is the monitor's guess, not the wire's.
QString withoutServiceName(QStringView endpoint) {
    if (endpoint.endsWith(QLatin1Char(')'))) {
        const qsizetype open = endpoint.lastIndexOf(QLatin1String(" ("));
        if (open > 0)
            endpoint = endpoint.first(open);
    }
    return endpoint.toString();
}

// The source and destination of the summary line: "UDP/IP packet (SOURCE → DESTINATION)".
std::pair<QString, QString> endpoints(QStringView packetString) {
    const qsizetype lineEnd = packetString.indexOf(QLatin1String("\n\n"));
    QStringView summary = lineEnd >= 0 ? packetString.first(lineEnd) : packetString;
    const qsizetype open = summary.indexOf(QLatin1String(" packet ("));
    if (open < 0 || !summary.endsWith(QLatin1Char(')')))
        return {};
    summary = summary.sliced(open + 9).chopped(1);
    const QString arrow = QStringLiteral(" \u2192 ");
    const qsizetype split = summary.indexOf(arrow);
    if (split < 0)
        return {};
    return {withoutServiceName(summary.first(split)),
            withoutServiceName(summary.sliced(split + arrow.size()))};
}

} // namespace

void AppController::parsePacket(const QVL_SnifferPacket &packet) {
    // Only the header is kept: the time of a packet that turns out to be an INVITE.
    m_packetHeader = packet.recordHeader();
}

void AppController::tellCallListeners(const QString &headerNumber, const QString &number, const QString &name,
                                      const QString &device, const QVL_Sniffer::Source &source) {
    if (m_callListeners.empty()) {
        m_packetHeader.reset();
        return;
    }
    CallRecord call;
    if (m_packetHeader) {
        // The capture's own time: a saved capture keeps the times of its calls.
        call.time = QDateTime::fromMSecsSinceEpoch(
            qint64(m_packetHeader->seconds) * 1000 + m_packetHeader->microseconds / 1000, QTimeZone::utc());
    } else {
        call.time = QDateTime::currentDateTimeUtc();
    }
    m_packetHeader.reset();
    call.number = CallRecord::bounded(number);
    call.headerNumber = CallRecord::bounded(headerNumber);
    call.name = CallRecord::bounded(name);
    call.device = CallRecord::bounded(device);
    call.origin = source.name;
    call.fromFile = source.isFile;
    if (m_invite) {
        auto [from, to] = endpoints(m_invite->packetString);
        call.sourceAddress = CallRecord::bounded(from);
        call.destinationAddress = CallRecord::bounded(to);
        call.callID = CallRecord::bounded(m_invite->callID.value_or(QString()));
    }
    for (CallListener *listener : m_callListeners)
        listener->callAnnounced(call);
}
