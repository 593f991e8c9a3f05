/*
 * Builds the JSON array text of an OCPP-J message and sorts error codes. toString joins the frame
 * by hand, so each text placed between quotes must pass jsonStringContents exactly once.
 * makeCallError does this early and keeps the finished id, code and description together in
 * m_uniqueId, which toString then writes as it stands.
 */
#include "ocppmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QUuid>

#include <algorithm>

namespace Ocpp {

QString newUniqueId()
{
    // Without braces the id has 36 characters, the most OCPP-J allows; with them it would have 38.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString jsonStringContents(const QString& text)
{
    // Ids and action names rarely hold anything to escape: those go as they are.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        // Control characters, the quote and the backslash are what JSON requires to be escaped.
        return c.unicode() >= 0x20 && c != QLatin1Char('"') && c != QLatin1Char('\\');
    });
    if (plain)
        return text;
    // Qt escapes the text as the only element of an array, then two characters are cut from each
    // end: a"b becomes ["a\"b"], 8 bytes, of which the middle 4 remain.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // ["..."]
    return QString::fromUtf8(array.mid(2, array.size() - 4));
}

QString OcppMessage::payloadText() const
{
    return QString::fromUtf8(QJsonDocument(m_payload).toJson(QJsonDocument::Compact));
}

// Concatenated, not filled into a template with arg(): a "%3" inside a received id stays as it
// is.
QString OcppMessage::toString() const
{
    const QString type = QString::number(m_messageType);
    switch (m_messageType) {
    case Call:
        return QLatin1Char('[') + type + QLatin1String(",\"") + jsonStringContents(m_uniqueId) +
               QLatin1String("\",\"") + jsonStringContents(m_action) + QLatin1String("\",") +
               payloadText() + QLatin1Char(']');
    case CallResult:
        return QLatin1Char('[') + type + QLatin1String(",\"") + jsonStringContents(m_uniqueId) +
               QLatin1String("\",") + payloadText() + QLatin1Char(']');
    case CallError:
        return QLatin1Char('[') + type + QLatin1Char(',') + m_uniqueId + QLatin1Char(',') +
               payloadText() + QLatin1Char(']');
    default:
        qFatal("Unimplemented");
    }
}

bool isPayloadFault(const QString& errorCode)
{
    // "OccurenceConstraintViolation" as OCPP-J 1.6 spells it; ProtocolError is a payload that
    // is incomplete.
    static const QStringList Faults{QStringLiteral("FormationViolation"),
                                    QStringLiteral("ProtocolError"),
                                    QStringLiteral("PropertyConstraintViolation"),
                                    QStringLiteral("TypeConstraintViolation"),
                                    QStringLiteral("OccurenceConstraintViolation"),
                                    QStringLiteral("OccurrenceConstraintViolation")};
    // The match is exact; other codes, such as InternalError, give false.
    return Faults.contains(errorCode);
}

std::string OcppMessage::toStdString() const
{
    return toString().toStdString();
}

void OcppMessage::makeCallError(const QString& callId, const QString& code,
                                const QString& description, const QJsonObject& details)
{
    m_messageType = CallError;
    m_action.clear();
    // From here on m_uniqueId is no longer the bare id: for the id 7 it starts with "7", quotes
    // included.
    m_uniqueId = QLatin1Char('"') + jsonStringContents(callId) + QLatin1String("\", \"") +
                 jsonStringContents(code) + QLatin1String("\", \"") +
                 jsonStringContents(description) + QLatin1Char('"');
    m_payload = details;
}

} // namespace Ocpp
