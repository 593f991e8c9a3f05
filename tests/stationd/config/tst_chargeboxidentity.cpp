#include "platformenvironment.h"
#include "setting.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Without a platform map the identity is made up once for the whole process.
class TestChargeBoxIdentity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneIdentityAndOneRestartPerProcess();
};

void TestChargeBoxIdentity::oneIdentityAndOneRestartPerProcess()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("platform.conf"));
    qputenv("VT_PLATFORMCONFIG", QFile::encodeName(path));
    int restarts = 0;
    setServiceRestarter([&restarts](const QString& service) {
        QCOMPARE(service, QStringLiteral("PlatformConfig"));
        ++restarts;
    });

    const QString first = Setting::defaultValue(Setting::ChargeBoxIdentity).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"))
                 .match(first)
                 .hasMatch(),
             qPrintable(first));
    QCOMPARE(Setting::defaultValue(Setting::ChargeBoxIdentity).toString(), first);
    QCOMPARE(restarts, 1);

    // The file that appears later does not change the identity already handed out.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("serialno=00:11:22:33:44:55\n");
    file.close();
    QCOMPARE(Setting::defaultValue(Setting::ChargeBoxIdentity).toString(), first);
    QCOMPARE(restarts, 1);
    setServiceRestarter({});
}

QTEST_GUILESS_MAIN(TestChargeBoxIdentity)
#include "tst_chargeboxidentity.moc"
