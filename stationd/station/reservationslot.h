#pragma once

#include "idtoken.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class ChargeSession;
class OutletContext;

// An outlet's reservation by the central system: its id, tag and expiry and the timer that
// ends it. While it lasts, only its tag (or one of its group) may start a session.
class ReservationSlot : public QObject {
    Q_OBJECT
public:
    ReservationSlot(OutletContext& outlet, QObject* parent = nullptr);

    // A new reservation, or the renewal of the one with that id; refused while another lasts
    // or when the expiry is not ahead.
    bool reserveNow(int id, const QString& tag, const QDateTime& expiry, const QString& parentTag);
    // Ends the reservation with that id; false when it is not the one that lasts.
    bool cancel(int id);
    bool isReserved() const;
    // The reservation's tag, or a group tag of it, or one of that group.
    bool isReservedFor(const std::shared_ptr<IdToken>& tag) const;
    // An empty token while there is none.
    std::shared_ptr<IdToken> token() const { return m_tag; }
    // The id of the last reservation, kept after it ended.
    int id() const { return m_id; }
    // Invalid while there is no reservation.
    QDateTime expiry() const { return m_expiry; }
    const QTimer& timer() const { return m_timer; }

    // A session that starts under the reservation's tag consumes it and carries its id.
    void consumeBy(ChargeSession& session);
    // Shows the reservation on the outlet again, now or a while after a refused tag.
    void indicate();
    void indicateLater();

    // A timer interval holds about 24 days, so a longer reservation is waited for in steps of
    // at most this length; tests shorten it.
    static void setTimerStep(std::chrono::milliseconds step);
    static constexpr std::chrono::milliseconds DefaultTimerStep{24 * 3600 * 1000};

Q_SIGNALS:
    // Cancelled, expired or consumed; the outlet shows it already.
    void ended();

private:
    void _armTimer();
    void _timerFired();
    void _timeout();
    void _end();

    OutletContext& m_outlet;
    QTimer m_timer;
    int m_id = 0;
    std::shared_ptr<IdToken> m_tag;
    QDateTime m_expiry;
};
