/*
 * Treats the availability setting as a list of short texts that callers read with entries, change
 * in place with set and write back through store or on their own.
 */
#include "availabilitysetting.h"

#include "stationsetting.h"

namespace AvailabilitySetting {

QStringList entries(const SettingValue& value)
{
    QStringList found;
    for (const QString& element : value.toStringList()) {
        for (const QString& part : element.split(QLatin1Char(','))) {
            const QString trimmed = part.trimmed();
            if (!trimmed.isEmpty())
                found << trimmed;
        }
    }
    return found;
}

QStringList entries()
{
    return entries(stationSetting(Setting::Availability));
}

qsizetype find(const QStringList& entries, int index)
{
    // The dot belongs to the search: without it index 1 would also match 10.Operative.
    const QString prefix = QStringLiteral("%1.").arg(index);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}

QString entry(int index, bool operative)
{
    return QStringLiteral("%1.%2").arg(index).arg(operative ? QStringLiteral("Operative")
                                                            : QStringLiteral("Inoperative"));
}

void set(QStringList& entries, int index, bool operative)
{
    // Fills the gaps below the index: making index 2 inoperative in an empty list gives
    // 0.Operative, 1.Operative, 2.Inoperative.
    for (int each = 0; each < index; ++each) {
        if (find(entries, each) < 0)
            entries.append(entry(each, true));
    }
    const qsizetype position = find(entries, index);
    if (position >= 0)
        entries[position] = entry(index, operative);
    else if (index == 0)
        entries.prepend(entry(index, operative));
    else
        entries.append(entry(index, operative));
}

bool store(const QStringList& entries)
{
    ConfigurationManager* manager = ConfigurationManager::instance();
    if (!manager)
        return false;
    // Qualified, because the parameter hides the function of the same name. An unchanged list
    // counts as stored.
    return entries == AvailabilitySetting::entries() ||
           manager->setValue(Setting::Availability, entries);
}

} // namespace AvailabilitySetting
