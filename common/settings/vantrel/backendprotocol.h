#pragma once

#include <QtGlobal>

// A central-system protocol the station may offer ("protocol"), in the numbering the settings
// use.
enum class BackendProtocol : qint32 {
    Ocpp16 = 0,
    Ocpp201 = 1,
};
