// The station's client of the display's QR-code service, against its stand-in.
#include "busnames.h"
#include "guimanagerconnection.h"
#include "messagelog.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QTest>

#include <memory>

namespace {
// Builds the text expected for one recorded call, such as SetDataForAuth("late", 0, 5) after the
// interface name. The data must not contain a marker like %1, because the next arg() would put the
// outlet number there.
QString setDataForAuth(const QString& data, int outlet, int seconds)
{
    return QStringLiteral("com.orvex.guimanager.qrcode1.SetDataForAuth(\"%1\", %2, %3)")
        .arg(data)
        .arg(outlet)
        .arg(seconds);
}
} // namespace

class TestQrDisplay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void withoutService();
    void codesReachTheDisplay_data();
    void codesReachTheDisplay();
    void standInTakesTheOutletMap();

private:
    QStringList _calls();

    TestBus m_bus;
    std::unique_ptr<StandIn> m_display;
    // Made before the service was there.
    std::unique_ptr<GuiManagerConnection> m_early;
};

void TestQrDisplay::initTestCase()
{
    QVERIFY(m_bus.start());
}

// Needs m_display to be set. A failed reply yields an empty list, which looks the same as no calls
// recorded.
QStringList TestQrDisplay::_calls()
{
    QDBusPendingReply<QStringList> reply = m_display->control().Calls();
    reply.waitForFinished();
    return reply.value();
}

void TestQrDisplay::withoutService()
{
    {
        // The inner scope keeps the constructor's one debug message out of the second log, which
        // must stay empty.
        MessageLog log;
        m_early = std::make_unique<GuiManagerConnection>();
        QCOMPARE(log.entries().size(), 1);
        QCOMPARE(log.entries().first().type, QtDebugMsg);
        QVERIFY2(log.entries().first().text.startsWith(
                     QStringLiteral("GuiManagerConnection::GuiManagerConnection(QObject*) DBus "
                                    "error: \"")),
                 qPrintable(log.entries().first().text));
    }
    // Holds although no service is running, so it says nothing about whether the display answers.
    QVERIFY(m_early->isAvailable());

    MessageLog log;
    QElapsedTimer elapsed;
    elapsed.start();
    m_early->setDataForAuth(QStringLiteral("lost"), 0, 10);
    // A call that waited out the usual D-Bus timeout of 25 seconds would overrun this limit.
    QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(log.isEmpty());
}

void TestQrDisplay::codesReachTheDisplay_data()
{
    QTest::addColumn<bool>("early");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("outlet");
    QTest::addColumn<int>("seconds");
    // The outlet goes out as given, counted from 0 by the caller.
    QTest::newRow("first outlet") << false << "https://pay.example/a?c=Zx9" << 0 << 42;
    QTest::newRow("second outlet, no time-based code")
        << false << "https://pay.example/b" << 1 << 0;
    QTest::newRow("made before the service appeared") << true << "late" << 0 << 5;
}

void TestQrDisplay::codesReachTheDisplay()
{
    QFETCH(bool, early);
    QFETCH(QString, data);
    QFETCH(int, outlet);
    QFETCH(int, seconds);
    // Started here and not in initTestCase(), because withoutService() needs the service absent.
    // Later rows reuse it.
    if (!m_display) {
        m_display = std::make_unique<StandIn>(QStringLiteral("vt-sim-guimanager"),
                                              BusNames::GuiManagerQrCode);
        QVERIFY2(m_display->start(), qPrintable(m_display->errorOutput()));
    }
    // Drops the previous row's call, since the comparison below expects exactly one.
    QVERIFY(succeeded(m_display->control().ClearCalls()));

    MessageLog log;
    GuiManagerConnection present;
    const GuiManagerConnection& connection = early ? *m_early : present;
    connection.setDataForAuth(data, outlet, seconds);
    // Polls, because setDataForAuth() gives no sign of when the call has arrived.
    QTRY_COMPARE(_calls(), QStringList{setDataForAuth(data, outlet, seconds)});
    QVERIFY(log.isEmpty());
}

void TestQrDisplay::standInTakesTheOutletMap()
{
    // The service's second method, which the station never calls, as the interface declares it.
    QVERIFY(m_display);
    QVERIFY(succeeded(m_display->control().ClearCalls()));
    // QtDBus can only marshal the map once its type is registered, so this must come before the
    // call is sent.
    qDBusRegisterMetaType<QMap<int, QString>>();
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::GuiManagerQrCode, GuiManagerPaths::QrCode, GuiManagerInterfaces::QrCode,
        QStringLiteral("SetOutletsQrCodeData"));
    call << QVariant::fromValue(QMap<int, QString>{{1, QStringLiteral("a")}});
    // Blocks until the reply, so the record is read below without polling.
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(_calls().size(), 1);
    // Compares only up to the opening parenthesis and leaves open how the map is written out.
    QVERIFY(_calls().first().startsWith(
        QStringLiteral("com.orvex.guimanager.qrcode1.SetOutletsQrCodeData(")));
}

QTEST_GUILESS_MAIN(TestQrDisplay)
#include "tst_qrdisplay.moc"
