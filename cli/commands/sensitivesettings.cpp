#include "sensitivesettings.h"

namespace SensitiveSettings {

const QStringList& keys()
{
    static const QStringList Keys{
        QStringLiteral("ocpp/AuthorizationKey"),
        QStringLiteral("adhoc/WebPaymentsSharedSecret"),
        QStringLiteral("KirnetClientPresharedKey"),
        QStringLiteral("Automation/MqttPassword"),
        QStringLiteral("interface/ppp0/pin"),
        QStringLiteral("interface/ppp0/password"),
        QStringLiteral("interface/modem/pin"),
        QStringLiteral("interface/modem/apn/password"),
        QStringLiteral("interface/wlan0/passphrase"),
    };
    return Keys;
}

QString maskedLine(const QString& section, const QString& line)
{
    const QString trimmed = line.trimmed();
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0 || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
        return line;
    // The settings store writes the "/" of a key inside its group as "\".
    QString key = line.left(equals).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!section.isEmpty() && section != QLatin1String("General"))
        key = section + QLatin1Char('/') + key;
    // A setting is also found with "ocpp/" in front of its key.
    if (!keys().contains(key) && !keys().contains(QStringLiteral("ocpp/") + key))
        return line;
    return line.left(equals + 1) + QStringLiteral("********");
}

} // namespace SensitiveSettings
