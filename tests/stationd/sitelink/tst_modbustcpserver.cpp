// The Modbus TCP server on loopback: an independent client (modbus-serial, mbpoll) reading and
// writing the register blocks, raw frames, the client limit and the idle close.
#include "automationmodbustcpregister.h"
#include "childguard.h"
#include "configstore.h"
#include "daemonstationservices.h"
#include "energymeter.h"
#include "externalcontrolmodbustcpregister.h"
#include "externallimit.h"
#include "fakeoutlet.h"
#include "modbustcplistener.h"
#include "modbustcpserver.h"
#include "modbustcptimings.h"
#include "stationports.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace {
using M = SampledValue::Measurand;

const QByteArray Platform = QByteArrayLiteral("[outlet]\nsize=1\n");
// The external-control block at API 2 sits beside the automation block at API 1.
const QByteArray Settings =
    QByteArrayLiteral("[Automation]\nmodbus_tcp_kirnet_control_api_version=2\n");

// Gives the fake outlet a real meter, so that the automation registers have readings to serve. The
// constant 0 for the communication state is what a read of 0x1001 returns.
class MeteredOutlet : public FakeOutlet {
public:
    EnergyMeter energy{1, nullptr};
    EnergyMeter* energyMeter() override { return &energy; }
    int energyMeterCommunicationState() override { return 0; }
};

// Runs blocking client code off the main thread while the main thread's loop serves.
bool offLoop(const std::function<void()>& work, int timeoutMs = 20000)
{
    // Written by the worker and polled by the main thread, hence atomic.
    std::atomic<bool> done = false;
    std::thread thread([&] {
        work();
        done = true;
    });
    QDeadlineTimer deadline(timeoutMs);
    // The server lives in this thread, so its sockets and timers move only while events are
    // processed here. If the main thread simply joined the worker, the client would wait for
    // answers that could not be sent.
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The work captures the caller's locals by reference. Joining before the return keeps them
    // alive for the worker and makes its results visible to the checks that follow.
    thread.join();
    return done;
}

// A blocking client socket; answers are read by their MBAP length.
class RawClient {
public:
    // On loopback the kernel completes the handshake for the listening socket, so the constructor
    // can return before the server has accepted the connection.
    explicit RawClient(int port, bool ipv6 = false)
    {
        if (ipv6) {
            m_fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            address.sin6_port = htons(quint16(port));
            connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        } else {
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(quint16(port));
            connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Some tests write to a connection that the server may just have closed. MSG_NOSIGNAL turns
    // that into a failed call instead of a SIGPIPE that would end the test program.
    void send(const QByteArray& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // One answer; empty when the server closed the connection, nullopt on a time-out.
    std::optional<QByteArray> answer(int timeoutMs = 3000)
    {
        // The six bytes are the transaction id, the protocol id and the length, two bytes each.
        QByteArray header = _read(6, timeoutMs);
        if (header.size() < 6)
            return header.isNull() ? std::nullopt : std::optional(QByteArray());
        // The length counts what follows it, the unit id included. Reading one register gives
        // length 5 (unit, function, byte count, two data bytes), so the whole answer has 11 bytes,
        // the size several tests look for.
        const int length = (quint8(header[4]) << 8) | quint8(header[5]);
        const QByteArray rest = _read(length, timeoutMs);
        if (rest.size() < length)
            return rest.isNull() ? std::nullopt : std::optional(QByteArray());
        return header + rest;
    }

    bool connected = false;
    int fd() const { return m_fd; }

private:
    // Null on a time-out, shorter than asked when the peer closed.
    QByteArray _read(int size, int timeoutMs)
    {
        QByteArray bytes;
        bytes.reserve(size);
        while (bytes.size() < size) {
            pollfd polled{m_fd, POLLIN, 0};
            // The time-out applies to each wait, not to the whole read. When it strikes, bytes
            // already received for this answer are dropped, so the connection cannot be read in
            // step afterwards.
            if (::poll(&polled, 1, timeoutMs) <= 0)
                return {};
            char chunk[512];
            // Asks for no more than is still missing, so that the start of a following answer
            // stays in the socket for the next call.
            const ssize_t got = ::recv(
                m_fd, chunk, std::min<qsizetype>(size - bytes.size(), qsizetype(sizeof chunk)), 0);
            // A reset counts as closed, just like an orderly end. The result must not be null
            // here, because answer() takes null for a time-out.
            if (got <= 0)
                return bytes.isNull() ? QByteArray("") : bytes;
            bytes.append(chunk, got);
        }
        return bytes;
    }

    int m_fd = -1;
};

// Puts the MBAP header before a PDU, high bytes first. frame(7, 1, readPdu(0x1000, 1)) gives 0007
// 0000 0006 01 03 1000 0001, 12 bytes. A non-zero protocol makes a header that the server must
// reject.
QByteArray frame(quint16 transaction, int unit, const QByteArray& pdu, quint16 protocol = 0)
{
    QByteArray bytes;
    bytes.append(char(transaction >> 8)).append(char(transaction));
    bytes.append(char(protocol >> 8)).append(char(protocol));
    // The unit id is counted in the length although it is not part of the PDU.
    const int length = pdu.size() + 1;
    bytes.append(char(length >> 8)).append(char(length));
    bytes.append(char(unit));
    return bytes + pdu;
}

// Function 3 with address and count packed into one 32-bit number: 0x1000 and 1 become 10000001.
// The shift is done in int, which holds for addresses below 0x8000, as used here.
QByteArray readPdu(quint16 address, quint16 count)
{
    return QByteArray::fromHex("03") +
           QByteArray::fromHex(
               QByteArray::number((address << 16) | count, 16).rightJustified(8, '0'));
}
} // namespace

// Each test function and each data row gets a new server with new registers from init(). The
// server runs in the main thread, so clients must be either child processes awaited with a running
// event loop or blocking sockets inside offLoop().
class TestModbusTcpServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void modbusSerialClient();
    void mbpollClient();
    void rawFrames_data();
    void rawFrames();
    void streamFraming();
    void randomFrames();
    void refusedRequestsChangeNothing_data();
    void refusedRequestsChangeNothing();
    void clientLimitAndIdleClose();
    void tricklersLockNoOneOut();
    void stationServicesStartTheServer();

private:
    // The port the system picked, since init() asks for port 0. It is valid while m_server exists.
    int _port() const { return m_server->port(); }
    QList<QJsonObject> _runModbusSerial(const QJsonArray& steps);

    // Declared in order of dependence: the limit is used by the external block, the outlet by the
    // automation block, and both blocks by the server through plain pointers. Whatever is used
    // must outlive its user.
    std::unique_ptr<ConfigStore> m_store;
    std::unique_ptr<MeteredOutlet> m_outlet;
    std::unique_ptr<AutomationModbusTCPRegister> m_automation;
    std::unique_ptr<ExternalLimit> m_limit;
    std::unique_ptr<ExternalControlModbusTCPRegister> m_external;
    std::unique_ptr<ModbusTCPServer> m_server;
    // Counts the calls of the automation block's second callback: one for an accepted cap, none
    // for a refused request.
    int m_reschedules = 0;
};

void TestModbusTcpServer::init()
{
    // Must come before the server is built. Port 0 lets the system choose a free port, so test
    // runs do not collide.
    StationPorts::setPort(StationPorts::Port::ModbusTcp, 0);
    m_store = std::make_unique<ConfigStore>(Settings, Platform);
    m_outlet = std::make_unique<MeteredOutlet>();
    // Served in Wh as two registers, high word first: 70000 is 1 * 65536 + 4464, hence the 1 and
    // 4464 expected below.
    m_outlet->energy.setValue(M::EnergyActiveImportRegister, 70);
    // Just under 16 A, to show that the value is cut and not rounded: 15999 mA is expected.
    m_outlet->energy.setValue(M::CurrentImportL1, 15.9999);
    m_outlet->energy.setValue(M::VoltageL1, 230.46);
    // With no cap written, this 16 is what the cap register at 0x1200 reads.
    m_outlet->setAssignmentLimitation(LIMIT_FUSE, 16);
    m_reschedules = 0;
    m_automation = std::make_unique<AutomationModbusTCPRegister>(
        [this](int port) { return port == 1 ? m_outlet.get() : nullptr; },
        [this] { ++m_reschedules; });
    // A 32 A fuse under Modbus control.
    m_limit = std::make_unique<ExternalLimit>();
    for (int phase = 1; phase <= 3; ++phase)
        m_limit->setPhaseLimit(phase, 32);
    m_external = std::make_unique<ExternalControlModbusTCPRegister>();
    m_external->setLimit(m_limit.get());
    m_server = std::make_unique<ModbusTCPServer>(m_automation.get());
    QVERIFY(m_server->addRegisters(m_external.get()));
    QVERIFY(_port() > 0);
}

void TestModbusTcpServer::cleanup()
{
    // Users go before what they use: the server before its register blocks, the external block
    // before its limit, and the automation block before the outlet its callback hands out.
    m_server.reset();
    m_external.reset();
    m_limit.reset();
    m_automation.reset();
    m_outlet.reset();
    m_store.reset();
    // The timings outlive the server. Restoring the value here also covers a test that failed
    // after shortening it, so the next one does not lose its connections after 300 ms.
    ModbusTcpTimings::current().idleCloseMs = ModbusTcpTimings::DefaultIdleCloseMs;
}

// Hands all steps to the Node client as one JSON argument and reads one JSON object per output
// line, in the order of the steps. A time-out gives an empty list, which the caller notices by its
// size.
QList<QJsonObject> TestModbusTcpServer::_runModbusSerial(const QJsonArray& steps)
{
    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the system's environment, so that PATH is still there to find node.
    environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral(VT_METER_PEER_MODULES));
    node.setProcessEnvironment(environment);
    // The spy is created before the start so that the signal cannot be missed. Its wait() runs the
    // event loop, which the server needs to answer the child; a blocking wait on the process would
    // stall both.
    QSignalSpy finished(&node, &QProcess::finished);
    ChildGuard::guard(node);
    node.start(QStringLiteral("node"),
               {QStringLiteral(VT_MODBUS_CLIENT), QString::number(_port()),
                QString::fromUtf8(QJsonDocument(steps).toJson(QJsonDocument::Compact))});
    if (!finished.wait(30000))
        return {};
    QList<QJsonObject> results;
    const QList<QByteArray> lines = node.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        // The newline that ends the last object leaves an empty piece after the split.
        if (!line.isEmpty())
            results.append(QJsonDocument::fromJson(line).object());
    }
    return results;
}

void TestModbusTcpServer::modbusSerialClient()
{
    // Builds one step for the client script. step(1, "write", 0x1200, 10) gives unit 1, op
    // "write", address 4608 and value 10.
    auto step = [](int unit, const char* op, int address, const QJsonValue& argument) {
        QJsonObject object{{QStringLiteral("unit"), unit},
                           {QStringLiteral("op"), QString::fromLatin1(op)},
                           {QStringLiteral("address"), address}};
        // The argument's name depends on the operation: a count for both kinds of read, a value
        // for a single write, and values for a write of several registers.
        const char* key = qstrcmp(op, "read") == 0 || qstrcmp(op, "input") == 0 ? "count"
                          : qstrcmp(op, "write") == 0                           ? "value"
                                                                                : "values";
        object.insert(QString::fromLatin1(key), argument);
        return object;
    };
    // Both spies must exist before the client runs, as the reports are made while its writes are
    // handled.
    QSignalSpy currents(m_external.get(), &ExternalControlModbusTCPRegister::gotNewCurrentLimit);
    QSignalSpy powers(m_external.get(), &ExternalControlModbusTCPRegister::gotNewPowerLimitTotal);
    const QJsonArray steps{
        step(1, "read", 0x1000, 5),
        step(1, "read", 0x1100, 3),
        step(1, "write", 0x1200, 10),
        step(1, "read", 0x1200, 2),
        step(1, "write", 0x1201, 10),
        step(1, "write", 0x1000, 1),
        step(0, "read", 0x1000, 1),
        step(2, "read", 0x1000, 1),
        step(1, "input", 0x1000, 1),
        step(1, "write", 0x3000, 0),
        step(1, "writeMany", 0x3000, QJsonArray{10, 10, 10, 7}),
        step(9, "read", 0x3000, 4),
    };
    // Results are looked up by position below, so adding or moving a step shifts the indexes in
    // the checks.
    const QList<QJsonObject> results = _runModbusSerial(steps);
    QCOMPARE(results.size(), steps.size());
    auto data = [&](int index) {
        return results.at(index).value(QStringLiteral("data")).toArray();
    };
    // Gives 0 for a step that reported no exception, which matches none of the codes expected
    // here.
    auto exception = [&](int index) {
        return results.at(index).value(QStringLiteral("exception")).toInt();
    };
    // API version, communication, no meter type, "N/A".
    QCOMPARE(data(0), (QJsonArray{1, 0, 65535, 0x4E2F, 0x4100}));
    // 70000 Wh, 15.9999 A.
    QCOMPARE(data(1), (QJsonArray{1, 4464, 15999}));
    QCOMPARE(m_reschedules, 1);
    QCOMPARE(m_outlet->limit(LIMIT_AUTOMATION), 10);
    // The cap reads back as written, and the read-only register after it has followed.
    QCOMPARE(data(3), (QJsonArray{10, 10}));
    // Steps 4 and 5 write registers that can only be read; 6 and 7 ask for units without an
    // outlet. All four are illegal addresses.
    for (int refused : {4, 5, 6, 7})
        QCOMPARE(exception(refused), 2);
    // Input registers are read with function 4, which the server does not offer: illegal function.
    QCOMPARE(exception(8), 1);
    QCOMPARE(data(10), QJsonArray());
    // Unit 9 has no outlet, yet the read succeeds: the external block does not depend on the unit
    // id as the automation block does.
    QCOMPARE(data(11), (QJsonArray{10, 10, 10, 7}));

    // The first 0 is reported; then phase 1 changes, phases 2 and 3 are new, power is new.
    QCOMPARE(currents.size(), 4);
    QCOMPARE(currents.at(0).at(1).value<uint16_t>(), uint16_t(0));
    for (int i = 1; i < 4; ++i) {
        QCOMPARE(currents.at(i).at(0).value<Phase>(), Phase(i));
        QCOMPARE(currents.at(i).at(1).value<uint16_t>(), uint16_t(10));
    }
    QCOMPARE(powers.size(), 1);
    QCOMPARE(powers.at(0).at(0).value<uint16_t>(), uint16_t(7));
}

void TestModbusTcpServer::mbpollClient()
{
    auto mbpoll = [this](const QStringList& arguments) {
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        // The shared options select Modbus TCP, addresses counted from 0, a single poll and
        // holding registers. The caller's arguments come last because the host ends the command
        // line.
        process.start(QStringLiteral("mbpoll"),
                      QStringList{QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"),
                                  QString::number(_port()), QStringLiteral("-0"),
                                  QStringLiteral("-1"), QStringLiteral("-t"), QStringLiteral("4")} +
                          arguments);
        // Serves the client while waiting. A client that is missing or hangs shows up in the
        // checks, as the expected text is then not in the output.
        finished.wait(15000);
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    };
    // 4353 is 0x1101, the low word of the energy, so the four registers start with 4464 and go on
    // with the current of 15999 mA.
    const QString read = mbpoll({QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("-r"),
                                 QStringLiteral("4353"), QStringLiteral("-c"), QStringLiteral("4"),
                                 QStringLiteral("127.0.0.1")});
    QVERIFY2(read.contains(QStringLiteral("[4353]: \t4464")), qPrintable(read));
    QVERIFY2(read.contains(QStringLiteral("[4354]: \t15999")), qPrintable(read));
    QVERIFY2(read.contains(QStringLiteral("[4356]: \t0")), qPrintable(read));
    // 4096 is 0x1000, a register that exists for unit 1, but unit 5 has no outlet.
    const QString refused = mbpoll({QStringLiteral("-a"), QStringLiteral("5"), QStringLiteral("-r"),
                                    QStringLiteral("4096"), QStringLiteral("127.0.0.1")});
    QVERIFY2(refused.contains(QStringLiteral("Illegal data address")), qPrintable(refused));
}

void TestModbusTcpServer::rawFrames_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    // Answers are given from the unit id on; empty: the connection is closed unanswered.
    QTest::newRow("read") << frame(7, 1, readPdu(0x1000, 1)) << QByteArray("0103020001");
    QTest::newRow("read, unit 5") << frame(7, 5, readPdu(0x1000, 4)) << QByteArray("058302");
    // The block's nine registers end at 0x1008. A read that starts inside and runs past the end is
    // refused as a whole, not shortened.
    QTest::newRow("read across the gap ends at it")
        << frame(7, 1, readPdu(0x1008, 2)) << QByteArray("018302");
    QTest::newRow("quantity 0") << frame(7, 1, readPdu(0x1000, 0)) << QByteArray("018303");
    // 125 registers are the most one read may ask for.
    QTest::newRow("quantity 126") << frame(7, 1, readPdu(0x1000, 126)) << QByteArray("018303");
    QTest::newRow("function 4") << frame(7, 1, QByteArray::fromHex("0410000001"))
                                << QByteArray("018401");
    QTest::newRow("function 7, one byte")
        << frame(7, 1, QByteArray::fromHex("07")) << QByteArray("018701");
    QTest::newRow("function 0x41 with data")
        << frame(7, 1, QByteArray::fromHex("41deadbeef0102")) << QByteArray("01c101");
    // Two bytes after the function code where address and quantity need four.
    QTest::newRow("function 3, short")
        << frame(7, 1, QByteArray::fromHex("031000")) << QByteArray("018303");
    // Quantity 2 needs a byte count of 4, but the frame says 3.
    QTest::newRow("function 16, byte count not twice the quantity")
        << frame(7, 1, QByteArray::fromHex("1030000002030001000200")) << QByteArray("019003");
    // Sets the second register of the external block to 9, which is within its rating of 32. The
    // answer to a single write repeats the request.
    QTest::newRow("function 6 echoed")
        << frame(7, 1, QByteArray::fromHex("0630010009")) << QByteArray("010630010009");
    // The code keeps its low seven bits: 0x90 answered as 0x10 would read as a write's answer.
    QTest::newRow("function 0x90")
        << frame(7, 1, QByteArray::fromHex("9030000001020008")) << QByteArray("019001");
    QTest::newRow("protocol id 1") << frame(7, 1, readPdu(0x1000, 1), 1) << QByteArray();
    // A length of 0 does not even cover the unit id.
    QTest::newRow("length 0") << QByteArray::fromHex("00070000000001") << QByteArray();
    // The largest length is 254, a unit id and a PDU of 253 bytes. All 255 announced bytes are
    // sent, so the server closes because of the length and not for want of data.
    QTest::newRow("length 255") << (QByteArray::fromHex("0007000000ff") + QByteArray(255, '\x03'))
                                << QByteArray();
}

void TestModbusTcpServer::rawFrames()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    std::optional<QByteArray> got;
    QVERIFY(offLoop([&] {
        RawClient client(_port());
        client.send(request);
        got = client.answer();
    }));
    // No value means that nothing came in time, neither an answer nor a close. That fails every
    // row, those that expect a close included.
    QVERIFY(got.has_value());
    if (answer.isEmpty()) {
        QVERIFY2(got->isEmpty(), got->toHex().constData());
        return;
    }
    // The transaction id 7 must come back, followed by protocol id 0.
    QCOMPARE(got->left(4), QByteArray::fromHex("00070000"));
    // These answers are all shorter than 256 bytes, so the low byte of the length is enough to
    // compare.
    QCOMPARE(int(got->at(5)), got->size() - 6);
    QCOMPARE(got->mid(6).toHex(), answer);
}

void TestModbusTcpServer::streamFraming()
{
    std::optional<QByteArray> split, first, second, other, partial, v6;
    QVERIFY(offLoop([&] {
        RawClient slow(_port());
        RawClient fast(_port());
        const QByteArray request = frame(1, 1, readPdu(0x1000, 1));
        // Five bytes cut the request inside its length field, so the server cannot yet know how
        // much will follow.
        slow.send(request.left(5));
        // The half-sent request holds no one up.
        fast.send(frame(2, 1, readPdu(0x1000, 1)));
        other = fast.answer();
        // The pause makes the two halves arrive apart, so that they are not read in one go.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        slow.send(request.mid(5));
        split = slow.answer();

        // Two in one segment, both answered in order; a third half-sent waits.
        fast.send(frame(3, 1, readPdu(0x1000, 1)) + frame(4, 1, readPdu(0x1001, 1)) +
                  frame(5, 1, readPdu(0x1000, 1)).left(9));
        first = fast.answer();
        second = fast.answer();
        // Nine of the third request's twelve bytes were sent. A time-out is the wanted result
        // here, so the wait is short; a close would give an empty answer instead.
        partial = fast.answer(200);

        RawClient ipv6(_port(), true);
        ipv6.send(frame(6, 1, readPdu(0x1000, 1)));
        v6 = ipv6.answer();
    }));
    QVERIFY(other && split && first && second && v6);
    QCOMPARE(other->left(2), QByteArray::fromHex("0002"));
    QCOMPARE(split->toHex(), QByteArray("00010000000501030200"
                                        "01"));
    // The two answers differ in data as well as in transaction id: register 0x1000 holds 1 and
    // 0x1001 holds 0, so swapped contents would show.
    QCOMPARE(first->toHex(), QByteArray("00030000000501030200"
                                        "01"));
    QCOMPARE(second->toHex(), QByteArray("00040000000501030200"
                                         "00"));
    QVERIFY(!partial.has_value());
    QCOMPARE(v6->left(2), QByteArray::fromHex("0006"));
}

void TestModbusTcpServer::randomFrames()
{
    // Well-formed frames of any function and content are answered, broken headers closed.
    QRandomGenerator random(75);
    int answered = 0, closed = 0;
    bool allAsExpected = true;
    QVERIFY(offLoop([&] {
        auto client = std::make_unique<RawClient>(_port());
        for (int i = 0; i < 1000; ++i) {
            // 1 to 253 bytes, the upper bound being exclusive: every size a PDU may have.
            QByteArray pdu(int(random.bounded(1, 254)), Qt::Uninitialized);
            for (char& byte : pdu)
                byte = char(random.bounded(256));
            // A random function code would seldom be one the server offers. Every third frame gets
            // one, so that the checks of address, count and data are reached too.
            if (i % 3 == 0)
                pdu[0] = char(QList<int>{3, 6, 16}.at(int(random.bounded(3))));
            // About one frame in ten gets a protocol id from 1 to 65535, which must close the
            // connection.
            const bool broken = random.bounded(10) == 0;
            QByteArray request = frame(quint16(i), int(random.bounded(256)), pdu,
                                       broken ? quint16(random.bounded(1, 65536)) : 0);
            client->send(request);
            const std::optional<QByteArray> got = client->answer();
            const bool wasClosed = got && got->isEmpty();
            // Stops at the first surprise: no reply at all, a close after a good header, or an
            // answer to a broken one.
            if (!got || wasClosed != broken) {
                allAsExpected = false;
                break;
            }
            if (wasClosed) {
                ++closed;
                // The old connection is gone, so the next frame needs a new one.
                client = std::make_unique<RawClient>(_port());
            } else {
                ++answered;
            }
        }
        // After all frames a new client must still be served. Only the answer's size is checked:
        // 11 bytes for one register.
        RawClient other(_port());
        other.send(frame(1, 1, readPdu(0x1000, 1)));
        const std::optional<QByteArray> got = other.answer();
        allAsExpected = allAsExpected && got && got->size() == 11;
    }));
    QVERIFY2(allAsExpected,
             qPrintable(QStringLiteral("%1 answered, %2 closed").arg(answered).arg(closed)));
    QCOMPARE(answered + closed, 1000);
}

void TestModbusTcpServer::refusedRequestsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<QByteArray>("answer");
    // Builds a function 16 PDU: address, quantity, byte count, values. many(0x3003, {24}) gives 10
    // 3003 0001 02 0018. The byte count fits one byte up to 127 values; the longest list here has
    // 123, which makes 246.
    auto many = [](quint16 address, const QList<quint16>& values) {
        QByteArray pdu = QByteArray::fromHex("10");
        for (quint16 field : {address, quint16(values.size())})
            pdu.append(char(field >> 8)).append(char(field));
        pdu.append(char(2 * values.size()));
        for (quint16 value : values)
            pdu.append(char(value >> 8)).append(char(value));
        return pdu;
    };
    // The block has four registers, 0x3000 to 0x3003. The first four values would be acceptable
    // alone, so a server that wrote while checking would be caught.
    QTest::newRow("past the external block's end")
        << many(0x3000, {8, 8, 8, 8, 8}) << QByteArray("019002");
    QTest::newRow("123 registers from the external block")
        << many(0x3000, QList<quint16>(123, 1)) << QByteArray("019002");
    // 0x1200 can be written and 0x1201 cannot. The valid cap of 7 must not be kept when its
    // neighbour is refused.
    QTest::newRow("the cap and the read-only register after it")
        << many(0x1200, {7, 7}) << QByteArray("019002");
    // The bad value stands between two good ones, so phase 1 must not be set before phase 2 is
    // checked.
    QTest::newRow("a phase above the fuse's rating")
        << many(0x3000, {8, 33, 8}) << QByteArray("019003");
    // The rating's power reads as 23, so 24 is the first value above it.
    QTest::newRow("power above the rating's") << many(0x3003, {24}) << QByteArray("019003");
    QTest::newRow("a cap above any outlet's")
        << many(0x1200, {AutomationModbusTCPRegister::MaxCurrentLimit + 1}) << QByteArray("019003");
    // The header still promises three values and six bytes, but only four bytes of data follow.
    QTest::newRow("one value short of the count")
        << many(0x3000, {8, 8, 8}).chopped(2) << QByteArray("019003");
    // 0x0021 is 33, one above the rating of 32, written with function 6.
    QTest::newRow("write single above the rating")
        << QByteArray::fromHex("0630010021") << QByteArray("018603");
}

// A request answered with an exception has written nothing: no register, no report, no cap.
void TestModbusTcpServer::refusedRequestsChangeNothing()
{
    QFETCH(QByteArray, pdu);
    QFETCH(QByteArray, answer);
    QSignalSpy currents(m_external.get(), &ExternalControlModbusTCPRegister::gotNewCurrentLimit);
    QSignalSpy powers(m_external.get(), &ExternalControlModbusTCPRegister::gotNewPowerLimitTotal);
    std::optional<QByteArray> got, external, cap;
    QVERIFY(offLoop([&] {
        // All three requests use one connection, so the test also shows that an exception leaves
        // it open.
        RawClient client(_port());
        client.send(frame(7, 1, pdu));
        got = client.answer();
        client.send(frame(8, 1, readPdu(0x3000, 4)));
        external = client.answer();
        client.send(frame(9, 1, readPdu(0x1200, 1)));
        cap = client.answer();
    }));
    QVERIFY(got && external && cap);
    QCOMPARE(got->mid(6).toHex(), answer);
    // The rating, and its power rounded up: what is in force with nothing written.
    QCOMPARE(external->mid(6).toHex(), QByteArray("0103080020002000200017"));
    // 0x10 is the fuse limit of 16 that init() gave the outlet.
    QCOMPARE(cap->mid(6).toHex(), QByteArray("0103020010"));
    QCOMPARE(currents.size(), 0);
    QCOMPARE(powers.size(), 0);
    QVERIFY(!m_outlet->hasLimitation(LIMIT_AUTOMATION));
    QCOMPARE(m_reschedules, 0);
}

void TestModbusTcpServer::clientLimitAndIdleClose()
{
    int answers = 0;
    bool newcomerServed = false, idlestClosed = false, othersKept = false;
    bool idleClosed = false, freedSlotServed = false;
    QVERIFY(offLoop([&] {
        // Held by pointer because a RawClient can be neither copied nor moved.
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < ModbusTcpListener::MaxClients; ++i)
            clients.push_back(std::make_unique<RawClient>(_port()));
        // All requests go out before any answer is read, so that the full number of clients is
        // being served at once.
        for (auto& client : clients)
            client->send(frame(1, 1, readPdu(0x1000, 9)));
        for (auto& client : clients) {
            const std::optional<QByteArray> got = client->answer();
            // Nine bytes come before the data (six of header, then unit, function and byte count),
            // and nine registers take 18.
            answers += got && got->size() == 9 + 18 ? 1 : 0;
        }
        // Seventeen idle connections that never send, then a normal read.
        std::vector<std::unique_ptr<RawClient>> idle;
        // The first clients are still connected, so the server is full and must close a connection
        // for each of these, and again for the newcomer.
        for (int i = 0; i < ModbusTcpListener::MaxClients + 1; ++i)
            idle.push_back(std::make_unique<RawClient>(_port()));
        RawClient newcomer(_port());
        newcomer.send(frame(2, 1, readPdu(0x1000, 1)));
        const std::optional<QByteArray> served = newcomer.answer();
        newcomerServed = served && served->size() == 11;
        // The first of the silent connections has been idle longest and must be among the closed
        // ones; the last one must still be served.
        const std::optional<QByteArray> first = idle.front()->answer();
        idlestClosed = first && first->isEmpty();
        RawClient& latest = *idle.back();
        latest.send(frame(3, 1, readPdu(0x1000, 1)));
        const std::optional<QByteArray> kept = latest.answer();
        othersKept = kept && kept->size() == 11;
    }));
    QCOMPARE(answers, ModbusTcpListener::MaxClients);
    QVERIFY(newcomerServed);
    QVERIFY(idlestClosed);
    QVERIFY(othersKept);

    // Changed while the server runs and put back by cleanup().
    ModbusTcpTimings::current().idleCloseMs = 300;
    QVERIFY(offLoop([&] {
        RawClient idle(_port());
        // Idle from the last request on.
        idle.send(frame(1, 1, readPdu(0x1000, 1)));
        // The answer has to be taken first, or the next call would return it instead of the close.
        idle.answer();
        // Ten times the idle limit, so a slow machine does not turn the close into a time-out.
        const std::optional<QByteArray> got = idle.answer(3000);
        idleClosed = got && got->isEmpty();
        RawClient next(_port());
        next.send(frame(2, 1, readPdu(0x1000, 1)));
        const std::optional<QByteArray> served = next.answer();
        freedSlotServed = served && served->size() == 11;
    }));
    QVERIFY(idleClosed);
    QVERIFY(freedSlotServed);
}

// Twenty clients trickling a byte a second, reconnecting when closed, beside one that completes a
// request every 2 s: that one is answered every time and never closed.
void TestModbusTcpServer::tricklersLockNoOneOut()
{
    std::atomic<bool> stop = false;
    std::atomic<int> reconnects = 0;
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 20; ++i) {
        // The index is copied because the loop goes on changing it while the thread runs; the
        // counters are shared by reference.
        tricklers.emplace_back([&, i] {
            const QByteArray request = frame(quint16(i), 1, readPdu(0x1000, 1));
            auto client = std::make_unique<RawClient>(_port());
            int sent = 0;
            while (!stop) {
                // Never a whole request: it stops one byte short.
                if (sent < request.size() - 1)
                    client->send(request.mid(sent++, 1));
                pollfd polled{client->fd(), POLLIN, 0};
                // A request that is never complete gets no answer, so a readable socket means the
                // server closed it. The one-second wait for that also sets the pace of one byte a
                // second.
                if (::poll(&polled, 1, 1000) > 0) {
                    client = std::make_unique<RawClient>(_port());
                    sent = 0;
                    ++reconnects;
                }
            }
        });
    }
    int answered = 0, polls = 0;
    bool closed = false;
    QVERIFY(offLoop(
        [&] {
            // Gives the twenty tricklers time to fill the server before the poller connects.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            RawClient poller(_port());
            for (polls = 0; polls < 6; ++polls) {
                poller.send(frame(quint16(100 + polls), 1, readPdu(0x1000, 1)));
                const std::optional<QByteArray> got = poller.answer();
                if (!got || got->isEmpty()) {
                    // Tells a close from a missing answer. The latter leaves closed false and
                    // shows in the count of answers.
                    closed = got.has_value();
                    break;
                }
                ++answered;
                std::this_thread::sleep_for(std::chrono::seconds(2));
            }
            // Stopped and joined inside the work, while the main loop still serves. Each trickler
            // notices the flag within about a second, when its poll returns.
            stop = true;
            for (std::thread& trickler : tricklers)
                trickler.join();
        },
        40000));
    // Longer than the default: the sleeps alone take 13.5 s, and each of the six answers may take
    // up to 3 s.
    QVERIFY(!closed);
    QCOMPARE(answered, 6);
    // The crowd was over the cap: some tricklers were closed for the others.
    QVERIFY(reconnects > 0);
}

void TestModbusTcpServer::stationServicesStartTheServer()
{
    // The test's own server goes first, so that the register blocks belong to one server at a
    // time.
    m_server.reset();
    // A local object, so it is gone before cleanup() destroys the registers it was given.
    DaemonStationServices services;
    QVERIFY(!services.addModbusTcpRegisters(nullptr));
    QVERIFY(services.addModbusTcpRegisters(m_automation.get()));
    // A null block is refused, and so is one that was already added, while a different block is
    // still accepted after that.
    QVERIFY(!services.addModbusTcpRegisters(m_automation.get()));
    QVERIFY(services.addModbusTcpRegisters(m_external.get()));
}

QTEST_GUILESS_MAIN(TestModbusTcpServer)
#include "tst_modbustcpserver.moc"
