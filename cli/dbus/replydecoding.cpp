#include "replydecoding.h"

#include <QDateTime>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLocale>

#include <cmath>

namespace ReplyDecoding {
namespace {
const QLatin1String DateTimeSignature("((iii)(iiii)i)");

// A variant inside a variant, as a{sv} values may carry one.
QVariant unwrapped(const QVariant& value)
{
    QVariant current = value;
    while (current.metaType() == QMetaType::fromType<QDBusVariant>())
        current = current.value<QDBusVariant>().variant();
    return current;
}

bool isSignedInteger(int type)
{
    return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::Short ||
           type == QMetaType::Long || type == QMetaType::SChar;
}

bool isUnsignedInteger(int type)
{
    return type == QMetaType::UInt || type == QMetaType::ULongLong || type == QMetaType::UShort ||
           type == QMetaType::ULong || type == QMetaType::UChar;
}

bool isFloating(int type)
{
    return type == QMetaType::Double || type == QMetaType::Float;
}
} // namespace

QVariant firstValue(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst();
}

QVariant lookup(const QVariantMap& map, const QString& key)
{
    return map.value(key);
}

QString text(const QVariant& raw)
{
    const QVariant value = unwrapped(raw);
    const int type = value.metaType().id();
    if (type == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (isSignedInteger(type))
        return QString::number(value.toLongLong());
    if (isUnsignedInteger(type))
        return QString::number(value.toULongLong());
    if (isFloating(type))
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (type == QMetaType::QString)
        return value.toString();
    if (type == QMetaType::QDateTime)
        return value.toDateTime().toString(Qt::ISODateWithMs);
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == DateTimeSignature)
            return qdbus_cast<QDateTime>(argument).toString(Qt::ISODateWithMs);
    }
    return {};
}

double number(const QVariant& raw)
{
    const QVariant value = unwrapped(raw);
    const int type = value.metaType().id();
    if (isSignedInteger(type) || isUnsignedInteger(type) || isFloating(type))
        return value.toDouble();
    return 0.0;
}

qlonglong integer(const QVariant& raw)
{
    const QVariant value = unwrapped(raw);
    const int type = value.metaType().id();
    if (isSignedInteger(type) || isUnsignedInteger(type))
        return value.toLongLong();
    if (isFloating(type)) {
        const double floating = value.toDouble();
        return std::isfinite(floating) && std::abs(floating) < 9.0e18 ? qlonglong(floating) : 0;
    }
    return 0;
}

bool boolean(const QVariant& raw)
{
    const QVariant value = unwrapped(raw);
    return value.metaType().id() == QMetaType::Bool && value.toBool();
}

} // namespace ReplyDecoding
