#pragma once

#include "configstore.h"

#include <QVariant>

// The configuration store on empty settings files, for tests that set values one by one.
class StationConfig {
public:
    bool set(Setting setting, const QVariant& value)
    {
        return m_store.manager->setValue(setting, value);
    }

private:
    ConfigStore m_store;
};
