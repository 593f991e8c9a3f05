#pragma once

#include "configurationmanager.h"
#include "outletsettings.h"

#include <QPointer>

// The outlet's settings in the station's configuration store. Without a store (it went, or
// none was given) each setting reads as its default and nothing is written.
class StoreOutletSettings final : public OutletSettings {
public:
    explicit StoreOutletSettings(ConfigurationManager* store);

    SettingValue value(Setting setting) const override;
    bool setValue(Setting setting, const QVariant& value) override;
    bool runsIso(int port) const override;
    bool isRfidReaderShared() const override;
    QString currency() const override;
    int modelVersion() const override;
    void applyRfidEnabled() override;

    ConfigurationManager* store() const { return m_store; }

private:
    QPointer<ConfigurationManager> m_store;
};
