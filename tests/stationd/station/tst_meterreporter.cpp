// An outlet's meter values on their own: the session's readings on one scale, Transaction.Begin
// values that wait for their id, values that go with the session only, and the watch on the
// meter's communication.

#include "fakeoutletcontext.h"
#include "meterbackend.h"
#include "meterreporter.h"
#include "stationservices.h"
#include "systemclock.h"

#include <QTest>

using M = SampledValue::Measurand;
using Alarms::AlarmType;

namespace {
// The transaction's values as the session manager would have them sent.
class TransactionServices : public StationServices {
public:
    QList<MeterValues> sent;
    void sendTransactionMeterValues(Backend&, const ChargeSession&,
                                    const MeterValues& values) override
    {
        sent << values;
    }
    void updateSessionProgress(const ChargeSession&) override {}
};

// A clock past the meter's freshness.
class LaterClock : public SystemClock {
public:
    QDateTime currentUtc() const override
    {
        return QDateTime::currentDateTimeUtc().addSecs(EnergyMeter::FreshSeconds + 5);
    }
};

// The import register's values of a record, in Wh; -1 for a record without one.
double importWh(const MeterValues& values)
{
    for (const SampledValue& value : values.sampledValues()) {
        if (value.measurand() == M::EnergyActiveImportRegister)
            return value.value();
    }
    return -1;
}
} // namespace

class TestMeterReporter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void sessionScale_data();
    void sessionScale();
    void transactionBeginWaitsForItsId();
    void valuesGoWithTheSession();
    void communication_data();
    void communication();

private:
    TransactionServices m_services;
    MeterBackend m_backend;
    std::unique_ptr<FakeOutletContext> m_outlet;
};

void TestMeterReporter::init()
{
    m_services.sent.clear();
    m_backend.sent.clear();
    m_outlet = std::make_unique<FakeOutletContext>();
    m_outlet->stationServices = &m_services;
    m_outlet->backendLink = &m_backend;
}

void TestMeterReporter::cleanup()
{
    m_outlet.reset();
}

void TestMeterReporter::sessionScale_data()
{
    QTest::addColumn<bool>("onRegister");
    QTest::addColumn<bool>("registerFresh");
    QTest::addColumn<double>("begin");
    QTest::addColumn<double>("periodic");
    QTest::addColumn<double>("stop");
    // Started at 10 kWh on the register, 0.5 kWh of daemon session energy since.
    QTest::newRow("register") << true << true << 10000.0 << 10500.0 << 10500.0;
    // A silent register gives no periodic value rather than an old one; the close takes the last.
    QTest::newRow("register gone quiet") << true << false << 10000.0 << -1.0 << 10500.0;
    // Counted from nothing: never a register value, which would mix two scales.
    QTest::newRow("session energy") << false << true << 0.0 << 500.0 << -1.0;
}

void TestMeterReporter::sessionScale()
{
    QFETCH(bool, onRegister);
    QFETCH(bool, registerFresh);
    QFETCH(double, begin);
    QFETCH(double, periodic);
    QFETCH(double, stop);
    m_outlet->energyMeter.setValue(M::EnergyActiveImportRegister, 10.0);
    m_outlet->session.start(onRegister ? Energy(10000) : Energy(), Energy());
    m_outlet->session.setOcppTransaction(7);
    MeterReporter reporter(*m_outlet);
    reporter.setSessionScale(onRegister, false);
    QCOMPARE(importWh(reporter.sample(ReadingContext::TransactionBegin)), begin);

    m_outlet->energyMeter.setValue(M::EnergyActiveImportRegister, 10.5);
    m_outlet->energyMeter.setValue(M::EnergyActiveImportInterval, 0.5);
    LaterClock later;
    if (!registerFresh)
        SystemClock::install(&later);
    const double sampled = importWh(reporter.sample(ReadingContext::SamplePeriodic));
    SystemClock::install(nullptr);
    QCOMPARE(sampled, periodic);
    QCOMPARE(reporter.stopEnergy().isValid() ? double(reporter.stopEnergy().wattHours()) : -1.0,
             stop);
}

void TestMeterReporter::transactionBeginWaitsForItsId()
{
    m_outlet->energyMeter.setValue(M::EnergyActiveImportRegister, 10.0);
    m_outlet->openSession(0);
    MeterReporter reporter(*m_outlet);
    reporter.send(ReadingContext::TransactionBegin);
    QVERIFY(reporter.isTransactionBeginPending());
    QVERIFY(m_services.sent.isEmpty());
    reporter.sendTransactionBegin();
    QVERIFY(reporter.isTransactionBeginPending());

    // Held values go first, with the id, before the periodic ones.
    m_outlet->session.setOcppTransaction(9);
    reporter.send(ReadingContext::SamplePeriodic);
    QCOMPARE(m_services.sent.size(), 2);
    QCOMPARE(m_services.sent.at(0).sampledValues().first().context(),
             ReadingContext::TransactionBegin);
    QCOMPARE(m_services.sent.at(1).sampledValues().first().context(),
             ReadingContext::SamplePeriodic);
    QVERIFY(!reporter.isTransactionBeginPending());

    // A session opened before the backend is there (resumed at start) keeps its Begin values
    // until there is one.
    m_outlet->backendLink = nullptr;
    m_outlet->openSession(10);
    reporter.send(ReadingContext::TransactionBegin);
    QVERIFY(reporter.isTransactionBeginPending());
    reporter.sendTransactionBegin();
    QVERIFY(reporter.isTransactionBeginPending());
    m_outlet->backendLink = &m_backend;
    reporter.sendTransactionBegin();
    QVERIFY(!reporter.isTransactionBeginPending());
    QCOMPARE(m_services.sent.size(), 3);
    QCOMPARE(m_services.sent.at(2).sampledValues().first().context(),
             ReadingContext::TransactionBegin);
    QCOMPARE(m_services.sent.at(2).transactionId(), 10);
    QVERIFY(importWh(m_services.sent.at(2)) >= 0);
    m_services.sent.removeLast();

    // Held values of a session that closed can never get an id: they are dropped.
    m_outlet->openSession(0);
    reporter.send(ReadingContext::TransactionBegin);
    QVERIFY(reporter.isTransactionBeginPending());
    m_outlet->session = ChargeSession();
    reporter.sendTransactionBegin();
    QVERIFY(!reporter.isTransactionBeginPending());
    QCOMPARE(m_services.sent.size(), 2);
}

void TestMeterReporter::valuesGoWithTheSession()
{
    m_outlet->energyMeter.setValue(M::EnergyActiveImportRegister, 10.0);
    MeterReporter reporter(*m_outlet);
    reporter.send(ReadingContext::SamplePeriodic);
    reporter.send(ReadingContext::TransactionEnd);
    QVERIFY(m_services.sent.isEmpty());
    QVERIFY(m_backend.sent.isEmpty());

    // Clock-aligned values stand outside the transaction.
    m_outlet->openSession(9);
    reporter.send(ReadingContext::SampleClock);
    QCOMPARE(m_backend.sent.size(), 1);
    QCOMPARE(m_backend.sent.first().transactionId(), 0);
    QVERIFY(m_services.sent.isEmpty());

    m_outlet->backendLink = nullptr;
    reporter.send(ReadingContext::SamplePeriodic);
    QVERIFY(m_services.sent.isEmpty());
}

void TestMeterReporter::communication_data()
{
    QTest::addColumn<bool>("pause");
    QTest::addColumn<bool>("session");
    QTest::addColumn<QList<int>>("ages");
    QTest::addColumn<QStringList>("alarms");
    QTest::addColumn<int>("state");
    const QString meter = QString::number(int(AlarmType::EnergyMeterCommunication));
    QTest::newRow("lost in a session, once")
        << false << true << QList<int>{30, 40} << QStringList{"raise " + meter} << 2;
    QTest::newRow("lost without a session")
        << false << false << QList<int>{30} << QStringList{"raise " + meter} << 1;
    QTest::newRow("faults the outlet where set")
        << true << false << QList<int>{30, 40} << QStringList{"daemon " + meter + " 1"} << 1;
    QTest::newRow("restored") << false << true << QList<int>{30, 1}
                              << QStringList{"raise " + meter, "clear " + meter,
                                             "daemon " + meter + " 0"}
                              << 0;
    QTest::newRow("fresh") << false << true << QList<int>{1, 2} << QStringList{} << 0;
}

void TestMeterReporter::communication()
{
    QFETCH(bool, pause);
    QFETCH(bool, session);
    QFETCH(QList<int>, ages);
    QFETCH(QStringList, alarms);
    QFETCH(int, state);
    m_outlet->config.values.insert(Setting::PauseOnFaultyEnergyMeter, pause);
    if (session)
        m_outlet->openSession(9);
    MeterReporter reporter(*m_outlet);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int age : ages)
        reporter.updateMeterStatus(now - age);
    QCOMPARE(m_outlet->alarms, alarms);
    QCOMPARE(reporter.communicationState(), state);
}

QTEST_GUILESS_MAIN(TestMeterReporter)
#include "tst_meterreporter.moc"
