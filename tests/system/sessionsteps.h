#pragma once

#include "busnames.h"
#include "centralsystempeer.h"
#include "ocusimnames.h"
#include "programrunner.h"
#include "standin.h"

#include <QDateTime>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <utility>

// The steps of a charging session on the stand-ins, shared by the system tests.
namespace SessionSteps {
// The control-pilot states of the simulated unit (A to C).
enum Cp { CpA = 0, CpB = 1, CpC = 2 };

// Vantrel's log says that its outlets take sessions since its start.
inline bool chargingEnabled(ProgramRunner& vantrel)
{
    return !vantrel.errorLines().filter(QStringLiteral("Enabling charging after reset")).isEmpty();
}

inline bool presentTag(StandIn& rfidd, const QString& tag)
{
    return succeeded(rfidd.control().EmitSignal(RfiddPaths::Rfid, RfiddInterfaces::Rfid,
                                                QStringLiteral("TagsReceived"),
                                                {1, QStringLiteral("0x") + tag, 2}));
}

inline bool setCp(StandIn& ocu, int port, int state)
{
    return succeeded(ocu.control().SetProperty(OcuSimNames::unitPath(port),
                                               OcuSimNames::UnitInterface,
                                               QStringLiteral("CpState"), QDBusVariant(state)));
}

// What the simulated vehicle draws on each phase.
inline bool setDrawnCurrent(StandIn& ocu, int port, double amperes)
{
    for (const char* phase : {"CurrentL1", "CurrentL2", "CurrentL3"})
        if (!succeeded(
                ocu.control().SetProperty(OcuSimNames::unitPath(port), OcuSimNames::UnitInterface,
                                          QString::fromLatin1(phase), QDBusVariant(amperes))))
            return false;
    return true;
}

// What the unit's counter read at each switching of its contactor ("open" or "closed") since its
// calls were last cleared, in hundredths of a Wh.
inline QList<qint64> contactorCounters(StandIn& ocu, int port, const QString& state)
{
    const QRegularExpression contactor(
        QStringLiteral("^ocu\\.Contactor\\(%1, %2, (\\d+)\\)$").arg(80 + port).arg(state));
    QList<qint64> counters;
    for (const QString& entry : ocu.control().Calls().value()) {
        const QRegularExpressionMatch match = contactor.match(entry);
        if (match.hasMatch())
            counters << match.captured(1).toLongLong();
    }
    return counters;
}

// A key of the outlet daemon's status of the port; -1 when it does not answer.
inline QVariant outletDaemonStatus(int port, const QString& key)
{
    QDBusInterface nodeManager(BusNames::SlaveController, SlaveControllerPaths::NodeManager,
                               SlaveControllerInterfaces::NodeManager,
                               QDBusConnection::systemBus());
    const QDBusReply<QVariantMap> status =
        nodeManager.call(QStringLiteral("GetEvseStatus"), QVariant::fromValue(uchar(port)));
    return status.isValid() ? status.value().value(key, -1) : QVariant(-1);
}

// The station controller's log lines hold the outlet's transition into the state.
inline bool reached(const QStringList& vantrelLines, int port, const QString& state)
{
    const QString transition = QStringLiteral("[outlet.%1] setChargeState Transition:").arg(port);
    const QString target = QStringLiteral("=> \"%1\"").arg(state);
    return std::any_of(vantrelLines.cbegin(), vantrelLines.cend(), [&](const QString& line) {
        return line.contains(transition) && line.endsWith(target);
    });
}
// Now as the central system writes it in its answers.
inline QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// The central system's answers to a session's calls: accepted at boot with its heartbeat
// interval, every tag accepted, the transaction numbered. StopTransaction is left to the test.
inline void answerSessionCalls(CentralSystemPeer& peer, int heartbeatInterval, int transactionId)
{
    peer.setAnswer(
        QStringLiteral("BootNotification"),
        {{"status", "Accepted"}, {"interval", heartbeatInterval}, {"currentTime", now()}});
    peer.setAnswer(QStringLiteral("Heartbeat"), {{"currentTime", now()}});
    for (const char* action : {"StatusNotification", "MeterValues", "FirmwareStatusNotification",
                               "DiagnosticsStatusNotification"})
        peer.setAnswer(QString::fromLatin1(action), {});
    peer.setAnswer(QStringLiteral("DataTransfer"), {{"status", "UnknownVendorId"}});
    peer.setAnswer(QStringLiteral("Authorize"),
                   {{"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    peer.setAnswer(
        QStringLiteral("StartTransaction"),
        {{"transactionId", transactionId}, {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
}

// Vantrel's settings file pointed at the central system with the road tests' pace: no random
// start delay, no pings, no minimum status duration, transaction messages retried every second;
// more keys after them. False when the file cannot be written.
inline bool useCentralSystem(const QString& ini, const QString& url, const QString& identity,
                             const QList<std::pair<QString, QVariant>>& more = {})
{
    QSettings main(ini, QSettings::IniFormat);
    main.setValue(QStringLiteral("protocol"), QStringLiteral("OCPP16J"));
    main.setValue(QStringLiteral("endpoint"), url);
    main.setValue(QStringLiteral("chargeboxidentity"), identity);
    main.setValue(QStringLiteral("DelayedChargingRandomRange"), 0);
    main.setValue(QStringLiteral("ocpp/TimeSource"), QStringLiteral("ntp"));
    main.setValue(QStringLiteral("ocpp/WebSocketPingInterval"), 0);
    main.setValue(QStringLiteral("ocpp/MinimumStatusDuration"), 0);
    main.setValue(QStringLiteral("ocpp/TransactionMessageRetryInterval"), 1);
    for (const auto& [key, value] : more)
        main.setValue(key, value);
    main.sync();
    return main.status() == QSettings::NoError;
}

// Whether the stand-in has received a call whose record contains the text.
inline bool received(StandIn& standIn, const QString& call)
{
    return !standIn.control().Calls().value().filter(call).isEmpty();
}

// The payload of a station's call ([2, id, action, payload]).
inline QJsonObject payloadOf(const QJsonArray& call)
{
    return call.at(3).toObject();
}

// The station's calls of the action from the mark on.
inline QList<QJsonArray> callsSince(const CentralSystemPeer& peer, qsizetype mark,
                                    const QString& action)
{
    QList<QJsonArray> since;
    const QList<QJsonArray> all = peer.stationCalls();
    for (qsizetype i = mark; i < all.size(); ++i)
        if (all[i].at(2).toString() == action)
            since << all[i];
    return since;
}

// The first call of the action from the mark on whose payload accept takes (any, without one),
// once it has come; empty if none came in time.
inline QJsonArray waitForCallSince(const CentralSystemPeer& peer, qsizetype mark,
                                   const QString& action,
                                   const std::function<bool(const QJsonObject&)>& accept,
                                   int timeoutMs)
{
    QJsonArray found;
    CentralSystemPeer::waitFor(
        [&] {
            for (const QJsonArray& call : callsSince(peer, mark, action)) {
                if (!accept || accept(payloadOf(call))) {
                    found = call;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}
} // namespace SessionSteps
