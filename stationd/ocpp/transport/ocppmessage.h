#pragma once

#include <QJsonObject>
#include <QString>

#include <string>

namespace Ocpp {

// A new message id: a random UUID, 36 lower-case characters without braces.
QString newUniqueId();

// One OCPP-J frame: a CALL (2), CALLRESULT (3) or CALLERROR (4). For an outgoing CALLERROR the
// uniqueId field holds the three quoted strings "id", "code", "description" (callError).
class OcppMessage {
public:
    enum Type : int {
        Call = 2,
        CallResult = 3,
        CallError = 4,
    };

    OcppMessage() = default;
    explicit OcppMessage(int type)
        : m_messageType(type)
    {}
    // A received frame or the answer to one: its id is given, so none is made.
    OcppMessage(int type, const QString& uniqueId)
        : m_messageType(type)
        , m_uniqueId(uniqueId)
    {}

    int messageType() const { return m_messageType; }
    void setMessageType(int type) { m_messageType = type; }
    QString uniqueId() const { return m_uniqueId; }
    void setUniqueId(const QString& id) { m_uniqueId = id; }
    QString action() const { return m_action; }
    void setAction(const QString& action) { m_action = action; }
    QJsonObject payload() const { return m_payload; }
    void setPayload(const QJsonObject& payload) { m_payload = payload; }
    // The errorCode of a received CALLERROR.
    QString errorCode() const { return m_errorCode; }
    void setErrorCode(const QString& code) { m_errorCode = code; }

    QString payloadText() const;
    QString toString() const;
    std::string toStdString() const;

    // Turns this record into the CALLERROR that answers the call callId.
    void makeCallError(const QString& callId, const QString& code, const QString& description,
                       const QJsonObject& details = {});

private:
    int m_messageType = 0;
    QString m_uniqueId = newUniqueId();
    QString m_action;
    QJsonObject m_payload;
    QString m_errorCode;
};

// A CALLERROR for a payload the central system cannot take as it is: sent again unchanged it
// would be refused again.
bool isPayloadFault(const QString& errorCode);

// A text as the contents of a JSON string, without the quotes.
QString jsonStringContents(const QString& text);

} // namespace Ocpp
