/*
 * Runs the USB functions on text files in a temporary folder, so no hardware is needed.
 * initTestCase() sets VT_ROOT and writes uevent files for a root hub, a complete device, an
 * interface and a device with a shortened product entry. The lookup tests read that tree, while
 * the mount tests write and remove their own mount table for each row.
 */
#include "usbutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Creates missing folders first. WriteOnly on its own truncates, so an existing file is replaced;
// a short write counts as failure, and the file is closed on return.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
} // namespace

// The USB functions read a mount table and a sysfs tree laid out below VT_ROOT.
class TestUsbUtil : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void usbStorageMountPoint_data();
    void usbStorageMountPoint();
    void usbDeviceNode_data();
    void usbDeviceNode();
    void resetNeedsARealDevice();

private:
    QTemporaryDir m_root;
};

void TestUsbUtil::initTestCase()
{
    QVERIFY(m_root.isValid());
    qputenv("VT_ROOT", m_root.path().toUtf8());
    const QString devices = m_root.filePath(QStringLiteral("sys/bus/usb/devices/"));
    // PRODUCT holds vendor, product and revision in hexadecimal without leading zeros, so the 2
    // here has to match 0x0002 in the lookup.
    QVERIFY(writeFile(devices + QStringLiteral("usb1/uevent"),
                      "MAJOR=189\nMINOR=0\nDEVNAME=bus/usb/001/001\nDEVTYPE=usb_device\n"
                      "DRIVER=usb\nPRODUCT=1d6b/2/601\nTYPE=9/0/1\nBUSNUM=001\nDEVNUM=001\n"));
    QVERIFY(writeFile(devices + QStringLiteral("1-1/uevent"),
                      "DEVTYPE=usb_device\nPRODUCT=abcd/1234/100\nBUSNUM=001\nDEVNUM=004\n"));
    // An interface carries the product of its device but is not one.
    QVERIFY(writeFile(devices + QStringLiteral("1-2:1.0/uevent"),
                      "DEVTYPE=usb_interface\nDRIVER=usb-storage\nPRODUCT=dead/beef/1\n"
                      "BUSNUM=001\nDEVNUM=005\n"));
    QVERIFY(writeFile(devices + QStringLiteral("2-1/uevent"),
                      "DEVTYPE=usb_device\nPRODUCT=1111/2222\nBUSNUM=002\nDEVNUM=003\n"));
}

void TestUsbUtil::usbStorageMountPoint_data()
{
    QTest::addColumn<QByteArray>("mtab");
    QTest::addColumn<QString>("mountPoint");
    const QByteArray system = "/dev/mmcblk0p2 / ext4 rw,relatime 0 0\n"
                              "tmpfs /run tmpfs rw,nosuid 0 0\n";
    QTest::newRow("no stick") << system << QString();
    QTest::newRow("first disk") << system + "/dev/sda1 /run/media/sda1 vfat rw 0 0\n"
                                << QStringLiteral("/run/media/sda1");
    // Table order decides, not the device name: sdb2 is listed before sda1 and wins.
    QTest::newRow("second partition or stick")
        << system + "/dev/sdb2 /run/media/sdb2 vfat rw 0 0\n/dev/sda1 /run/media/sda1 vfat rw 0 0\n"
        << QStringLiteral("/run/media/sdb2");
    QTest::newRow("empty table") << QByteArray() << QString();
}

void TestUsbUtil::usbStorageMountPoint()
{
    QFETCH(QByteArray, mtab);
    QFETCH(QString, mountPoint);
    const QString path = m_root.filePath(QStringLiteral("etc/mtab"));
    QVERIFY(writeFile(path, mtab));
    // The leading colons are needed: inside the class the plain name means the test slot, which
    // hides the function under test.
    QCOMPARE(::usbStorageMountPoint(), mountPoint);
    QFile::remove(path);
    // A missing table has to give the same empty answer as one without a stick.
    QCOMPARE(::usbStorageMountPoint(), QString());
}

void TestUsbUtil::usbDeviceNode_data()
{
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("node");
    // The node's path follows from BUSNUM=001 and DEVNUM=004; the file itself need not exist for
    // the lookup to succeed.
    QTest::newRow("device") << 0xabcd << 0x1234 << QStringLiteral("dev/bus/usb/001/004");
    QTest::newRow("root hub") << 0x1d6b << 0x0002 << QStringLiteral("dev/bus/usb/001/001");
    QTest::newRow("interface only") << 0xdead << 0xbeef << QString();
    // Its PRODUCT has two parts instead of three, and such an entry is not accepted as a match.
    QTest::newRow("product without revision") << 0x1111 << 0x2222 << QString();
    QTest::newRow("absent") << 0x0001 << 0x0002 << QString();
}

void TestUsbUtil::usbDeviceNode()
{
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, node);
    // An empty expectation is passed on as it is, because filePath() would turn it into the path
    // of the folder.
    QCOMPARE(::usbDeviceNode(vendorId, productId), node.isEmpty() ? node : m_root.filePath(node));
}

void TestUsbUtil::resetNeedsARealDevice()
{
    QVERIFY(!resetUsbDevice(0x0001, 0x0002));
    // Found, but its node is missing, then a plain file that refuses the reset request.
    QVERIFY(!resetUsbDevice(0xabcd, 0x1234));
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("dev/bus/usb/001/004")), {}));
    // Announced only now, because the warning belongs to the last call, where the node exists but
    // the reset request fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^resetUsbDevice"));
    QVERIFY(!resetUsbDevice(0xabcd, 0x1234));
}

QTEST_GUILESS_MAIN(TestUsbUtil)
#include "tst_usbutil.moc"
