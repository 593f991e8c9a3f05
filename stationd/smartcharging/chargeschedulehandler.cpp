/*
 * Stores proposals by id until the vehicle selects one, which then becomes the running list. A
 * single-shot timer removes entries from the front of that list, so its first entry is the one in
 * force and currentLimit() reads only that one. Moving to another entry emits ScheduleUpdated, and
 * running out of entries emits SchedulesEnded. After a pause, reduceAndProposeSchedule() goes the
 * other way: it stops the timer and turns the remainder back into a proposal.
 */
#include "chargeschedulehandler.h"

#include "logging.h"
#include "smartchargingtimings.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace {
const QString Start = QStringLiteral("Start");
const QString MaxChargePower = QStringLiteral("MaxChargePower");
const QString Duration = QStringLiteral("Duration");
constexpr qint64 Volts = 230;

// A missing, unreadable or negative value counts as 0.
qint64 seconds(const QVariantMap& entry, const QString& key)
{
    return std::max<qint64>(0, entry.value(key).toLongLong());
}

// The length of the entry in force: up to the next start, or its own duration when it is last.
qint64 firstEntryLength(const SeccTypes::PowerSchedules_t& running)
{
    if (running.size() == 1)
        return seconds(running.first(), Duration);
    // Starts of 0 and 600 give 600 s; starts that run backwards give 0, so the entry ends at the
    // next timer event.
    return std::max<qint64>(0, seconds(running.at(1), Start) - seconds(running.first(), Start));
}
} // namespace

ChargeScheduleHandler::ChargeScheduleHandler(QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ChargeScheduleHandler::_handleTimerStep);
}

QVariantMap ChargeScheduleHandler::makeEntry(uint start, double maxChargePower, uint duration,
                                             bool withDuration)
{
    QVariantMap entry{{Start, start}, {MaxChargePower, maxChargePower}};
    if (withDuration)
        entry.insert(Duration, duration);
    return entry;
}

void ChargeScheduleHandler::setProposedSchedule(uchar id,
                                                const SeccTypes::PowerSchedules_t& entries)
{
    m_proposed.insert(id, entries);
}

int ChargeScheduleHandler::currentLimit() const
{
    if (m_running.isEmpty())
        return 0;
    // Division rounds down to whole amperes: 3680 W gives 16 A, and so does 3700 W.
    const qint64 watts = m_running.first().value(MaxChargePower).toLongLong();
    return int(std::clamp<qint64>(watts / Volts, 0, std::numeric_limits<int>::max()));
}

bool ChargeScheduleHandler::isTiming() const
{
    return m_timer->isActive();
}

void ChargeScheduleHandler::runProposedSchedule(uchar selectedId,
                                                SeccTypes::PowerSchedules_t evProfile)
{
    const auto selected = m_proposed.constFind(selectedId);
    // An unknown id leaves the running list as it was, yet the proposals are still dropped and the
    // state still advances below.
    if (selected == m_proposed.constEnd()) {
        qCCritical(lcPwrctlV2g) << "runProposedSchedule"
                                << "No schedule was accepted";
    } else {
        qCInfo(lcPwrctlV2g).noquote()
            << "runProposedSchedule"
            << QStringLiteral("received schedule was good %1").arg(selectedId);
        const qint64 delay = evProfile.isEmpty() ? 0 : seconds(evProfile.first(), Start);
        SeccTypes::PowerSchedules_t running = selected.value();
        // With a vehicle start of 300, an entry at 0 moves to 300 and a 0 W entry covers the first
        // 300 s. The sum is capped because starts are stored as uint.
        if (delay != 0) {
            // Nothing is charged until the vehicle's own start.
            for (QVariantMap& entry : running)
                entry.insert(Start, uint(std::min<qint64>(seconds(entry, Start) + delay,
                                                          std::numeric_limits<uint>::max())));
            // The zero duration does not matter while another entry follows, since the length then
            // comes from the next start.
            running.prepend(makeEntry(0, 0.0, 0, true));
        }
        m_runningId = selectedId;
        m_running = running;
        // m_running is already replaced here, so a directly connected receiver that asks
        // currentLimit() gets the new value.
        Q_EMIT ScheduleUpdated();
    }
    m_proposed.clear();
    m_state = SelectionHandled;
    handleUpdatedSchedule();
}

void ChargeScheduleHandler::handleUpdatedSchedule()
{
    if (m_running.isEmpty())
        return;
    const qint64 length = firstEntryLength(m_running);
    _armForSeconds(length);
    const char* text = m_running.size() == 1 ? "final schedule will run for %1 sec"
                                             : "New schedule will run for %1 sec";
    qCInfo(lcPwrctlV2g).noquote() << "handleUpdatedSchedule"
                                  << QString::fromLatin1(text).arg(length);
}

void ChargeScheduleHandler::reduceAndProposeSchedule()
{
    if (m_timer->isActive()) {
        // With starts 0, 600 and 1800 and 200 s passed, 400 s are left and 200 have elapsed, so
        // the starts become 0, 400 and 1600. If the entry in force starts at 600, those 600 s
        // count as elapsed as well.
        const qint64 left = _secondsLeft();
        const qint64 elapsed = seconds(m_running.first(), Start) +
                               std::max<qint64>(0, firstEntryLength(m_running) - left);
        for (QVariantMap& entry : m_running)
            entry.insert(Start, uint(std::max<qint64>(0, seconds(entry, Start) - elapsed)));
        // A last entry has no following start to measure against, so its own duration must shrink
        // to what is left.
        if (m_running.size() == 1)
            m_running.first().insert(Duration, uint(left));
        // What is left is proposed again; its timing starts with the vehicle's next selection.
        m_timer->stop();
    } else if (!m_running.isEmpty()) {
        qCCritical(lcPwrctlV2g) << "reduceAndProposeSchedule"
                                << "error, more than one item in schedule, but item lacks duration";
    } else {
        // Nothing runs (already proposed again): an empty list would lose the proposal.
        return;
    }
    // The remainder keeps its id, so the vehicle can select it like the first proposal. Clearing
    // m_running makes currentLimit() return 0 until it does.
    m_proposed.insert(m_runningId, m_running);
    m_running.clear();
}

void ChargeScheduleHandler::_handleTimerStep()
{
    // The timer may fire before the entry's end, because one arming is capped in _armNextStep();
    // it is then armed again for the rest.
    if (std::chrono::steady_clock::now() < m_entryEnd) {
        _armNextStep();
        return;
    }
    _handleScheduleTimeout();
}

void ChargeScheduleHandler::_handleScheduleTimeout()
{
    if (m_running.isEmpty())
        return;
    qCInfo(lcPwrctlV2g) << "_handleScheduleTimeout"
                        << "curent schedule has run its course";
    m_running.removeFirst();
    if (m_running.isEmpty()) {
        Q_EMIT SchedulesEnded();
        // An end during a pause is remembered separately, so that the state no longer reads Paused
        // and nothing tries to resume an empty schedule.
        m_state = m_state == Paused ? EndedWhilePaused : Ended;
        return;
    }
    handleUpdatedSchedule();
    Q_EMIT ScheduleUpdated();
}

qint64 ChargeScheduleHandler::_secondsLeft() const
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        m_entryEnd - std::chrono::steady_clock::now());
    // The divisor is kept at 1 or more to rule out a division by zero. The result is rounded down
    // to whole schedule seconds.
    const qint64 second =
        std::max<qint64>(1, SmartChargingTimings::current().scheduleSecond.count());
    return std::max<qint64>(0, left.count()) / second;
}

void ChargeScheduleHandler::_armForSeconds(qint64 seconds)
{
    const auto second = SmartChargingTimings::current().scheduleSecond;
    // The end is a point on the steady clock, so changes of the system time neither shorten nor
    // stretch the entry.
    m_entryEnd = std::chrono::steady_clock::now() + second * seconds;
    _armNextStep();
}

void ChargeScheduleHandler::_armNextStep()
{
    using namespace std::chrono;
    // Rounded up, since rounding down would arm 0 ms for the last fraction and spin through the
    // event loop until the end is reached.
    const auto left = ceil<milliseconds>(m_entryEnd - steady_clock::now());
    // QTimer takes its interval as an int, so a longer wait has to be split into steps.
    const auto step = std::min(SmartChargingTimings::current().longestArming,
                               milliseconds(std::numeric_limits<int>::max()));
    m_timer->start(int(std::clamp(left, milliseconds(0), step).count()));
}
