// What the two daemons hold at idle with the example settings, where OCPP, load balancing, the
// site link, the Modbus TCP server, home automation and ISO 15118 are off: no GUI library
// mapped, no thread beyond the bus's, no network socket.
#include "stationrun.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <unistd.h>

namespace {

QByteArray readProc(qint64 pid, const QString& name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSet<QString> threadNames(qint64 pid)
{
    QSet<QString> names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        names.insert(
            QString::fromUtf8(readProc(pid, QStringLiteral("task/") + task + "/comm")).trimmed());
    return names;
}

// The TCP and UDP sockets among the process's descriptors.
int networkSockets(qint64 pid)
{
    QSet<QByteArray> inodes;
    for (const char* table : {"net/tcp", "net/tcp6", "net/udp", "net/udp6"}) {
        const QList<QByteArray> lines = readProc(pid, QLatin1String(table)).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() > 9)
                inodes.insert("socket:[" + fields[9] + ']');
        }
    }
    int count = 0;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char link[128] = {};
        const ssize_t n =
            readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link - 1);
        if (n > 0 && inodes.contains(QByteArray(link, n)))
            ++count;
    }
    return count;
}

} // namespace

class TestIdleFootprint : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void daemonAtIdle_data();
    void daemonAtIdle();

private:
    StationRun m_run;
};

void TestIdleFootprint::initTestCase()
{
    QString error;
    QVERIFY2(m_run.prepare({}, &error) && m_run.startPrograms(&error), qPrintable(error));
}

void TestIdleFootprint::daemonAtIdle_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QSet<QString>>("threads");
    // Portvane reads the control units' line on a thread of its own.
    QTest::newRow("Vantrel") << "Vantrel" << QSet<QString>{"Vantrel", "QDBusConnection"};
    QTest::newRow("Portvane") << "Portvane"
                              << QSet<QString>{"Portvane", "QDBusConnection", "modbus.internal"};
}

void TestIdleFootprint::daemonAtIdle()
{
    QFETCH(QString, program);
    QFETCH(QSet<QString>, threads);
    const qint64 pid = m_run.program(program)->pid();
    QVERIFY(pid > 0);
    const QByteArray maps = readProc(pid, QStringLiteral("maps"));
    QVERIFY(!maps.isEmpty());
    QVERIFY2(!maps.contains("libQt6Gui"), "a GUI library is mapped");
    QVERIFY2(!maps.contains("libQt6StateMachine"), "Qt's state-machine module is mapped");
    // What start-up may run on a passing thread is over once it settles.
    QVERIFY2(QTest::qWaitFor([&] { return threadNames(pid) == threads; }, 10000),
             qPrintable(QStringList(threadNames(pid).values()).join(u',')));
    QCOMPARE(networkSockets(pid), 0);
}

QTEST_GUILESS_MAIN(TestIdleFootprint)
#include "tst_idlefootprint.moc"
