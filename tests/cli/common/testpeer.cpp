#include "testpeer.h"

#include <QDBusVirtualObject>
#include <QMap>
#include <QMutexLocker>

class TestPeer::Handler : public QDBusVirtualObject {
public:
    mutable QMutex mutex;
    QMap<QString, Answer> answers;
    QStringList calls;
    QStringList heldMembers;
    int heldCount = 0;
    QList<QDBusMessage> held;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QList<QDBusMessage> replies;
        {
            QMutexLocker locker(&mutex);
            calls << message.member();
            if (heldMembers.contains(message.member())) {
                held << message;
                if (held.size() < heldCount)
                    return true;
                for (const QDBusMessage& call : std::as_const(held))
                    replies << _reply(call);
                held.clear();
            } else {
                replies << _reply(message);
            }
        }
        for (const QDBusMessage& reply : std::as_const(replies))
            connection.send(reply);
        return true;
    }

private:
    QDBusMessage _reply(const QDBusMessage& call) const
    {
        const auto it = answers.constFind(call.member());
        if (it == answers.constEnd())
            return call.createErrorReply(QStringLiteral("org.vantrel.test.Error.NoAnswer"),
                                         call.member());
        return (*it)(call);
    }
};

TestPeer::TestPeer(const QString& busAddress)
    : m_handler(std::make_unique<Handler>())
    , m_connection(QDBusConnection::connectToBus(
          busAddress, QStringLiteral("test-peer-%1").arg(quintptr(this))))
{
    // Registered before it moves: registration gives the handler a child of its own.
    m_connection.registerVirtualObject(QStringLiteral("/"), m_handler.get(),
                                       QDBusConnection::SubPath);
    m_handler->moveToThread(&m_thread);
    m_thread.start();
}

TestPeer::~TestPeer()
{
    m_connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(m_connection.name());
    m_thread.quit();
    m_thread.wait();
}

bool TestPeer::isConnected() const
{
    return m_connection.isConnected();
}

bool TestPeer::own(const QString& service)
{
    return m_connection.registerService(service);
}

void TestPeer::release(const QString& service)
{
    m_connection.unregisterService(service);
}

void TestPeer::answer(const QString& member, Answer answer)
{
    QMutexLocker locker(&m_handler->mutex);
    m_handler->answers.insert(member, std::move(answer));
}

void TestPeer::answerWith(const QString& member, const QVariant& value)
{
    answer(member, [value](const QDBusMessage& call) { return call.createReply(value); });
}

void TestPeer::clearAnswers()
{
    QMutexLocker locker(&m_handler->mutex);
    m_handler->answers.clear();
    m_handler->heldMembers.clear();
    m_handler->held.clear();
}

void TestPeer::holdUntil(const QStringList& members, int count)
{
    QMutexLocker locker(&m_handler->mutex);
    m_handler->heldMembers = members;
    m_handler->heldCount = count;
}

QStringList TestPeer::calls() const
{
    QMutexLocker locker(&m_handler->mutex);
    return m_handler->calls;
}

void TestPeer::clearCalls()
{
    QMutexLocker locker(&m_handler->mutex);
    m_handler->calls.clear();
}
