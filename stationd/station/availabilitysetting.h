#pragma once

#include <QString>
#include <QStringList>

class SettingValue;

// The "availability" setting: one entry per index, 0 the station and n the outlet with port n,
// each the index followed by ".Operative" or ".Inoperative". Entries are found by their index,
// wherever they stand.
namespace AvailabilitySetting {
// Trimmed entries without blanks. A list that arrives as one text (the default does) is split
// at its commas.
QStringList entries(const SettingValue& value);
// From the configuration store, or the default without one.
QStringList entries();
// The position of the index's entry; -1 when there is none.
qsizetype find(const QStringList& entries, int index);
QString entry(int index, bool operative);
// Replaces the index's entry; a missing one is added, and so are the lower indices' as
// Operative, which is what a missing entry reads as.
void set(QStringList& entries, int index, bool operative);
// Writes the entries back through the configuration store; false without one or when the store
// refused them. Entries that read as the stored ones are not written again.
bool store(const QStringList& entries);
} // namespace AvailabilitySetting
