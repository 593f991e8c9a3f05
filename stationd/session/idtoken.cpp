/*
 * Turns identifier texts into typed tokens and back into the one text by which tokens are
 * compared. The text constructor splits off a known prefix and toString puts it back in front of
 * the upper-cased id, so both must read the same typePrefixes table. The predicates combine id,
 * status, outlet and expiry without changing the token, while storageRefusal judges the text of
 * toString, prefix included. dehexifyIdTag stands apart and works on plain hexadecimal text.
 */
#include "idtoken.h"

#include "logging.h"
#include "sessionsettings.h"

#include <algorithm>

QString authorizationStatusToString(AuthorizationStatus status)
{
    switch (status) {
    case AuthorizationStatus::Accepted:
        return QStringLiteral("Accepted");
    case AuthorizationStatus::Blocked:
        return QStringLiteral("Blocked");
    case AuthorizationStatus::ConcurrentTx:
        return QStringLiteral("ConcurrentTx");
    case AuthorizationStatus::Expired:
        return QStringLiteral("Expired");
    case AuthorizationStatus::Invalid:
        return QStringLiteral("Invalid");
    }
    // Reached only by a number cast into the enumeration that matches no enumerator. toJson relies
    // on the empty text to leave the status out.
    return QString();
}

IdToken::IdToken(const QString& text)
{
    // A prefix wins over the length: "VID:aabbcc" becomes a MacAddress with id "aabbcc", and
    // toString gives "VID:AABBCC". A bare "PID:" leaves an empty id, so the token has a type but
    // is not valid.
    const QMap<Type, QString>& prefixes = typePrefixes();
    for (auto it = prefixes.cbegin(); it != prefixes.cend(); ++it) {
        if (text.startsWith(it.value(), Qt::CaseSensitive)) {
            m_id = text.mid(it.value().size());
            m_type = it.key();
            return;
        }
    }
    m_id = text;
    // Counts characters of the whole text, since no prefix matched: 4 or 7 give ISO14443, 8 gives
    // ISO15693, and an empty text ends as Unknown.
    switch (text.size()) {
    case 4:
    case 7:
        m_type = Type::ISO14443;
        break;
    case 8:
        m_type = Type::ISO15693;
        break;
    default:
        m_type = Type::Unknown;
        break;
    }
}

IdToken::IdToken(QString id, Type type)
    : m_id(std::move(id))
    , m_type(type)
{}

const QMap<IdToken::Type, QString>& IdToken::typePrefixes()
{
    static const QMap<Type, QString> prefixes{
        {Type::MacAddress, QStringLiteral("VID:")},
        {Type::AdHocPayment, QStringLiteral("PID:")},
    };
    return prefixes;
}

QString IdToken::toString() const
{
    // Without this check a token with a prefixed type but no id would yield the bare prefix and
    // look like a usable key.
    if (m_id.isEmpty())
        return QString();
    // value() gives an empty string for a type that has no entry, so those ids are written without
    // a prefix.
    return typePrefixes().value(m_type) + m_id.toUpper();
}

QJsonObject IdToken::toJson() const
{
    // Optional fields are left out rather than sent empty; EvseId is written in any case, as text,
    // with "0" for a token bound to no outlet.
    QJsonObject info;
    if (m_expiryDate.isValid())
        info.insert(QStringLiteral("expiryDate"), m_expiryDate.toString(Qt::ISODate));
    if (!m_parentIdTag.isEmpty())
        info.insert(QStringLiteral("parentIdTag"), parentIdTag());
    info.insert(QStringLiteral("EvseId"), QString::number(m_evseId));
    const QString status = authorizationStatusToString(m_status);
    if (!status.isEmpty())
        info.insert(QStringLiteral("status"), status);
    return QJsonObject{{QStringLiteral("IdToken"), toString()},
                       {QStringLiteral("idTagInfo"), info}};
}

QString IdToken::typeName(Type type)
{
    switch (type) {
    case Type::ISO14443:
        return QStringLiteral("ISO14443");
    case Type::ISO15693:
        return QStringLiteral("ISO15693");
    case Type::MacAddress:
        return QStringLiteral("MacAddress");
    case Type::AdHocPayment:
        return QStringLiteral("AdHocPayment");
    case Type::None:
        return QStringLiteral("None");
    case Type::Unknown:
        break;
    }
    // Shared by Type::Unknown and by numbers outside the enumeration, so the name is never empty.
    return QStringLiteral("Unknown");
}

// The tag must be one an OCPP idTag can carry (CiString20: printable ASCII), as it is also the
// idTag of the station's transactions.
std::optional<QString> IdToken::storageRefusal(int evseId, int outlets) const
{
    constexpr qsizetype MaxIdTagLength = 20;
    if (!isValid())
        return QStringLiteral("The tag has no id");
    // The length limit applies to the text with its prefix, so a "VID:" or "PID:" tag has 16
    // characters left for the id.
    const QString text = toString();
    if (text.size() > MaxIdTagLength)
        return QStringLiteral("The tag is longer than %1 characters").arg(MaxIdTagLength);
    const bool printable = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() <= 0x7e;
    });
    if (!printable)
        return QStringLiteral("The tag holds characters other than printable ASCII");
    // With 2 outlets the ids 0, 1 and 2 pass and 3 is refused. With outlets at -1 the upper bound
    // is unknown, and only a negative id is refused.
    if (evseId < 0 || (outlets >= 0 && evseId > outlets))
        return outlets >= 0 ? QStringLiteral("The EVSE id must be 0 to %1").arg(outlets)
                            : QStringLiteral("The EVSE id must not be negative");
    return std::nullopt;
}

bool IdToken::isAcceptedForEvse(int evseId) const
{
    // Looks at the stored status only; the expiry date plays no part here and is answered by
    // isExpired.
    return isAccepted() && (m_evseId == 0 || m_evseId == evseId);
}

bool IdToken::isExpired() const
{
    return m_expiryDate.isValid() && m_expiryDate < QDateTime::currentDateTimeUtc();
}

bool IdToken::hasParent(const IdToken& other) const
{
    // Both sides upper-cased: parents are identifiers too and compare without regard to case.
    return !m_parentIdTag.isEmpty() && parentIdTag() == other.parentIdTag();
}

bool IdToken::isRfid() const
{
    return isValid() && (m_type == Type::ISO14443 || m_type == Type::ISO15693);
}

QString dehexifyIdTag(const QString& hexText)
{
    bool ok = false;
    // Fails on an empty text, on a character that is no hex digit and on a value beyond 64 bits.
    // Leading zeros are lost in the number, so "04A1B2" goes on as "4A1B2".
    quint64 number = hexText.toULongLong(&ok, 16);
    if (!ok) {
        qCWarning(lcOcppUtil) << "dehexifyIdTag"
                              << "Failed conversion of" << hexText << "Assuming 0";
        number = 0;
    }
    QString hex = QString::number(number, 16).toUpper();
    qCDebug(lcOcppUtil) << "dehexifyIdTag" << hex;

    if (SessionSettings::value(Setting::SystemRfidFormat).toBool()) {
        // An odd digit count makes the first byte a single digit.
        QString reversed;
        // Takes two digits at a time from the end: "4A1B2" gives "B2", "A1" and then "4" padded to
        // "04", so "B2A104", which is 11706628 in decimal. Unreversed, the same tag gives 303538.
        qsizetype end = hex.size();
        while (end > 0) {
            const qsizetype begin = qMax<qsizetype>(0, end - 2);
            reversed += hex.mid(begin, end - begin).rightJustified(2, QLatin1Char('0'));
            end = begin;
        }
        hex = reversed;
        qCDebug(lcOcppUtil) << "dehexifyIdTag" << hex;
    }

    // Cannot overflow: the digits come from a 64-bit number, and the padding brings them to 16 at
    // most.
    const QString result = QString::number(hex.toULongLong(nullptr, 16));
    qCDebug(lcOcppUtil) << "dehexifyIdTag" << hexText << "=" << result;
    return result;
}
