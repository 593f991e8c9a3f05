#pragma once

// What a central system's TriggerMessage asks the station to send.
enum class RequestedMessage : int {
    BootNotification = 0,
    DiagnosticsStatusNotification = 1,
    FirmwareStatusNotification = 2,
    Heartbeat = 3,
    MeterValues = 4,
    StatusNotification = 5,
};
