// "/DiagnosticManager" of the running station controller, the site's load-balancing controller
// over a tree file of one measured fuse and a station with two outlets, read with busctl.

#include "busctl.h"
#include "busnames.h"
#include "diagnosticcall.h"
#include "notifylistener.h"
#include "programrunner.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
bool write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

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

    TestBus m_bus;
    NotifyListener m_notify;
    QTemporaryDir m_root;
    Busctl m_busctl{m_bus};
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<ProgramRunner> m_vantrel;
};

void TestDiagnosticStation::initTestCase()
{
    if (!m_busctl.isAvailable())
        QSKIP("busctl is not installed");
    QVERIFY(m_bus.start());
    QVERIFY(m_notify.isValid());
    QString error;
    QVERIFY2(startStandIns({{&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager}}, &error),
             qPrintable(error));
    // No broker of the station goes onto the machine's port.
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::Management, QStringLiteral("org.vantrel.sim.Management"),
        QStringLiteral("MqttPort"), QDBusVariant(0))));
    const QString etc = m_root.filePath(QStringLiteral("mnt/data/etc"));
    QVERIFY(write(etc + "/kirnet.ini", Tree));
    QVERIFY(write(etc + "/vantrel.ini", "[General]\nchargeboxidentity=CTRL\nlocalcontroller=1\n"
                                        "[ocpp]\nTimeSource=ntp\n"));
    QVERIFY(write(etc + "/platform.ini", "[outlet]\nsize=0\n"));
    QVERIFY(write(m_root.filePath("var/tmp/platform.conf"), "serialno=SN-1\nvendor=Halvern\n"));
    m_vantrel =
        std::make_unique<ProgramRunner>(QStringLiteral("Vantrel"), m_root.path(), &m_notify);
    m_vantrel->start();
    QVERIFY2(m_vantrel->waitForReady(), qPrintable(m_vantrel->errorOutput()));
}

void TestDiagnosticStation::cleanupTestCase()
{
    if (m_vantrel)
        m_vantrel->stop();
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
