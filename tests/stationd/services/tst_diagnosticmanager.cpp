/*
 * Builds small load-balancing trees and checks the node count and JSON status that
 * DiagnosticManager reports for them. Each test with a tree makes a Site, hands its node source to
 * a DiagnosticManager on the stack and reads the status, either by a direct call or through busctl
 * on the test bus. initTestCase() must have started that bus and registered the services before
 * busctl can ask. The source points back into the Site, so the Site is declared before the manager
 * and outlives it. Tests that need busctl skip themselves where it is not installed.
 */
#include "busctl.h"
#include "busnames.h"
#include "dbusmanager.h"
#include "diagnosticcall.h"
#include "diagnosticmanager.h"
#include "fakemeter.h"
#include "knmeasuredfuse.h"
#include "knnodestatus.h"
#include "knoutlet.h"
#include "kntestsupport.h"
#include "kntimings.h"
#include "testbus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <memory>

namespace {
// The controller as the status reads it: its flat node list.
struct NodeList {
    // Borrowed pointers; Site owns the nodes. The order here is the order in which the tests
    // expect the records.
    QList<KnNode*> nodes;
    int outletCount() const { return int(nodes.size()); }
    // QList::value() gives a null pointer for an index out of range instead of asserting.
    KnNode* outlet(int index) const { return nodes.value(index); }
};

// A fuse of 32 A with two outlets below, measured or not.
struct Site {
    explicit Site(bool measured)
    {
        // The measured fuse keeps to the same 32 A, so the two kinds differ in the meter alone.
        if (measured)
            fuse = std::make_unique<KnMeasuredFuse>(32, &meter);
        else
            fuse = std::make_unique<KnFuse>(32);
        fuse->setName(QStringLiteral("house"));
        for (int evse = 1; evse <= 2; ++evse) {
            auto outlet = std::make_unique<KnOutlet>(16);
            outlet->setName(QStringLiteral("ST-%1").arg(evse));
            outlet->setEvseId(evse);
            outlet->setCommunicationTimeout(60);
            outlet->setMaxAllowedAssignment(16);
            // Counts the outlet as heard from at the test clock's present time; without a later
            // advance of that clock both outlets are expected online.
            outlet->updateLastSeen();
            fuse->addChild(outlet.get());
            outlets.push_back(std::move(outlet));
        }
        // The fuse comes first, so index 0 is the fuse and index 1 and 2 are the outlets with EVSE
        // id 1 and 2.
        list.nodes = {fuse.get(), outlets[0].get(), outlets[1].get()};
    }

    DiagnosticManager::NodeSource source() const
    {
        // Both lambdas capture this, so the source may be used only while this Site exists and
        // stays where it is.
        return KnNodeStatus::source(
            [this] { return list.outletCount(); },
            [this](int index) -> const KnNode* { return list.outlet(index); });
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // outlets go before the fuse that has them as children, the fuse before its meter, and the
    // clocks last.
    TestClocks clocks;
    FakeMeter meter;
    std::unique_ptr<KnFuse> fuse;
    std::vector<std::unique_ptr<KnOutlet>> outlets;
    NodeList list;
};

QJsonArray parsed(const QString& text)
{
    // Text that does not parse gives an empty array, and so does valid JSON whose top level is no
    // array; the size checks of the callers then fail.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    return error.error == QJsonParseError::NoError ? document.array() : QJsonArray();
}
} // namespace

// The load-balancing tree's status as service tools read it over the bus.
class TestDiagnosticManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void withoutControllerTheTreeIsEmpty();
    void recordsFollowTheTreeOrder();
    void measuredFuseCarriesItsExternalLoad();
    void missingReadingsAndSilentOutlets();
    void busctlReadsTheCompactText();

private:
    QString call(const QString& member);

    // Declared before m_busctl, which is constructed from it.
    TestBus m_bus;
    Busctl m_busctl{m_bus};
};

void TestDiagnosticManager::initTestCase()
{
    // The bus has to run before the services are registered on it. A failure here makes QtTest
    // skip all test functions.
    QVERIFY(m_bus.start());
    QVERIFY(DBusManager::instance().registerServices());
}

QString TestDiagnosticManager::call(const QString& member)
{
    return diagnosticCall(m_busctl, member);
}

void TestDiagnosticManager::withoutControllerTheTreeIsEmpty()
{
    if (!m_busctl.isAvailable())
        QSKIP("busctl is not installed");
    // An empty source stands for a station without a controller: the answers are a count of 0 and
    // an empty array, not an error.
    DiagnosticManager manager(DiagnosticManager::NodeSource{});
    QCOMPARE(call(QStringLiteral("knNumNodes")), QStringLiteral("0"));
    QCOMPARE(call(QStringLiteral("knStatus")), QStringLiteral("[]"));
}

void TestDiagnosticManager::recordsFollowTheTreeOrder()
{
    Site site(false);
    // Only the second outlet may switch phases, which is what makes its type "~" below while the
    // first stays "=".
    site.outlets[1]->setPhaseSwitching(true);
    DiagnosticManager manager(site.source());
    QCOMPARE(manager.knNumNodes(), 3);
    const QJsonArray nodes = parsed(manager.knStatus());
    QCOMPARE(nodes.size(), 3);

    const QJsonObject fuse = nodes[0].toObject();
    QCOMPARE(fuse["depth"], QJsonValue(0));
    QCOMPARE(fuse["identity"], QJsonValue("house"));
    QCOMPARE(fuse["leaf"], QJsonValue(false));
    QCOMPARE(fuse["type"], QJsonValue("F"));
    QCOMPARE(fuse["connectiontype"], QJsonValue("FUSE"));
    QCOMPARE(fuse["connector"], QJsonValue("-"));
    QCOMPARE(fuse["state"], QJsonValue("-"));
    QCOMPARE(fuse["phase"], QJsonValue("All"));
    QCOMPARE(fuse["rating"], QJsonValue(32));
    // An unmeasured fuse leaves these keys out altogether; it does not send them as null.
    for (const char* key : {"external_load1", "outlet_type", "min_allowed", "max_allowed"})
        QVERIFY2(!fuse.contains(key), key);

    // The index serves as EVSE id too, because the fuse takes index 0: nodes[1] is ST-1 on
    // connector 1.
    for (int index = 1; index <= 2; ++index) {
        const QJsonObject outlet = nodes[index].toObject();
        QCOMPARE(outlet["depth"], QJsonValue(1));
        QCOMPARE(outlet["identity"], QJsonValue(QStringLiteral("ST-%1").arg(index)));
        QCOMPARE(outlet["leaf"], QJsonValue(true));
        QCOMPARE(outlet["connector"], QJsonValue(index));
        QCOMPARE(outlet["connectiontype"], QJsonValue("mqtt"));
        QCOMPARE(outlet["online"], QJsonValue(true));
        QCOMPARE(outlet["min_allowed"], QJsonValue(6));
        QCOMPARE(outlet["max_allowed"], QJsonValue(16));
        QCOMPARE(outlet["outlet_type"], QJsonValue("UNKNOWN"));
        QVERIFY(!outlet.contains("external_load1"));
    }
    QCOMPARE(nodes[1].toObject()["type"], QJsonValue("="));
    QCOMPARE(nodes[2].toObject()["type"], QJsonValue("~"));
}

void TestDiagnosticManager::measuredFuseCarriesItsExternalLoad()
{
    Site site(true);
    // The second phase has no reading. JSON knows no NaN, so it has to arrive as null, while 7.5
    // and 2 arrive as numbers.
    site.meter.read(7.5, std::nan(""), 2);
    site.fuse->updateLimit();
    DiagnosticManager manager(site.source());
    const QJsonObject fuse = parsed(manager.knStatus()).at(0).toObject();
    QCOMPARE(fuse["external_load1"], QJsonValue(7.5));
    QCOMPARE(fuse["external_load2"], QJsonValue(QJsonValue::Null));
    QCOMPARE(fuse["external_load3"], QJsonValue(2));
    QCOMPARE(fuse["type"], QJsonValue("F"));
}

void TestDiagnosticManager::missingReadingsAndSilentOutlets()
{
    Site site(false);
    // Three cases in one record: L1 has a value, L2 is NaN and becomes null, and L3 is never set
    // and reads 0.
    site.outlets[0]->setMeasuredCurrent(Phase::L1, 9.25);
    site.outlets[0]->setMeasuredCurrent(Phase::L2, std::nan(""));
    // Past the time-out and the margin after which the controller counts a station offline.
    site.clocks.advance(KnTimings::offlineAfter(60) + std::chrono::seconds(1));
    // Only the first outlet is heard again after the jump in time, so the second is the one
    // reported offline.
    site.outlets[0]->updateLastSeen();
    DiagnosticManager manager(site.source());
    const QJsonArray nodes = parsed(manager.knStatus());
    const QJsonObject heard = nodes[1].toObject();
    QCOMPARE(heard["measured1"], QJsonValue(9.25));
    QCOMPARE(heard["measured2"], QJsonValue(QJsonValue::Null));
    QCOMPARE(heard["measured3"], QJsonValue(0));
    QCOMPARE(heard["online"], QJsonValue(true));
    QCOMPARE(nodes[2].toObject()["online"], QJsonValue(false));
}

void TestDiagnosticManager::busctlReadsTheCompactText()
{
    if (!m_busctl.isAvailable())
        QSKIP("busctl is not installed");
    Site site(true);
    site.meter.read(3, 4, 5);
    site.fuse->updateLimit();
    DiagnosticManager manager(site.source());
    QCOMPARE(call(QStringLiteral("knNumNodes")), QStringLiteral("3"));
    const QString text = call(QStringLiteral("knStatus"));
    // None of the names given in Site has a blank, so a blank or line break here could come only
    // from indented JSON.
    QVERIFY2(!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('\n')),
             qPrintable(text));
    // QJsonObject keeps its keys sorted, which makes this beginning predictable; the 3 is the
    // meter's first value. A new key that sorts before "external_load1" changes the expected text.
    QVERIFY2(text.startsWith(QStringLiteral("[{\"assigned1\":0,\"assigned2\":0,\"assigned3\":0,"
                                            "\"connectiontype\":\"FUSE\",\"connector\":\"-\","
                                            "\"depth\":0,\"external_load1\":3,")),
             qPrintable(text));
    QCOMPARE(parsed(text).size(), 3);
}

QTEST_GUILESS_MAIN(TestDiagnosticManager)
#include "tst_diagnosticmanager.moc"
