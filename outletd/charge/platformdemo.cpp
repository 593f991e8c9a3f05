/*
 * Simulates a two-port board in memory, so that the charging logic can run without hardware. A
 * repeating timer calls _demoChange(), which draws random numbers, updates the per-port arrays and
 * announces the result through gotCpStateChanged; the getters read the same arrays. Ports are
 * numbered from 1 and the arrays from 0, so accessors check _valid() before subtracting one. The
 * remaining overrides return constants or ignore their arguments.
 */
#include "platformdemo.h"

#include "chargedurations.h"
#include "led.h"
#include "nullmeter.h"

#include <QDebug>
#include <QRandomGenerator>

namespace {

constexpr char ChangeSignature[] = "void PlatformDemo::_demoChange()";
// What the unserved ports answer for the mode.
constexpr int DefaultMode = 2;

} // namespace

PlatformDemo::PlatformDemo(QObject* parent)
    : PlatformDriver(parent)
    , m_random([] { return QRandomGenerator::global()->generate(); })
{
    qWarning() << "PlatformDemo::PlatformDemo()"
               << "DEMO BOARD!";
    for (int port = 1; port <= Ports; ++port)
        m_leds[port - 1] = new Led(port);

    // Precise, so that no change comes before a full period.
    m_changeTimer.setTimerType(Qt::PreciseTimer);
    m_changeTimer.setInterval(ChargeDurations::current().demoChange);
    connect(&m_changeTimer, &ClockTimer::timeout, this, &PlatformDemo::_demoChange);
    m_changeTimer.start();
}

PlatformDemo::~PlatformDemo()
{
    // The Leds are created without a parent, so they are released here; deleteLater() leaves the
    // deletion itself to the event loop.
    for (Led* led : m_leds)
        led->deleteLater();
}

void PlatformDemo::setRandomSource(RandomSource source)
{
    m_random = std::move(source);
}

bool PlatformDemo::setup()
{
    return true;
}

int PlatformDemo::portCount()
{
    return Ports;
}

bool PlatformDemo::isFuseOk(int port)
{
    return _valid(port) && m_fuseOk[port - 1];
}

bool PlatformDemo::contactorFeedback(int port)
{
    // Reads the value that setContactor() stored, so the feedback follows the command at once and
    // always equals contactorDemand().
    return _valid(port) && m_contactor[port - 1];
}

bool PlatformDemo::reservedFlag1()
{
    return false;
}

int PlatformDemo::reservedValue1()
{
    return 100;
}

void PlatformDemo::setContactor(int port, bool closed)
{
    if (_valid(port))
        m_contactor[port - 1] = closed;
}

bool PlatformDemo::contactorDemand(int port)
{
    return _valid(port) && m_contactor[port - 1];
}

bool PlatformDemo::setPhaseOutput(int port, int phaseOutput)
{
    return false;
}

void PlatformDemo::reservedCommand(int value) {}

bool PlatformDemo::reservedFlag2()
{
    return true;
}

bool PlatformDemo::reservedFlag3()
{
    return true;
}

Led* PlatformDemo::led(int port)
{
    return _valid(port) ? m_leds[port - 1] : nullptr;
}

EnergyMeter* PlatformDemo::energyMeter(int port)
{
    // One shared meter answers for every port number, valid or not.
    return NullMeter::instance();
}

CpState PlatformDemo::cpState(int port)
{
    // During a simulated fuse trip this still returns the stored A, B or C; F appears in the
    // signal alone. An invalid port gives X.
    return _valid(port) ? m_cpState[port - 1] : CpState::X;
}

bool PlatformDemo::setChargeCurrent(int port, float amps)
{
    // Accepted and dropped: the offered current has no influence on the simulated CP states.
    return true;
}

bool PlatformDemo::setResetLine(int port, bool released)
{
    return true;
}

bool PlatformDemo::reservedFlag4()
{
    return true;
}

bool PlatformDemo::reservedFlag5()
{
    return false;
}

bool PlatformDemo::reservedFlag6()
{
    return true;
}

bool PlatformDemo::reservedFlag7()
{
    return true;
}

void PlatformDemo::setReservedMode(int port, int value)
{
    if (_valid(port))
        m_mode[port - 1] = value;
}

int PlatformDemo::reservedMode(int port)
{
    return _valid(port) ? m_mode[port - 1] : DefaultMode;
}

int PlatformDemo::reservedValue2()
{
    return 6;
}

bool PlatformDemo::reservedFlag8()
{
    return false;
}

bool PlatformDemo::reservedFlag9()
{
    return true;
}

quint32 PlatformDemo::_draw(quint32 n)
{
    // Scales by multiplying and keeping the upper 32 bits. With n = 2, a draw of 0x80000000 gives
    // 2^32 >> 32 = 1, and anything smaller gives 0. The product needs 64 bits, or it would wrap.
    return quint32((quint64(m_random()) * n) >> 32);
}

void PlatformDemo::_demoChange()
{
    // Each period takes two draws, for the port and for the trip, and a third only if a CP state
    // is to be chosen. A scripted random source has to supply them in this order.
    const int port = int(_draw(2)) + 1;
    // True for one draw in 30 on average. If the chosen port's fuse is already out, the roll
    // neither trips nor restores, and an ordinary CP change follows.
    const bool tripRoll = _draw(30) == 0;

    if (tripRoll && m_fuseOk[port - 1]) {
        qCritical() << ChangeSignature << "Demo fuse trip" << port;
        m_fuseOk[port - 1] = false;
        // The stored state stays, so that the restore can announce it again.
        Q_EMIT gotCpStateChanged(port, CpState::F, 0.0f);
        return;
    }
    if (!tripRoll) {
        for (int restored = 1; restored <= Ports; ++restored) {
            if (m_fuseOk[restored - 1])
                continue;
            qInfo() << ChangeSignature << "Demo fuse restored" << restored;
            m_fuseOk[restored - 1] = true;
            Q_EMIT gotCpStateChanged(port, m_cpState[port - 1], 0.0f);
            return;
        }
    }

    // A and B each a quarter of the time, C half of it.
    const quint32 topBits = m_random() >> 30;
    // The two top bits give 0 to 3: 0 is A, 1 is B, 2 and 3 are C. Drawing the state the port
    // already has ends the period without a signal.
    const CpState state = topBits == 0 ? CpState::A : topBits == 1 ? CpState::B : CpState::C;
    if (state == m_cpState[port - 1])
        return;
    m_cpState[port - 1] = state;
    qWarning() << ChangeSignature << "Demo mode change" << port << "="
               << qPrintable(cpStateText(state));
    Q_EMIT gotCpStateChanged(port, state, 0.0f);
}
