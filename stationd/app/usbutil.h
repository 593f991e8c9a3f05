#pragma once

#include <QString>

// The mount point of the first mounted USB stick (below /run/media), or an empty text.
QString usbStorageMountPoint();
// The device node of the first USB device with these ids, or an empty text.
QString usbDeviceNode(int vendorId, int productId);
// Resets that device through usbfs; false when there is none or the reset fails.
bool resetUsbDevice(int vendorId, int productId);
