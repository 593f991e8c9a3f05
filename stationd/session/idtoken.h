#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

// The OCPP 1.6 authorization status of an identifier. The token tables store the number.
enum class AuthorizationStatus : int {
    Accepted = 0,
    Blocked = 1,
    ConcurrentTx = 2,
    Expired = 3,
    Invalid = 4,
};

// The protocol's word; empty for a number outside the enumeration.
QString authorizationStatusToString(AuthorizationStatus status);

// An identifier presented for authorization (RFID UID, vehicle MAC address, ad-hoc payment id,
// OCPP idTag) with its OCPP IdTagInfo. Shared as std::shared_ptr<IdToken>, so a change of
// status, parent, outlet or source is seen by every holder.
class IdToken {
public:
    enum class Type : int {
        ISO14443 = 2,
        ISO15693 = 3,
        MacAddress = 6,
        AdHocPayment = 7,
        None = 8,
        Unknown = 9,
    };

    // How the token was last authorized.
    enum class AuthorizationSource : int {
        CentralSystem = 0,
        RemoteStart = 1,
        Cache = 2,
        LocalList = 3,
        OpenTag = 4,
        OfflineUnknownId = 5,
        Unset = 6,
    };

    IdToken() = default;
    // Reads an identifier text from outside or from a table: a known type prefix decides the
    // type, otherwise the text's length does. The id keeps its case.
    explicit IdToken(const QString& text);
    // The id as it is, with the given type.
    IdToken(QString id, Type type);

    // The key of the token in every table, bus value and OCPP message: the upper-cased id behind
    // its type's prefix; empty when there is no id.
    QString toString() const;
    QJsonObject toJson() const;

    static QString typeName(Type type);
    QString typeName() const { return typeName(m_type); }
    // The types written with a prefix, in ascending type order; fixed for the process.
    static const QMap<Type, QString>& typePrefixes();

    // Ids compare without regard to case, the prefix with it.
    bool operator==(const IdToken& other) const { return toString() == other.toString(); }
    bool operator!=(const IdToken& other) const { return !(*this == other); }

    bool isValid() const { return !m_id.isEmpty(); }
    // Why the station keeps no tag of this text bound to the outlet (0: any; outlets -1 when
    // unknown); none when it may. Every door that stores a tag (the bus's addTag, OCPP's
    // SendLocalList) and every remote start asks this one rule.
    std::optional<QString> storageRefusal(int evseId = 0, int outlets = -1) const;
    bool isAccepted() const { return isValid() && m_status == AuthorizationStatus::Accepted; }
    // Accepted and bound to no outlet or to this one.
    bool isAcceptedForEvse(int evseId) const;
    // A token without expiry never expires.
    bool isExpired() const;
    // Both tokens belong to the same parent group.
    bool hasParent(const IdToken& other) const;
    bool isRfid() const;
    bool isAdHocPayment() const { return isValid() && m_type == Type::AdHocPayment; }

    // The id without prefix, in the case in which it was given.
    QString id() const { return m_id; }
    Type type() const { return m_type; }
    QString parentIdTag() const { return m_parentIdTag.toUpper(); }
    void setParentIdTag(const QString& parentIdTag) { m_parentIdTag = parentIdTag; }
    AuthorizationStatus status() const { return m_status; }
    void setStatus(AuthorizationStatus status) { m_status = status; }
    QDateTime expiryDate() const { return m_expiryDate; }
    void setExpiryDate(const QDateTime& expiryDate) { m_expiryDate = expiryDate; }
    // 0: any outlet.
    int evseId() const { return m_evseId; }
    void setEvseId(int evseId) { m_evseId = evseId; }
    AuthorizationSource authorizationSource() const { return m_authorizationSource; }
    void setAuthorizationSource(AuthorizationSource source) { m_authorizationSource = source; }

private:
    QString m_id;
    QString m_parentIdTag;
    AuthorizationStatus m_status = AuthorizationStatus::Accepted;
    QDateTime m_expiryDate;
    int m_evseId = 0;
    Type m_type = Type::Unknown;
    AuthorizationSource m_authorizationSource = AuthorizationSource::Unset;
};

// The decimal number of a hexadecimal tag text, as the tag programming mode logs it. With
// "system/rfid_format" the byte order is reversed first. A text that is no number gives "0".
QString dehexifyIdTag(const QString& hexText);
