// The station controller exports its service objects with all their own contents, so every
// public slot, signal, invokable and property is on the bus. Each must be in the interface's
// XML, also one whose types the bus cannot carry: introspection leaves that one out silently,
// which a comparison of what is served cannot see.

#include "alarmmanagerdbusservice.h"
#include "configurationmanager.h"
#include "dbusservicebackend.h"
#include "diagnosticmanager.h"
#include "interfacexml.h"
#include "sessiondbmanager.h"
#include "sessionmanager.h"
#include "tokendbmanager.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QTest>

// Makes the pointer usable as a data column; the static meta-objects it points to last for the
// whole run.
Q_DECLARE_METATYPE(const QMetaObject*)

class TestExportedMembers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyPublicMemberIsDescribed_data();
    void everyPublicMemberIsDescribed();
};

void TestExportedMembers::everyPublicMemberIsDescribed_data()
{
    QTest::addColumn<const QMetaObject*>("type");
    // Only classes in this list are checked, so a newly exported one has to be added. Their static
    // meta-objects suffice, and no service has to be created.
    const QList<const QMetaObject*> exported{
        &ConfigurationManager::staticMetaObject,    &SessionManager::staticMetaObject,
        &SessionDBManager::staticMetaObject,        &TokenDBManager::staticMetaObject,
        &AlarmManagerDbusService::staticMetaObject, &DiagnosticManager::staticMetaObject,
        &DBusServiceBackend::staticMetaObject};
    for (const QMetaObject* type : exported)
        QTest::newRow(type->className()) << type;
}

void TestExportedMembers::everyPublicMemberIsDescribed()
{
    QFETCH(const QMetaObject*, type);
    // The interface name comes from the class itself; without it there would be nothing to look
    // up, and the index would be -1.
    const int info = type->indexOfClassInfo("D-Bus Interface");
    QVERIFY(info >= 0);
    const QString interface = QString::fromLatin1(type->classInfo(info).value());
    const QString file = InterfaceXml::described(interface);
    QVERIFY2(!file.isEmpty(), qPrintable(interface));
    QStringList described;
    // Members are reduced to "kind name", for example "method Foo". Argument types are not
    // compared, and overloads fall together in one entry.
    for (const InterfaceXml::Member& member : InterfaceXml::parse(file, interface))
        described << member.kind + QLatin1Char(' ') + member.name;

    QStringList undescribed;
    const QMetaObject& base = QObject::staticMetaObject;
    // Starting behind QObject's own methods keeps inherited ones such as deleteLater out of the
    // check.
    for (int i = base.methodCount(); i < type->methodCount(); ++i) {
        const QMetaMethod method = type->method(i);
        // A method with default arguments has an additional cloned entry for each shorter argument
        // list. They share the name, so the full form is enough.
        if (method.access() != QMetaMethod::Public ||
            method.methodType() == QMetaMethod::Constructor ||
            (method.attributes() & QMetaMethod::Cloned))
            continue;
        // Slots and invokables are both plain methods on the bus; only signals are a kind of their
        // own.
        const QString kind = method.methodType() == QMetaMethod::Signal ? QStringLiteral("signal")
                                                                        : QStringLiteral("method");
        const QString line = kind + QLatin1Char(' ') + QString::fromLatin1(method.name());
        if (!described.contains(line))
            undescribed << line;
    }
    // Skips QObject's objectName in the same way.
    for (int i = base.propertyCount(); i < type->propertyCount(); ++i) {
        const QString line =
            QStringLiteral("property ") + QString::fromLatin1(type->property(i).name());
        if (!described.contains(line))
            undescribed << line;
    }
    // The gaps are collected first, so one failure names every missing member of the class.
    QVERIFY2(undescribed.isEmpty(), qPrintable(undescribed.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(TestExportedMembers)
#include "tst_exportedmembers.moc"
