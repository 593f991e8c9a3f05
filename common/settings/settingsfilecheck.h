#pragma once

#include <QString>
#include <QStringList>

class QSettings;

// The two settings files the station's programs read and the web interface replaces whole.
enum class SettingsFile {
    Station,  // vantrel.ini
    Platform, // platform.ini
};

// Each program's table answers for itself, under a name of its own, so that one program (the web
// backend) can ask both without including either's "setting.h".
namespace VantrelSettings {
// True when the station controller reads the key from that file.
bool readsKey(const QString& key, SettingsFile file);
// Empty when the station controller takes every value the file holds for its keys (or runs on
// it as its default anyway), else the first key whose value it refuses.
QString firstRefusedValue(const QSettings& settings, SettingsFile file);
// The keys marked secret that the station controller keeps in that file.
QStringList secretKeys(SettingsFile file);
} // namespace VantrelSettings

namespace PortvaneSettings {
// True when the outlet daemon reads the key from that file.
bool readsKey(const QString& key, SettingsFile file);
} // namespace PortvaneSettings
