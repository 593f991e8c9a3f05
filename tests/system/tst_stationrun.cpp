// The station as the development run starts it: Flarion on the run's LED tree, then Portvane on
// the control-unit simulator and Vantrel, with the platform stand-ins. What the buzzer and the
// LEDs show for a tag and a charging session, the service tool at a terminal, one-shot and piped
// against the same programs, Flarion killed and started again while charging, and every LED
// dark after SIGTERM.

#include "busnames.h"
#include "ostrelrun.h"
#include "ptysession.h"
#include "sessionsteps.h"
#include "stationrun.h"
#include "testpaths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <memory>

namespace {
const QString Tag = QStringLiteral("04A1B2C3");
constexpr int Port = 1;
constexpr int StepTimeoutMs = 15000;
using SessionSteps::CpA;
using SessionSteps::CpB;
using SessionSteps::CpC;
const QByteArray Prompt = "Ostrel> ";

// The rising half of the 2 s fade at full brightness: 20 samples of 50 ms from the floor 5 up
// to 255 on an exponential ramp.
const QSet<int> FadeLevels{5,  6,  8,  9,  11, 14,  17,  21,  26,  32,
                           40, 49, 60, 74, 91, 111, 137, 169, 207, 255};

// Flarion rewrites a file by emptying it first, which a class file never shows: an empty read
// is one between the two steps, and is read again for a little while.
QString readText(const QString& path)
{
    QByteArray content;
    for (int attempt = 0; attempt < 20 && content.isEmpty(); ++attempt) {
        if (attempt > 0)
            QTest::qSleep(1);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        content = file.readAll();
    }
    return QString::fromLatin1(content).trimmed();
}
} // namespace

class TestStationRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void tagBeepsAndLightsTheReader();
    void chargingFadesTheOutletBlue();
    void serviceToolAtATerminal();
    void sameOutputOneShotAndPiped();
    void restartedFlarionShowsThePresentState_data();
    void restartedFlarionShowsThePresentState();
    void endOfSessionBringsBackGreen();
    void everyLedDarkAfterSigterm();

private:
    QString _led(const QString& name) const
    {
        return readText(m_station.root() + QStringLiteral("/sys/class/leds/pca963x:") + name +
                        QStringLiteral("/brightness"));
    }
    QString _pwm(const char* file) const
    {
        return readText(m_station.root() + QStringLiteral("/sys/class/pwm/pwmchip0/pwm0/") +
                        QLatin1String(file));
    }
    QProcessEnvironment _toolEnvironment() const;
    void _setCp(int state);
    bool _vantrelReached(const QString& state);
    // Sends the line at the prompt and gives what it printed up to the next prompt.
    QByteArray _typed(PtySession& session, const QByteArray& line);

    StationRun m_station;
};

void TestStationRun::initTestCase()
{
    // The real Flarion in place of the LED manager stand-in, started first.
    StationRun::Options options;
    options.ledManager = false;
    options.hardwareMonitor = true;
    options.flarion = true;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    // The LED tree of the development run.
    QProcess tree;
    tree.start(QStringLiteral("bash"),
               {TestPaths::source(QStringLiteral("sim/leds/ledtree.sh")), m_station.root()});
    QVERIFY(tree.waitForFinished(10000));
    QCOMPARE(tree.exitCode(), 0);

    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(_led(QStringLiteral("outlet1-green")), QStringLiteral("255"),
                              StepTimeoutMs);

    QDBusInterface tokens(BusNames::StationCore, StationCorePaths::DatabaseManagerTokens,
                          StationCoreInterfaces::DatabaseManagerTokens,
                          QDBusConnection::systemBus());
    const QDBusReply<void> added = tokens.call(QStringLiteral("addTag"), Tag, 0);
    QVERIFY2(added.isValid(), qPrintable(added.error().message()));
}

void TestStationRun::cleanupTestCase()
{
    m_station.stopPrograms();
}

QProcessEnvironment TestStationRun::_toolEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VT_ROOT"), m_station.root());
    env.insert(QStringLiteral("VT_CLI_CALL_TIMEOUT_MS"), QStringLiteral("2000"));
    return env;
}

void TestStationRun::_setCp(int state)
{
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, state));
}

bool TestStationRun::_vantrelReached(const QString& state)
{
    return SessionSteps::reached(m_station.vantrel().errorLines(), Port, state);
}

QByteArray TestStationRun::_typed(PtySession& session, const QByteArray& line)
{
    session.mark();
    session.send(line + '\r');
    const QByteArray echo = line + "\r\n";
    // What followed the echo; a line typed before the editor took the terminal is echoed twice.
    const auto shown = [&] {
        QByteArray text = session.sinceMark();
        const qsizetype at = text.indexOf(echo);
        if (at < 0)
            return QByteArray();
        text = text.mid(at + echo.size());
        if (text.startsWith(Prompt + echo))
            text = text.mid(Prompt.size() + echo.size());
        else if (text.startsWith(echo))
            text = text.mid(echo.size());
        return text;
    };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        session.waitFor(echo + "\x01", 100);
        if (!shown().endsWith(Prompt))
            continue;
        // Settled: nothing more came for a while.
        const QByteArray before = session.sinceMark();
        session.waitFor("\x01", 300);
        if (session.sinceMark() != before)
            continue;
        QByteArray text = shown();
        text.chop(Prompt.size());
        return text.replace("\r\n", "\n");
    }
    return "no prompt after " + line + ": " + session.sinceMark();
}

void TestStationRun::tagBeepsAndLightsTheReader()
{
    // The station takes tags once its start delay is over.
    QTRY_VERIFY_WITH_TIMEOUT(!m_station.vantrel()
                                  .errorLines()
                                  .filter(QStringLiteral("Enabling charging after reset"))
                                  .isEmpty(),
                             3 * StepTimeoutMs);
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
    // The two tones of 100 ms each: 1500 Hz, then 3000 Hz, then silence.
    QStringList periods;
    bool green = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000) {
        const QString period = _pwm("period");
        if (_pwm("enable") == QLatin1String("1") && !period.isEmpty() &&
            (periods.isEmpty() || periods.constLast() != period))
            periods << period;
        const QString reader = _led(QStringLiteral("rfid-green"));
        green = green || (!reader.isEmpty() && reader != QLatin1String("0"));
        if (periods.size() >= 2 && _pwm("enable") == QLatin1String("0") && green)
            break;
        QTest::qWait(2);
    }
    QCOMPARE(periods, (QStringList{"666666", "333333"}));
    QCOMPARE(_pwm("enable"), QStringLiteral("0"));
    QCOMPARE(_pwm("duty_cycle"), QStringLiteral("166666"));
    QVERIFY(green);
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("Authorized")), StepTimeoutMs);
}

void TestStationRun::chargingFadesTheOutletBlue()
{
    _setCp(CpB);
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("EvseReady")), StepTimeoutMs);
    _setCp(CpC);
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("Charging")), StepTimeoutMs);
    // The outlet daemon reports the charging state once the contactor is closed.
    QTRY_VERIFY_WITH_TIMEOUT(m_station.flarion().errorLines().contains(QStringLiteral(
                                 "<7>[flarion.statehandler] setState Setting LEDs for port 1 to "
                                 "ChargeState 1")),
                             StepTimeoutMs);

    // Over a little more than one 2 s period the blue LED passes the fade's levels.
    QSet<int> seen;
    QStringList strays;
    QStringList trace;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2600) {
        const QString blue = _led(QStringLiteral("outlet1-blue"));
        if (trace.isEmpty() || trace.constLast() != blue)
            trace << blue;
        if (!blue.isEmpty()) {
            const int level = blue.toInt();
            if (FadeLevels.contains(level))
                seen << level;
            else if (level != 0)
                strays << blue;
        }
        QTest::qWait(5);
    }
    QVERIFY2(seen.size() >= 16, qPrintable(trace.join(u' ')));
    QVERIFY2(strays.isEmpty(), qPrintable(strays.join(u' ')));
    QCOMPARE(_led(QStringLiteral("outlet1-green")), QStringLiteral("0"));
}

void TestStationRun::serviceToolAtATerminal()
{
    PtySession session;
    session.environment() = _toolEnvironment();
    QVERIFY(session.start(TestPaths::program(QStringLiteral("Ostrel"))));
    QVERIFY2(session.waitFor(Prompt), session.output().constData());

    session.mark();
    session.send("show e\t");
    QVERIFY2(session.waitFor("show embedded-controllers"), session.sinceMark().constData());
    session.send("\r");
    QVERIFY2(session.waitFor("\nEVSE: 2\r\n", 30000), session.sinceMark().constData());
    QVERIFY2(session.waitFor(Prompt), session.sinceMark().constData());
    const QByteArray outlets = session.sinceMark();
    const QByteArray first =
        outlets.mid(outlets.indexOf("EVSE: 1\r\n"),
                    outlets.indexOf("EVSE: 2\r\n") - outlets.indexOf("EVSE: 1\r\n"));
    QVERIFY2(first.contains("Charge state: Charging\r\n"), outlets.constData());

    const QByteArray status = _typed(session, "show system-status");
    QVERIFY2(status.startsWith("System Uptime [s]:") || status.contains("\nSystem Uptime [s]:"),
             status.constData());
    QVERIFY2(status.contains("System Internet State:"), status.constData());

    // A setting read, changed and read again.
    QVERIFY2(_typed(session, "show parameters").contains("\nHostName : vantrel-dev\n"),
             session.sinceMark().constData());
    QCOMPARE(_typed(session, "set parameter HostName vantrel-test"), QByteArray());
    QVERIFY2(_typed(session, "show parameters").contains("\nHostName : vantrel-test\n"),
             session.sinceMark().constData());

    QCOMPARE(_typed(session, "show nothing"), QByteArray("show nothing: command not found\n"));
    const QByteArray badArgument = _typed(session, "set parameter NoSuchKey 1");
    QVERIFY2(badArgument.startsWith("Unknown Parameter\n") &&
                 badArgument.contains("Command: \tset parameter\n"),
             badArgument.constData());

    session.send("quit\r");
    QCOMPARE(session.waitForExit(), 0);
}

void TestStationRun::sameOutputOneShotAndPiped()
{
    PtySession session;
    session.environment() = _toolEnvironment();
    QVERIFY(session.start(TestPaths::program(QStringLiteral("Ostrel"))));
    QVERIFY2(session.waitFor(Prompt), session.output().constData());
    for (const QByteArray& line :
         {QByteArray("show parameters"), QByteArray("show tags"), QByteArray("help")}) {
        const QByteArray typed = _typed(session, line);
        const OstrelRun once =
            ostrelOnce(QString::fromLatin1(line).split(u' '), _toolEnvironment());
        QCOMPARE(once.out, typed);
        QVERIFY2(!typed.isEmpty(), line.constData());
        const OstrelRun piped = ostrelOnce({}, _toolEnvironment(), line + '\n');
        QVERIFY2(piped.out.startsWith("Ostrel Version:") && piped.out.endsWith(typed),
                 piped.out.constData());
    }
    session.send("quit\r");
    QCOMPARE(session.waitForExit(), 0);
}

void TestStationRun::restartedFlarionShowsThePresentState_data()
{
    QTest::addColumn<bool>("sigkill");
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("SIGKILL") << true;
}

// The indicator daemon comes back knowing nothing; the station's programs see its name appear
// and send what the LEDs must show: outlet 1 charging (the blue fade), outlet 2 available.
void TestStationRun::restartedFlarionShowsThePresentState()
{
    QFETCH(bool, sigkill);
    QVERIFY(_vantrelReached(QStringLiteral("Charging")));
    std::unique_ptr<ProgramRunner>& flarion = m_station.program(QStringLiteral("Flarion"));
    if (sigkill) {
        flarion->process().kill();
        QVERIFY(flarion->process().waitForFinished(5000));
        // The LED driver keeps its last levels; dark ones show that the new daemon lit them.
        QDirIterator files(m_station.root() + QStringLiteral("/sys/class/leds"),
                           {QStringLiteral("brightness")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write("0\n") == 2);
        }
    } else {
        flarion->stop();
    }
    QTRY_VERIFY(
        !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::LedManager));
    QCOMPARE(_led(QStringLiteral("outlet1-blue")), QStringLiteral("0"));
    QCOMPARE(_led(QStringLiteral("outlet2-green")), QStringLiteral("0"));

    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Flarion"), &error), qPrintable(error));
    QElapsedTimer clock;
    clock.start();
    bool blue = false;
    bool beeped = false;
    while (clock.elapsed() < 5000 &&
           !(blue && _led(QStringLiteral("outlet2-green")) == QLatin1String("255"))) {
        const QString level = _led(QStringLiteral("outlet1-blue"));
        blue = blue || (!level.isEmpty() && level != QLatin1String("0"));
        beeped = beeped || _pwm("enable") == QLatin1String("1");
        QTest::qWait(5);
    }
    QVERIFY2(blue, qPrintable(m_station.flarion().errorLines().join(u'\n')));
    // The reader's picture comes back without the sound of a tag nobody presented.
    QVERIFY(!beeped);
    QTest::qWait(300);
    QCOMPARE(_pwm("enable"), QStringLiteral("0"));
    QCOMPARE(_led(QStringLiteral("rfid-green")), QStringLiteral("255"));
    QCOMPARE(_led(QStringLiteral("outlet2-green")), QStringLiteral("255"));
    QCOMPARE(_led(QStringLiteral("outlet1-green")), QStringLiteral("0"));
}

void TestStationRun::endOfSessionBringsBackGreen()
{
    _setCp(CpA);
    QTRY_COMPARE_WITH_TIMEOUT(_led(QStringLiteral("outlet1-green")), QStringLiteral("255"),
                              StepTimeoutMs);
    // Steady again: the blue fade has ended.
    QTRY_COMPARE_WITH_TIMEOUT(_led(QStringLiteral("outlet1-blue")), QStringLiteral("0"), 3000);
}

void TestStationRun::everyLedDarkAfterSigterm()
{
    m_station.flarion().stop();
    QCOMPARE(m_station.flarion().process().exitStatus(), QProcess::NormalExit);
    QStringList lit;
    QDirIterator files(m_station.root() + QStringLiteral("/sys/class/leds"),
                       {QStringLiteral("brightness")}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        ++count;
        if (readText(path) != QLatin1String("0"))
            lit << path + QLatin1Char('=') + readText(path);
    }
    QVERIFY(count >= 11);
    QVERIFY2(lit.isEmpty(), qPrintable(lit.join(u'\n')));
    QCOMPARE(_pwm("enable"), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestStationRun)
#include "tst_stationrun.moc"
