// The central system's clock adopted or not, on a clock that records what it is set to.
#include "linkfixture.h"
#include "systemclock.h"

namespace {
// Time stands still here, so a central time made from now differs from it by exactly the row's
// offset, and setting the clock only leaves an entry in setTo.
class RecordingClock : public SystemClock {
public:
    QDateTime now = QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    QList<qint64> setTo;
    QDateTime currentUtc() const override { return now; }
    bool setSecondsSinceEpoch(qint64 seconds) override
    {
        setTo << seconds;
        return true;
    }
};
} // namespace

class TestTimeSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void sources_data();
    void sources();

private:
    LinkBus m_bus;
    RecordingClock m_clock;
};

void TestTimeSync::initTestCase()
{
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    SystemClock::install(&m_clock);
}

void TestTimeSync::cleanupTestCase()
{
    // Takes the clock out again before m_clock, a member of this object, is destroyed.
    SystemClock::install(nullptr);
}

void TestTimeSync::sources_data()
{
    QTest::addColumn<QString>("sources");
    QTest::addColumn<qint64>("offsetMs");
    QTest::addColumn<bool>("set");
    QTest::addColumn<qint64>("delta");

    // The delta is a magnitude: 5 s behind also reports 5000. At 800 ms the clock is left alone
    // and the delta is 0. With ntp listed before heartbeat, even 5 s changes nothing.
    QTest::newRow("heartbeat, 5 s ahead")
        << "heartbeat, ntp" << qint64(5000) << true << qint64(5000);
    QTest::newRow("Heartbeat, 5 s behind") << "Heartbeat" << qint64(-5000) << true << qint64(5000);
    QTest::newRow("heartbeat, 800 ms") << "heartbeat" << qint64(800) << false << qint64(0);
    QTest::newRow("ntp, heartbeat") << "ntp, heartbeat" << qint64(5000) << false << qint64(0);
    // The store refuses an empty list and keeps its default, which follows the central system.
    QTest::newRow("empty") << "" << qint64(5000) << true << qint64(5000);
}

void TestTimeSync::sources()
{
    QFETCH(QString, sources);
    QFETCH(qint64, offsetMs);
    QFETCH(bool, set);
    QFETCH(qint64, delta);
    // The clock is shared by the rows, so entries of the row before would spoil the count below.
    m_clock.setTo.clear();
    OcppConfig config("[ocpp]\nTimeSource=" + sources.toUtf8() + "\n");
    Ocpp::CentralSystem backend(
        std::make_unique<Ocpp::WsClient>(QStringLiteral("ws://127.0.0.1:1/x")), nullptr);
    QSignalSpy changed(&backend, &Backend::timeChanged);
    const QDateTime central = m_clock.now.addMSecs(offsetMs);
    backend.syncTimeWithBackend(central);
    // The signal comes once in every row, also when the clock is not set; then it carries 0.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toLongLong(), delta);
    QCOMPARE(m_clock.setTo.size(), set ? 1 : 0);
    // first() may not be called on an empty list, so rows that set nothing skip this.
    if (set)
        QCOMPARE(m_clock.setTo.first(), central.toSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(TestTimeSync)
#include "tst_timesync.moc"
