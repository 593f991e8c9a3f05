/*
 * Registers conversions with Qt's meta-type system, so that a signal argument given as text, as a
 * list or as a packed D-Bus argument can become the type the signal declares. Parsers that may
 * refuse their input return an optional, and registerFallible turns an empty one into a failed
 * conversion. The registrations hold for the whole process and must precede the first conversion;
 * main makes them before it creates the host.
 */
#include "signalarguments.h"

#include "alarmtypes.h"
#include "energymetersessiontypes.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QRegularExpression>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <limits>
#include <optional>

namespace {
using AlarmList = QList<Alarms::AlarmType>;
using EnergyMeterSessionTypes::EnergyMeterState;

// "[1, 2]" and "1 2" both give alarms 1 and 2. An empty text or "[]" is a valid empty list, while
// a single part that is not a number, such as "Fuse", refuses the whole text. Numbers are not
// checked against the enum.
std::optional<AlarmList> alarmsFromText(const QString& text)
{
    AlarmList alarms;
    static const QRegularExpression separators(QStringLiteral("[\\s,\\[\\]]+"));
    for (const QString& part : text.split(separators, Qt::SkipEmptyParts)) {
        bool ok = false;
        const int number = part.toInt(&ok);
        if (!ok)
            return std::nullopt;
        alarms.append(static_cast<Alarms::AlarmType>(number));
    }
    return alarms;
}

// Elements may be numbers or texts of numbers, as toInt converts both; the first that fails
// refuses the list.
std::optional<AlarmList> alarmsFromList(const QVariantList& list)
{
    AlarmList alarms;
    for (const QVariant& value : list) {
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!ok)
            return std::nullopt;
        alarms.append(static_cast<Alarms::AlarmType>(number));
    }
    return alarms;
}

// JSON has one kind of number; whole ones go out as "i" like the daemon's integer keys.
QVariant narrowed(const QVariant& value)
{
    if (value.typeId() == QMetaType::LongLong) {
        const qlonglong number = value.toLongLong();
        // 5 becomes an int, while 3000000000 lies above the limit of 2147483647 and stays a 64-bit
        // integer.
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            return int(number);
    }
    return value;
}

std::optional<QVariantMap> mapFromText(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QVariantMap map = document.object().toVariantMap();
    // Only the top level is narrowed; numbers inside nested objects and lists keep their type.
    for (auto it = map.begin(); it != map.end(); ++it)
        *it = narrowed(*it);
    return map;
}

// A text that does not parse is refused, so EmitSignal reports it instead of sending garbage.
template <typename From, typename To, typename Function> void registerFallible(Function convert)
{
    QMetaType::registerConverterFunction(
        [convert](const void* from, void* to) {
            const std::optional<To> result = convert(*static_cast<const From*>(from));
            // The target is written only on success, and the returned flag tells Qt whether the
            // conversion worked.
            if (result)
                *static_cast<To*>(to) = *result;
            return result.has_value();
        },
        QMetaType::fromType<From>(), QMetaType::fromType<To>());
}

// The cast unpacks the argument with the operator>> of To, so that operator must exist for each
// type used here.
template <typename To> void fromDBusArgument()
{
    QMetaType::registerConverter<QDBusArgument, To>(
        [](const QDBusArgument& argument) { return qdbus_cast<To>(argument); });
}
} // namespace

void registerSignalArgumentConverters()
{
    registerFallible<QString, AlarmList>(alarmsFromText);
    registerFallible<QVariantList, AlarmList>(alarmsFromList);
    // Every int can be cast, so this converter cannot fail and needs no optional.
    QMetaType::registerConverter<QList<int>, AlarmList>([](const QList<int>& numbers) {
        AlarmList alarms;
        for (int number : numbers)
            alarms.append(static_cast<Alarms::AlarmType>(number));
        return alarms;
    });
    registerFallible<QString, QVariantMap>(mapFromText);
    registerFallible<QString, EnergyMeterState>(
        [](const QString& text) -> std::optional<EnergyMeterState> {
            bool ok = false;
            // Blanks around the number are allowed: " 2 " gives state 2, while a word is refused.
            const int number = text.trimmed().toInt(&ok);
            if (!ok)
                return std::nullopt;
            return static_cast<EnergyMeterState>(number);
        });
    fromDBusArgument<AlarmList>();
    fromDBusArgument<QVariantMap>();
    fromDBusArgument<EnergyMeterState>();
}
