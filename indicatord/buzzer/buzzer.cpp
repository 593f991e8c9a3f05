/*
 * Sounds a buzzer through whichever hardware the constructor finds: three GPIO lines first, else a
 * PWM channel in sysfs. The result is kept in m_type, and setBuzzer sends each state to the
 * matching half, where both halves take states 1 to 4 from the same Tones table. The beeps set a
 * tone at once and leave the later steps to single-shot timers, so they return immediately and
 * need a running event loop.
 */
#include "buzzer.h"

#include "buzzerlines.h"
#include "flarionlogging.h"
#include "flarionpaths.h"
#include "writetextfile.h"

#include <QFileInfo>
#include <QTimer>

namespace {
const std::vector<std::string> LineNames = {"ui_buzzer_enable", "ui_buzzer_tone1",
                                            "ui_buzzer_tone2"};
// Positions in LineNames, and so the indexes for setValue once the lines are requested. The
// messages in initGpioBuzzer follow the same order.
enum LineIndex : std::size_t { Enable = 0, Tone1 = 1, Tone2 = 2 };

// One state for both kinds of hardware: the levels of the two tone lines for GPIO, the frequency
// in hertz for PWM.
struct StateOutput {
    int tone1;
    int tone2;
    int frequency;
};
// States 1 to 4.
constexpr StateOutput Tones[] = {{0, 0, 3000}, {1, 0, 1500}, {0, 1, 2100}, {1, 1, 1250}};
} // namespace

Buzzer::Buzzer(QObject* parent)
    : Buzzer(makeGpiodBuzzerLines(), writeTextFile, parent)
{}

Buzzer::Buzzer(std::unique_ptr<BuzzerLines> lines, TextWriter writer, QObject* parent)
    : QObject(parent)
    , m_lines(std::move(lines))
    , m_write(std::move(writer))
{
    // m_type becomes Gpio only after a successful request, so m_lines is never null where
    // setGpioBuzzer runs.
    if (initGpioBuzzer() == 0) {
        qCInfo(lcBuzzer) << "Buzzer"
                         << "GPIO buzzer detected";
        m_type = Gpio;
    } else if (pwmExport() == 0) {
        qCInfo(lcBuzzer) << "Buzzer"
                         << "PWM buzzer detected";
        m_type = Pwm;
        // A channel already exported keeps its output: a daemon that ended mid-beep left it
        // sounding. The GPIO lines are requested at 0, so only PWM needs this.
        pwmStop();
    } else {
        qCCritical(lcBuzzer) << "Buzzer"
                             << "Unknown buzzer type";
    }
}

Buzzer::~Buzzer()
{
    // A beep cut short by the end of the program would otherwise go on sounding.
    if (m_type == Gpio)
        setGpioBuzzer(0);
    else if (m_type == Pwm)
        pwmStop();
    // Comes after the buzzer was silenced, since values can only be set on lines still held.
    if (m_lines)
        m_lines->release();
}

int Buzzer::initGpioBuzzer()
{
    static const char* const Missing[] = {"Failed to open buzzer enable pin!",
                                          "Failed to open buzzer tone 1 pin!",
                                          "Failed to open buzzer tone 2 pin!"};
    if (!m_lines)
        return -1;
    // All names are checked before any line is requested, so a board without these lines goes on
    // to the PWM attempt with only a debug message.
    for (std::size_t i = 0; i < LineNames.size(); ++i) {
        if (!m_lines->exists(LineNames[i])) {
            qCDebug(lcBuzzer) << "initGpioBuzzer" << Missing[i];
            return -1;
        }
    }
    std::string failed;
    if (!m_lines->request(LineNames, &failed)) {
        // Held by someone else: the PWM output may still be there.
        qCWarning(lcBuzzer) << "initGpioBuzzer"
                            << "Cannot request buzzer line" << QString::fromStdString(failed);
        return -1;
    }
    return 0;
}

void Buzzer::setBuzzer(qint32 state)
{
    qCDebug(lcBuzzer) << "setBuzzer"
                      << "Setting buzzer to state:" << state;
    switch (m_type) {
    case Gpio:
        setGpioBuzzer(state);
        break;
    case Pwm:
        setPwmBuzzer(state);
        break;
    default:
        qCCritical(lcBuzzer) << "setBuzzer"
                             << "Failed: unknown buzzer type";
        break;
    }
}

void Buzzer::setGpioBuzzer(qint32 state)
{
    if (state == 0) {
        // Enable drops first, so the sound has ended before the tone lines change.
        m_lines->setValue(Enable, 0);
        m_lines->setValue(Tone1, 0);
        m_lines->setValue(Tone2, 0);
    } else if (state >= 1 && state <= 4) {
        const StateOutput& tone = Tones[state - 1];
        // The tone is chosen before Enable rises, so a start from silence has the right tone at
        // once. State 3, for example, reads Tones[2] and sets tone1 to 0 and tone2 to 1.
        m_lines->setValue(Tone1, tone.tone1);
        m_lines->setValue(Tone2, tone.tone2);
        m_lines->setValue(Enable, 1);
    } else {
        qCWarning(lcBuzzer) << "setGpioBuzzer"
                            << "Unknown buzzer state:" << state;
    }
}

void Buzzer::setPwmBuzzer(qint32 state)
{
    // Stays -1 for an unknown state, which therefore logs both warnings.
    int result = -1;
    if (state == 0) {
        result = pwmStop();
    } else if (state >= 1 && state <= 4) {
        result = pwmStart(Tones[state - 1].frequency);
    } else {
        qCWarning(lcBuzzer) << "setPwmBuzzer"
                            << "Unknown buzzer state:" << state;
    }
    if (result != 0)
        qCWarning(lcBuzzer) << "setPwmBuzzer"
                            << "Failed when setting PWM buzzer";
}

int Buzzer::pwmExport()
{
    const int result =
        m_write(FlarionPaths::pwmChip() + QStringLiteral("export"), QStringLiteral("0"));
    // The kernel refuses to export a channel twice (EBUSY): a restarted daemon finds the one it
    // exported before, and that channel is as good.
    if (result == -2 && QFileInfo::exists(FlarionPaths::pwmChannel()))
        return 0;
    return result;
}

int Buzzer::pwmStart(int frequency)
{
    const QString channel = FlarionPaths::pwmChannel();
    // In nanoseconds, as sysfs expects: 3000 Hz gives a period of 333333 and, halved for a square
    // wave, a duty cycle of 166666.
    const int period = 1000000000 / frequency;
    // The period of a newly exported channel is 0 and the kernel refuses a duty cycle longer than
    // the period, so the period goes first.
    if (m_write(channel + QStringLiteral("period"), QString::number(period)) != 0)
        return -1;
    if (m_write(channel + QStringLiteral("duty_cycle"), QString::number(period / 2)) != 0)
        return -1;
    if (m_write(channel + QStringLiteral("enable"), QStringLiteral("1")) != 0)
        return -1;
    return 0;
}

int Buzzer::pwmStop()
{
    return m_write(FlarionPaths::pwmChannel() + QStringLiteral("enable"), QStringLiteral("0"));
}

void Buzzer::_at(int ms, qint32 state)
{
    // With this as the context, steps still waiting are dropped when the Buzzer is destroyed. The
    // precise timer matters for the 10 ms pause in twoToneBeep.
    QTimer::singleShot(ms, Qt::PreciseTimer, this, [this, state] { setBuzzer(state); });
}

void Buzzer::twoToneBeep()
{
    setBuzzer(2);
    // The times count from the call, not from the step before: silence lasts from 100 to 110 ms
    // and the second tone until 210 ms.
    _at(100, 0);
    _at(110, 1);
    _at(210, 0);
}

void Buzzer::longBeep()
{
    setBuzzer(3);
    _at(500, 0);
}
