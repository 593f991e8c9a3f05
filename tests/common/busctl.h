#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class TestBus;

// busctl on the test's private bus. It waits with the event loop running, since the object
// under test may answer from this thread.
class Busctl {
public:
    struct Result {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // The bus is read at each run, so the helper may be built before the bus starts.
    explicit Busctl(const TestBus& bus);

    // Tests QSKIP without it.
    bool isAvailable() const { return !m_program.isEmpty(); }
    // The arguments after the bus address; out and err trimmed.
    Result run(const QStringList& arguments, int timeoutMs = 10000) const;

private:
    QString m_program;
    const TestBus& m_bus;
};
