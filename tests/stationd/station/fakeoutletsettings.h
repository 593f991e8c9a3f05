#pragma once

#include "outletsettings.h"

#include <QMap>

// The station's settings as a feature of an outlet reads them, set by the test: a setting not
// given reads as its default.
class FakeOutletSettings : public OutletSettings {
public:
    QMap<Setting, QVariant> values;
    bool iso = false;
    bool readerShared = false;
    QString currencyText;
    int model = 0;
    int rfidApplied = 0;

    SettingValue value(Setting setting) const override
    {
        return SettingValue(values.value(setting, Setting::defaultValue(setting.type())));
    }
    bool setValue(Setting setting, const QVariant& value) override
    {
        values.insert(setting, value);
        return true;
    }
    bool runsIso(int) const override { return iso; }
    bool isRfidReaderShared() const override { return readerShared; }
    QString currency() const override { return currencyText; }
    int modelVersion() const override { return model; }
    void applyRfidEnabled() override { ++rfidApplied; }
};
