#pragma once

#include <QString>

class QSettings;

// The station broker's pre-shared keys: "identity:key" lines in ascending identity order, the
// controller's own identities with the client key and "KN_<group>" for every group of the tree
// file with a "psk". Replaced atomically, readable by the owner only. An identity or key that
// would break a line, and a group key that is not hexadecimal, are left out with a critical
// line naming the group; no key reaches a log line.
bool generatePskFile(QSettings& tree, const QString& stationIdentity, const QString& clientKey,
                     const QString& path);
