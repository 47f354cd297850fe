#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A notification server for tests: owns org.freedesktop.Notifications on the given bus, on a
// connection of its own, and records every Notify it receives. It lives on the thread that makes
// it, so that thread's event loop must run for it to see anything.
class StandInNotificationServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StandInNotificationServer)
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit StandInNotificationServer(const QString &busAddress);
    ~StandInNotificationServer() override;

    [[nodiscard]] bool isRegistered() const { return m_registered; }
    [[nodiscard]] const QList<Notification> &notifications() const { return m_notifications; }
    void clear() { m_notifications.clear(); }
    // What a server sends when the user chooses one of a notification's actions.
    void invokeAction(uint id, const QString &key);
    // Chooses this action of every later notification at once, before the server's reply to
    // Notify has left: the quickest click there can be.
    void invokeOnArrival(const QString &key) { m_invokeOnArrival = key; }

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);
    void CloseNotification(uint id);

private:
    QString m_connectionName;
    QList<Notification> m_notifications;
    uint m_lastId = 0;
    bool m_registered = false;
    QString m_invokeOnArrival;
};
