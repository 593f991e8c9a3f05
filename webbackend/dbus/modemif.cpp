#include "modemif.h"

#include "qtmodemif.h"

ModemIf::ModemIf(const QString& service, const QString& path, const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtModemIf>(service, path, connection))
    , m_properties(QStringLiteral("com.orvex.sysmanager.modem"), path, service, connection)
{}

ModemIf::~ModemIf() = default;

unsigned int ModemIf::signalQuality()
{
    return readDbusProperty(m_properties, QStringLiteral("SignalQuality")).toUInt();
}

std::string ModemIf::_text(const char* name)
{
    return DBusText::toUtf8(readDbusProperty(m_properties, QString::fromLatin1(name)).toString());
}

std::string ModemIf::firmwareVersion()
{
    return _text("FirmwareVersion");
}

std::string ModemIf::imei()
{
    return _text("Imei");
}

std::string ModemIf::manufacturer()
{
    return _text("Manufacturer");
}

std::string ModemIf::status()
{
    return _text("Status");
}
