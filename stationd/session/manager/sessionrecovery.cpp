// The session manager's recovery after a restart: sessions left open by an earlier run, tags
// saved by a hard reset, and a clock that was not set when sessions were recorded.

#include "sessionmanager.h"

#include "logging.h"
#include "sessiondbmanager.h"
#include "sessionsettings.h"
#include "sessionstationlink.h"
#include "systemclock.h"
#include "timeutil.h"
#include "tokendbmanager.h"

#include <QVariantMap>

namespace {
// Runs of the closing that may leave sessions open before the export starts regardless.
constexpr int ClosingRetries = 4;

// The saved text already carries any type prefix, so only the RFID types are taken from the
// saved type; the token then prints the saved text with its "0x" in front.
IdToken::Type savedTagType(const QString& typeName)
{
    for (IdToken::Type type : {IdToken::Type::ISO14443, IdToken::Type::ISO15693}) {
        if (IdToken::typeName(type).toUpper() == typeName)
            return type;
    }
    return IdToken::Type::Unknown;
}
} // namespace

void SessionManager::_prepareRestart()
{
    m_abandonedSessions = m_sessionDb->openSessionIds();
    if (!m_sessionDb->markExistedAtStartup())
        qCCritical(lcSession) << "SessionManager"
                              << "Could not mark the stored sessions as existing at startup";
    if (!TimeUtil::isValidTime(m_lastTimeCheck))
        m_timeCheckTimer.start(m_timings.clockCheck);
}

void SessionManager::setup()
{
    readSettings();
    _checkPersistedTags();
    if (m_abandonedSessions.isEmpty()) {
        qCDebug(lcSession) << "setup"
                           << "No active sessions were present at startup";
        return;
    }
    // The outlets need a moment to obtain the signed data of the interrupted meter sessions.
    if (SessionSettings::value(Setting::SignedMeterDataSignedMeterCapable).toBool())
        ClockTimer::singleShot(m_timings.signedDataWait, this,
                               &SessionManager::_closeAbandonedSessions);
    else
        _closeAbandonedSessions();
}

void SessionManager::_checkPersistedTags()
{
    if (!m_tokenDb)
        return;
    const QVariantList tags = m_tokenDb->getPersistedTags();
    for (const QVariant& entry : tags) {
        const QVariantMap tag = entry.toMap();
        const QString tagId = tag.value(QStringLiteral("tagId")).toString();
        const int port = tag.value(QStringLiteral("port")).toInt();

        auto token = std::make_shared<IdToken>(
            tagId, savedTagType(tag.value(QStringLiteral("tagType")).toString()));
        token->setEvseId(port);
        ChargeSession session;
        session.setTag(token);
        session.setConnectorId(port);
        m_restartSessions.append(session);
        qCInfo(lcSession) << "_checkPersistedTags"
                          << "Added:" << tagId << "on port" << port << "to m_restartSessions";
        m_tokenDb->clearPersistedTag(tagId);
    }
}

void SessionManager::_closeAbandonedSessions()
{
    const bool withSignedData =
        SessionSettings::value(Setting::SignedMeterDataSignedMeterCapable).toBool();
    qCDebug(lcSession) << "_closeAbandonedSessions"
                       << "Attempting to close" << m_abandonedSessions.size()
                       << "abandoned session(s)";
    for (auto it = m_abandonedSessions.begin(); it != m_abandonedSessions.end();) {
        const bool closed =
            withSignedData ? _closeAbandonedSessionWithOcmfData(*it) : _closeAbandonedSession(*it);
        it = closed ? m_abandonedSessions.erase(it) : it + 1;
    }

    if (!m_abandonedSessions.isEmpty()) {
        const int previous = m_closingAttempts++;
        if (previous <= ClosingRetries) {
            qCWarning(lcSession) << "_closeAbandonedSessions"
                                 << "Failed to close all abandoned sessions! Remaining:"
                                 << m_abandonedSessions.size() << "will retry in"
                                 << m_timings.signedDataWait.count() / 1000 << "seconds";
            ClockTimer::singleShot(m_timings.signedDataWait, this,
                                   &SessionManager::_closeAbandonedSessions);
            return;
        }
        qCCritical(lcSession) << "_closeAbandonedSessions"
                              << "Failed to close all abandoned sessions after" << m_closingAttempts
                              << "attempts. Giving up and starting export regardless";
    } else {
        qCDebug(lcSession) << "_closeAbandonedSessions"
                           << "All abandoned sessions closed, starting export";
    }
    _export();
}

bool SessionManager::_closeAbandonedSession(const QUuid& id)
{
    // A row that could not be closed stays on the list and is tried again.
    if (!m_sessionDb->closeAbandonedSession(id))
        return false;
    const ChargeSession closed = m_sessionDb->lookupSession(id);
    if (closed.isValid())
        m_restartSessions.append(closed);
    qCInfo(lcSession) << "_closeAbandonedSession"
                      << "Closed abandoned session:" << id;
    return true;
}

bool SessionManager::_closeAbandonedSessionWithOcmfData(const QUuid& id)
{
    static constexpr char Name[] = "_closeAbandonedSessionWithOcmfData";
    static constexpr char CannotSet[] = "Can not set OCMF data for unclosed session";
    const int port = m_sessionDb->lookupSession(id).connectorId();
    if (!m_stationLink || !m_stationLink->hasOutlet(port)) {
        qCCritical(lcSession) << Name << CannotSet << id << "no outlet exists for connector"
                              << port;
        return false;
    }
    const std::optional<QString> ocmf = m_stationLink->meterSessionOcmf(port);
    if (!ocmf) {
        qCCritical(lcSession) << Name << CannotSet << id << "no meter session exists for connector"
                              << port;
        return false;
    }
    if (ocmf->isEmpty()) {
        qCCritical(lcSession) << Name << CannotSet << id
                              << "meter session does not have OCMF data, connector" << port;
        return false;
    }
    if (!m_sessionDb->closeAbandonedSession(id, *ocmf))
        return false;
    const ChargeSession closed = m_sessionDb->lookupSession(id);
    if (closed.isValid())
        m_restartSessions.append(closed);
    qCInfo(lcSession) << Name << "Closed abandoned session (with OCMF data):" << id;
    return true;
}

ChargeSession SessionManager::takeRestartSession(int port)
{
    ChargeSession result;
    for (const ChargeSession& session : std::as_const(m_restartSessions)) {
        if (session.connectorId() == port)
            result = session;
    }
    // A tag-only session is not valid and stays on offer.
    if (result.isValid()) {
        const auto found = std::find(m_restartSessions.begin(), m_restartSessions.end(), result);
        if (found != m_restartSessions.end())
            m_restartSessions.erase(found);
    }
    return result;
}

void SessionManager::_checkForReasonableTime()
{
    qCDebug(lcSession) << "_checkForReasonableTime"
                       << "Checking for reasonable time";
    const QDateTime now = SystemClock::current().currentUtc();
    if (TimeUtil::isValidTime(now) && !TimeUtil::isValidTime(m_lastTimeCheck)) {
        qCDebug(lcSession) << "_checkForReasonableTime"
                           << "Detected updated system time" << now;
        _timeChanged(m_lastTimeCheck.msecsTo(now));
        if (m_stationLink)
            m_stationLink->handleTimeChanged();
    } else if (!TimeUtil::isValidTime(now)) {
        m_timeCheckTimer.start(m_timings.clockCheck);
    }
    m_lastTimeCheck = now;
}

void SessionManager::_timeChanged(qint64 deltaMs)
{
    qCDebug(lcSession) << "_timeChanged"
                       << "Time changed:" << deltaMs;
    if (deltaMs <= 0)
        return;
    int shifted = 0;
    const QList<QUuid> ids = m_sessionDb->sessionIds();
    for (const QUuid& id : ids) {
        ChargeSession session = m_sessionDb->lookupSession(id);
        // Running sessions are corrected by their outlets.
        if (!session.startTime().isValid() || !session.stopTime().isValid() ||
            !session.hasUnreasonableTime() || session.existedAtStartup())
            continue;
        qCDebug(lcSession) << "_timeChanged"
                           << "Updating time of session" << id.toString(QUuid::WithoutBraces);
        session.setStartTime(session.startTime().addMSecs(deltaMs));
        session.setStopTime(session.stopTime().addMSecs(deltaMs));
        m_sessionDb->updateSession(session);
        ++shifted;
    }
    if (shifted > 0 && !m_exportTimer.isActive())
        _scheduleExport(m_timings.waitPoll);
}
