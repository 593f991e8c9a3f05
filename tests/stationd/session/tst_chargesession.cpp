// ChargeSession: guarded meter readings, the stop reason, stop, equality, times.

#include "chargesession.h"
#include "sessionsettings.h"

#include "messagelog.h"

#include <QTest>

#include <functional>

// The test tables store their cells as QVariant, so a type used as a column must be known to Qt's
// meta-type system. The macro specialises a global template and therefore has to stand outside the
// namespaces, after the type's definition.
Q_DECLARE_METATYPE(Energy)
Q_DECLARE_METATYPE(StopReason)

using Change = std::function<void(ChargeSession&)>;
// A change is carried through a table column like any other value, which works because
// std::function can be default-constructed and copied.
Q_DECLARE_METATYPE(Change)

namespace {
// A default-constructed Energy stands for "no reading": isValid() is false for it, which the
// checks below keep apart from a number of watt-hours.
const Energy Missing;

// Given with an explicit UTC spec, so the expected values do not depend on the time zone of the
// machine. Without a time of day the result is noon.
QDateTime utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// The outlets' meter types as the configuration would answer them.
void useMeterTypes(int outlet1, int outlet2)
{
    // The reader is state shared by the whole process and outlives this call, hence the capture by
    // value. It stays installed until cleanup() replaces it.
    SessionSettings::setReader([outlet1, outlet2](Setting setting) {
        if (setting == Setting::Outlet1EnergyMeter)
            return SettingValue(outlet1);
        if (setting == Setting::Outlet2EnergyMeter)
            return SettingValue(outlet2);
        // Every setting other than the two meter types answers with its own default, so a row can
        // only differ through the outlets.
        return SettingValue(setting.defaultValue());
    });
}

// Returns the critical messages in the order they were logged and leaves out all other severities.
// A message outside the "session" category adds a second text, so a comparison with the expected
// list fails and shows the wrong category.
QStringList criticals(const MessageLog& log)
{
    QStringList texts;
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.type == QtCriticalMsg) {
            texts << entry.text;
            if (entry.category != QLatin1String("session"))
                texts << QStringLiteral("(in category %1)").arg(entry.category);
        }
    }
    return texts;
}
} // namespace

// QtTest calls the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once for each row with a fresh session. The only state carried
// from one run to the next is the settings reader, and cleanup() resets it.
class TestChargeSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs this after each test function and each table row, also when a check failed, so
    // meter types set for one row cannot reach the next.
    void cleanup() { SessionSettings::setReader({}); }

    void defaults();
    void start();
    void stopOnce();
    void readings_data();
    void readings();
    void stopReason_data();
    void stopReason();
    void stopReasonNames();
    void equality_data();
    void equality();
    void copiesShareTheToken();
    void missingTokenReadsAsEmpty();
    void duration();
    void unreasonableTime_data();
    void unreasonableTime();
};

// Pins what a session holds before start(): no id, no times, zero numbers, and a token object that
// can be dereferenced without a null check.
void TestChargeSession::defaults()
{
    const ChargeSession session;
    QVERIFY(!session.isValid());
    QVERIFY(session.id().isNull());
    QVERIFY(!session.startTime().isValid());
    QVERIFY(!session.stopTime().isValid());
    QCOMPARE(session.energy(), Energy(0));
    QCOMPARE(session.exportEnergy(), Energy(0));
    QCOMPARE(session.duration(), 0);
    QVERIFY(session.tag());
    QVERIFY(session.tag()->toString().isEmpty());
    // Other is also what a caller can set on purpose; stopReason() below shows that the two cases
    // behave differently afterwards.
    QCOMPARE(session.stopReason(), StopReason::Other);
    QCOMPARE(session.connectorId(), 0);
    QCOMPARE(session.ocppTransaction(), 0);
    QCOMPARE(session.reservationId(), 0);
    QVERIFY(session.stationIdentity().isNull());
    QVERIFY(!session.existedAtStartup());
    // The session table writes it as it is: an empty text, never a null one.
    QVERIFY(session.openChargeMeterRawData().isEmpty());
    // isEmpty() is true for a null text as well, so only this second check tells the two apart.
    QVERIFY(!session.openChargeMeterRawData().isNull());
    QVERIFY(!session.hasUnreasonableTime());
}

// start() gives the session its id and start time and uses the same reading for start and stop, so
// the energy begins at 0 and not at the meter's total.
void TestChargeSession::start()
{
    ChargeSession session;
    // Taken before the call as a lower bound. The check uses >= because both times can fall in the
    // same millisecond.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    session.start(Energy(1200), Energy(30));
    QVERIFY(session.isValid());
    QVERIFY(session.startTime() >= before);
    // Comparing two QDateTime values compares instants whatever their zone, so the UTC spec needs
    // a check of its own.
    QCOMPARE(session.startTime().timeSpec(), Qt::UTC);
    QVERIFY(!session.stopTime().isValid());
    QCOMPARE(session.startEnergy(), Energy(1200));
    QCOMPARE(session.stopEnergy(), Energy(1200));
    QCOMPARE(session.startEnergyExport(), Energy(30));
    QCOMPARE(session.stopEnergyExport(), Energy(30));

    // Without a meter reading the session still gets its id and start time.
    ChargeSession unread;
    unread.start(Missing, Missing);
    QVERIFY(unread.isValid());
    QVERIFY(!unread.startEnergy().isValid());
    QVERIFY(!unread.stopEnergy().isValid());
    // With both readings missing the difference is reported as zero energy, not as a missing
    // value.
    QCOMPARE(unread.energy(), Energy(0));
    QVERIFY(unread.id() != session.id());
}

// The first stop() is final: a second call changes neither time, reading nor reason and leaves one
// warning.
void TestChargeSession::stopOnce()
{
    ChargeSession session;
    session.start(Energy(1000), Missing);
    session.stop(Energy(1500), StopReason::Local);
    const QDateTime stopTime = session.stopTime();
    QVERIFY(stopTime.isValid());
    // 1500 at the stop less 1000 at the start.
    QCOMPARE(session.energy(), Energy(500));

    // Created after the first stop, so the count of one below concerns the second call alone.
    MessageLog log;
    // Lets the clock move on by some milliseconds; otherwise a stop time that was wrongly written
    // again could equal the first one and go unnoticed.
    QTest::qWait(5);
    session.stop(Energy(1800), StopReason::Remote);
    QCOMPARE(session.stopTime(), stopTime);
    QCOMPARE(session.stopEnergy(), Energy(1500));
    QCOMPARE(session.stopReason(), StopReason::Local);
    QCOMPARE(log.entries().size(), 1);
    QCOMPARE(log.entries().first().type, QtWarningMsg);
    // This warning goes to the default category, unlike the messages that stopReason() and
    // criticals() expect under "session".
    QCOMPARE(log.entries().first().category, QStringLiteral("default"));
    QCOMPARE(log.entries().first().text,
             QStringLiteral("void ChargeSession::stop(Energy, StopReason) Trying to stop already "
                            "stopped session"));
}

// Each row plays a list of steps on a new session and gives the start and stop readings that must
// remain, with the critical messages logged on the way. The readings are in watt-hours. A refused
// reading leaves the earlier values in place, so "stop" is the last accepted one.
void TestChargeSession::readings_data()
{
    QTest::addColumn<bool>("exportSide");
    // The meter types of outlet 1 and outlet 2. The connector column decides which of them applies
    // to the session.
    QTest::addColumn<int>("meter1");
    QTest::addColumn<int>("meter2");
    QTest::addColumn<int>("connector");
    // "start N", "register N", "session N" on the side under test, "import-start N" on the
    // import side; "-" for a missing reading.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<Energy>("start");
    QTest::addColumn<Energy>("stop");
    QTest::addColumn<QStringList>("critical");

    const QStringList none;
    // The two meter types differ in these rows only in how a start reading near zero is treated.
    const int platform = 0;
    const int modbus = 2;
    // The text names the setter that refused the reading, so the export side has its own version
    // of it.
    const QStringList decreased{"setStopEnergy Tried to decrease energy!"};

    QTest::newRow("rising readings") << false << platform << platform << 1
                                     << QStringList{"start 1000", "register 1200", "register 1500"}
                                     << Energy(1000) << Energy(1500) << none;
    // Only a lower reading counts as a decrease; 1000 after 1000 is accepted without a message.
    QTest::newRow("same reading again")
        << false << platform << platform << 1 << QStringList{"start 1000", "register 1000"}
        << Energy(1000) << Energy(1000) << none;
    // 1200 is accepted, then 1000 is refused although it is not below the start: the comparison is
    // with the last stop reading.
    QTest::newRow("decreasing register")
        << false << platform << platform << 1
        << QStringList{"start 1000", "register 1200", "register 1000"} << Energy(1000)
        << Energy(1200) << decreased;
    QTest::newRow("missing reading ignored")
        << false << platform << platform << 1 << QStringList{"start 1000", "register -"}
        << Energy(1000) << Energy(1000) << none;
    // A missing reading does not erase a start that was already taken.
    QTest::newRow("missing start reading ignored")
        << false << platform << platform << 1 << QStringList{"start 1000", "start -"}
        << Energy(1000) << Energy(1000) << none;
    // A register reading on its own sets the stop and leaves the start missing; it is not copied
    // into the start.
    QTest::newRow("first reading without start")
        << false << platform << platform << 1 << QStringList{"register 700"} << Missing
        << Energy(700) << none;

    // A Modbus meter's start near 0 Wh is not a real reading: the first later one replaces it.
    QTest::newRow("modbus start 5 Wh replaced")
        << false << modbus << platform << 1 << QStringList{"start 5", "register 5000"}
        << Energy(5000) << Energy(5000) << none;
    // The replacement happens once. 5 gives way to 5000, which is no longer near zero, so 6000
    // moves only the stop and the session has 1000 Wh.
    QTest::newRow("modbus replaced start then kept")
        << false << modbus << platform << 1
        << QStringList{"start 5", "register 5000", "register 6000"} << Energy(5000) << Energy(6000)
        << none;
    // The limit is exclusive: a start of 10 is kept and one of 9, in the next row, is replaced.
    QTest::newRow("modbus start 10 Wh kept")
        << false << modbus << platform << 1 << QStringList{"start 10", "register 5000"}
        << Energy(10) << Energy(5000) << none;
    QTest::newRow("modbus start 9 Wh replaced")
        << false << modbus << platform << 1 << QStringList{"start 9", "register 5000"}
        << Energy(5000) << Energy(5000) << none;
    // The distance from zero counts, not the sign: -9 is replaced, while -10 is kept like 10.
    QTest::newRow("modbus start -9 Wh replaced")
        << false << modbus << platform << 1 << QStringList{"start -9", "register 5000"}
        << Energy(5000) << Energy(5000) << none;
    QTest::newRow("modbus start -10 Wh kept")
        << false << modbus << platform << 1 << QStringList{"start -10", "register 5000"}
        << Energy(-10) << Energy(5000) << none;
    // The start also set the stop to 5, so 4 is a decrease. It is refused before it can replace
    // the small start, and both values stay at 5.
    QTest::newRow("modbus decrease still refused")
        << false << modbus << platform << 1 << QStringList{"start 5", "register 4"} << Energy(5)
        << Energy(5) << decreased;
    // The same steps as in the first Modbus row with the other meter type: the small start stays
    // and the session has 4995 Wh.
    QTest::newRow("other meter keeps a small start")
        << false << platform << platform << 1 << QStringList{"start 5", "register 5000"}
        << Energy(5) << Energy(5000) << none;
    // Outlet 1 has the Modbus meter here, yet the start of 5 is kept, because connector 2 goes by
    // the type of outlet 2.
    QTest::newRow("connector 2 reads outlet 2")
        << false << modbus << platform << 2 << QStringList{"start 5", "register 5000"} << Energy(5)
        << Energy(5000) << none;
    // The meter types are swapped against the row above, and the start is replaced: connector 3
    // also goes by outlet 2.
    QTest::newRow("connector 3 reads outlet 2")
        << false << platform << modbus << 3 << QStringList{"start 5", "register 5000"}
        << Energy(5000) << Energy(5000) << none;

    // A stored stop below the start (negative session energy) blocks every later reading.
    QTest::newRow("stop below start")
        << false << platform << platform << 1
        << QStringList{"register -500", "session -400", "register 100", "register 200"} << Energy(0)
        << Energy(-400)
        << QStringList{"setStopEnergy Stop energy unreasonable. Start was:  0  KWh. Stop was:  "
                       "-0.4  KWh",
                       "setStopEnergy Stop energy unreasonable. Start was:  0  KWh. Stop was:  "
                       "-0.4  KWh"};

    // A session energy counts from the start reading, so the stored stop is 1000 + 300 = 1300.
    QTest::newRow("session energy on the start")
        << false << platform << platform << 1 << QStringList{"start 1000", "session 300"}
        << Energy(1000) << Energy(1300) << none;
    // 200 would put the stop at 1200, below the stored 1300, so it is refused. This message
    // carries no setter name, unlike the one for a register reading.
    QTest::newRow("session energy decreasing")
        << false << platform << platform << 1
        << QStringList{"start 1000", "session 300", "session 200"} << Energy(1000) << Energy(1300)
        << QStringList{"Tried to decrease energy"};
    // Without a start, a session energy makes the start 0 and becomes the stop itself. The row
    // "stop below start" relies on this: -500 is stored as the stop, -400 is higher and gives
    // start 0 and stop -400, and then 100 and 200 are each refused with a message.
    QTest::newRow("session energy without start")
        << false << platform << platform << 1 << QStringList{"session 300"} << Energy(0)
        << Energy(300) << none;
    QTest::newRow("session energy missing")
        << false << platform << platform << 1 << QStringList{"start 1000", "session -"}
        << Energy(1000) << Energy(1000) << none;
    // Both kinds of reading share one stored stop: 1250 lies above the start but below the 1300
    // derived from the session energy, so it is refused.
    QTest::newRow("session then register")
        << false << platform << platform << 1
        << QStringList{"start 1000", "session 300", "register 1250"} << Energy(1000) << Energy(1300)
        << decreased;

    QTest::newRow("export decreasing register")
        << true << platform << platform << 1
        << QStringList{"import-start 2000", "start 1000", "register 1200", "register 1000"}
        << Energy(1000) << Energy(1200)
        << QStringList{"setStopEnergyExport Tried to decrease energy!"};
    // Unlike the import side, a missing export start is taken.
    QTest::newRow("export missing start taken")
        << true << platform << platform << 1 << QStringList{"start 1000", "start -"} << Missing
        << Missing << none;
    // 100 + 50 gives 150; the later 40 would give 140 and is refused with the same text as on the
    // import side.
    QTest::newRow("export session energy")
        << true << platform << platform << 1 << QStringList{"start 100", "session 50", "session 40"}
        << Energy(100) << Energy(150) << QStringList{"Tried to decrease energy"};
    // The import start decides: with none read yet the export start follows the register.
    QTest::newRow("export follows import plausibility")
        << true << modbus << platform << 1 << QStringList{"start 500", "register 800"}
        << Energy(800) << Energy(800) << none;
    // Differs from the row above by an import start of 2000, far from zero, and so the export
    // start of 500 is kept although the meter is a Modbus one.
    QTest::newRow("export start kept after a plausible import start")
        << true << modbus << platform << 1
        << QStringList{"import-start 2000", "start 500", "register 800"} << Energy(500)
        << Energy(800) << none;
}

// Plays the steps through the setters of the side under test, then compares that side with the row
// and checks that the other side stayed empty.
void TestChargeSession::readings()
{
    QFETCH(bool, exportSide);
    QFETCH(int, meter1);
    QFETCH(int, meter2);
    QFETCH(int, connector);
    QFETCH(QStringList, steps);
    QFETCH(Energy, start);
    QFETCH(Energy, stop);
    QFETCH(QStringList, critical);

    useMeterTypes(meter1, meter2);
    ChargeSession session;
    // The connector selects the outlet whose meter type is looked up, so it has to be set before
    // the first reading.
    session.setConnectorId(connector);
    MessageLog log;
    for (const QString& step : steps) {
        const QStringList parts = step.split(QLatin1Char(' '));
        // Makes sure there is a second part before it is read below. A failed check leaves the
        // test function at once.
        QCOMPARE(parts.size(), 2);
        // Only a lone "-" means a missing reading. In "register -500" the sign belongs to the
        // number, since the step is split at the space.
        const Energy reading = parts[1] == QLatin1String("-") ? Missing : Energy(parts[1].toInt());
        if (parts[0] == QLatin1String("import-start"))
            session.setStartEnergy(reading);
        else if (parts[0] == QLatin1String("start"))
            exportSide ? session.setStartEnergyExport(reading) : session.setStartEnergy(reading);
        else if (parts[0] == QLatin1String("register"))
            exportSide ? session.setStopEnergyExport(reading) : session.setStopEnergy(reading);
        else if (parts[0] == QLatin1String("session"))
            exportSide ? session.setSessionEnergyExport(reading)
                       : session.setSessionEnergy(reading);
        else
            QFAIL(qPrintable(step));
    }

    const Energy actualStart = exportSide ? session.startEnergyExport() : session.startEnergy();
    const Energy actualStop = exportSide ? session.stopEnergyExport() : session.stopEnergy();
    // Validity is compared as well as the amount, so a missing reading cannot pass for a number or
    // the reverse.
    QCOMPARE(actualStart.isValid(), start.isValid());
    QCOMPARE(actualStart.wattHours(), start.wattHours());
    QCOMPARE(actualStop.isValid(), stop.isValid());
    QCOMPARE(actualStop.wattHours(), stop.wattHours());
    // Compares number, order and wording, so a row expecting no message also fails on an
    // unexpected one.
    QCOMPARE(criticals(log), critical);

    // The other side is never touched.
    if (steps.join(QLatin1Char(',')).contains(QLatin1String("import-start")))
        return;
    // Rows with an "import-start" step have returned by now, because they fill both sides on
    // purpose.
    const Energy otherStart = exportSide ? session.startEnergy() : session.startEnergyExport();
    const Energy otherStop = exportSide ? session.stopEnergy() : session.stopEnergyExport();
    QVERIFY(!otherStart.isValid());
    QVERIFY(!otherStop.isValid());
}

// The first reason given is kept and is the only one logged; later ones are dropped without a
// message.
void TestChargeSession::stopReason_data()
{
    QTest::addColumn<QList<StopReason>>("reasons");
    QTest::addColumn<StopReason>("kept");
    QTest::addColumn<QStringList>("logged");

    using R = StopReason;
    QTest::newRow("first real reason stays") << QList<R>{R::Remote, R::EVDisconnected} << R::Remote
                                             << QStringList{"setStopReason \"Remote\""};
    // The second Other logs nothing, so an Other that was set on purpose already counts as a given
    // reason.
    QTest::newRow("other again") << QList<R>{R::Other, R::Other} << R::Other
                                 << QStringList{"setStopReason \"Other\""};
    // Here Other blocks the reasons after it, whereas the initial Other of a new session, as in
    // "none given", can still be replaced.
    QTest::newRow("other given first stays") << QList<R>{R::Other, R::EVDisconnected, R::Local}
                                             << R::Other << QStringList{"setStopReason \"Other\""};
    QTest::newRow("none given") << QList<R>{} << R::Other << QStringList{};
    QTest::newRow("own reason") << QList<R>{R::InvalidTime, R::PowerLoss} << R::InvalidTime
                                << QStringList{"setStopReason \"InvalidTime\""};
    QTest::newRow("emergency stop is a real reason")
        << QList<R>{R::EmergencyStop, R::Reboot} << R::EmergencyStop
        << QStringList{"setStopReason \"EmergencyStop\""};
}

void TestChargeSession::stopReason()
{
    QFETCH(QList<StopReason>, reasons);
    QFETCH(StopReason, kept);
    QFETCH(QStringList, logged);

    ChargeSession session;
    MessageLog log;
    for (StopReason reason : reasons)
        session.setStopReason(reason);
    QCOMPARE(session.stopReason(), kept);
    QStringList texts;
    for (const MessageLog::Entry& entry : log.entries()) {
        // Accepting a reason must log at info level in the session category; a warning about a
        // dropped reason would fail here.
        QCOMPARE(entry.type, QtInfoMsg);
        QCOMPARE(entry.category, QStringLiteral("session"));
        texts << entry.text;
    }
    QCOMPARE(texts, logged);

    // stop follows the same rule.
    session.stop(Missing, StopReason::SoftReset);
    // With no reason given before, the one passed to stop() is the first and is taken. In the row
    // "other again" the result stays Other although stop() passes SoftReset.
    QCOMPARE(session.stopReason(), reasons.isEmpty() ? StopReason::SoftReset : kept);
}

// The list position is the numeric value of the enumerator, from 0 for EmergencyStop to 11 for
// InvalidTime, so reordering the enumeration breaks this test.
void TestChargeSession::stopReasonNames()
{
    const QStringList names{"EmergencyStop", "EVDisconnected", "HardReset",    "Local",
                            "Other",         "PowerLoss",      "Reboot",       "Remote",
                            "SoftReset",     "UnlockCommand",  "DeAuthorized", "InvalidTime"};
    for (int value = 0; value < names.size(); ++value)
        QCOMPARE(stopReasonToString(static_cast<StopReason>(value)), names[value]);
    // 12 is the first value past the list and -1 lies before it; both read as "Other" instead of
    // failing.
    QCOMPARE(stopReasonToString(static_cast<StopReason>(12)), QStringLiteral("Other"));
    QCOMPARE(stopReasonToString(static_cast<StopReason>(-1)), QStringLiteral("Other"));
}

// Each row changes one aspect of a copy of the session built in equality() and tells whether the
// two must still be equal. The first group is left out of the comparison or tolerated by it, the
// second must make a difference.
void TestChargeSession::equality_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("equal");

    // The lambda is wrapped in a Change because the table column accepts exactly its declared
    // type. It holds ms by value, since the row runs long after this helper has returned.
    const auto shiftStart = [](qint64 ms) {
        return Change([ms](ChargeSession& s) { s.setStartTime(s.startTime().addMSecs(ms)); });
    };
    const auto shiftStop = [](qint64 ms) {
        return Change([ms](ChargeSession& s) { s.setStopTime(s.stopTime().addMSecs(ms)); });
    };

    QTest::newRow("unchanged") << Change([](ChargeSession&) {}) << true;
    QTest::newRow("start 999 ms later") << shiftStart(999) << true;
    QTest::newRow("start 999 ms earlier") << shiftStart(-999) << true;
    // Start times less than a second apart are equal, in both directions: 999 ms still matches and
    // 1000 ms does not.
    QTest::newRow("start 1000 ms later") << shiftStart(1000) << false;
    QTest::newRow("start 1000 ms earlier") << shiftStart(-1000) << false;
    QTest::newRow("stop 999 ms later") << shiftStop(999) << true;
    QTest::newRow("stop 1000 ms earlier") << shiftStop(-1000) << false;
    // A missing time matches any time.
    QTest::newRow("running against stopped")
        << Change([](ChargeSession& s) { s.setStopTime(QDateTime()); }) << true;
    QTest::newRow("no start time")
        << Change([](ChargeSession& s) { s.setStartTime(QDateTime()); }) << true;
    QTest::newRow("token of the same text")
        << Change([](ChargeSession& s) { s.setTag(std::make_shared<IdToken>("abcd")); }) << true;
    // The export side does not take part in the comparison.
    QTest::newRow("export readings") << Change([](ChargeSession& s) {
        s.setStartEnergyExport(Energy(3));
        s.setStopEnergyExport(Energy(9));
    }) << true;
    QTest::newRow("meter data") << Change([](ChargeSession& s) {
        s.setOpenChargeMeterRawData("OCMF|{}");
    }) << true;
    QTest::newRow("existed at start-up")
        << Change([](ChargeSession& s) { s.setExistedAtStartup(true); }) << true;

    QTest::newRow("id") << Change([](ChargeSession& s) { s.setId(QUuid::createUuid()); }) << false;
    QTest::newRow("connector") << Change([](ChargeSession& s) { s.setConnectorId(2); }) << false;
    // Readings have no tolerance like the times: 1001 against 1000 is already a difference.
    QTest::newRow("start reading")
        << Change([](ChargeSession& s) { s.setStartEnergy(Energy(1001)); }) << false;
    // The new reading has to be higher than the stored 1500. A lower one would be refused by the
    // setter, and the sessions would stay equal.
    QTest::newRow("stop reading") << Change([](ChargeSession& s) { s.setStopEnergy(Energy(1600)); })
                                  << false;
    // The prefix belongs to the token: the text after it is the same as in the original, and the
    // tokens still differ.
    QTest::newRow("other token") << Change([](ChargeSession& s) {
        s.setTag(std::make_shared<IdToken>("PID:ABCD"));
    }) << false;
    QTest::newRow("transaction") << Change([](ChargeSession& s) { s.setOcppTransaction(8); })
                                 << false;
    QTest::newRow("reservation") << Change([](ChargeSession& s) { s.setReservationId(3); })
                                 << false;
    QTest::newRow("station identity")
        << Change([](ChargeSession& s) { s.setStationIdentity("other"); }) << false;
}

// Applies the row's change to a copy and asks the operators in both directions, so a comparison
// that holds only one way round is caught.
void TestChargeSession::equality()
{
    QFETCH(Change, change);
    QFETCH(bool, equal);

    ChargeSession session;
    session.setId(QUuid::createUuid());
    session.setConnectorId(1);
    session.setStartTime(utc(2024, 5, 6, 10));
    session.setStartEnergy(Energy(1000));
    // Set after the start reading, because a start on a session without a stop also sets the stop;
    // 1500 then replaces that 1000.
    session.setStopEnergy(Energy(1500));
    session.setStopTime(utc(2024, 5, 6, 11));
    session.setTag(std::make_shared<IdToken>("ABCD"));
    session.setOcppTransaction(7);
    session.setReservationId(2);

    // The copy shares its token object with the original, which is why the token rows set a new
    // one instead of altering the shared one.
    ChargeSession other = session;
    change(other);
    QCOMPARE(other == session, equal);
    QCOMPARE(session == other, equal);
    QCOMPARE(other != session, !equal);

    // The same holds for a running record and the same record once stopped.
    if (QTest::currentDataTag() == QLatin1String("unchanged")) {
        ChargeSession running;
        running.start(Energy(1000), Missing);
        ChargeSession stopped = running;
        // Stops with the start reading, so the energy stays the same and the stop time is what
        // sets the two records apart; a missing stop time matches any.
        stopped.stop(Energy(1000), StopReason::Other);
        QVERIFY(stopped == running);
    }
}

// Copying a session copies the pointer to its token: a changed status shows in both, while a new
// token set on one leaves the other with the old object.
void TestChargeSession::copiesShareTheToken()
{
    ChargeSession session;
    session.setTag(std::make_shared<IdToken>("ABCD"));
    const ChargeSession copy = session;
    QCOMPARE(copy.tag().get(), session.tag().get());
    session.tag()->setStatus(AuthorizationStatus::Blocked);
    QCOMPARE(copy.tag()->status(), AuthorizationStatus::Blocked);

    // Created after the first setTag(), so only the message of the second one is counted.
    MessageLog log;
    session.setTag(std::make_shared<IdToken>("VID:aa"));
    QCOMPARE(copy.tag()->toString(), QStringLiteral("ABCD"));
    QCOMPARE(log.entries().size(), 1);
    QCOMPARE(log.entries().first().type, QtDebugMsg);
    // The token was given as "VID:aa" and is logged in upper case, in line with the row "token of
    // the same text", where "abcd" equals "ABCD".
    QCOMPARE(log.entries().first().text, QStringLiteral("setTag setting tag to \"VID:AA\""));
}

// Setting a null token does not make tag() return null: it reads as an empty token, and the
// session still equals a new one.
void TestChargeSession::missingTokenReadsAsEmpty()
{
    ChargeSession session;
    session.setTag(nullptr);
    QVERIFY(session.tag());
    QVERIFY(session.tag()->toString().isEmpty());
    QVERIFY(session == ChargeSession());
}

void TestChargeSession::duration()
{
    ChargeSession session;
    session.setStopTime(utc(2024, 1, 1));
    // A stop without a start gives no span to measure, so the result is 0.
    QCOMPARE(session.duration(), 0);

    // 5400 s before noon is 10:30, an hour and a half before the stop.
    session.setStartTime(utc(2024, 1, 1).addSecs(-5400));
    QCOMPARE(session.duration(), 5400);

    session.setStopTime(QDateTime());
    // Without a stop time the duration runs up to the present moment. The range of 90 to 91 allows
    // for a second boundary passed between the two clock readings.
    session.setStartTime(QDateTime::currentDateTimeUtc().addSecs(-90));
    QVERIFY(session.duration() >= 90 && session.duration() <= 91);
}

// A time before 2011 in UTC counts as unreasonable. One such time, start or stop, is enough, and a
// missing time is never held against the session.
void TestChargeSession::unreasonableTime_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("stop");
    QTest::addColumn<bool>("unreasonable");

    const QDateTime none;
    QTest::newRow("start in 1970") << QDateTime::fromSecsSinceEpoch(0, Qt::UTC) << none << true;
    // The boundary itself: midnight on 1 January 2011 is accepted, and the next row, one second
    // earlier, is not.
    QTest::newRow("start in 2011") << utc(2011, 1, 1, 0) << none << false;
    QTest::newRow("last second of 2010") << utc(2010, 12, 31, 23, 59, 59) << none << true;
    // The start is fine here, so the result comes from the stop alone.
    QTest::newRow("stop in 2000") << utc(2024, 1, 1) << utc(2000, 1, 1) << true;
    QTest::newRow("stop only, reasonable") << none << utc(2024, 1, 1) << false;
    QTest::newRow("stop only, 1970") << none << utc(1970, 1, 2) << true;
    QTest::newRow("both reasonable") << utc(2024, 1, 1) << utc(2024, 1, 2) << false;
    QTest::newRow("no times") << none << none << false;
}

void TestChargeSession::unreasonableTime()
{
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, stop);
    QFETCH(bool, unreasonable);

    ChargeSession session;
    session.setStartTime(start);
    session.setStopTime(stop);
    QCOMPARE(session.hasUnreasonableTime(), unreasonable);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestChargeSession)
#include "tst_chargesession.moc"
