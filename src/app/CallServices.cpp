/*
 * Passes each announced call to the bus signal, the history and the user's actions, in that order,
 * and writes the messages of the last two to the controller's log. The constructor connects these
 * and registers as a listener; start() then starts the history and registers on the bus.
 */
#include "CallServices.h"

#include "AppController.h"
#include "QVL_Localization.h"
#include "QVL_Preferences.h"
#include "SessionBus.h"

#include <algorithm>

using QVL_Localization::localizedString;

CallServices::CallServices(AppController &controller, const QString &historyPath, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_history(historyPath)
    , m_bus(controller.sessionBus()) {
    connect(&m_history, &CallHistory::message, this, [this](const QString &text) { m_controller.log(text); });
    connect(&m_actions, &CallActions::message, this, [this](const QString &text) { m_controller.log(text); });
    m_controller.addCallListener(this);
}

CallServices::~CallServices() = default;

void CallServices::start(bool claimsMonitorName) {
    // Kept between 0 and 365000 days, so that the cast to int cannot change the value.
    m_history.start(int(std::clamp<qint64>(QVL_Preferences::historyRetentionDays(), 0, 1000 * 365)));
    if (m_bus.registerOnSessionBus(claimsMonitorName) == MonitorBus::Registration::NameTaken)
        m_controller.log(localizedString("Monitor error: another Talvenna SIP Monitor already runs in this "
                                         "session and owns %1, so both "
                                         "announce every call. Quit one of them.")
                             .arg(MonitorBus::service));
}

void CallServices::callAnnounced(const CallRecord &call) {
    m_bus.callDetected(call.number, call.name, call.device);
    m_history.append(call);
    m_actions.enqueue(call);
}
