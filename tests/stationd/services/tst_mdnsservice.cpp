// mdns::MDnsService against the system manager stand-in: what an announcement sends, and how a
// lookup finishes, once, with one list, whatever the system manager does.

#include "busnames.h"
#include "dbusmanager.h"
#include "mdnsservice.h"
#include "messagelog.h"
#include "standin.h"
#include "testbus.h"

#include <QFutureWatcher>
#include <QTest>

// Needed for the enum to travel through the test tables' columns and QFETCH; the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(MdnsServiceType)

namespace {
using Services = QList<NetworkMdnsService>;

// Counts only critical messages of the "mdns" category, so that complaints from other parts of the
// program don't disturb the tests.
int mdnsCriticals(const MessageLog& log)
{
    int found = 0;
    for (const MessageLog::Entry& entry : log.entries())
        found += entry.type == QtCriticalMsg && entry.category == u"mdns" ? 1 : 0;
    return found;
}
} // namespace

class TestMdnsService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void typeTexts_data();
    void typeTexts();
    void lookupWithoutSystemManager();
    void publishSendsItsArguments_data();
    void publishSendsItsArguments();
    void emptyAnswerLogsNothing();
    void lookupsInFlightAreIndependent();
    void recordsRoundTrip();

private:
    void _startStandIn();
    QStringList _calls();

    TestBus m_bus;
    StandIn m_sysManager{QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager};
};

void TestMdnsService::initTestCase()
{
    QVERIFY(m_bus.start());
    // Asked for only once the test bus is running, so that it finds this bus.
    DBusManager::instance();
}

void TestMdnsService::_startStandIn()
{
    if (!m_sysManager.isRunning())
        QVERIFY2(m_sysManager.start(), qPrintable(m_sysManager.errorOutput()));
}

QStringList TestMdnsService::_calls()
{
    QDBusPendingReply<QStringList> reply = m_sysManager.control().Calls();
    reply.waitForFinished();
    // Other calls to the system manager are left out, so comparisons see only the mDNS interface.
    return reply.value().filter(QStringLiteral("sysmanager.mdns"));
}

void TestMdnsService::typeTexts_data()
{
    QTest::addColumn<MdnsServiceType>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("controller") << MdnsServiceType::Knc << "_knc._tcp";
    QTest::newRow("home") << MdnsServiceType::KnHome << "_knhome._tcp";
    QTest::newRow("modbus") << MdnsServiceType::Modbus << "_modbus._tcp";
    QTest::newRow("station") << MdnsServiceType::Cs << "_cs._tcp";
    // A value with no entry gives an empty text rather than some other type's.
    QTest::newRow("outside the table") << MdnsServiceType(7) << "";
}

void TestMdnsService::typeTexts()
{
    QFETCH(MdnsServiceType, type);
    QTEST(mdns::serviceTypeString(type), "text");
}

// Before the stand-in exists: one critical line, an empty list, each continuation once.
void TestMdnsService::lookupWithoutSystemManager()
{
    QVERIFY(!m_sysManager.isRunning());
    MessageLog log;
    int before = 0;
    QFuture<Services> future =
        mdns::MDnsService::instance().resolveServiceType(MdnsServiceType::Knc);
    // Attached before the outcome is awaited. It counts its runs, so a lookup that finished twice
    // would show as 2.
    future.then([&before](const Services& found) {
        QVERIFY(found.isEmpty());
        ++before;
    });
    QTRY_VERIFY(future.isFinished());
    QTRY_COMPARE(before, 1);
    // An empty list is still one result. A future that finished without any would give result()
    // nothing to return.
    QCOMPARE(future.resultCount(), 1);
    QVERIFY(future.result().isEmpty());
    int after = 0;
    // A second continuation, attached when the future has long finished, has to run as well.
    future.then([&after](const Services&) { ++after; });
    QTRY_COMPARE(after, 1);
    // Time for a late second completion to arrive, after which both counters must still be 1.
    QTest::qWait(100);
    QCOMPARE(before, 1);
    QCOMPARE(after, 1);
    QCOMPARE(mdnsCriticals(log), 1);
    // The text begins with the function name of a lambda, so moving the message out of the lambda
    // changes what is logged here.
    QVERIFY(
        log.contains(QtCriticalMsg, QStringLiteral("operator() Failed to resolve service type")));
}

void TestMdnsService::publishSendsItsArguments_data()
{
    QTest::addColumn<MdnsServiceType>("type");
    QTest::addColumn<QString>("name");
    // Held as int for easy tables and narrowed to quint16 at the call, so rows must stay within 0
    // to 65535.
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("txt");
    QTest::addColumn<QString>("call");
    // The expected texts are raw strings because the recorded call contains quotes; the interface
    // prefix is added when comparing.
    QTest::newRow("modbus")
        << MdnsServiceType::Modbus << "ST-1" << 502
        << QStringList{"service=modbus", "fw=1.2", "serialno=42"}
        << R"(PublishService("ST-1", "_modbus._tcp", 502, ["service=modbus", "fw=1.2", "serialno=42"]))";
    // Port 0 is passed on as it is, not taken as a missing value.
    QTest::newRow("port 0") << MdnsServiceType::Cs << "ST-1" << 0 << QStringList{"fw=1.2"}
                            << R"(PublishService("ST-1", "_cs._tcp", 0, ["fw=1.2"]))";
    // The largest port shows that the number stays unsigned: as a signed 16-bit value it would be
    // -1. Empty name and empty list are sent too.
    QTest::newRow("port 65535, nothing else")
        << MdnsServiceType::Knc << "" << 65535 << QStringList()
        << R"(PublishService("", "_knc._tcp", 65535, []))";
}

void TestMdnsService::publishSendsItsArguments()
{
    QFETCH(MdnsServiceType, type);
    QFETCH(QString, name);
    QFETCH(int, port);
    QFETCH(QStringList, txt);
    QFETCH(QString, call);
    _startStandIn();
    // The comparison below is with the whole list, so the calls of earlier rows have to go first.
    QVERIFY(succeeded(m_sysManager.control().ClearCalls()));
    mdns::MDnsService::instance().publishService(type, name, quint16(port), txt);
    // The stand-in takes the call only in the declared signature, the port as q.
    QTRY_COMPARE(_calls(), QStringList{QStringLiteral("com.orvex.sysmanager.mdns.") + call});
}

void TestMdnsService::emptyAnswerLogsNothing()
{
    _startStandIn();
    MessageLog log;
    // No earlier function publishes a KnHome service, so the system manager answers this lookup
    // with an empty list.
    QFuture<Services> future =
        mdns::MDnsService::instance().resolveServiceType(MdnsServiceType::KnHome);
    QTRY_VERIFY(future.isFinished());
    QVERIFY(future.result().isEmpty());
    // This separates an empty answer from a failed lookup: both give an empty list, but only the
    // failure logs a critical line.
    QCOMPARE(mdnsCriticals(log), 0);
}

// Both asked while the system manager holds its answers: each gets its own.
void TestMdnsService::lookupsInFlightAreIndependent()
{
    _startStandIn();
    mdns::MDnsService& service = mdns::MDnsService::instance();
    service.publishService(MdnsServiceType::Modbus, QStringLiteral("M"), 502, {});
    service.publishService(MdnsServiceType::Cs, QStringLiteral("C"), 0, {});
    QTRY_COMPARE(_calls().filter(QStringLiteral("PublishService(\"M\"")).size() +
                     _calls().filter(QStringLiteral("PublishService(\"C\"")).size(),
                 2);
    QVERIFY(succeeded(m_sysManager.control().SetHung(true)));
    QFuture<Services> modbus = service.resolveServiceType(MdnsServiceType::Modbus);
    QFuture<Services> station = service.resolveServiceType(MdnsServiceType::Cs);
    // Gives an answer time to slip through; both lookups must still be open, or they would not be
    // in flight together.
    QTest::qWait(200);
    QVERIFY(!modbus.isFinished() && !station.isFinished());
    QVERIFY(succeeded(m_sysManager.control().SetHung(false)));
    QTRY_VERIFY(modbus.isFinished() && station.isFinished());
    const auto names = [](const Services& services) {
        QStringList found;
        for (const NetworkMdnsService& service : services)
            found << service.name;
        return found;
    };
    // Checked with contains, not equality, because publishSendsItsArguments() also published
    // "ST-1" under both types. What matters is that neither list holds the other's name.
    QVERIFY(names(modbus.result()).contains(QStringLiteral("M")));
    QVERIFY(!names(modbus.result()).contains(QStringLiteral("C")));
    QVERIFY(names(station.result()).contains(QStringLiteral("C")));
    QVERIFY(!names(station.result()).contains(QStringLiteral("M")));
}

// Empty texts and the largest port survive the way out and back.
void TestMdnsService::recordsRoundTrip()
{
    _startStandIn();
    mdns::MDnsService::instance().publishService(MdnsServiceType::KnHome, QString(), 65535, {});
    QFuture<Services> future =
        mdns::MDnsService::instance().resolveServiceType(MdnsServiceType::KnHome);
    QTRY_VERIFY(future.isFinished());
    // Only address and port are set; the other fields keep their defaults, which must equal what
    // comes back for an empty name and no texts.
    NetworkMdnsService expected;
    expected.address = QStringLiteral("127.0.0.1");
    expected.port = 65535;
    // An exact list of one works here because this is the only function that publishes under
    // KnHome.
    QCOMPARE(future.result(), Services{expected});
}

QTEST_GUILESS_MAIN(TestMdnsService)
#include "tst_mdnsservice.moc"
