#include "sensitivesettings.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace SensitiveSettings {

namespace {
const QString Mask = QStringLiteral("********");

// The key of a "key=value" line with "/" between groups; empty for a comment or any other line.
QString lineKey(const QString& line)
{
    const QString trimmed = line.trimmed();
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0 || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
        return {};
    // The settings store writes the "/" of a key inside its group as "\".
    return line.left(equals).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// An unset secret (nothing, or the settings store's quoted empty text) stays as it is, so that
// it can be told from a set one.
QString masked(const QString& line)
{
    const qsizetype valueStart = line.indexOf(QLatin1Char('=')) + 1;
    const QStringView value = QStringView(line).mid(valueStart).trimmed();
    if (value.isEmpty() || value == QLatin1String("\"\""))
        return line;
    return line.left(valueStart) + Mask;
}
} // namespace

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
        QStringLiteral("ems/EhubPassword"),
    };
    return Keys;
}

QString maskedLine(const QString& section, const QString& line)
{
    QString key = lineKey(line);
    if (key.isEmpty())
        return line;
    if (!section.isEmpty() && section != QLatin1String("General"))
        key = section + QLatin1Char('/') + key;
    // A setting is also found with "ocpp/" in front of its key.
    if (!keys().contains(key) && !keys().contains(QStringLiteral("ocpp/") + key))
        return line;
    return masked(line);
}

QString maskedPresharedKeyLine(const QString&, const QString& line)
{
    const QString key = lineKey(line);
    return key.section(QLatin1Char('/'), -1) == QLatin1String("psk") ? masked(line) : line;
}

bool printFile(const QString& path, LineMask mask)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QTextStream out(stdout);
    QString section;
    QString line;
    while (in.readLineInto(&line)) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')))
            section = trimmed.mid(1, trimmed.size() - 2);
        out << (mask ? mask(section, line) : line) << '\n';
    }
    return true;
}

} // namespace SensitiveSettings
