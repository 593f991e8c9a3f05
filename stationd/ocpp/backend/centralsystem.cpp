/*
 * Runs the charger's side of an OCPP link over a WebSocket client. Calls queued through
 * _queueMessage wait in m_calls, and _sendNext lets one out at a time; the first entry is the one
 * in flight while m_inFlight is set. decodeIncoming sorts received frames into calls for the
 * charge point, results and errors, and the last two are matched by id and routed by request. A
 * periodic check expires calls, moves them to m_lateCalls and fails what a dead link cannot carry.
 * updateBackendStatus keeps the registration state, which decides whether status notifications and
 * security events may go out.
 */
#include "centralsystem.h"

#include "chargepointbase.h"
#include "embeddedstation.h"
#include "idtoken.h"
#include "logging.h"
#include "ocppsetting.h"
#include "ocpptimings.h"
#include "ocppwirenames.h"
#include "ocppwserror.h"
#include "systemlog.h"
#include "timeutil.h"
#include "wsclient.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace Ocpp {
namespace {
// Each distinct reason reaches the system log this often at most.
constexpr int InvalidMessageLogLimit = 5;
// Three failures in a row are tolerated; the next one drops the link.
constexpr int ToleratedFailures = 3;
// A fixed text of constant length, so that a log line does not give away how long the hidden value
// is.
const QString Masked = QStringLiteral("************");

// Takes a QJsonValue rather than a string because the "key" member may be absent or of another
// type; such a key counts as not sensitive, and the value beside it stays readable.
bool namesSensitiveKey(const QJsonValue& key)
{
    if (!key.isString())
        return false;
    const Setting::Type type = Setting::fromOcppKey(key.toString());
    return Setting::isKey(type) && Setting::isSensitive(type);
}

// Hides the value beside every "key" that names a sensitive setting, at any depth, so that a
// GetConfiguration answer is covered as well as a ChangeConfiguration call.
QJsonValue masked(const QJsonValue& value)
{
    // Qt's JSON containers are values, so the array is copied, its elements are replaced by their
    // masked forms and the copy is returned; the caller's data stays as it was.
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array[i] = masked(array.at(i));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    // Members are handled first, then the object itself. Assigning through the iterator replaces
    // values without adding or removing keys, so the iteration stays valid.
    for (auto it = object.begin(); it != object.end(); ++it)
        it.value() = masked(it.value());
    // Checking for "value" first keeps the log faithful: an object that names a sensitive key but
    // has no value, such as {"key":K,"readonly":true}, is logged without an invented member.
    if (object.contains(QLatin1String("value")) &&
        namesSensitiveKey(object.value(QLatin1String("key"))))
        object.insert(QStringLiteral("value"), Masked);
    return object;
}
// One element of a bad frame for the log, masked like any logged frame.
QString valueText(const QJsonValue& value)
{
    // QJsonDocument takes an array or an object at its top, so a bare string or number is wrapped
    // in an array and the two brackets are cut off again: 5 becomes [5], then 5.
    const QByteArray text = QJsonDocument(QJsonArray{masked(value)}).toJson(QJsonDocument::Compact);
    return SystemLog::bounded(QString::fromUtf8(text.mid(1, text.size() - 2)));
}
} // namespace

// Sets up both queues with callbacks that look at m_status when they are invoked, then reads the
// customizations. No signal of the client is connected and no timer runs until start().
CentralSystem::CentralSystem(std::unique_ptr<WsClient> client,
                             std::unique_ptr<ChargePointBase> chargePoint, QObject* parent)
    : Backend(parent)
    , m_client(std::move(client))
    , m_chargePoint(std::move(chargePoint))
    , m_notificationQueue(
          [this](const StatusNotification& notification) -> QString {
              // An empty id tells the queue that nothing was sent. Otherwise it gets the call's
              // unique id, the same one that _routeResponse later hands to transmissionSuccess.
              if (!m_client || m_status != OnlineAccepted)
                  return {};
              return _queueMessage(Request::StatusNotification,
                                   _encodeStatusNotification(notification));
          },
          [this] {
              const EmbeddedStation* station = EmbeddedStation::instance();
              // An injected m_hasBeenRegistered takes precedence over the station singleton, which
              // may be null and then counts as not registered. The system clock must be valid as
              // well.
              const bool registered = m_hasBeenRegistered ? m_hasBeenRegistered()
                                                          : station && station->hasBeenRegistered();
              return registered && TimeUtil::isSystemTimeValid();
          })
    , m_messageQueue([this](const QJsonObject& payload) {
        // Answers whether the event was taken. Its outcome comes later, through
        // transmissionSuccess or transmissionFailed, and carries no id, unlike that of a status
        // notification.
        if (!m_client || m_status != OnlineAccepted)
            return false;
        _queueMessage(Request::SecurityEventNotification, payload);
        return true;
    })
    , m_rememberedToken(std::make_shared<IdToken>())
{
    if (m_client) {
        // The unique_ptr owns the client. A QObject parent would delete it too, so the parent is
        // removed.
        m_client->setParent(nullptr);
        // Gives the client the same masking that decodeIncoming applies to the calls and results
        // it logs.
        m_client->setLogFilter(&CentralSystem::loggedFrame);
    }
    updateBackendStatus(Offline);
    // The setting is read here once, so a later change to it does not alter the flags of this
    // object.
    const QStringList customizations = setting(Setting::CustomizationCtrlEnabled).toStringList();
    for (const QString& entry : customizations) {
        const QString name = entry.trimmed();
        if (name == WireNames::ExtendedAuth) {
            qCDebug(lcBackendOcppJV16) << "CentralSystem"
                                       << "Enabling extended Authenticate and "
                                          "Start-/StopTransaction";
            m_extendedAuthorize = true;
            m_extendedTransactions = true;
        } else if (name == WireNames::KnClientStatus) {
            qCDebug(lcBackendOcppJV16) << "CentralSystem"
                                       << "Enabling KnClientStatus";
            m_knClientStatusEnabled = true;
        }
    }
    m_checkTimer.setInterval(OcppTimings::current().callCheckMs);
    connect(&m_checkTimer, &QTimer::timeout, this, &CentralSystem::_elapsedCheck);
}

// The charge point goes before the client it answers through.
CentralSystem::~CentralSystem()
{
    m_chargePoint.reset();
    m_client.reset();
}

// Must run once the object is fully built. The queued connections let the handlers run from the
// event loop, not from inside the client's own signal, so a handler may reset the connection
// without pulling it away beneath the code that emitted.
void CentralSystem::start()
{
    if (m_client) {
        connect(m_client.get(), &WsClient::incomingMessage, this, &CentralSystem::decodeIncoming,
                Qt::QueuedConnection);
        connect(m_client.get(), &WsClient::pongTimeout, this, &CentralSystem::onPongTimeout,
                Qt::QueuedConnection);
        connect(m_client.get(), &WsClient::clientConnected, this,
                &CentralSystem::handleClientConnected, Qt::QueuedConnection);
        connect(m_client.get(), &WsClient::clientDisconnected, this,
                &CentralSystem::handleClientDisconnected, Qt::QueuedConnection);
        // Queued because backendConnectionLost is emitted from _transmissionFailure, in the middle
        // of time-out handling. The reset waits until that work has unwound and the expired call
        // is stored in m_lateCalls.
        connect(this, &Backend::backendConnectionLost, this, &CentralSystem::resetConnection,
                Qt::QueuedConnection);
    }
    m_bootTimer = new QTimer(this);
    m_bootTimer->setSingleShot(true);
    // The interval is 60 of the configured seconds: with intervalSecondMs at 1000 it is 60000 ms,
    // and a smaller setting shortens it in proportion.
    m_bootTimer->setInterval(60 * OcppTimings::current().intervalSecondMs);
    connect(m_bootTimer, &QTimer::timeout, this, &CentralSystem::sendBootNotification);
    // Called directly, whether or not the link is up yet. It moves an offline state on, which can
    // make the boot notification; _sendNext holds calls back while the client is not connected.
    handleClientConnected();
    m_checkTimer.start();
}

// True just for an acceptance on a working link. OfflineAccepted, an acceptance remembered while
// the link is down, does not count.
bool CentralSystem::isRegistered() const
{
    return m_client && m_status == OnlineAccepted;
}

QString CentralSystem::statusName(RegistrationStatus status)
{
    switch (status) {
    case Offline:
        return QStringLiteral("Offline");
    case Connected:
        return QStringLiteral("Connected");
    case OfflineAccepted:
        return QStringLiteral("OfflineAccepted");
    case OnlineAccepted:
        return QStringLiteral("OnlineAccepted");
    case Rejected:
        return QStringLiteral("Rejected");
    case Pending:
        return QStringLiteral("Pending");
    default:
        return QStringLiteral("unknown");
    }
}

QString CentralSystem::actionName(Request request)
{
    // The position in this table is the numeric value of the Request, so the names must stand in
    // the order of the enum. A new request needs its name at the matching place, or calls go out
    // under the wrong action.
    static const char* const Names[] = {
        "Authorize",
        "BootNotification",
        "DataTransfer",
        "DiagnosticsStatusNotification",
        "FirmwareStatusNotification",
        "Heartbeat",
        "MeterValues",
        "StartTransaction",
        "StatusNotification",
        "StopTransaction",
        "SecurityEventNotification",
    };
    const int index = int(request);
    // The bounds check keeps a value without a name from reading past the table; it is logged and
    // answered with a valid action name instead.
    if (index < 0 || index >= int(std::size(Names))) {
        qCCritical(lcBackendBase) << "_convertRequest"
                                  << "Invalid conversion!";
        return QStringLiteral("DataTransfer");
    }
    return QLatin1String(Names[index]);
}

// Masks a copy, so the message that is sent or handled keeps its real payload. masked() returns an
// object for an object, hence toObject() loses nothing.
QString CentralSystem::loggedFrame(const OcppMessage& message)
{
    OcppMessage copy = message;
    copy.setPayload(masked(message.payload()).toObject());
    return SystemLog::bounded(copy.toString());
}

// The requested status is an event rather than the result: what m_status becomes also depends on
// what it was. An accepted station that loses its link goes OnlineAccepted, OfflineAccepted and,
// on Connected, back to OnlineAccepted without a new boot.
void CentralSystem::updateBackendStatus(RegistrationStatus requested)
{
    const RegistrationStatus previous = m_status;
    const bool accepted = m_status == OfflineAccepted || m_status == OnlineAccepted;
    switch (requested) {
    case Offline:
        // Pending and Rejected fall back to Offline here, so the next Connected sends a boot
        // notification again. Only an acceptance outlives the loss of the link.
        m_status = accepted ? OfflineAccepted : Offline;
        m_statusResyncPending = true;
        emit backendRegistrationNotification(false);
        break;
    case Connected:
        // In a state that is neither accepted nor Offline, such as Pending, Connected changes
        // nothing; the answer to the boot decides there.
        if (accepted) {
            m_status = OnlineAccepted;
            emit backendRegistrationNotification(true);
        } else if (m_status == Offline) {
            // The boot goes first: it sees the link as not yet connected.
            sendBootNotification();
            m_status = Connected;
        }
        break;
    case OfflineAccepted:
        m_status = OfflineAccepted;
        emit backendRegistrationNotification(false);
        break;
    case OnlineAccepted:
        emit backendRegistrationNotification(true);
        m_status = OnlineAccepted;
        break;
    case Rejected:
    case Pending:
        m_status = requested;
        break;
    case Unknown:
        qCCritical(lcBackendBase) << "updateBackendStatus"
                                  << "Unkown backend status";
        m_status = Unknown;
        emit backendRegistrationNotification(false);
        break;
    default:
        return;
    }
    if (previous != m_status)
        qCDebug(lcBackendBase).noquote() << "updateBackendStatus"
                                         << "Backend Status change, From:" << statusName(previous)
                                         << "To:" << statusName(m_status);
}

namespace {
// The calls whose repeat a central system should recognise by their id.
bool isTransactionMessage(CentralSystem::Request request)
{
    // Goes by the request alone, unlike isTransactionCall: MeterValues count here even when
    // keptOffline, and the extended DataTransfer calls do not. handleError asks both to word its
    // log line.
    return request == CentralSystem::Request::StartTransaction ||
           request == CentralSystem::Request::StopTransaction ||
           request == CentralSystem::Request::MeterValues;
}

// Timed-out calls kept for their late answer; beyond this the others than transaction calls go.
constexpr qsizetype LateCallLimit = 64;
} // namespace

// Appends the call and tries to send it at once. The returned id is what the maker uses to
// recognise the outcome; it is empty when there is no client, and then nothing was queued.
QString CentralSystem::_queueMessage(Request request, const QJsonObject& payload, int kind,
                                     bool keptOffline)
{
    if (!m_client)
        return {};
    OcppMessage call(OcppMessage::Call);
    call.setAction(actionName(request));
    call.setPayload(payload);
    const QString uniqueId = call.uniqueId();
    qCDebug(lcBackendBase) << "_queueMessage"
                           << "ADDING PENDING:" << uniqueId;
    m_calls.append({request, call, keptOffline, {}, false});
    // Noted before _sendNext, so that the kind is in place by the time the call leaves. It is
    // removed again wherever the call is settled.
    if (request == Request::DataTransfer)
        m_dataTransferKinds.insert(uniqueId, kind);
    // The failures of a link that is down come from the next check, after the maker has the id.
    _sendNext();
    return uniqueId;
}

void CentralSystem::_sendNext()
{
    // One call may be open at a time, so everything behind it waits until its answer or time-out
    // clears m_inFlight. Whoever clears it has to call this method again, or the queue rests until
    // the next _elapsedCheck.
    if (m_inFlight || m_calls.isEmpty() || !m_client || !m_client->isConnected())
        return;
    // The call stays at the head of m_calls while it is in flight; _takeAnswered and _elapsedCheck
    // rely on finding it there. Its clock starts now, so time spent waiting in the queue does not
    // count toward the time-out.
    PendingCall& next = m_calls.first();
    m_inFlight = true;
    next.elapsed.start();
    // Copied before the send, so that the decision to emit does not depend on the reference into
    // m_calls afterwards.
    const bool transactionCall = next.transactionCall;
    m_client->send(next.message);
    if (transactionCall)
        emit transactionCallSent();
}

// Flags a call that is still waiting, so that _sendNext emits transactionCallSent when it finally
// leaves. An id that is not in the queue is ignored.
void CentralSystem::_markTransactionCall(const QString& uniqueId)
{
    for (qsizetype i = 0; i < m_calls.size(); ++i) {
        // One that went out at once is timed from its making, which is its sending.
        if (m_calls[i].message.uniqueId() == uniqueId && !(i == 0 && m_inFlight)) {
            m_calls[i].transactionCall = true;
            return;
        }
    }
}

bool CentralSystem::isTransactionCallWaiting() const
{
    // With a call in flight the waiting ones begin at index 1. Calls here are judged by their
    // flag, while the late ones are judged by isTransactionCall, since an unanswered transaction
    // call is still open whether it was flagged or not.
    for (qsizetype i = m_inFlight ? 1 : 0; i < m_calls.size(); ++i) {
        if (m_calls[i].transactionCall)
            return true;
    }
    return std::any_of(m_lateCalls.cbegin(), m_lateCalls.cend(),
                       [](const PendingCall& call) { return isTransactionCall(call); });
}

// Decides how a time-out is treated: a call for which this is true is not reported as failed while
// its connection lasts, and its late answer still counts. For other calls the maker hears of the
// failure at once.
bool CentralSystem::isTransactionCall(const PendingCall& call)
{
    switch (call.request) {
    case Request::StartTransaction:
    case Request::StopTransaction:
        return true;
    // Live values are the outlet's, sent once; kept ones are the session manager's.
    case Request::MeterValues:
        return !call.keptOffline;
    case Request::DataTransfer: {
        // The extended start and stop travel inside a DataTransfer, so the action alone does not
        // tell them apart; the messageId in the payload does.
        const QString kind = call.message.payload().value(QLatin1String("messageId")).toString();
        return kind == QLatin1String("ExtendedStartTransactionRequest") ||
               kind == QLatin1String("ExtendedStopTransactionRequest");
    }
    default:
        return false;
    }
}

void CentralSystem::_keepLate(PendingCall call)
{
    // Makes room by dropping calls whose failure has been reported already. Transaction calls stay
    // even beyond the limit: with 64 entries of which 60 are transaction calls, 4 go and the new
    // one makes 61.
    if (m_lateCalls.size() >= LateCallLimit) {
        for (auto it = m_lateCalls.begin(); it != m_lateCalls.end();) {
            if (isTransactionCall(*it))
                ++it;
            else
                it = m_lateCalls.erase(it);
        }
    }
    // Copied first, because the insert moves the call that holds the id.
    const QString id = call.message.uniqueId();
    m_lateCalls.insert(id, std::move(call));
}

// Removes the entry it returns, so a second answer with the same id finds nothing and is treated
// as unexpected.
std::optional<CentralSystem::PendingCall> CentralSystem::_takeLate(const QString& uniqueId)
{
    const auto found = m_lateCalls.find(uniqueId);
    if (found == m_lateCalls.end())
        return std::nullopt;
    PendingCall call = std::move(*found);
    m_lateCalls.erase(found);
    return call;
}

void CentralSystem::_failLateCalls()
{
    // The table is emptied before the handlers run, so whatever they trigger does not meet the
    // entries being worked on.
    const QHash<QString, PendingCall> late = std::exchange(m_lateCalls, {});
    // With the flag set, _transmissionFailure does not count these calls against the link. The
    // earlier value is put back at the end rather than a plain false, so a caller that had set it
    // keeps it.
    const bool failing = std::exchange(m_failingUnsendable, true);
    for (auto it = late.cbegin(); it != late.cend(); ++it) {
        // The others had their failure reported when they timed out; a second report would reach
        // makers that are done with them.
        if (!isTransactionCall(*it))
            continue;
        qCInfo(lcBackendBase).noquote()
            << "_failLateCalls" << it->message.action() << it->message.uniqueId()
            << "had no answer on the connection it went on";
        _handleTimeout(it->request, it.key());
        m_dataTransferKinds.remove(it.key());
    }
    m_failingUnsendable = failing;
}

bool CentralSystem::_lateAnswerMissing()
{
    const OcppTimings& timings = OcppTimings::current();
    // Measured from the sending, since the call's timer moved with it into m_lateCalls. With a
    // time-out of 30000 ms and a late allowance of 60000 ms, the link is closed once more than
    // 90000 ms have passed. The cast makes the sum 64 bits wide.
    const qint64 limit = qint64(timings.callTimeoutMs) + timings.lateAnswerMs;
    const auto missing =
        std::find_if(m_lateCalls.cbegin(), m_lateCalls.cend(), [limit](const PendingCall& call) {
            return isTransactionCall(call) && call.elapsed.elapsed() > limit;
        });
    if (missing == m_lateCalls.cend())
        return false;
    // Logged before _failUnsendable, which empties m_lateCalls and so ends the life of this
    // iterator.
    qCWarning(lcBackendBase).noquote()
        << "_lateAnswerMissing" << missing->message.action() << missing.key()
        << "has had no answer for" << missing->elapsed.elapsed()
        << "ms: closing the link, to send it again on a new connection";
    // The status goes offline before the calls fail, so that a handler which reacts by making a
    // new status notification or security event finds the link closed to it. The connection is
    // reset last.
    updateBackendStatus(Offline);
    _failUnsendable();
    if (m_client)
        m_client->_resetconnection();
    // True tells _elapsedCheck to stop, as the calls it would look at next have just been failed
    // or held for a new connection.
    return true;
}

std::optional<CentralSystem::PendingCall> CentralSystem::_takeAnswered(const QString& uniqueId)
{
    // Just the call in flight can be answered here. An id that belongs to a call still waiting in
    // the queue does not match, since that call has not been sent.
    if (!m_inFlight || m_calls.isEmpty() || m_calls.first().message.uniqueId() != uniqueId)
        return std::nullopt;
    m_inFlight = false;
    return m_calls.takeFirst();
}

// Sorts the queue for a link that is down: calls marked keptOffline stay in their order for the
// next connection, the rest fail. From A (kept), B, C (kept), the queue keeps A and C while B is
// reported as timed out.
void CentralSystem::_failUnsendable()
{
    // A kept call that was in flight becomes an ordinary waiting one and is sent again later,
    // under the same id.
    m_inFlight = false;
    QList<PendingCall> failed;
    QList<PendingCall> kept;
    for (PendingCall& call : m_calls)
        (call.keptOffline ? kept : failed).append(std::move(call));
    // The queue is replaced before the failures are reported, so a call made by one of the
    // handlers lands in the new list and is not swept away with the old one.
    m_calls = std::move(kept);
    _failLateCalls();
    if (failed.isEmpty())
        return;
    qCInfo(lcBackendBase) << "_failUnsendable" << failed.size() << "call(s) failed, link down;"
                          << m_calls.size() << "kept";
    // These failures follow from a link already known to be down; counting them would add one
    // failure for each call to a single loss.
    m_failingUnsendable = true;
    for (const PendingCall& call : std::as_const(failed)) {
        const QString id = call.message.uniqueId();
        _handleTimeout(call.request, id);
        m_dataTransferKinds.remove(id);
    }
    m_failingUnsendable = false;
}

// Checks a frame from the outside in: JSON array, id, type, then the parts that type needs.
// Nothing reaches a handler before its frame has passed, and what fails is reported through
// handleInvalidMessage.
void CentralSystem::decodeIncoming(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        qCCritical(lcBackendBase) << "malformed message!" << error.errorString();
        handleInvalidMessage(QStringLiteral("malformed message"));
        return;
    }
    const QJsonArray frame = document.array();
    const int type = frame.at(0).toInt();
    // Qt returns an undefined value for an index past the end, so a frame that is too short yields
    // an empty id and is turned away below.
    const QString uniqueId = frame.at(1).isString() ? frame.at(1).toString() : QString();
    if (uniqueId.isEmpty()) {
        qCCritical(lcBackendBase) << "decodeIncoming"
                                  << "invalid message ID";
        handleInvalidMessage(QStringLiteral("invalid message ID"));
        return;
    }
    // toInt() gives 0 for a value that is not a whole number, such as 2.5, so the range check
    // turns that away too.
    if (!frame.at(0).isDouble() || type < OcppMessage::Call || type > OcppMessage::CallError) {
        qCCritical(lcBackendBase) << "decodeIncoming"
                                  << "Unknown CALL type!";
        handleInvalidMessage(QStringLiteral("invalid message type"));
        return;
    }
    OcppMessage message(type, uniqueId);
    if (type == OcppMessage::CallError)
        message.setErrorCode(frame.at(2).toString());
    if (type == OcppMessage::Call) {
        if (frame.size() < 4 || !frame.at(2).isString() || !frame.at(3).isObject()) {
            qCCritical(lcBackendBase).noquote()
                << "bad payload or action" << valueText(frame.at(2)) << valueText(frame.at(3));
            handleInvalidMessage(QStringLiteral("malformed message"));
            // A readable id is answered, so the central system need not wait for its time-out.
            if (frame.size() < 4)
                _answerMalformedCall(uniqueId, "ProtocolError", "Payload for Action is incomplete");
            else
                _answerMalformedCall(uniqueId, "FormationViolation",
                                     "Payload for Action is syntactically incorrect");
            return;
        }
        message.setAction(frame.at(2).toString());
        message.setPayload(frame.at(3).toObject());
    } else if (type == OcppMessage::CallResult) {
        // A result with a bad payload is not matched to its call, which stays in flight until
        // _elapsedCheck expires it.
        if (!frame.at(2).isObject()) {
            qCCritical(lcBackendBase).noquote() << "bad payload" << valueText(frame.at(2));
            handleInvalidMessage(QStringLiteral("malformed message"));
            return;
        }
        message.setPayload(frame.at(2).toObject());
    }
    // A received CALLERROR's code and description are no part of its record's text.
    if (type == OcppMessage::CallError)
        qCInfo(lcBackendBase).noquote() << "<" << valueText(frame);
    else
        qCInfo(lcBackendBase).noquote() << "<" << loggedFrame(message);
    switch (type) {
    case OcppMessage::CallResult:
        handleResponse(message);
        break;
    case OcppMessage::CallError:
        handleError(message);
        break;
    default:
        handleCall(message);
        break;
    }
}

// Sent straight through the client, as answers do not take part in the queue and need not wait for
// a call of our own to be answered.
void CentralSystem::_answerMalformedCall(const QString& uniqueId, const char* code,
                                         const char* description)
{
    if (!m_client)
        return;
    OcppMessage answer(OcppMessage::CallError);
    answer.makeCallError(uniqueId, QLatin1String(code), QLatin1String(description));
    m_client->send(answer);
}

void CentralSystem::handleCall(const OcppMessage& call)
{
    if (!m_client)
        return;
    // The answer carries the id of the call, which is how the central system matches the two.
    OcppMessage answer(OcppMessage::CallResult, call.uniqueId());
    try {
        // With no charge point the throw takes the same way as a refusal by one, so the caller
        // gets a CALLERROR in both cases.
        answer = m_chargePoint ? m_chargePoint->handle(call) : throw OcppWsError::NotImplemented();
    } catch (const OcppWsError::Error& error) {
        answer = OcppMessage(OcppMessage::CallError, QString());
        answer.makeCallError(call.uniqueId(), error.errorCode(), error.errorDescription(),
                             error.errorDetails());
    }
    m_client->send(answer);
}

// Whatever result arrives, even one with an unknown id, proves that the link works: the failure
// count restarts and an offline status moves on before the id is looked up.
void CentralSystem::handleResponse(const OcppMessage& result)
{
    m_failureCount = 0;
    if (m_status == Offline || m_status == OfflineAccepted)
        updateBackendStatus(Connected);
    const std::optional<PendingCall> answered = _takeAnswered(result.uniqueId());
    if (!answered) {
        // Not in flight, so it may have timed out earlier. A transaction call is settled now, as
        // its maker has not been told of a failure; for the others the outcome was reported, and a
        // second one would contradict it.
        if (const std::optional<PendingCall> late = _takeLate(result.uniqueId())) {
            const bool taken = isTransactionCall(*late);
            qCWarning(lcBackendBase).noquote()
                << "handleResponse"
                << "Late answer to" << late->message.action() << result.uniqueId()
                << (taken ? "taken as its answer" : "dropped, its call has failed already");
            if (taken)
                _routeResponse(late->request, result.uniqueId(), result.payload());
            return;
        }
        handleInvalidMessage(QStringLiteral("unexpected response message"));
        qCCritical(lcBackendBase) << "handleResponse"
                                  << "Unknown message dropped:" << result.uniqueId();
        return;
    }
    // Routed before _sendNext. The slot is free by now, so with nothing else waiting a call made
    // by the handler can leave at once; otherwise it joins the end of the queue.
    _routeResponse(answered->request, result.uniqueId(), result.payload());
    if (answered->request != Request::BootNotification && answered->request != Request::Heartbeat)
        emit restartHeartbeatTimer();
    _sendNext();
}

// A CALLERROR is an answer: the link works, whatever the central system thought of the call.
void CentralSystem::handleError(const OcppMessage& error)
{
    m_failureCount = 0;
    std::optional<PendingCall> answered = _takeAnswered(error.uniqueId());
    const bool late = !answered;
    if (late) {
        answered = _takeLate(error.uniqueId());
        // A late refusal matters only to a transaction call, which still waits for its outcome. It
        // then goes on through the same routing as one that came in time.
        if (answered && !isTransactionCall(*answered)) {
            qCWarning(lcBackendBase).noquote()
                << "handleError"
                << "Late" << error.errorCode() << "to" << answered->message.action()
                << error.uniqueId() << "dropped, its call has failed already";
            return;
        }
    }
    if (!answered) {
        handleInvalidMessage(QStringLiteral("unexpected error message"));
        qCCritical(lcBackendBase).noquote()
            << "handleError"
            << "Unknown error dropped:" << error.uniqueId() << error.errorCode();
        return;
    }
    const char* outcome = "";
    // Tells the log reader what becomes of the data: a payload fault would be refused again, so
    // the call is given up, while another error leaves it to be repeated.
    if (isTransactionMessage(answered->request) || isTransactionCall(*answered))
        outcome = isPayloadFault(error.errorCode()) ? "(dropped):" : "(sent again later):";
    qCCritical(lcBackendBase).noquote()
        << "handleError" << (late ? "Late:" : "") << answered->message.action() << "refused with"
        << error.errorCode() << outcome << loggedFrame(answered->message);
    // Values marked keptOffline that were refused for a reason other than their content are handed
    // back, together with the later ones of the same transaction.
    if (answered->request == Request::MeterValues && answered->keptOffline &&
        !isPayloadFault(error.errorCode()))
        _returnLiveMeterValues(answered->message.payload());
    _routeError(answered->request, error.uniqueId(), error.errorCode(), error.errorCode());
    // A late error did not occupy the slot, so there is nothing to release and the queue goes on
    // as it was.
    if (!late)
        _sendNext();
}

void CentralSystem::_returnLiveMeterValues(const QJsonObject& refused)
{
    // The later values of the transaction still waiting here go back with it, so that the
    // retry keeps their order.
    const QJsonValue transaction = refused.value(QLatin1String("transactionId"));
    // Zero, which is also what a missing or non-numeric id gives, names no transaction to hand the
    // values back to.
    if (transaction.toInt() == 0)
        return;
    // The refused values come first and the waiting ones follow in queue order: a refused [a] with
    // [b] and [c] waiting becomes [a, b, c].
    QJsonArray meterValue = refused.value(QLatin1String("meterValue")).toArray();
    // A call in flight is left alone, since its answer is still to come. The index moves on only
    // when nothing was removed; after a removal the next call has slipped into the same place.
    for (qsizetype i = m_inFlight ? 1 : 0; i < m_calls.size();) {
        const PendingCall& call = m_calls.at(i);
        const QJsonObject payload = call.message.payload();
        if (call.request == Request::MeterValues && call.keptOffline &&
            payload.value(QLatin1String("transactionId")) == transaction) {
            for (const QJsonValue& each : payload.value(QLatin1String("meterValue")).toArray())
                meterValue.append(each);
            m_calls.removeAt(i);
        } else {
            ++i;
        }
    }
    emit meterValuesReturned(refused.value(QLatin1String("connectorId")).toInt(),
                             transaction.toInt(), meterValue);
}

// Serves answers in time and late ones alike, so nothing here may depend on the call still being
// in m_calls.
void CentralSystem::_routeResponse(Request request, const QString& uniqueId,
                                   const QJsonObject& payload)
{
    switch (request) {
    case Request::BootNotification:
        _decodeBootNotificationResponse(payload);
        break;
    case Request::Heartbeat:
        _handleHeartbeatResponse(payload);
        break;
    case Request::SecurityEventNotification:
        m_messageQueue.transmissionSuccess();
        break;
    case Request::StatusNotification:
        m_notificationQueue.transmissionSuccess(uniqueId);
        break;
    case Request::DataTransfer:
        decodeDataTransferResponse(payload, uniqueId);
        // Dropped after the decoding, so the kind is still on record while the answer is being
        // read.
        m_dataTransferKinds.remove(uniqueId);
        break;
    case Request::Authorize:
        _decodeAuthorizeResponse(payload);
        break;
    case Request::StartTransaction:
        _decodeStartTransactionResponse(payload, uniqueId);
        break;
    case Request::StopTransaction:
        _decodeStopTransactionResponse(payload, uniqueId);
        break;
    case Request::MeterValues:
        emit meterValuesAnswered(uniqueId, true, QString());
        break;
    case Request::DiagnosticsStatusNotification:
    case Request::FirmwareStatusNotification:
        break;
    }
}

// Reached for a refusal by the central system and, through _handleTimeout, for several requests
// that had no answer. The frame argument is the text for the log, while errorCode is what the
// decisions rest on.
void CentralSystem::_routeError(Request request, const QString& uniqueId, const QString& frame,
                                const QString& errorCode)
{
    switch (request) {
    case Request::BootNotification:
        _onBootNotificationError(frame);
        break;
    case Request::Heartbeat:
        _onRequestError(frame);
        break;
    case Request::SecurityEventNotification:
        qCCritical(lcBackendBase).noquote() << "handleError"
                                            << "Security event error:" << frame;
        m_messageQueue.transmissionFailed();
        break;
    case Request::DataTransfer:
        _onDataTransferError(uniqueId, errorCode);
        m_dataTransferKinds.remove(uniqueId);
        break;
    case Request::Authorize:
        _authorizeFailed(QStringLiteral("Authorize error"));
        break;
    case Request::StartTransaction:
        _onStartTransactionError(frame, uniqueId, errorCode);
        break;
    case Request::StopTransaction:
        _onStopTransactionError(frame, uniqueId, errorCode);
        break;
    case Request::StatusNotification:
        _onStatusNotificationError(frame, uniqueId);
        break;
    case Request::MeterValues:
        // Values the central system cannot take as they are go; others are tried again.
        emit meterValuesAnswered(uniqueId, errorCode.isEmpty() || isPayloadFault(errorCode),
                                 errorCode);
        break;
    case Request::DiagnosticsStatusNotification:
    case Request::FirmwareStatusNotification:
        qCCritical(lcBackendBase).noquote() << "handleError"
                                            << "Unhandled error response:" << frame;
        break;
    }
}

// Counts as a failure of the link, unless the link is known to be gone already.
void CentralSystem::_handleTimeout(Request request, const QString& uniqueId)
{
    // Stands in for the error text where the handlers expect one, since a time-out has no frame to
    // show.
    const QString timeout = QStringLiteral("Timeout");
    _transmissionFailure();
    switch (request) {
    case Request::BootNotification:
        _onBootNotificationError(timeout);
        break;
    case Request::SecurityEventNotification:
        _onRequestError(timeout);
        m_messageQueue.transmissionFailed();
        break;
    case Request::Authorize:
    case Request::StartTransaction:
    case Request::StopTransaction:
    case Request::DataTransfer:
    case Request::StatusNotification:
        _routeError(request, uniqueId, timeout);
        break;
    case Request::MeterValues:
        // Reported here instead of through _routeError, where an empty error code marks the values
        // as settled. The false says they were not taken.
        emit meterValuesAnswered(uniqueId, false, QString());
        break;
    default:
        _onRequestError(timeout);
        break;
    }
}

// Runs at each tick of m_checkTimer. The order matters: a dead link fails its calls first, then an
// overdue late answer may close the link, and after that the call in flight is measured.
void CentralSystem::_elapsedCheck()
{
    if (!m_client)
        return;
    if (!m_client->isConnected()) {
        _failUnsendable();
        return;
    }
    if (_lateAnswerMissing())
        return;
    // Nothing is open, so this picks up calls that were queued while the client was not connected.
    if (!m_inFlight) {
        _sendNext();
        return;
    }
    const PendingCall& call = m_calls.first();
    // A call exactly as old as the limit still has until the next check; with a limit of 30000 ms
    // it expires from 30001 on.
    if (call.elapsed.elapsed() <= OcppTimings::current().callTimeoutMs)
        return;
    // Copied because the reference points into m_calls, and takeFirst() below removes that entry.
    const QString id = call.message.uniqueId();
    qCInfo(lcBackendBase) << "_elapsedCheck"
                          << "Timeout:" << id << call.elapsed.elapsed();
    PendingCall expired = m_calls.takeFirst();
    m_inFlight = false;
    if (isTransactionCall(expired)) {
        // Made again on this connection, it would be a second transaction to the central
        // system; its answer is still taken, and the maker hears of it then.
        qCWarning(lcBackendBase).noquote()
            << "_elapsedCheck" << expired.message.action() << id
            << "timed out: the link is suspect, a late answer is still taken";
        _transmissionFailure();
        // The maker is not told yet. The call is settled by a late answer through handleResponse
        // or handleError, or by _failLateCalls once the connection has ended.
        _keepLate(std::move(expired));
    } else {
        // Saved before the move. The call is kept even though its failure is reported now, so that
        // a late answer is recognised and dropped instead of counting as an invalid message.
        const Request request = expired.request;
        _keepLate(std::move(expired));
        _handleTimeout(request, id);
        m_dataTransferKinds.remove(id);
    }
    _sendNext();
}

// Only time-outs count toward the link's failures; they are counted where they happen.
void CentralSystem::_onRequestError(const QString& reason)
{
    qCCritical(lcBackendBase).noquote() << "_onRequestError" << reason;
}

void CentralSystem::_transmissionFailure()
{
    // The link is known to be gone; its calls failing says nothing more.
    if (m_failingUnsendable)
        return;
    qCritical() << "void Backend::_transmissionFailure()"
                << "Failures:" << m_failureCount;
    // Time-outs and missing pongs add up here until a result, an error or a new connection sets
    // the count to zero. Counts 1 to 3 pass; the fourth takes the status offline and asks for a
    // reset.
    ++m_failureCount;
    if (m_failureCount > ToleratedFailures) {
        updateBackendStatus(Offline);
        emit backendConnectionLost();
    }
}

void CentralSystem::handleInvalidMessage(const QString& reason)
{
    // The reason is the key of the table, and a new one starts at 0. Callers should pass fixed
    // texts: an id or a payload inside would make each message a reason of its own and defeat the
    // limit.
    int& count = m_invalidMessageCounts[reason];
    if (count >= InvalidMessageLogLimit)
        return;
    ++count;
    SystemLog::info("Invalid OCPP message: %s", reason);
}

// Shares the failure count with the call time-outs, so two timed-out calls and two missing pongs
// in a row drop the link together.
void CentralSystem::onPongTimeout()
{
    _onRequestError(QStringLiteral("Pong timeout"));
    _transmissionFailure();
}

void CentralSystem::handleClientConnected()
{
    qCDebug(lcBackendBase) << "handleClientConnected";
    // A new connection starts with a clean count; otherwise three failures of the old one would
    // let a single new failure drop it.
    m_failureCount = 0;
    // Those of an earlier connection cannot be answered on this one.
    _failLateCalls();
    // A status that is already past Offline is left as it is, so a repeated signal does not send a
    // second boot notification.
    if (m_status == Offline || m_status == OfflineAccepted)
        updateBackendStatus(Connected);
    // Calls kept through the outage go out from here, in the order in which they were made.
    _sendNext();
}

void CentralSystem::handleClientDisconnected()
{
    qCDebug(lcBackendBase) << "handleClientDisconnected";
    updateBackendStatus(Offline);
    // The signal is queued, so the client may have connected again by the time it is handled. The
    // calls are then left for the new connection.
    if (m_client && !m_client->isConnected())
        _failUnsendable();
}

void CentralSystem::resetConnection()
{
    if (m_client)
        m_client->_resetconnection();
}

// Request families that later work builds; until then they are logged only.
void CentralSystem::_warnIfTooLong(const char* field, const QString& text, int maximum)
{
    // Warns and nothing more: the text is not shortened. A text of exactly the maximum passes;
    // with a maximum of 20, the warning starts at 21 characters.
    if (text.size() > maximum)
        qCWarning(lcBackendBase) << "_warnIfTooLong" << field << "is longer than" << maximum
                                 << "characters:" << text;
}

void CentralSystem::tempUpdate(QString)
{
    qWarning() << "virtual void Ocpp::CentralSystem::tempUpdate(QString)"
               << "Unimplemented code.";
}

void CentralSystem::reportReaderFailure(int, bool)
{
    qWarning() << "virtual void Ocpp::CentralSystem::reportReaderFailure(int, bool)"
               << "Unimplemented code.";
}

} // namespace Ocpp
