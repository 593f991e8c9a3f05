// "/DiagnosticManager" of the running station controller, the site's load-balancing controller
// over a tree file of one measured fuse and a station with two outlets, read with busctl.

#include "busctl.h"
#include "busnames.h"
#include "controllerroot.h"
#include "diagnosticcall.h"
#include "stationrun.h"

#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
// The meter's outlet daemon is not running, so the fuse reads nothing.
const QByteArray Tree = "[house]\ntype=measuredfuse\nrating=32\nparent=house\nmeter=modbus/1/7\n"
                        "[st1]\ntype=station\nparent=house\nrating=16\nPhaseRotation=RST\n"
                        "outlet\\size=2\n";
} // namespace

class TestDiagnosticStation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void treeInOrderOverBusctl();

private:
    QByteArray _call(const QString& member);

    StationRun m_run;
    Busctl m_busctl{m_run.bus()};
};

void TestDiagnosticStation::initTestCase()
{
    if (!m_busctl.isAvailable())
        QSKIP("busctl is not installed");
    QString error;
    QVERIFY2(m_run.prepare(StationRun::vantrelAlone(), &error), qPrintable(error));
    // No broker of the station goes onto the machine's port.
    QVERIFY(succeeded(m_run.sysManager().control().SetProperty(
        SysManagerPaths::Management, QStringLiteral("org.vantrel.sim.Management"),
        QStringLiteral("MqttPort"), QDBusVariant(0))));
    QVERIFY(ControllerRoot::write(m_run.root(), Tree));
    QVERIFY2(m_run.startPrograms(&error), qPrintable(error));
}

void TestDiagnosticStation::cleanupTestCase()
{
    m_run.stopPrograms();
}

QByteArray TestDiagnosticStation::_call(const QString& member)
{
    return diagnosticCall(m_busctl, member).toUtf8();
}

void TestDiagnosticStation::treeInOrderOverBusctl()
{
    QTRY_COMPARE_WITH_TIMEOUT(_call(QStringLiteral("knNumNodes")), QByteArray("3"), 10000);
    const QByteArray text = _call(QStringLiteral("knStatus"));
    QVERIFY2(!text.contains(' ') && !text.contains('\n'), text.constData());
    const QJsonArray nodes = QJsonDocument::fromJson(text).array();
    QCOMPARE(nodes.size(), 3);

    const QJsonObject fuse = nodes[0].toObject();
    QCOMPARE(fuse["depth"], QJsonValue(0));
    QCOMPARE(fuse["identity"], QJsonValue("house"));
    QCOMPARE(fuse["leaf"], QJsonValue(false));
    QCOMPARE(fuse["type"], QJsonValue("F"));
    QCOMPARE(fuse["connectiontype"], QJsonValue("FUSE"));
    // 0 before the fuse's first reading, null once its silent meter was read.
    for (const char* key : {"external_load1", "external_load2", "external_load3"})
        QVERIFY2(fuse[key].isNull() || fuse[key] == QJsonValue(0), key);
    // Keys sorted: the record starts with the first of them.
    QVERIFY2(text.startsWith("[{\"assigned1\":"), text.constData());

    for (int index = 1; index <= 2; ++index) {
        const QJsonObject outlet = nodes[index].toObject();
        QCOMPARE(outlet["depth"], QJsonValue(1));
        QCOMPARE(outlet["leaf"], QJsonValue(true));
        QCOMPARE(outlet["connector"], QJsonValue(index));
        // Online until the communication time-out has passed since the tree was loaded.
        QVERIFY(outlet["online"].isBool());
        QVERIFY(!outlet.contains("external_load1"));
    }
}

QTEST_GUILESS_MAIN(TestDiagnosticStation)
#include "tst_diagnosticstation.moc"
