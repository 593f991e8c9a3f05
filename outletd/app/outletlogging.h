#pragma once

#include <QLoggingCategory>

// Every category of the outlet daemon, all levels enabled; each is created on first use.
Q_DECLARE_LOGGING_CATEGORY(lcOutlet)
Q_DECLARE_LOGGING_CATEGORY(lcOutletSecc)
Q_DECLARE_LOGGING_CATEGORY(lcOutletOcu)
Q_DECLARE_LOGGING_CATEGORY(lcOutletDemo)
Q_DECLARE_LOGGING_CATEGORY(lcModbus)
Q_DECLARE_LOGGING_CATEGORY(lcModbusMeter)
Q_DECLARE_LOGGING_CATEGORY(lcModbusReader)
Q_DECLARE_LOGGING_CATEGORY(lcModbusMeterTcp)
Q_DECLARE_LOGGING_CATEGORY(lcModbusDeviceInfo)
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcPlatformOcu)
Q_DECLARE_LOGGING_CATEGORY(lcFirmwareOcu)
Q_DECLARE_LOGGING_CATEGORY(lcMeasurementManager)
Q_DECLARE_LOGGING_CATEGORY(lcPts)
