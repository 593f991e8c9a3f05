/*
 * Answers the modem and SIM interfaces from stored values instead of hardware. The constructor
 * attaches both adaptors and declares each value under its interface; the getters read it back by
 * the same interface and name, so the two must agree. simLock is decided by two presets and keeps
 * no lock state.
 */
#include "modemobject.h"

#include "comorvexsysmanagermodemadaptor.h"
#include "comorvexsysmanagersimadaptor.h"

namespace {
const QString ModemInterface = QStringLiteral("com.orvex.sysmanager.modem");
const QString SimInterface = QStringLiteral("com.orvex.sysmanager.sim");
// The answer simLock gives, for tests of a refused PIN.
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Modem");
} // namespace

ModemObject::ModemObject(QObject* parent)
    : SimObject(parent)
{
    // The adaptors are children of this object, which deletes them; QtDBus needs them created with
    // new.
    new ModemAdaptor(this);
    new SimAdaptor(this);
    for (const char* name : {"AccessTechnology", "FirmwareVersion", "HardwareVersion", "Imei",
                             "Manufacturer", "Status"})
        declareProperty(ModemInterface, QString::fromLatin1(name), QString());
    // Written as 0u so that the starting value has the property's unsigned type.
    declareProperty(ModemInterface, QStringLiteral("SignalQuality"), 0u);
    for (const char* name : {"Imsi", "OperatorName", "UsimId"})
        declareProperty(SimInterface, QString::fromLatin1(name), QString());
    declareProperty(PresetInterface, QStringLiteral("SimLockAnswer"), true);
    // When set, only this PIN locks or unlocks the SIM.
    declareProperty(PresetInterface, QStringLiteral("SimPin"), QString());
}

uint ModemObject::SignalQuality() const
{
    return readProperty(ModemInterface, QStringLiteral("SignalQuality")).toUInt();
}

void ModemObject::ResetModem()
{
    recordCall();
}

// The lock flag is ignored, so locking and unlocking answer alike. With SimPin "1234", pin "1234"
// is accepted and "0000" refused; with SimPin empty the pin does not matter. SimLockAnswer false
// refuses both.
bool ModemObject::simLock(bool, const QString& pin)
{
    recordCall();
    const QString expected = presetValue(PresetInterface, QStringLiteral("SimPin")).toString();
    return presetValue(PresetInterface, QStringLiteral("SimLockAnswer")).toBool() &&
           (expected.isEmpty() || pin == expected);
}

QString ModemObject::_modemText(const char* name) const
{
    return readProperty(ModemInterface, QString::fromLatin1(name)).toString();
}

QString ModemObject::_simText(const char* name) const
{
    return readProperty(SimInterface, QString::fromLatin1(name)).toString();
}
