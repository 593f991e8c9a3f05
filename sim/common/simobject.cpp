/*
 * Holds property values and substitute answers in two maps behind one mutex, both keyed by
 * interface and member name, and logs the traffic that arrives. Methods of derived classes start
 * with recordCall(), which may also send a stored answer, and their property accessors go through
 * readProperty(). Control requests reach the same maps from another thread, so the lock covers map
 * access but is released before messages are sent. attach() has to run before any traffic, since
 * it supplies the log, connection and path.
 */
#include "simobject.h"

#include "callformat.h"
#include "calllog.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QTimer>

namespace {
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// An adaptor declares its interface as class info; the result is empty if it has none.
QString adaptorInterface(const QObject* adaptor)
{
    const QMetaObject* meta = adaptor->metaObject();
    const int index = meta->indexOfClassInfo("D-Bus Interface");
    return index < 0 ? QString() : QString::fromLatin1(meta->classInfo(index).value());
}
} // namespace

SimObject::SimObject(QObject* parent)
    : QObject(parent)
{}

void SimObject::attach(CallLog* log, const QDBusConnection& connection, const QString& path)
{
    m_log = log;
    m_connection = connection;
    m_path = path;
}

void SimObject::recordCall()
{
    // message() is only valid while a bus call is handled, so a direct C++ call is neither logged
    // nor answered.
    if (!calledFromDBus())
        return;
    if (m_log)
        m_log->record(CallFormat::call(message()));
    // Copied out so that the lock is not held while the reply is built and sent; clearing the
    // answer later does not change a reply already waiting for its delay.
    Answer answer;
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_answers.constFind({message().interface(), message().member()});
        if (it == m_answers.cend())
            return;
        answer = *it;
    }
    // Keeps Qt from sending the method's return value as a second reply. The method itself still
    // runs on after recordCall().
    setDelayedReply(true);
    // A non-empty error name takes precedence, and the values are then ignored.
    const QDBusMessage reply =
        answer.errorName.isEmpty()
            ? message().createReply(answer.values)
            : message().createErrorReply(answer.errorName, answer.errorMessage);
    if (answer.delayMs <= 0) {
        m_connection.send(reply);
        return;
    }
    // A timer of the service thread, so the object's other members keep answering meanwhile.
    QTimer::singleShot(answer.delayMs, this,
                       [connection = m_connection, reply]() mutable { connection.send(reply); });
}

void SimObject::setAnswer(const QString& interface, const QString& member, const Answer& answer)
{
    QMutexLocker locker(&m_mutex);
    m_answers.insert({interface, member}, answer);
}

void SimObject::clearAnswer(const QString& interface, const QString& member)
{
    QMutexLocker locker(&m_mutex);
    m_answers.remove({interface, member});
}

void SimObject::recordEntry(const QString& entry)
{
    if (m_log)
        m_log->record(entry);
}

void SimObject::declareProperty(const QString& interface, const QString& name,
                                const QVariant& initial)
{
    QMutexLocker locker(&m_mutex);
    // The initial value also fixes the type that setSimProperty() converts later values to.
    m_properties.insert({interface, name}, initial);
}

QVariant SimObject::readProperty(const QString& interface, const QString& name) const
{
    // An accessor has no text of its own to log, so the read is written out as a call, such as
    // org.freedesktop.DBus.Properties.Get("a.b", "Level").
    if (m_log) {
        m_log->record(PropertiesInterface + QStringLiteral(".Get(") + CallFormat::value(interface) +
                      QStringLiteral(", ") + CallFormat::value(name) + QLatin1Char(')'));
    }
    QMutexLocker locker(&m_mutex);
    // An undeclared name gives an invalid QVariant, which accessors turn into false or an empty
    // text.
    return m_properties.value({interface, name});
}

QVariant SimObject::presetValue(const QString& interface, const QString& name) const
{
    QMutexLocker locker(&m_mutex);
    return m_properties.value({interface, name});
}

QString SimObject::setSimProperty(const QString& interface, const QString& name,
                                  const QVariant& value)
{
    QVariant converted = value;
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_properties.find({interface, name});
        if (it == m_properties.end())
            return QStringLiteral("no property %1.%2 at %3").arg(interface, name, m_path);
        const QMetaType type = it->metaType();
        // For a bool property the text "false" is converted to false. A failed conversion only
        // touches the local copy, so the stored value stays.
        if (converted.metaType() != type && !converted.convert(type))
            return QStringLiteral("%1 needs a value of type %2").arg(name, type.name());
        // Setting the same value again succeeds without a signal and without presetChanged().
        if (*it == converted)
            return {};
        *it = converted;
    }
    // The lock is released by now: an override of presetChanged() may call presetValue(), which
    // takes the same non-recursive mutex and would deadlock.
    QDBusMessage signal = QDBusMessage::createSignal(m_path, PropertiesInterface,
                                                     QStringLiteral("PropertiesChanged"));
    // The trailing list is for properties announced without a value; it is empty as the new value
    // is included.
    signal << interface << QVariantMap{{name, converted}} << QStringList();
    m_connection.send(signal);
    presetChanged(interface, name);
    return {};
}

void SimObject::presetChanged(const QString&, const QString&) {}

QString SimObject::emitSimSignal(const QString& interface, const QString& name,
                                 QVariantList arguments)
{
    // Adaptors are direct children of the object they export.
    for (const QObject* child : children()) {
        const auto* adaptor = qobject_cast<const QDBusAbstractAdaptor*>(child);
        if (!adaptor || adaptorInterface(adaptor) != interface)
            continue;
        const QMetaObject* meta = adaptor->metaObject();
        // Starting at methodOffset() leaves out inherited signals such as destroyed().
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal || method.name() != name.toLatin1())
                continue;
            // Overloads are told apart by argument count alone: with (bool) and (bool, int)
            // declared, two arguments pick the second.
            if (method.parameterCount() != arguments.size())
                continue;
            // The list was passed by value, so it can be converted in place; a failure returns
            // before anything is sent.
            for (int p = 0; p < arguments.size(); ++p) {
                const QMetaType type = method.parameterMetaType(p);
                // Containers arrive unread from the control call; they are read as declared.
                if (arguments[p].metaType() == QMetaType::fromType<QDBusArgument>()) {
                    // Created with the declared type first, because demarshall() writes into
                    // existing storage of that type.
                    QVariant read(type);
                    if (QDBusMetaType::demarshall(qvariant_cast<QDBusArgument>(arguments[p]), type,
                                                  read.data()))
                        arguments[p] = read;
                }
                if (arguments[p].metaType() != type && !arguments[p].convert(type))
                    return QStringLiteral("argument %1 needs type %2").arg(p + 1).arg(type.name());
            }
            QDBusMessage signal = QDBusMessage::createSignal(m_path, interface, name);
            signal.setArguments(arguments);
            m_connection.send(signal);
            return {};
        }
        return QStringLiteral("no signal %1.%2 with %3 arguments")
            .arg(interface, name)
            .arg(arguments.size());
    }
    return QStringLiteral("no interface %1 at %2").arg(interface, m_path);
}
