// The station as its own site controller with its root fuse under Modbus TCP control and the
// automation block on, both at API version 2, with Portvane on the control-unit simulator. An
// energy manager of raw Modbus TCP frames writes a fuse limit and an outlet cap and goes away:
// both lapse within the lease, the vehicle gets the fuse back and the registers read what is in
// force again. A write answered with an exception changes nothing; connection churn and a write
// flood leave the log a few lines longer. With the default API versions the two blocks would
// share their addresses: the configuration alarm and a line name both; that station's
// home-automation broker streams a 200 MiB packet, and Vantrel's memory stays put. The site's
// clocks run ten times faster (VT_SITELINK_TIME_SCALE): the 60 s lease is 6 s.

#include "alarmtypes.h"
#include "busnames.h"
#include "residentsize.h"
#include "sessionsteps.h"
#include "shareddbustypes.h"
#include "sitecontroller.h"
#include "streamingbroker.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {
constexpr int StepTimeoutMs = 20000;
constexpr int FuseAmps = 20;
constexpr int MinimumAmps = 6;
// 60 s of lease at the scale.
constexpr int LeaseMs = 6000;
const QString TimeScale = QStringLiteral("0.1");
const QByteArray Tree = "scheduler=equal\ncommunication_timeout=30\n"
                        "[main]\ntype=fuse\nrating=20\nparent=main\nmodbustcp=true\n"
                        "[CTRL]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                        "outlet\\size=2\n"
                        "outlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=6\n"
                        "outlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=6\n";
constexpr quint16 FuseBlock = 0x3000;
constexpr quint16 OutletCap = 0x2000 + 512;

// A blocking client connection to the station's Modbus TCP port on loopback.
class Connection {
public:
    explicit Connection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port));
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { ::close(m_fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The answer from the function code on; empty when the connection ended or timed out.
    QByteArray ask(int unit, const QByteArray& pdu)
    {
        QByteArray request;
        const int length = int(pdu.size()) + 1;
        request.append(char(0)).append(char(++m_transaction)).append(2, char(0));
        request.append(char(length >> 8)).append(char(length)).append(char(unit)).append(pdu);
        if (::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) !=
            request.size())
            return {};
        const QByteArray header = _read(7);
        if (header.size() < 7)
            return {};
        return _read(((quint8(header[4]) << 8) | quint8(header[5])) - 1);
    }

    bool connected = false;

private:
    QByteArray _read(int size)
    {
        QByteArray bytes;
        while (bytes.size() < size) {
            pollfd polled{m_fd, POLLIN, 0};
            char chunk[512];
            if (::poll(&polled, 1, 3000) <= 0)
                return {};
            const ssize_t got =
                ::recv(m_fd, chunk, size_t(std::min<qsizetype>(size - bytes.size(), 512)), 0);
            if (got <= 0)
                return {};
            bytes.append(chunk, got);
        }
        return bytes;
    }

    int m_fd = -1;
    quint8 m_transaction = 0;
};

QByteArray words(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes.append(char(value >> 8)).append(char(value));
    return bytes;
}

QByteArray readPdu(quint16 address, int count)
{
    return QByteArray(1, char(3)) + words({address, count});
}

QByteArray writePdu(quint16 address, const QList<int>& values)
{
    QByteArray pdu = QByteArray(1, char(16)) + words({address, int(values.size())});
    pdu.append(char(2 * values.size()));
    for (int value : values)
        pdu.append(words({value}));
    return pdu;
}

// The registers' values, or nothing on an exception or no answer.
std::optional<QList<int>> readRegisters(int port, int unit, quint16 address, int count)
{
    Connection connection(port);
    const QByteArray answer = connection.ask(unit, readPdu(address, count));
    if (answer.size() != 2 + 2 * count || answer[0] != 3)
        return std::nullopt;
    QList<int> values;
    for (int i = 0; i < count; ++i)
        values << ((quint8(answer[2 + 2 * i]) << 8) | quint8(answer[3 + 2 * i]));
    return values;
}

QList<Alarms::AlarmType> stationAlarms(StationRun& station)
{
    // The test's system bus is the first station's: this one's is reached by its address.
    const QString address = station.bus().address();
    QDBusInterface alarms(
        BusNames::StationCore, StationCorePaths::AlarmManager, StationCoreInterfaces::AlarmManager,
        QDBusConnection::connectToBus(address, QStringLiteral("alarms:") + address));
    const QDBusReply<QList<Alarms::AlarmType>> reply =
        alarms.call(QStringLiteral("GetActiveAlarms"), QVariant::fromValue(uchar(0)));
    return reply.isValid() ? reply.value() : QList<Alarms::AlarmType>{Alarms::AlarmType(-1)};
}

int linesWith(ProgramRunner& program, const QString& text)
{
    return int(program.errorLines().filter(text).size());
}

} // namespace

class TestSiteModbus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { registerSharedDBusTypes(); }
    void cleanup();
    void limitsLapseAndRefusalsChangeNothing();
    void floodsStayOutOfTheLog();
    void defaultApiVersionsRaiseTheAlarm();
    void homeAutomationBrokerFloods();

private:
    // Prepares and starts the station once; its Modbus TCP port in *port.
    static bool _start(StationRun& station, bool version2, int* port, QString* error,
                       const QVariantMap& settings = {});
    double _offered(int port) { return SiteController::Offers::read(m_station).offered(port); }

    StationRun m_station;
    int m_port = 0;
    // With the default API versions, and home automation on a broker that misbehaves.
    StreamingBroker m_homeBroker{false, true};
    StationRun m_defaults;
    int m_defaultsPort = 0;
};

bool TestSiteModbus::_start(StationRun& station, bool version2, int* port, QString* error,
                            const QVariantMap& extra)
{
    if (station.program(QStringLiteral("Vantrel")))
        return true;
    *port = MosquittoBroker::freePort();
    if (!SiteController::prepare(station, Tree, FuseAmps, TimeScale, error, false,
                                 {{QStringLiteral("VT_MODBUS_TCP_PORT"), QString::number(*port)}}))
        return false;
    {
        QSettings settings(station.etc() + QStringLiteral("/vantrel.ini"), QSettings::IniFormat);
        settings.setValue("Automation/ModbusTCPEnable", true);
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            settings.setValue(it.key(), it.value());
        if (version2) {
            settings.setValue("Automation/modbus_tcp_automation_api_version", 2);
            settings.setValue("Automation/modbus_tcp_kirnet_control_api_version", 2);
        }
    }
    return station.startPrograms(error);
}

void TestSiteModbus::cleanup()
{
    for (StationRun* station : {&m_station, &m_defaults}) {
        if ((QTest::currentTestFailed() || qEnvironmentVariableIsSet("VT_DUMP_LOG")) &&
            station->program(QStringLiteral("Vantrel")))
            qInfo().noquote() << station->vantrel().errorLines().mid(-200).join(u'\n');
    }
    // The last case runs on a station of its own.
    if (QTest::currentTestFunction() == QByteArrayLiteral("floodsStayOutOfTheLog"))
        m_station.stopPrograms();
}

void TestSiteModbus::limitsLapseAndRefusalsChangeNothing()
{
    QString error;
    QVERIFY2(_start(m_station, true, &m_port, &error), qPrintable(error));
    ProgramRunner& vantrel = m_station.vantrel();
    // At start the fuse block reads the rating, and its power rounded up: 20 A is 13.8 kW.
    const QList<int> rating{FuseAmps, FuseAmps, FuseAmps, 14};
    QTRY_COMPARE_WITH_TIMEOUT(readRegisters(m_port, 1, FuseBlock, 4), std::optional(rating),
                              StepTimeoutMs);

    StandIn& ocu = m_station.ocu();
    QVERIFY(SessionSteps::setCp(ocu, 1, SessionSteps::CpB));
    QTRY_VERIFY_WITH_TIMEOUT(_offered(1) >= MinimumAmps, StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(ocu, 1, SessionSteps::CpC));
    QTRY_COMPARE_WITH_TIMEOUT(_offered(1), double(FuseAmps), StepTimeoutMs);

    // The energy manager: 8 A on the fuse, 7 A on the outlet, then a write past the block's
    // end and one above the rating, both refused whole.
    QElapsedTimer sinceWritten;
    {
        Connection manager(m_port);
        QVERIFY(manager.connected);
        QCOMPARE(manager.ask(1, writePdu(FuseBlock, {8, 8, 8})).toHex(), QByteArray("1030000003"));
        QCOMPARE(manager.ask(1, writePdu(OutletCap, {7})).toHex(), QByteArray("1022000001"));
        sinceWritten.start();
        QTRY_COMPARE_WITH_TIMEOUT(_offered(1), 7.0, LeaseMs / 2);
        QCOMPARE(manager.ask(1, writePdu(FuseBlock, {6, 6, 6, 6, 6})).toHex(), QByteArray("9002"));
        QCOMPARE(manager.ask(1, writePdu(FuseBlock, {6, 6, 21})).toHex(), QByteArray("9003"));
        QCOMPARE(manager.ask(1, writePdu(OutletCap, {6, 6})).toHex(), QByteArray("9002"));
        QCOMPARE(manager.ask(1, readPdu(FuseBlock, 4)).toHex(), QByteArray("030800080008000800"
                                                                           "0e"));
        QCOMPARE(manager.ask(1, readPdu(OutletCap, 1)).toHex(), QByteArray("03020007"));
    }
    QTest::qWait(1000);
    QCOMPARE(_offered(1), 7.0);

    // The manager is gone: within the lease and the next passes, the vehicle has the fuse.
    QTRY_COMPARE_WITH_TIMEOUT(_offered(1), double(FuseAmps), LeaseMs + 5000);
    QVERIFY2(sinceWritten.elapsed() >= LeaseMs - 500,
             qPrintable(QString::number(sinceWritten.elapsed())));
    QCOMPARE(readRegisters(m_port, 1, FuseBlock, 4), std::optional(rating));
    const std::optional<QList<int>> cap = readRegisters(m_port, 1, OutletCap, 2);
    QVERIFY(cap && cap->at(0) == cap->at(1) && cap->at(0) != 7);
    QCOMPARE(linesWith(vantrel, QStringLiteral("External control limits lapsed")), 1);
    QCOMPARE(linesWith(vantrel, QStringLiteral("automation current limit of outlet 1 lapsed")), 1);
}

// A hundred clients connecting over and over for 20 s beside one writing changed limits as fast
// as it is answered: the log grows by a few lines a second at most.
void TestSiteModbus::floodsStayOutOfTheLog()
{
    QString error;
    QVERIFY2(_start(m_station, true, &m_port, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(readRegisters(m_port, 1, FuseBlock, 4).has_value(), StepTimeoutMs);
    ProgramRunner& vantrel = m_station.vantrel();
    QTest::qWait(2000);
    const qsizetype before = vantrel.errorOutput().size();

    std::atomic<bool> stop = false;
    std::atomic<long> connections = 0, writes = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i) {
        clients.emplace_back([&] {
            while (!stop) {
                Connection churn(m_port);
                ++connections;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    clients.emplace_back([&] {
        while (!stop) {
            Connection manager(m_port);
            for (int i = 0; !stop; ++i) {
                if (manager.ask(1, writePdu(FuseBlock, {10 + i % 2, 10, 10})).isEmpty() ||
                    manager.ask(1, writePdu(OutletCap, {8 + i % 2})).isEmpty())
                    break;
                writes += 2;
            }
        }
    });
    QTest::qWait(20000);
    stop = true;
    for (std::thread& client : clients)
        client.join();
    QTest::qWait(1500);
    const QString added = vantrel.errorOutput().mid(before);
    const qsizetype modbusLines = added.count(QStringLiteral("[modbus.tcp"));
    qInfo() << connections.load() << "connections," << writes.load() << "writes," << added.size()
            << "bytes of log," << modbusLines << "lines of the server";
    QVERIFY(connections > 1000);
    QVERIFY(writes > 1000);
    // A line a second for the evictions and one for the limits' changes over the 21.5 s
    // watched; what the one change a second that reaches the tree logs there comes on top.
    QVERIFY2(modbusLines <= 2 * 23, qPrintable(added.right(4000)));
    QVERIFY2(added.size() < 32 * 1024, qPrintable(added.right(4000)));
}

void TestSiteModbus::defaultApiVersionsRaiseTheAlarm()
{
    QString error;
    QVERIFY2(_start(m_defaults, false, &m_defaultsPort, &error,
                    {{QStringLiteral("Automation/MqttEnabled"), true},
                     {QStringLiteral("Automation/MqttServer"), QStringLiteral("127.0.0.1")},
                     {QStringLiteral("Automation/MqttPort"), m_homeBroker.port}}),
             qPrintable(error));
    const QString line = QStringLiteral(
        "Modbus TCP register blocks HomeAutomation and KirnetExternalControl overlap at address "
        "4096");
    QTRY_COMPARE_WITH_TIMEOUT(linesWith(m_defaults.vantrel(), line), 1, StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(stationAlarms(m_defaults).contains(Alarms::AlarmType::KnConfiguration),
                             StepTimeoutMs);
    // The automation block still answers at its addresses.
    QTRY_VERIFY_WITH_TIMEOUT(
        readRegisters(m_defaultsPort, 1, 0x1000, 1) == std::optional(QList<int>{1}), StepTimeoutMs);
}

// The home-automation broker streams one PUBLISH of 200 MiB: Vantrel drops the connection once
// its bound has come in, and its memory stays within a few MB.
void TestSiteModbus::homeAutomationBrokerFloods()
{
    QString error;
    QVERIFY2(_start(m_defaults, false, &m_defaultsPort, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(m_homeBroker.connected.load(), StepTimeoutMs);
    const qint64 pid = m_defaults.vantrel().pid();
    QTest::qWait(2000);
    const qint64 before = residentKiB(pid);
    qint64 peak = before;
    m_homeBroker.go = true;
    QElapsedTimer watch;
    watch.start();
    while (!m_homeBroker.ended && watch.elapsed() < StepTimeoutMs) {
        peak = std::max(peak, residentKiB(pid));
        QTest::qWait(20);
    }
    QVERIFY(m_homeBroker.ended);
    qInfo() << "Vantrel" << before << "kB before," << peak << "kB at most;"
            << m_homeBroker.sent.load() << "bytes sent";
    QVERIFY(before > 0);
    QVERIFY2(peak - before < 4096, qPrintable(QString::number(peak - before)));
    QVERIFY(m_homeBroker.sent < 16 << 20);
    QTRY_COMPARE_WITH_TIMEOUT(
        linesWith(m_defaults.vantrel(), QStringLiteral("a packet larger than 262144 bytes")), 1,
        StepTimeoutMs);
}

QTEST_GUILESS_MAIN(TestSiteModbus)
#include "tst_sitemodbus.moc"
