#pragma once

#include "backendprotocol.h"
#include "sampledvalue.h"
#include "setting.h"
#include "settingvaluecore.h"

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Which security events go to the central system ("TransmitSecurityEvents").
enum class SecurityEventSetting : qint32 {
    All = 0,
    Important = 1,
    None = 2,
};

// Link security between the stations of a site ("KirnetControllerSecurity").
enum class KnSecuritySetting : qint32 {
    Invalid = 0,
    None = 1,
    Psk = 2,
};

// Three positions, each a phase letter or x for none. The numbers are fixed.
enum class PhaseRotation : qint32 {
    Unknown = 0,
    RST,
    RTS,
    SRT,
    STR,
    TRS,
    TSR,
    RRR,
    TTT,
    SSS,
    Sxx,
    xSx,
    xxS,
    Rxx,
    xRx,
    xxR,
    Txx,
    xTx,
    xxT,
    RRx,
    RSx,
    RTx,
    RxR,
    RxS,
    RxT,
    xRR,
    xRS,
    xRT,
    SRx,
    SSx,
    STx,
    SxR,
    SxS,
    SxT,
    xSR,
    xSS,
    xST,
    TRx,
    TSx,
    TTx,
    TxR,
    TxS,
    TxT,
    xTR,
    xTS,
    xTT,
};

// The text of a rotation; "Unknown" for 0 and any number outside the list.
QString phaseRotationToString(PhaseRotation rotation);

// The value of one setting with the conversions the station logic needs. A conversion that
// meets a value it does not know answers a fixed fallback, mostly after a critical message.
class SettingValue : public SettingValueCore {
public:
    using SettingValueCore::SettingValueCore;

    // A setting's value as its readers take it: a list setting as its entries (trimmed, none
    // for an empty text), whether it is stored as a list or as one text or is the table's
    // default, which is always a text.
    static SettingValue of(Setting setting, const QVariant& value);
    static SettingValue defaultOf(Setting setting) { return of(setting, setting.defaultValue()); }

    EvseManagerTypes::ConnectorType toConnectorType() const;
    SecurityEventSetting toSecurityEventSetting() const;
    KnSecuritySetting toKnSecuritySetting() const;
    PhaseRotation toPhaseRotation() const;
    QSet<SampledValue::Measurand> toMeasurands() const;
    // At most one entry; empty for "NONE" and for anything unsupported.
    QList<BackendProtocol> toProtocols() const;
    // 0 Never, 1 OncePerTransaction, 2 EveryMeterValue.
    int toPublicKeyWithSignedMeterValue() const;
    QString toVendorRdnsId() const;
    // No value for an empty entry or one that is no number.
    std::optional<int> toOptionalInt() const;
    QHostAddress toHostAddress() const;
};

Q_DECLARE_METATYPE(SettingValue)
