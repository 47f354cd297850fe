#include "CallServices.h"

#include "AppController.h"
#include "QVL_Preferences.h"

#include <algorithm>

CallServices::CallServices(AppController &controller, const QString &historyPath, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_history(historyPath) {
    connect(&m_history, &CallHistory::message, this, [this](const QString &text) { m_controller.log(text); });
    connect(&m_actions, &CallActions::message, this, [this](const QString &text) { m_controller.log(text); });
    m_controller.addCallListener(this);
}

CallServices::~CallServices() = default;

void CallServices::start() {
    m_history.start(int(std::clamp<qint64>(QVL_Preferences::historyRetentionDays(), 0, 1000 * 365)));
    m_bus.registerOnSessionBus();
}

void CallServices::callAnnounced(const CallRecord &call) {
    MonitorBus::callDetected(call.number, call.name, call.device);
    m_history.append(call);
    m_actions.enqueue(call);
}
