#pragma once

#include "setting.h"
#include "settingvalue.h"

#include <QObject>

// Announces each change of a main-file setting, after the new value is readable.
class ConfigurationUpdateNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void settingUpdated(Setting::Type setting, SettingValue value);
};
