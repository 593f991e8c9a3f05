/*
 * Declares an object whose text properties are read through two helpers, one for each D-Bus
 * interface. The inline getters pass their property's name as a literal, which the helper looks up
 * among the values declared by the constructor. Renaming a property therefore means changing the
 * literal and the constructor's list together. SignalQuality is a number and has its own getter.
 */
#pragma once

#include "simobject.h"

// "/com/orvex/sysmanager/Network/Modem": the modem and its SIM card.
class ModemObject : public SimObject {
    Q_OBJECT
    Q_PROPERTY(QString AccessTechnology READ AccessTechnology)
    Q_PROPERTY(QString FirmwareVersion READ FirmwareVersion)
    Q_PROPERTY(QString HardwareVersion READ HardwareVersion)
    Q_PROPERTY(QString Imei READ Imei)
    Q_PROPERTY(QString Manufacturer READ Manufacturer)
    Q_PROPERTY(uint SignalQuality READ SignalQuality)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QString Imsi READ Imsi)
    Q_PROPERTY(QString OperatorName READ OperatorName)
    Q_PROPERTY(QString UsimId READ UsimId)
public:
    explicit ModemObject(QObject* parent = nullptr);

    QString AccessTechnology() const { return _modemText("AccessTechnology"); }
    QString FirmwareVersion() const { return _modemText("FirmwareVersion"); }
    QString HardwareVersion() const { return _modemText("HardwareVersion"); }
    QString Imei() const { return _modemText("Imei"); }
    QString Manufacturer() const { return _modemText("Manufacturer"); }
    uint SignalQuality() const;
    QString Status() const { return _modemText("Status"); }
    QString Imsi() const { return _simText("Imsi"); }
    QString OperatorName() const { return _simText("OperatorName"); }
    QString UsimId() const { return _simText("UsimId"); }

public Q_SLOTS:
    // com.orvex.sysmanager.modem
    void ResetModem();
    // com.orvex.sysmanager.sim
    bool simLock(bool lock, const QString& pin);

private:
    QString _modemText(const char* name) const;
    // Separate from _modemText because Imsi, OperatorName and UsimId are declared under the SIM
    // interface, not the modem's.
    QString _simText(const char* name) const;
};
