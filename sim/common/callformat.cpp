/*
 * Renders a D-Bus message as one line of text: interface, member and the arguments in parentheses.
 * Each argument goes through value, which handles the types Qt has already unpacked and hands a
 * still packed QDBusArgument to argument. That function walks the container and calls value again
 * for the basic elements, so nested data is formatted by the same rules at each depth.
 */
#include "callformat.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QStringList>

namespace {

QString quoted(const QString& text)
{
    QString escaped = text;
    // Backslashes are doubled before the quotes are escaped; in the other order the backslash
    // added for a quote would be doubled as well.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString argument(const QDBusArgument& arg);

QString joined(const QStringList& parts, QChar open, QChar close)
{
    return open + parts.join(QLatin1String(", ")) + close;
}

QString argument(const QDBusArgument& arg)
{
    QStringList parts;
    switch (arg.currentType()) {
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
        // Reading an element also moves the read position on, which is what brings the loops below
        // to their end.
        return CallFormat::value(arg.asVariant());
    case QDBusArgument::ArrayType:
        arg.beginArray();
        while (!arg.atEnd())
            parts << argument(arg);
        arg.endArray();
        return joined(parts, QLatin1Char('['), QLatin1Char(']'));
    case QDBusArgument::StructureType:
        arg.beginStructure();
        while (!arg.atEnd())
            parts << argument(arg);
        arg.endStructure();
        return joined(parts, QLatin1Char('('), QLatin1Char(')'));
    case QDBusArgument::MapType:
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            // The key is read in a statement of its own because both reads advance the same
            // position, and the operands of + have no fixed order of evaluation; in one expression
            // key and value could swap.
            const QString key = argument(arg);
            parts << key + QLatin1String(": ") + argument(arg);
            arg.endMapEntry();
        }
        arg.endMap();
        return joined(parts, QLatin1Char('{'), QLatin1Char('}'));
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
        break;
    }
    return QStringLiteral("?");
}

} // namespace

namespace CallFormat {

QString value(const QVariant& value)
{
    const QMetaType type = value.metaType();
    // The D-Bus types have no constant in the QMetaType enumeration, so they are compared here,
    // ahead of the switch.
    if (type == QMetaType::fromType<QDBusArgument>())
        return argument(qvariant_cast<QDBusArgument>(value));
    // The wrapper leaves no trace in the text: a variant holding 5 prints as 5.
    if (type == QMetaType::fromType<QDBusVariant>())
        return CallFormat::value(qvariant_cast<QDBusVariant>(value).variant());
    if (type == QMetaType::fromType<QDBusObjectPath>())
        return qvariant_cast<QDBusObjectPath>(value).path();
    if (type == QMetaType::fromType<QDBusSignature>())
        return qvariant_cast<QDBusSignature>(value).signature();
    switch (type.id()) {
    case QMetaType::QString:
        return quoted(value.toString());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QString& item : value.toStringList())
            parts << quoted(item);
        return joined(parts, QLatin1Char('['), QLatin1Char(']'));
    }
    case QMetaType::QByteArray: {
        QStringList parts;
        // The cast keeps bytes from 0x80 up positive: 0xff prints as 255, not -1.
        for (const char byte : value.toByteArray())
            parts << QString::number(static_cast<unsigned char>(byte));
        return joined(parts, QLatin1Char('['), QLatin1Char(']'));
    }
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant& item : value.toList())
            parts << CallFormat::value(item);
        return joined(parts, QLatin1Char('['), QLatin1Char(']'));
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap map = value.toMap();
        // QMap iterates in key order, so equal maps give equal text.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << quoted(it.key()) + QLatin1String(": ") + CallFormat::value(it.value());
        return joined(parts, QLatin1Char('{'), QLatin1Char('}'));
    }
    case QMetaType::UChar:
        return QString::number(value.toUInt());
    default:
        // Numbers end up here; a type that QVariant cannot convert to a string gives an empty
        // text.
        return value.toString();
    }
}

QString call(const QDBusMessage& message)
{
    QStringList parts;
    for (const QVariant& arg : message.arguments())
        parts << value(arg);
    // A call without arguments still gets its empty parentheses.
    return message.interface() + QLatin1Char('.') + message.member() + QLatin1Char('(') +
           parts.join(QLatin1String(", ")) + QLatin1Char(')');
}

} // namespace CallFormat
