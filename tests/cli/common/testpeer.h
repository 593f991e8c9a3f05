#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <functional>
#include <memory>

// A peer on the test's bus that answers calls by member name, on any path, with exactly the
// wire values a case gives. It answers on a thread and a connection of its own, so the test may
// block while a program it started talks to it.
class TestPeer {
public:
    using Answer = std::function<QDBusMessage(const QDBusMessage& call)>;

    explicit TestPeer(const QString& busAddress);
    ~TestPeer();

    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    bool isConnected() const;
    bool own(const QString& service);
    void release(const QString& service);

    void answer(const QString& member, Answer answer);
    void answerWith(const QString& member, const QVariant& value);
    // Any other member gets an error reply.
    void clearAnswers();
    // Calls of these members wait until `count` of them have arrived; then all are answered in
    // their order. Shows that a caller sends them before it waits for the first.
    void holdUntil(const QStringList& members, int count);
    // Members called so far, oldest first.
    QStringList calls() const;
    void clearCalls();

private:
    class Handler;

    QThread m_thread;
    std::unique_ptr<Handler> m_handler;
    QDBusConnection m_connection;
};
