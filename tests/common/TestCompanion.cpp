/*
 * Records CallDetected calls on a worker thread while the test inspects and steers it from
 * another. A mutex guards the recorded calls and the failing flag, and a semaphore parks the
 * worker to imitate a hang. The constructor moves the object to its thread before exporting it and
 * claiming the name.
 */
#include "TestCompanion.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMetaObject>
#include <QMutexLocker>
#include <QUuid>

TestCompanion::TestCompanion(const QString &busAddress)
    : m_connectionName(QStringLiteral("talvenna-test-companion-") +
                       QUuid::createUuid().toString(QUuid::Id128)) {
    m_thread.setObjectName(QStringLiteral("test companion"));
    m_thread.start();
    // Qt runs an exported slot on its object's thread, so this move is what keeps CallDetected off
    // the test's thread.
    moveToThread(&m_thread);

    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    if (!bus.isConnected())
        return;
    if (!bus.registerObject(QStringLiteral("/org/talvenna/Talvenna"), this, QDBusConnection::ExportAllSlots))
        return;
    const auto reply = bus.interface()->registerService(QStringLiteral("org.talvenna.Talvenna"),
                                                        QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    m_registered = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

TestCompanion::~TestCompanion() {
    m_released.release(1000); // a hung companion must not keep its thread from ending
    QDBusConnection bus(m_connectionName);
    bus.unregisterObject(QStringLiteral("/org/talvenna/Talvenna"));
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread.quit();
    m_thread.wait();
}

QList<TestCompanion::Call> TestCompanion::calls() const {
    QMutexLocker locker(&m_lock);
    return m_calls;
}

void TestCompanion::clear() {
    QMutexLocker locker(&m_lock);
    m_calls.clear();
}

void TestCompanion::setFailing(bool failing) {
    QMutexLocker locker(&m_lock);
    m_failing = failing;
}

// Queued, so it returns at once and calls already waiting are handled first. Each hang() uses up
// one release(); a release() made beforehand is saved and lets the next hang() straight through.
void TestCompanion::hang() {
    QMetaObject::invokeMethod(
        this, [this] { m_released.acquire(); }, Qt::QueuedConnection);
}

void TestCompanion::release() {
    m_released.release();
}

void TestCompanion::CallDetected(const QString &number, const QString &name, const QString &device) {
    QMutexLocker locker(&m_lock);
    // Recorded before the failure check, so refused calls appear in calls() too.
    m_calls.append({number, name, device});
    if (m_failing)
        sendErrorReply(QStringLiteral("org.talvenna.Talvenna.Error.Refused"),
                       QStringLiteral("refused for the test"));
}
