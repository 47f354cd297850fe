/*
 * Passes logind's sleep announcements on as two signals and holds a delay inhibitor while capture
 * runs. The two halves meet outside this class: a sleep announcement does not release the
 * inhibitor, only setCapturing(false) does. The inhibitor is requested asynchronously, so
 * m_capturing and m_requestPending together decide what becomes of a late reply.
 */
#include "QVL_SleepWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

QVL_SleepWatcher::QVL_SleepWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus) {
    if (m_bus.isConnected())
        m_watching = m_bus.connect(login1, login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                                   SLOT(prepareForSleep(bool)));
}

QVL_SleepWatcher::~QVL_SleepWatcher() {
    if (m_watching)
        m_bus.disconnect(login1, login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                         SLOT(prepareForSleep(bool)));
}

void QVL_SleepWatcher::prepareForSleep(bool sleeping) {
    if (sleeping)
        emit systemWillSleep();
    else
        emit systemDidWake();
}

void QVL_SleepWatcher::setCapturing(bool capturing) {
    m_capturing = capturing;
    if (!capturing) {
        // Closing the descriptor is what tells logind the system may sleep now.
        m_inhibitor = QDBusUnixFileDescriptor();
        return;
    }
    // One request at a time is enough. If capture stops and starts again before logind answers,
    // the pending reply finds m_capturing true and its descriptor is kept.
    if (!m_inhibitor.isValid() && !m_requestPending)
        requestInhibitor();
}

void QVL_SleepWatcher::requestInhibitor() {
    if (!m_bus.isConnected())
        return;
    QDBusMessage message =
        QDBusMessage::createMethodCall(login1, login1Path, login1Manager, QStringLiteral("Inhibit"));
    // In "delay" mode logind holds sleep back only up to its own time limit, so a capture that is
    // slow to stop cannot prevent sleep altogether.
    message.setArguments({QStringLiteral("sleep"), QStringLiteral("Talvenna SIP Monitor"),
                          QStringLiteral("Stopping the capture before the system sleeps"),
                          QStringLiteral("delay")});
    message.setAutoStartService(false);
    // Asked without waiting, so a slow logind never holds up the start of a capture.
    m_requestPending = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // Cleared before the reply is judged, so after an error the next setCapturing(true) can
        // ask again.
        m_requestPending = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
        if (reply.isError() || !reply.argumentAt<0>().isValid())
            return;
        // Capture may have stopped while logind was answering: then the descriptor goes with the
        // reply.
        if (m_capturing)
            m_inhibitor = reply.argumentAt<0>();
    });
}
