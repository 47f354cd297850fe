#include "CompanionWatch.h"

#include "CompanionChannel.h"
#include "QVL_Localization.h"
#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QMetaObject>

#include <utility>

using QVL_Localization::localizedString;

CompanionWatch::CompanionWatch(SessionBus &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus) {
    connect(&m_bus, &SessionBus::lost, this, &CompanionWatch::busLost);
    connect(&m_bus, &SessionBus::reconnected, this, &CompanionWatch::busBack);
}

CompanionWatch::~CompanionWatch() = default;

QString CompanionWatch::companionAbsentText() {
    return localizedString(
               "Companion error: no companion application owns %1, so calls are not announced to it. "
               "Start the companion application.")
        .arg(CompanionChannel::service);
}

QString CompanionWatch::noSessionBusText() {
    return localizedString(
        "Companion error: there is no session bus, so calls are not announced to the companion "
        "application. Run the monitor inside a desktop session.");
}

QString CompanionWatch::sessionBusLostText() {
    return SessionBus::lostText();
}

void CompanionWatch::callAnnounced() {
    if (m_quiet.load(std::memory_order_acquire))
        return;
    if (m_lookQueued.exchange(true, std::memory_order_acq_rel))
        return;
    QMetaObject::invokeMethod(this, &CompanionWatch::lookAfterCall, Qt::QueuedConnection);
}

void CompanionWatch::lookAfterCall() {
    m_lookQueued.store(false, std::memory_order_release);
    if (!m_started)
        start();
    evaluate();
}

void CompanionWatch::start() {
    m_started = true;
    // Started by the first call rather than at launch: a monitor that never sees a call never
    // touches the session bus for the companion's sake.
    QDBusConnection bus = m_bus.connection();
    if (!bus.isConnected()) {
        m_busMissing = true;
        return;
    }
    delete m_watcher;
    m_owner = Owner::Unknown;
    m_watcher = new QDBusServiceWatcher(
        CompanionChannel::service, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &CompanionWatch::ownerAppeared);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &CompanionWatch::ownerGone);
    // Asked without waiting: a hung bus daemon must not hold up the window.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                       QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
        << CompanionChannel::service;
    auto *pending = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<bool> reply = *call;
        if (m_owner != Owner::Unknown)
            return; // the watcher already told
        // An unanswered question counts as nobody listening: the calls are not heard either way.
        m_owner = !reply.isError() && reply.value() ? Owner::Present : Owner::Absent;
        if (m_owner == Owner::Present)
            m_quiet.store(true, std::memory_order_release);
        if (std::exchange(m_callWhileUnknown, false))
            evaluate();
    });
}

void CompanionWatch::evaluate() {
    if (m_said) {
        m_quiet.store(true, std::memory_order_release);
        return;
    }
    if (m_busMissing) {
        // Calls announced just before the bus went away are told so, not that there never was one.
        say(m_bus.wasEverConnected() ? sessionBusLostText() : noSessionBusText());
        return;
    }
    switch (m_owner) {
    case Owner::Unknown:
        m_callWhileUnknown = true;
        return;
    case Owner::Absent:
        say(companionAbsentText());
        return;
    case Owner::Present:
        m_quiet.store(true, std::memory_order_release);
        return;
    }
}

void CompanionWatch::ownerAppeared() {
    if (m_busMissing)
        return;
    m_owner = Owner::Present;
    m_said = false;
    m_callWhileUnknown = false;
    m_quiet.store(true, std::memory_order_release);
    setTroubleText(QString());
}

void CompanionWatch::ownerGone() {
    if (m_busMissing)
        return;
    m_owner = Owner::Absent;
    // Said again at the next call, if the companion had been heard from since the last time.
    m_quiet.store(m_said, std::memory_order_release);
}

void CompanionWatch::busLost() {
    if (m_busMissing)
        return;
    m_busMissing = true;
    delete m_watcher;
    m_watcher = nullptr;
    // Lost is said at once, whether or not a call comes: no call can be announced until it is back.
    m_said = false;
    say(sessionBusLostText());
}

void CompanionWatch::busBack() {
    const bool wasMissing = m_busMissing;
    m_busMissing = false;
    m_said = false;
    m_callWhileUnknown = false;
    setTroubleText(QString());
    if (wasMissing && m_started)
        emit troubleDetected(SessionBus::backText());
    // Whether a companion listens on the new connection is looked at again, and said at the next
    // call when none does.
    if (m_started)
        start();
    m_quiet.store(false, std::memory_order_release);
}

void CompanionWatch::say(const QString &text) {
    m_said = true;
    m_quiet.store(true, std::memory_order_release);
    setTroubleText(text);
    emit troubleDetected(text);
}

void CompanionWatch::setTroubleText(const QString &text) {
    if (text == m_troubleText)
        return;
    m_troubleText = text;
    emit troubleTextChanged(m_troubleText);
}
