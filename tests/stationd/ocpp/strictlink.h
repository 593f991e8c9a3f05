/*
 * Puts a station's handlers behind a backend connected to a central system peer, and lets a test
 * call an action and read the reply as one string. The constructor connects the client, builds
 * charge point and backend on it and waits for acceptance, with the outcome left in isReady. A
 * call goes through the peer's own call method or, when raw is asked for, as a hand-built frame
 * whose reply is picked out of the peer's frame events. The peer is only referenced and must
 * outlive the link.
 */
#pragma once

#include "centralsystem.h"
#include "centralsystempeer.h"
#include "chargepoint16.h"
#include "wsclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <memory>

class EmbeddedStation;

// The station's handlers behind a backend connected to the strict central system; the
// load-balancing controller the vendor calls find is the provider's.
class StrictLink {
public:
    StrictLink(CentralSystemPeer& peer, EmbeddedStation* station,
               Ocpp::LoadBalancingController::Provider loadBalancing = {})
        : m_peer(peer)
    {
        auto client = std::make_unique<Ocpp::WsClient>(peer.url() + QStringLiteral("CP-1"));
        client->setPreferredSubprotocols({QStringLiteral("ocpp1.6")});
        QSignalSpy connected(client.get(), &Ocpp::WsClient::clientConnected);
        client->attemptConnect();
        // A failed connection does not end the construction: the backend is still built and
        // started, and only m_ready stays false.
        const bool up = connected.wait(5000);
        auto chargePoint = std::make_unique<Ocpp::ChargePoint16>(station);
        chargePoint->setLoadBalancing(std::move(loadBalancing));
        backend = std::make_unique<Ocpp::CentralSystem>(std::move(client), std::move(chargePoint));
        backend->start();
        m_ready =
            up &&
            CentralSystemPeer::waitFor(
                [this] { return backend->registrationStatus() == Backend::OnlineAccepted; }, 5000);
    }
    ~StrictLink()
    {
        // Counted before the reset, because earlier links may have left closed events on the same
        // peer; only one more than that shows this link gone.
        const qsizetype closed = m_peer.events(QStringLiteral("closed")).size();
        backend.reset();
        CentralSystemPeer::waitFor(
            [&] { return m_peer.events(QStringLiteral("closed")).size() > closed; }, 3000);
    }
    bool isReady() const { return m_ready; }

    // The reply's payload as text, or the error's description with its code.
    QString answer(const QString& action, const QJsonObject& payload, QString* code = nullptr,
                   bool raw = false)
    {
        if (raw)
            return _rawAnswer(action, payload, code);
        const QJsonObject event = m_peer.waitForAnswer(m_peer.call(action, payload));
        if (event.value("event") == QLatin1String("callResult"))
            return QString::fromUtf8(
                QJsonDocument(event.value("result").toObject()).toJson(QJsonDocument::Compact));
        // Written for an error only; after a result the caller's string keeps its old content.
        if (code)
            *code = event.value("code").toString();
        return event.value("message").toString();
    }

    std::unique_ptr<Ocpp::CentralSystem> backend;

private:
    QString _rawAnswer(const QString& action, const QJsonObject& payload, QString* code)
    {
        // Static, so ids stay distinct between links that share a peer: raw-1, raw-2 and so on.
        static int raws = 0;
        const QString id = QStringLiteral("raw-%1").arg(++raws);
        m_peer.sendRaw(QString::fromUtf8(
            QJsonDocument(QJsonArray{2, id, action, payload}).toJson(QJsonDocument::Compact)));
        // The closing quote in the prefix keeps raw-1 from matching the reply to raw-10.
        const QJsonObject frame = m_peer.waitForEvent("frame", [&](const QJsonObject& e) {
            const QString text = e.value("text").toString();
            return !e.value("outbound").toBool() &&
                   (text.startsWith("[3,\"" + id + "\"") || text.startsWith("[4,\"" + id + "\""));
        });
        const QJsonArray reply =
            QJsonDocument::fromJson(frame.value("text").toString().toUtf8()).array();
        // An empty event gives an empty array here, so toInt yields 0 and both code and answer
        // come out empty.
        if (reply.at(0).toInt() == 3)
            return QString::fromUtf8(
                QJsonDocument(reply.at(2).toObject()).toJson(QJsonDocument::Compact));
        if (code)
            *code = reply.at(2).toString();
        return reply.at(3).toString();
    }

    CentralSystemPeer& m_peer;
    bool m_ready = false;
};
