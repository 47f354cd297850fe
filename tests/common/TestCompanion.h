#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QThread>

// Stands in for the companion caller-ID application: owns org.talvenna.Talvenna on the given bus,
// on a connection and a thread of its own, and records every CallDetected it receives in order.
class TestCompanion final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestCompanion)
    Q_CLASSINFO("D-Bus Interface", "org.talvenna.Talvenna")
public:
    struct Call {
        QString number;
        QString name;
        QString device;
        friend bool operator==(const Call &, const Call &) = default;
    };

    // Check isRegistered() before relying on it.
    explicit TestCompanion(const QString &busAddress);
    ~TestCompanion() override;

    [[nodiscard]] bool isRegistered() const { return m_registered; }
    [[nodiscard]] QList<Call> calls() const;
    void clear();

    // Answer every call with an error from now on, as a companion that refuses the command would.
    void setFailing(bool failing);
    // Stop handling calls until release(), as a hung companion would; they wait in its queue.
    void hang();
    void release();

public slots:
    void CallDetected(const QString &number, const QString &name, const QString &device);

private:
    QThread m_thread;
    QString m_connectionName;
    mutable QMutex m_lock;
    QList<Call> m_calls;
    QSemaphore m_released;
    bool m_failing = false;
    bool m_registered = false;
};

Q_DECLARE_METATYPE(TestCompanion::Call)
