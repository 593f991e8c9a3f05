/*
 * Checks how ModbusDeviceIdentification asks a meter for its identity, takes the answer apart and
 * retries. The object connects by itself after construction to a static port, so each test first
 * gets its server ready, then calls setPort() and only then constructs it. Its retrievalState() is
 * 0 while no server has been reached, 1 after a failed request and 2 once the answer was accepted.
 * Handmade frames come from RawResponder, complete exchanges from MeterPeer. One log serves all
 * tests, so most checks compare counts with an earlier value.
 */
#include "capturedlog.h"
#include "freeport.h"
#include "manualclock.h"
#include "meterpeer.h"
#include "modbusdeviceidentification.h"

#include <QDir>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Given to the identification in initTestCase() and used to step the clock, so that both sides
// mean the same interval.
constexpr std::chrono::milliseconds RetryInterval = 300ms;

// A raw TCP responder on a thread of its own (the identification waits on its socket in the
// test's thread): takes one request per connection and answers with the given segments.
class RawResponder {
public:
    // The socket is already listening when the constructor returns, so a client may connect at
    // once, even if the thread hasn't reached accept() yet.
    explicit RawResponder(QList<QByteArray> segments, int gapMs = 0)
        : m_segments(std::move(segments))
        , m_gapMs(gapMs)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Zeroed, so the port is 0 and the system picks a free one; getsockname() below finds out
        // which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started in the body, when all members exist. In the initializer list it would run before
        // m_mutex and m_request, which are declared after it.
        m_thread = std::thread([this] { _serve(); });
    }
    // Shutting the listener down wakes a thread still blocked in accept() because no client came;
    // without it the join would wait forever.
    ~RawResponder()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    quint16 port() const { return m_port; }
    // Written by the responder's thread, hence the lock and the copy. Empty until a request has
    // been read.
    QByteArray request()
    {
        std::lock_guard lock(m_mutex);
        return m_request;
    }

private:
    void _serve()
    {
        // Fails when the destructor shuts the listener down, and the thread ends. Just one
        // connection is accepted; a second client would get no answer.
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        char buffer[64];
        const ssize_t read = ::read(connection, buffer, sizeof buffer);
        {
            std::lock_guard lock(m_mutex);
            // read() gives -1 on an error, which is taken as an empty request and not as a length.
            m_request = QByteArray(buffer, int(std::max<ssize_t>(read, 0)));
        }
        for (const QByteArray& segment : std::as_const(m_segments)) {
            [[maybe_unused]] const ssize_t written =
                ::write(connection, segment.constData(), size_t(segment.size()));
            // The pause makes the segments arrive separately; written back to back, they could
            // reach the client in a single read.
            if (m_gapMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_gapMs));
        }
        // Leave the rest to the identification, which closes its end.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(connection);
    }

    // Set before the thread starts and only read afterwards, so it needs no lock, unlike
    // m_request.
    QList<QByteArray> m_segments;
    int m_gapMs;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    QByteArray m_request;
};

// An answer frame: header, unit, 2B 0E 01, conformity, more follows, next id, objects.
QByteArray answer(const QList<std::pair<int, QByteArray>>& objects, quint8 moreFollows = 0,
                  quint8 next = 0, int countAdjust = 0)
{
    QByteArray pdu = QByteArray::fromHex("ff2b0e0181");
    // The object count is the last of these eight bytes. Behind the six bytes of header it lands
    // at offset 13 of the frame, which answers_data() relies on.
    pdu.append(char(moreFollows)).append(char(next)).append(char(objects.size() + countAdjust));
    for (const auto& [id, text] : objects)
        pdu.append(char(id)).append(char(text.size())).append(text);
    // Starts with the transaction number of the request, which answers() checks to be abcd as
    // well.
    QByteArray frame = QByteArray::fromHex("abcd0000");
    // The length, high byte first, counts from the unit onwards: an answer without objects has 8
    // bytes there, so 00 08, and the frame has 14.
    frame.append(char(pdu.size() >> 8)).append(char(pdu.size() & 0xff)).append(pdu);
    return frame;
}

// Counts this process's descriptors. One that the listing itself needs is in each count alike, so
// only differences mean something. The System filter is for entries such as sockets, whose link
// leads to no ordinary file.
int openFiles()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

// The device identification of a Modbus TCP meter against a raw responder of the test and
// against modbus-serial's ServerTCP. Where the retries matter they wait on a clock the test
// steps, while the sockets run in real time.
class TestModbusDeviceIdentification : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void answers_data();
    void answers();
    void overwrittenObject();
    void serverTcp();
    void serverStartingLater();
    void closedPortLeavesNoDescriptor();

private:
    // The log is never cleared here, so this is the total since initTestCase(); callers compare it
    // with a value taken before.
    qsizetype attempts() const
    {
        return m_log->matching(QStringLiteral("ModbusDeviceIdentification connecting to")).size();
    }
    qsizetype closedConnections() const
    {
        return m_log->matching(QStringLiteral("_stateChanged QAbstractSocket::UnconnectedState"))
            .size();
    }

    std::unique_ptr<CapturedLog> m_log;
};

void TestModbusDeviceIdentification::initTestCase()
{
    // Created once and kept for the whole run, unlike a log per test, so messages of earlier rows
    // remain in it.
    m_log = std::make_unique<CapturedLog>();
    ModbusDeviceIdentification::setRetryInterval(int(RetryInterval.count()));
}

void TestModbusDeviceIdentification::answers_data()
{
    QTest::addColumn<QList<QByteArray>>("segments");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("objects");
    const QByteArray three = answer({{0, "Maker"}, {1, "PAC3220"}, {2, "V3.2"}});
    QTest::newRow("three objects")
        << QList<QByteArray>{three} << 0 << 2 << QStringList{"Maker", "PAC3220", "V3.2"};
    // An answer without objects is still a success; the values just stay empty.
    QTest::newRow("count 0") << QList<QByteArray>{answer({})} << 0 << 2 << QStringList{"", "", ""};
    // An answer announcing a continuation counts as failed, and even the object it did carry isn't
    // kept.
    QTest::newRow("more follows") << QList<QByteArray>{answer({{0, "Maker"}}, 0xff)} << 0 << 1
                                  << QStringList{"", "", ""};
    // Cuts the frame within its fixed part: 7 bytes end with the unit, 13 end just before the
    // object count, so no length in this range tells how many objects follow.
    for (int length = 7; length <= 13; ++length) {
        QTest::addRow("answer of %d bytes", length)
            << QList<QByteArray>{three.left(length)} << 0 << 1 << QStringList{"", "", ""};
    }
    // The last object claims more than arrived: the complete ones stay.
    QByteArray overrun = answer({{0, "Maker"}, {1, "PAC3220"}});
    // Object 2 claims 40 bytes but only the 5 of "short" follow; the next line raises the count at
    // offset 13 from 2 to 3 to include it.
    overrun.append(char(2)).append(char(40)).append("short");
    overrun[13] = char(3);
    QTest::newRow("object longer than the answer")
        << QList<QByteArray>{overrun} << 0 << 1 << QStringList{"Maker", "PAC3220", ""};
    // The cut at 20 falls inside the first text: objects start at offset 14, so the first segment
    // ends with "Make" and the second begins with "r". The parts have to be joined before they are
    // read.
    QTest::newRow("two segments") << QList<QByteArray>{three.left(20), three.mid(20)} << 100 << 2
                                  << QStringList{"Maker", "PAC3220", "V3.2"};
    // Offset 7 is the function code, right behind the unit; everything else in the frame stays
    // valid.
    QTest::newRow("not an identification answer")
        << QList<QByteArray>{QByteArray(three).replace(7, 1, "\x03")} << 0 << 1
        << QStringList{"", "", ""};
}

void TestModbusDeviceIdentification::answers()
{
    QFETCH(QList<QByteArray>, segments);
    QFETCH(int, gapMs);
    QFETCH(int, state);
    QFETCH(QStringList, objects);
    // Exists before the identification, so a retry that it schedules would wait here and show up
    // in waiting().
    ManualClock clock;
    const qsizetype closedBefore = closedConnections();
    RawResponder responder(segments, gapMs);
    ModbusDeviceIdentification::setPort(responder.port());
    ModbusDeviceIdentification identification(QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(identification.retrievalState(), state);
    // Eleven bytes: transaction abcd, protocol 0, length 5, then the five bytes ff 2b 0e 01 00
    // from the unit to the first object wanted.
    QCOMPARE(responder.request(), QByteArray::fromHex("abcd00000005ff2b0e0100"));
    for (int id = 0; id < 3; ++id)
        QCOMPARE(identification.objectValue(id), objects.at(id));
    // A failed request is final: once its connection is closed, no new one waits.
    QTRY_VERIFY(closedConnections() > closedBefore);
    const qsizetype attempted = attempts();
    // Nothing is scheduled, and ten intervals on the stepped clock bring no new attempt either.
    // This holds for accepted and failed answers alike.
    QCOMPARE(clock.waiting(), 0);
    clock.advance(RetryInterval * 10);
    QCOMPARE(attempts(), attempted);
    QCOMPARE(identification.retrievalState(), state);
}

void TestModbusDeviceIdentification::overwrittenObject()
{
    RawResponder responder({answer({{0, "First"}, {0, "Second"}, {1, "PAC3220"}}, 0, 0, 0)});
    ModbusDeviceIdentification::setPort(responder.port());
    ModbusDeviceIdentification identification(QStringLiteral("127.0.0.1"));
    // A repeated object doesn't make the answer fail: the later text wins and the log notes it.
    // After the first object 0 the next id expected is 1, hence the second message.
    QTRY_COMPARE(identification.retrievalState(), 2);
    QCOMPARE(identification.objectValue(0), QStringLiteral("Second"));
    QVERIFY(!m_log->matching(QStringLiteral("objectId \"VendorName\" is already set as \"First\""))
                 .isEmpty());
    QVERIFY(!m_log->matching(QStringLiteral("object id 0 in list does not match next object id: 1"))
                 .isEmpty());
}

void TestModbusDeviceIdentification::serverTcp()
{
    MeterPeer peer;
    const quint16 port = freeServerPort();
    QVERIFY2(peer.startTcp(port), qPrintable(peer.errors()));
    // Unit 255 is the ff in the request. The identity is complete before the identification is
    // constructed, as that connects without further prompting.
    QVERIFY(peer.command(QStringLiteral("unit 255 pac3220")));
    QVERIFY(peer.command(QStringLiteral("ident 255 0 Some Vendor")));
    QVERIFY(peer.command(QStringLiteral("ident 255 1 PAC3220")));
    QVERIFY(peer.command(QStringLiteral("ident 255 2 V2.1")));
    ModbusDeviceIdentification::setPort(port);
    ModbusDeviceIdentification identification(QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(identification.retrievalState(), 2);
    QCOMPARE(identification.objectValue(1), QStringLiteral("PAC3220"));
    QCOMPARE(identification.objectValue(0), QStringLiteral("Some Vendor"));
    QCOMPARE(identification.objectValue(2), QStringLiteral("V2.1"));
}

void TestModbusDeviceIdentification::serverStartingLater()
{
    ManualClock clock;
    // Nobody listens on this port, so each attempt is refused.
    const quint16 silentPort = freeServerPort();
    ModbusDeviceIdentification::setPort(silentPort);
    ModbusDeviceIdentification identification(QStringLiteral("127.0.0.1"));
    // Refused: the next attempt comes one interval later, and so on.
    for (int retry = 0; retry < 3; ++retry) {
        // The refusal arrives in real time, and only then is the retry put on the clock; stepping
        // the clock earlier would miss it.
        QTRY_COMPARE(clock.waiting(), 1);
        const qsizetype attempted = attempts();
        // At 299 ms nothing may happen; the last millisecond then brings exactly one attempt.
        clock.advance(RetryInterval - 1ms);
        QCOMPARE(attempts(), attempted);
        clock.advance(1ms);
        QCOMPARE(attempts(), attempted + 1);
    }
    // A refused connection leaves the state at 0, so the search goes on, while a request that
    // fails after connecting ends it with 1.
    QCOMPARE(identification.retrievalState(), 0);
    // The meter boots after the station: found at the next attempt. The attempts go to it only
    // once it holds its identity, or one could read the peer's default before the command.
    MeterPeer peer;
    quint16 port = freeServerPort();
    // The peer must not get the port still being tried, or an attempt could reach it before its
    // identity is set.
    while (port == silentPort)
        port = freeServerPort();
    QVERIFY2(peer.startTcp(port), qPrintable(peer.errors()));
    QVERIFY(peer.command(QStringLiteral("unit 255")));
    QVERIFY(peer.command(QStringLiteral("ident 255 1 PAC3220")));
    // The identification already exists, so the new port takes effect because it is looked up
    // again for each attempt.
    ModbusDeviceIdentification::setPort(port);
    QTRY_COMPARE(clock.waiting(), 1);
    clock.advance(RetryInterval);
    QTRY_COMPARE_WITH_TIMEOUT(identification.retrievalState(), 2, 5000);
    QCOMPARE(identification.objectValue(1), QStringLiteral("PAC3220"));
}

void TestModbusDeviceIdentification::closedPortLeavesNoDescriptor()
{
    ModbusDeviceIdentification::setPort(freeServerPort());
    // No stepped clock here: the retries run on real timers, and at this interval a hundred
    // attempts pass quickly enough to make a descriptor lost per attempt stand out.
    ModbusDeviceIdentification::setRetryInterval(1);
    const int before = openFiles();
    {
        ModbusDeviceIdentification identification(QStringLiteral("127.0.0.1"));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_log->matching(QStringLiteral("ModbusDeviceIdentification connecting to")).size() >=
                100,
            20000);
        QCOMPARE(identification.retrievalState(), 0);
        // At most the attempt under way holds a descriptor.
        QVERIFY2(openFiles() <= before + 1, qPrintable(QString::number(openFiles() - before)));
    }
    // Objects given to deleteLater() are freed by an event, and here no event loop is going to
    // deliver it. Without this their sockets could still be open when the descriptors are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCOMPARE(openFiles(), before);
    // The interval is static, so it is put back for whatever runs afterwards.
    ModbusDeviceIdentification::setRetryInterval(int(RetryInterval.count()));
}

QTEST_GUILESS_MAIN(TestModbusDeviceIdentification)
#include "tst_modbusdeviceidentification.moc"
