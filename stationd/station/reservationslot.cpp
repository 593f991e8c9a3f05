/*
 * Holds one outlet's reservation and ends it by expiry, cancellation or use. The expiry time
 * decides whether a reservation lasts; the timer only makes sure that its end is noticed and
 * announced. reserveNow() stores the data and arms the timer, and all three ways of ending meet in
 * _end(), which clears the data before it tells the outlet and the listeners. An empty token
 * stands in when there is no reservation, so m_tag is never null.
 */
#include "reservationslot.h"

#include "chargesession.h"
#include "logging.h"
#include "outletcontext.h"
#include "stationservices.h"
#include "systemclock.h"

#include <algorithm>
#include <limits>

namespace {
constexpr int ReservedIndication = 14;
constexpr int ReservedIndicationAgainMs = 2000;
// The longest wait a QTimer can be given.
constexpr qint64 MaxTimerIntervalMs = std::numeric_limits<int>::max();

// One step shared by all slots; a change takes effect the next time a slot arms its timer.
std::chrono::milliseconds& timerStep()
{
    static std::chrono::milliseconds step = ReservationSlot::DefaultTimerStep;
    return step;
}
} // namespace

ReservationSlot::ReservationSlot(OutletContext& outlet, QObject* parent)
    : QObject(parent)
    , m_outlet(outlet)
    , m_tag(std::make_shared<IdToken>())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ReservationSlot::_timerFired);
}

void ReservationSlot::setTimerStep(std::chrono::milliseconds step)
{
    // The lower bound keeps a zero step from firing the timer again and again without a pause.
    timerStep() = std::clamp(step, std::chrono::milliseconds(1),
                             std::chrono::milliseconds(MaxTimerIntervalMs));
}

bool ReservationSlot::isReserved() const
{
    // Compares with the clock, so a reservation is over at its expiry even if the timer has not
    // fired yet. An expiry equal to now no longer counts.
    return m_expiry.isValid() && m_expiry > m_outlet.clock().currentUtc();
}

bool ReservationSlot::isReservedFor(const std::shared_ptr<IdToken>& tag) const
{
    if (!tag)
        return false;
    if (tag == m_tag)
        return true;
    if (tag->isValid() && *tag == *m_tag)
        return true;
    // A reservation for a group takes any tag of that group, and the group's own tag.
    const QString parent = m_tag->parentIdTag();
    // Without the test for an empty parent, a reservation without a group would match every tag
    // that has no group either.
    return !parent.isEmpty() && (parent == tag->parentIdTag() || parent == tag->toString());
}

bool ReservationSlot::reserveNow(int id, const QString& tag, const QDateTime& expiry,
                                 const QString& parentTag)
{
    // Once the old reservation is over, any id is accepted as a new one.
    const bool renewal = isReserved();
    if (renewal && id != m_id)
        return false;
    const qint64 remainingMs = expiry.isValid() ? m_outlet.clock().currentUtc().msecsTo(expiry) : 0;
    // Over by the time it would be stored: nothing could ever be reserved by it.
    if (remainingMs <= 0) {
        qCInfo(lcOcppReservation) << "reserveNow"
                                  << "Expiry is not in the future. Refused reservation" << id
                                  << expiry;
        return false;
    }

    qCInfo(lcOcppReservation) << "reserveNow"
                              << "Reserved outlet. " << id << tag << expiry;
    m_id = id;
    // A new token replaces the old one, so a holder of the earlier token() keeps it unchanged.
    m_tag = std::make_shared<IdToken>(tag);
    m_tag->setParentIdTag(parentTag);
    m_expiry = expiry.toUTC();
    _armTimer();
    qCInfo(lcOcppReservation) << "reserveNow"
                              << "Timeout in" << remainingMs / 1000 << "seconds";
    m_outlet.services().indicateOutlet(m_outlet.port(), ReservedIndication);
    // A renewal leaves the outlet reserved as before, so there is no change of status to send.
    if (!renewal)
        m_outlet.sendStatusNotification();
    return true;
}

bool ReservationSlot::cancel(int id)
{
    if (!isReserved() || id != m_id)
        return false;
    qCInfo(lcOcppReservation) << "cancelReservation"
                              << "Reservation cancelled. ID: " << id;
    _end();
    return true;
}

void ReservationSlot::_armTimer()
{
    const qint64 remainingMs = m_outlet.clock().currentUtc().msecsTo(m_expiry);
    // A reservation of 30 days with the default step waits 24 days, then 6. An expiry already
    // passed gives 0 and fires from the event loop at once.
    m_timer.start(int(std::clamp<qint64>(remainingMs, 0, qint64(timerStep().count()))));
}

void ReservationSlot::_timerFired()
{
    if (!m_expiry.isValid())
        return;
    // A step of a long wait, or a timer that fired a little early.
    if (isReserved())
        _armTimer();
    else
        _timeout();
}

void ReservationSlot::_timeout()
{
    qCInfo(lcOcppReservation) << "_reservationTimeout"
                              << "Reservation timed out. ID: " << m_id;
    _end();
}

void ReservationSlot::_end()
{
    // Also when a session consumes it: the timer must not end the next reservation.
    m_timer.stop();
    // Cleared before the calls below, so the LED state and the status they produce no longer see a
    // reservation.
    m_expiry = QDateTime();
    m_tag = std::make_shared<IdToken>();
    m_outlet.refreshLedState();
    m_outlet.sendStatusNotification();
    Q_EMIT ended();
}

void ReservationSlot::indicate()
{
    if (isReserved())
        m_outlet.services().indicateOutlet(m_outlet.port(), ReservedIndication);
}

void ReservationSlot::indicateLater()
{
    // indicate() tests the reservation again, as it may have ended during the wait.
    QTimer::singleShot(ReservedIndicationAgainMs, this, &ReservationSlot::indicate);
}

void ReservationSlot::consumeBy(ChargeSession& session)
{
    if (!isReserved())
        return;
    if (!isReservedFor(session.tag())) {
        qCInfo(lcOcppReservation) << "_startSession"
                                  << "Session tag does not hold the reservation. Keeping it";
        return;
    }
    qCInfo(lcOcppReservation) << "_startSession"
                              << "Consuming reservation";
    // Set before the reservation ends, so the session carries the id by the time the status goes
    // out and ended() is emitted.
    session.setReservationId(m_id);
    _timeout();
}
