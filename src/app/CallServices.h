#pragma once

#include "CallActions.h"
#include "CallHistory.h"
#include "CallListener.h"
#include "MonitorBus.h"

#include <QObject>
#include <QString>

class AppController;

// Everything an announced call sets going beyond the companion and the notification: the
// history, the user's actions and the monitor's own bus signal. Made by the program's assembly
// (window or headless) and added to the controller as a call listener; what they have to say
// goes to the controller's log.
class CallServices final : public QObject, public CallListener {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CallServices)
public:
    explicit CallServices(AppController &controller, const QString &historyPath = CallHistory::defaultPath(),
                          QObject *parent = nullptr);
    ~CallServices() override;

    // Opens the history (applying the retention preference) and registers the bus object, and,
    // for a monitor that captures live, the name that makes it the session's one monitor.
    void start(bool claimsMonitorName = true);

    // On the capture thread: hands the call on and returns at once.
    void callAnnounced(const CallRecord &call) override;

    [[nodiscard]] CallHistory &history() { return m_history; }
    [[nodiscard]] CallActions &actions() { return m_actions; }
    [[nodiscard]] MonitorBus &monitorBus() { return m_bus; }

private:
    AppController &m_controller;
    CallHistory m_history;
    CallActions m_actions;
    MonitorBus m_bus;
};
