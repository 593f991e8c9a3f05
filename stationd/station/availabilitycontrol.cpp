/*
 * Decides whether an outlet takes sessions from three things: the port's entry in the availability
 * setting, a single-shot timer whose running marks a pending switch to inoperative, and a set of
 * temporary-disable bits. enable and disable write the setting and then tell the outlet, while
 * setInoperative writes it and leaves the telling to the timer, which starts again as long as a
 * session is active. Temporary flags reach the outlet only on the change between no reason and
 * some reason.
 */
#include "availabilitycontrol.h"

#include "availabilitysetting.h"
#include "chargestate.h"
#include "outletcontext.h"
#include "outletsettings.h"
#include "temporarydisablereason.h"

#include <QLoggingCategory>

namespace {
constexpr int AvailabilityDelayMs = 1000;
// Only the low byte of the temporary-disable flags counts.
constexpr int TemporaryReasonMask = 0xff;

QString temporaryReasonText(int reason)
{
    // The value is compared as a whole, not bit by bit, so flags that match no case together get
    // the last text. The text is used for the log.
    switch (reason) {
    case TemporaryDisableReason::InvalidTime:
        return QStringLiteral("Invalid time");
    case TemporaryDisableReason::RebootPending:
        return QStringLiteral("Reboot is pending");
    case TemporaryDisableReason::HardReset:
        return QStringLiteral("Hard reset");
    case TemporaryDisableReason::SoftReset:
        return QStringLiteral("Soft reset");
    case TemporaryDisableReason::SessionAuthenticationNotPossible:
        return QStringLiteral("Session authentication not possible");
    case 255:
        return QStringLiteral("ERROR: Invalid reason");
    }
    return QStringLiteral("ERROR: No reason found");
}

} // namespace

AvailabilityControl::AvailabilityControl(OutletContext& outlet, QObject* parent)
    : QObject(parent)
    , m_outlet(outlet)
{
    m_timer.setInterval(AvailabilityDelayMs);
    m_timer.setSingleShot(true);
    connect(&m_timer, &ClockTimer::timeout, this, &AvailabilityControl::_scheduleDisable);
}

void AvailabilityControl::enable()
{
    qCInfo(m_outlet.logCategory()) << "enable"
                                   << " enable";
    _setOperative(true);
    // Stopped before isOperative is asked: that answers true while the timer runs, and the outlet
    // would be enabled in spite of a temporary disable.
    m_timer.stop();
    if (isOperative())
        m_outlet.setOutletEnabled(true);
}

void AvailabilityControl::disable()
{
    qCCritical(m_outlet.logCategory()) << "disable"
                                       << "disable";
    _setOperative(false);
    // Inoperative at once: a pending switch must not keep the outlet reading as operative.
    m_timer.stop();
    m_outlet.setOutletEnabled(false);
    m_outlet.stopSession(std::nullopt);
}

void AvailabilityControl::temporaryDisable(StopReason stopReason, int reason, bool stopSessionNow)
{
    qCInfo(m_outlet.logCategory()) << "temporaryDisable"
                                   << "temporary disable";
    _updateTemporaryFlags(reason, true, stopReason, stopSessionNow);
}

void AvailabilityControl::temporaryEnable(int reason)
{
    // The stop reason and the final false only fill the parameters; they are read when a first
    // flag is set, not when one is cleared.
    _updateTemporaryFlags(reason, false, StopReason::Other, false);
}

bool AvailabilityControl::isTemporarilyDisabled() const
{
    return (m_temporarilyDisabled & TemporaryReasonMask) != 0;
}

void AvailabilityControl::_updateTemporaryFlags(int reason, bool set, StopReason stopReason,
                                                bool stopSessionNow)
{
    const QLoggingCategory& category = m_outlet.logCategory();
    qCInfo(category) << "_updateTemporarilyDisabledFlags" << temporaryReasonText(reason)
                     << (set ? "Yes" : "No");
    const bool wasSet = isTemporarilyDisabled();
    // Other reasons stay untouched: with bits 1 and 2 set (3), clearing 1 leaves 2, so the outlet
    // remains disabled until 2 is cleared as well.
    m_temporarilyDisabled =
        set ? (m_temporarilyDisabled | reason) : (m_temporarilyDisabled & ~reason);
    const bool isSet = isTemporarilyDisabled();

    if (wasSet && !isSet) {
        // The last reason is gone, but an outlet whose setting says inoperative stays disabled.
        if (isOperative()) {
            qCInfo(category) << "_updateTemporarilyDisabledFlags"
                             << "Port enabled";
            m_outlet.setOutletEnabled(true);
        }
    } else if (!wasSet && isSet) {
        if (stopSessionNow) {
            qCInfo(category) << "_updateTemporarilyDisabledFlags"
                             << "Port disabled";
            m_outlet.setOutletEnabled(false);
            m_outlet.stopSession(stopReason);
        } else if (m_outlet.chargeState() == EvseManagerTypes::ChargeState::Available) {
            m_outlet.setOutletEnabled(false);
        }
        // Otherwise the outlet is disabled once it is Available again.
    }
}

bool AvailabilityControl::isOperative() const
{
    // Asked first, because setInoperative has already stored Inoperative while the outlet still
    // serves its session.
    if (m_timer.isActive())
        return true;
    if (isTemporarilyDisabled())
        return false;
    const int port = m_outlet.port();
    const QStringList entries =
        AvailabilitySetting::entries(m_outlet.settings().value(Setting::Availability));
    const qsizetype entry = AvailabilitySetting::find(entries, port);
    // A missing entry reads as operative, while one that is there must match exactly: for port 1
    // anything but 1.Operative counts as inoperative.
    return entry < 0 || entries.at(entry) == AvailabilitySetting::entry(port, true);
}

void AvailabilityControl::setInoperative()
{
    _setOperative(false);
    // Even without a session the outlet follows only after the first period of 1000 ms. A repeated
    // call starts the period anew.
    m_timer.start();
}

void AvailabilityControl::_scheduleDisable()
{
    // A running session ends first; the switch is tried again a period later.
    if (isActive(m_outlet.chargeState())) {
        // The timer is single-shot, so without this start the switch would be forgotten and
        // isOperative would turn false with the session still running.
        m_timer.start();
        return;
    }
    disable();
    m_outlet.settings().applyRfidEnabled();
}

void AvailabilityControl::_setOperative(bool operative)
{
    const int port = m_outlet.port();
    // Index 0 in the setting belongs to the station, so an outlet without a valid port must not
    // write there.
    if (port < 1) {
        qCCritical(m_outlet.logCategory()) << "_setOperative"
                                           << "Invalid port";
        return;
    }
    OutletSettings& settings = m_outlet.settings();
    // The default arrives as one text: split, or its entries would hide behind the first.
    const QStringList before = AvailabilitySetting::entries(settings.value(Setting::Availability));
    QStringList entries = before;
    AvailabilitySetting::set(entries, port, operative);
    // Already stored by the caller that refuses what it cannot store (ChangeAvailability).
    if (entries != before)
        settings.setValue(Setting::Availability, entries);
}
