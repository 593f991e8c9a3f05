#pragma once

#include "centralsystem.h"
#include "plainstationservices.h"
#include "wsclient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A client that is always connected and keeps what it would send.
class RecordingClient : public Ocpp::WsClient {
public:
    RecordingClient()
        : Ocpp::WsClient(QStringLiteral("ws://127.0.0.1:1/fuzz"))
    {}
    QString send(const Ocpp::OcppMessage& message) override
    {
        sent << message.toString();
        return message.uniqueId();
    }
    bool isConnected() const override { return true; }

    QStringList sent;
};

// Received text through the real decoding and dispatcher, on a backend without a station.
class FrameHarness {
public:
    FrameHarness();
    // The frames the backend sent in answer.
    QStringList feed(const QByteArray& bytes);
    // Empty when the answers are what the input may get: for a CALL with a readable id one
    // CALLRESULT or CALLERROR of a named kind with that id, else nothing.
    static QString check(const QByteArray& input, const QStringList& answers);

private:
    // Set before anything is built: whatever a handler reaches stays in a scratch folder and
    // on no bus at all.
    struct Sandbox {
        Sandbox();
        QTemporaryDir root;
    } m_sandbox;
    PlainStationServices m_services;
    RecordingClient* m_client;
    Ocpp::CentralSystem m_backend;
};
