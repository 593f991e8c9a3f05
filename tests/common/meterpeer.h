#pragma once

#include "childguard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

// The Node meter peer (sim/meters) as a child process: Modbus RTU units on a pseudo-terminal
// linked at a device path, or a Modbus TCP server on loopback. Commands go to its standard
// input and each is confirmed; the requests it reports are kept with their times.
class MeterPeer {
public:
    struct Request {
        qint64 ms = 0;
        int unit = 0;
        int function = 0;
        int address = 0;
        int countOrValue = 0;
    };

    MeterPeer()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { _read(); });
        ChildGuard::guard(m_process);
    }
    ~MeterPeer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(2000)) {
                _removeLinks();
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
    }

    // RTU: the line is linked at the device path.
    bool startRtu(const QString& device)
    {
        m_device = device;
        return _start({QStringLiteral("--rtu"), device});
    }
    bool startTcp(quint16 port) { return _start({QStringLiteral("--tcp"), QString::number(port)}); }

    // Killed at once, as a device losing power; it may be started again. The line goes with it.
    void kill()
    {
        _removeLinks();
        m_process.kill();
        m_process.waitForFinished(5000);
        m_ready = false;
    }

    // One command line; true once the peer confirmed it.
    bool command(const QString& line)
    {
        const qsizetype confirmed = m_confirmations;
        m_process.write(line.toUtf8() + '\n');
        return QTest::qWaitFor([&] { return m_confirmations > confirmed; }, 5000);
    }

    QList<Request> requests()
    {
        _read();
        return m_requests;
    }
    QList<Request> requests(int unit, int address)
    {
        QList<Request> matching;
        for (const Request& request : requests()) {
            if (request.unit == unit && request.address == address)
                matching << request;
        }
        return matching;
    }
    QStringList written()
    {
        _read();
        return m_written;
    }
    void clearRequests()
    {
        // The confirmation comes after the reports of everything the peer has received so far.
        command(QStringLiteral("clear"));
        _read();
        m_requests.clear();
        m_written.clear();
    }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    // A killed peer's pseudo-terminal pair ends without removing its links. The kernel hands
    // their numbers to the next pseudo-terminals opened, perhaps another test's line, which a
    // program reopening this device would then share; so the links go first.
    void _removeLinks()
    {
        if (m_device.isEmpty())
            return;
        QFile::remove(m_device);
        QFile::remove(m_device + QStringLiteral(".peer"));
    }

    bool _start(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral(VT_METER_PEER_MODULES));
        m_process.setProcessEnvironment(environment);
        // A port the peer's killed predecessor still holds ends the new peer at once: try again.
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            m_process.start(QStringLiteral("node"),
                            QStringList{QStringLiteral(VT_METER_PEER)} + arguments);
            if (!m_process.waitForStarted(5000))
                return false;
            if (QTest::qWaitFor(
                    [this] { return m_ready || m_process.state() != QProcess::Running; },
                    int(deadline.remainingTime())) &&
                m_ready)
                return true;
            m_process.waitForFinished(1000);
            QTest::qWait(100);
        }
        return false;
    }

    void _read()
    {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            const QStringList words = line.split(u' ');
            if (line == u"ready")
                m_ready = true;
            else if (words.first() == u"ok")
                ++m_confirmations;
            else if (words.first() == u"request" && words.size() == 6)
                m_requests << Request{words[1].toLongLong(), words[2].toInt(), words[3].toInt(),
                                      words[4].toInt(), words[5].toInt()};
            else if (words.first() == u"written")
                m_written << line.mid(8);
        }
    }

    QProcess m_process;
    QString m_device;
    bool m_ready = false;
    qsizetype m_confirmations = 0;
    QList<Request> m_requests;
    QStringList m_written;
};
