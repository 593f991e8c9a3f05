#include "settingvalue.h"

#include "busnames.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>

#include <array>

namespace {

constexpr std::array<const char*, 46> PhaseRotationTexts{{
    "Unknown", "RST", "RTS", "SRT", "STR", "TRS", "TSR", "RRR", "TTT", "SSS", "Sxx", "xSx",
    "xxS",     "Rxx", "xRx", "xxR", "Txx", "xTx", "xxT", "RRx", "RSx", "RTx", "RxR", "RxS",
    "RxT",     "xRR", "xRS", "xRT", "SRx", "SSx", "STx", "SxR", "SxS", "SxT", "xSR", "xSS",
    "xST",     "TRx", "TSx", "TTx", "TxR", "TxS", "TxT", "xTR", "xTS", "xTT",
}};

const QRegularExpression& listSeparator()
{
    static const QRegularExpression separator(QStringLiteral(",\\s*"));
    return separator;
}

QStringList listEntries(const QVariant& value)
{
    QStringList entries = value.toStringList();
    if (entries.size() == 1)
        entries = entries.first().split(listSeparator());
    for (QString& entry : entries)
        entry = entry.trimmed();
    if (entries.size() == 1 && entries.first().isEmpty())
        return {};
    return entries;
}

} // namespace

SettingValue SettingValue::of(Setting setting, const QVariant& value)
{
    if (setting.valueKind() == Setting::ListKind && value.isValid())
        return SettingValue(listEntries(value));
    return SettingValue(value);
}

QString phaseRotationToString(PhaseRotation rotation)
{
    const int index = int(rotation);
    if (index < 1 || index >= int(PhaseRotationTexts.size()))
        return QStringLiteral("Unknown");
    return QString::fromLatin1(PhaseRotationTexts[index]);
}

EvseManagerTypes::ConnectorType SettingValue::toConnectorType() const
{
    return connectorType("ConnectorType SettingValue::toConnectorType() const");
}

SecurityEventSetting SettingValue::toSecurityEventSetting() const
{
    const QString text = m_value.toString();
    if (text == u"all")
        return SecurityEventSetting::All;
    if (text == u"important")
        return SecurityEventSetting::Important;
    if (text == u"none")
        return SecurityEventSetting::None;
    qCritical() << "SecurityEventSetting SettingValue::toSecurityEventSetting() const"
                << "Invalid Security event setting:" << text << ", defaulting to 'none'";
    return SecurityEventSetting::None;
}

KnSecuritySetting SettingValue::toKnSecuritySetting() const
{
    const QString text = m_value.toString();
    if (text == u"none")
        return KnSecuritySetting::None;
    if (text == u"PSK")
        return KnSecuritySetting::Psk;
    qCritical() << "KnSecuritySetting SettingValue::toKnSecuritySetting() const"
                << "Invalid Kirnet security setting:" << text;
    return KnSecuritySetting::Invalid;
}

PhaseRotation SettingValue::toPhaseRotation() const
{
    static const QHash<QString, PhaseRotation> rotations = [] {
        QHash<QString, PhaseRotation> map;
        for (int i = 1; i < int(PhaseRotationTexts.size()); ++i)
            map.insert(QString::fromLatin1(PhaseRotationTexts[i]), PhaseRotation(i));
        return map;
    }();
    const QString text = m_value.toString().toUpper().replace(u'X', u'x');
    return rotations.value(text, PhaseRotation::Unknown);
}

QSet<SampledValue::Measurand> SettingValue::toMeasurands() const
{
    // A list written as one text (a value set over the bus, not read back from the file yet)
    // is split the way validation splits it, so both see the same names.
    static const QRegularExpression separator(QStringLiteral(",\\s*"));
    QStringList names = m_value.toStringList();
    if (names.size() == 1)
        names = names.first().split(separator);
    return SampledValue::measurandsFromStrings(names);
}

QList<BackendProtocol> SettingValue::toProtocols() const
{
    static constexpr char Signature[] = "QList<BackendProtocol> SettingValue::toProtocols() const";
    qDebug() << Signature << "Raw protocols:" << m_value.toString();
    QStringList protocols = m_value.toStringList();
    for (QString& protocol : protocols)
        protocol = protocol.toUpper().trimmed();
    qDebug() << Signature << "Parsed protocols:" << protocols;
    if (protocols.contains(u"OCPP16") || protocols.contains(u"OCPP16J"))
        return {BackendProtocol::Ocpp16};
    qCritical() << Signature
                << "No supported protocols (or None-protocol) found (using None):" << protocols;
    return {};
}

int SettingValue::toPublicKeyWithSignedMeterValue() const
{
    const QString text = m_value.toString();
    if (text == u"OncePerTransaction")
        return 1;
    if (text == u"EveryMeterValue")
        return 2;
    return 0;
}

QString SettingValue::toVendorRdnsId() const
{
    static const QHash<QString, QString> vendors{
        {QStringLiteral("Velmar AB"), QStringLiteral("se.velmar")},
        {QStringLiteral("Dunmere AB"), QStringLiteral("se.dunmere")},
        {QStringLiteral("Tarsk AB"), QStringLiteral("se.tarsk")},
        {QStringLiteral("Halvern AB"), QStringLiteral("se.halvern")},
        {QStringLiteral("Orvex E-Mobility AB"), QStringLiteral("com.orvex")},
    };
    const QString text = m_value.toString();
    const auto vendor = vendors.constFind(text);
    if (vendor != vendors.constEnd())
        return *vendor;
    qCritical() << "QString SettingValue::toVendorRdnsId() const"
                << "Did not know vendor RDNS: " << text;
    return VendorIds::Station;
}

std::optional<int> SettingValue::toOptionalInt() const
{
    if (!m_value.isValid())
        return std::nullopt;
    bool ok = false;
    const int number = m_value.toInt(&ok);
    if (!ok || m_value.toString().isEmpty())
        return std::nullopt;
    return number;
}

QHostAddress SettingValue::toHostAddress() const
{
    return QHostAddress(m_value.toString());
}
