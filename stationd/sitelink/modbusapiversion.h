#pragma once

#include "setting.h"

#include <QLoggingCategory>

// The register layout version a block reads from its setting, and where its registers start.
struct ModbusApiVersion {
    quint16 version = 1;
    quint16 base = 0x1000;

    // Falls back to version 1 with a warning on a missing or unknown value.
    static ModbusApiVersion fromSetting(Setting setting, quint16 version2Base,
                                        const QLoggingCategory& category, const char* owner);
};
