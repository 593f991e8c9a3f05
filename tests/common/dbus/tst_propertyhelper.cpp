/*
 * Runs PropertyHelper on a bus started for the test and checks which PropertiesChanged signals
 * reach a second connection, and which values the helper keeps. initTestCase starts the bus and
 * hooks the recorder to the peer connection; init then gives each test a new helper and an empty
 * recorder. A test changes properties and calls collect, which sends a marker, waits for it and
 * hands over the signals recorded before it. The bus has to be up before either connection is
 * opened.
 */
#include "propertyhelper.h"
#include "signalrecorder.h"
#include "testbus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <memory>

namespace {
QVariantMap changedProperties(const QDBusMessage& signal)
{
    // Argument 1 of PropertiesChanged is the map of changed values. value(1) gives an invalid
    // QVariant when the argument is absent, so a malformed signal yields an empty map.
    return qdbus_cast<QVariantMap>(signal.arguments().value(1));
}

const QString Path = QStringLiteral("/Test/Properties");
const QString Interface = QStringLiteral("org.vantrel.test.Properties");
} // namespace

// Change signals are watched from a second connection, as a peer on the bus sees them.
class TestPropertyHelper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void registerOnce();
    void unchangedValueSendsNothing();
    void changesTravelTogether();
    void unregisteredNameIsRefused();
    void announcesValuesKeptElsewhere();
    void opensItsOwnHandleWithoutConnection();

private:
    // Sends a marker and waits for it; whatever was sent before it has arrived by then.
    bool collect(PropertyHelper& helper, QList<QDBusMessage>* sent);

    TestBus m_bus;
    // Only a placeholder, since QDBusConnection has no default constructor; initTestCase replaces
    // it once the bus runs.
    QDBusConnection m_connection{QString()};
    // Built with a pointer to m_connection, so it is declared after it and destroyed first.
    std::unique_ptr<PropertyHelper> m_helper;
    SignalRecorder m_recorder;
};

void TestPropertyHelper::initTestCase()
{
    QVERIFY(m_bus.start());
    // Qt opens the shared system bus connection on first use and then reuses it, so this call has
    // to follow start().
    m_connection = QDBusConnection::systemBus();
    QDBusConnection peer = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("peer"));
    // The empty service name matches any sender; path, interface and member do the filtering.
    QVERIFY(peer.connect(QString(), Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                         QStringLiteral("PropertiesChanged"), &m_recorder,
                         SLOT(record(QDBusMessage))));
}

void TestPropertyHelper::init()
{
    m_helper = std::make_unique<PropertyHelper>(Path, Interface, &m_connection);
    // The recorder is shared by the tests, so whatever a test that stopped early left behind is
    // dropped here.
    m_recorder.messages.clear();
}

bool TestPropertyHelper::collect(PropertyHelper& helper, QList<QDBusMessage>* sent)
{
    const QString marker = QStringLiteral("marker");
    // D-Bus keeps the order of messages from one sender, so the marker cannot overtake earlier
    // signals.
    helper.notifyPropertyChanged(marker, true);
    QList<QDBusMessage>& received = m_recorder.messages;
    // Runs the event loop until the newest record is the marker, or gives up at the timeout. The
    // isEmpty() test has to come first, as last() needs a non-empty list.
    const bool arrived = QTest::qWaitFor(
        [&] { return !received.isEmpty() && changedProperties(received.last()).contains(marker); });
    if (!arrived)
        return false;
    received.removeLast();
    *sent = received;
    // Lets a test call collect twice and see only the signals sent in between.
    received.clear();
    return true;
}

void TestPropertyHelper::registerOnce()
{
    QList<QDBusMessage> sent;
    QVERIFY(m_helper->registerProperty(QStringLiteral("Level"), 3));
    // Has to precede the call that warns; the test also fails if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         "cannot register property with name \"Level\" it has already been "
                         "registered.");
    QVERIFY(!m_helper->registerProperty(QStringLiteral("Level"), 4));
    QCOMPARE(m_helper->property(QStringLiteral("Level")), QVariant(3));
    QVERIFY(!m_helper->property(QStringLiteral("Unknown")).isValid());
    QVERIFY(collect(*m_helper, &sent));
    QVERIFY(sent.isEmpty());
}

void TestPropertyHelper::unchangedValueSendsNothing()
{
    QList<QDBusMessage> sent;
    m_helper->registerProperty(QStringLiteral("Online"), false);
    // True means the value was accepted, not that it changed: false over false succeeds and stays
    // silent.
    QVERIFY(m_helper->setProperty(QStringLiteral("Online"), false));
    QVERIFY(collect(*m_helper, &sent));
    QVERIFY(sent.isEmpty());

    QVERIFY(m_helper->setProperty(QStringLiteral("Online"), true));
    QVERIFY(collect(*m_helper, &sent));
    QCOMPARE(sent.size(), 1);
    const QDBusMessage& signal = sent.first();
    QCOMPARE(signal.path(), Path);
    QCOMPARE(signal.signature(), QStringLiteral("sa{sv}as"));
    QCOMPARE(signal.arguments().at(0).toString(), Interface);
    QCOMPARE(changedProperties(signal), (QVariantMap{{QStringLiteral("Online"), true}}));
    QVERIFY(qdbus_cast<QStringList>(signal.arguments().at(2)).isEmpty());
}

void TestPropertyHelper::changesTravelTogether()
{
    QList<QDBusMessage> sent;
    m_helper->registerProperty(QStringLiteral("A"), 1);
    m_helper->registerProperty(QStringLiteral("B"), QStringLiteral("x"));
    m_helper->registerProperty(QStringLiteral("C"), true);
    // C is set to the value it already has, so it counts as success but is missing from the one
    // signal that carries A and B.
    QVERIFY(m_helper->setProperties({{QStringLiteral("A"), 2},
                                     {QStringLiteral("B"), QStringLiteral("y")},
                                     {QStringLiteral("C"), true}}));
    QVERIFY(collect(*m_helper, &sent));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(changedProperties(sent.first()),
             (QVariantMap{{QStringLiteral("A"), 2}, {QStringLiteral("B"), QStringLiteral("y")}}));
    QCOMPARE(m_helper->property(QStringLiteral("B")), QVariant(QStringLiteral("y")));
}

void TestPropertyHelper::unregisteredNameIsRefused()
{
    QList<QDBusMessage> sent;
    m_helper->registerProperty(QStringLiteral("Known"), 0);
    QTest::ignoreMessage(QtWarningMsg,
                         "cannot set property with name \"Unknown\" it has not been registered.");
    // The call reports failure but is not rolled back: Known goes from 0 to 5 and is announced,
    // while Unknown is not created.
    QVERIFY(
        !m_helper->setProperties({{QStringLiteral("Known"), 5}, {QStringLiteral("Unknown"), 6}}));
    QCOMPARE(m_helper->property(QStringLiteral("Known")), QVariant(5));
    QVERIFY(!m_helper->property(QStringLiteral("Unknown")).isValid());
    QVERIFY(collect(*m_helper, &sent));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(changedProperties(sent.first()), (QVariantMap{{QStringLiteral("Known"), 5}}));
}

void TestPropertyHelper::announcesValuesKeptElsewhere()
{
    QList<QDBusMessage> sent;
    m_helper->registerProperty(QStringLiteral("Stored"), 1);
    // Sends the given values as they are: 9 goes out for Stored while the helper still holds 1,
    // and Other needs no registration.
    m_helper->emitPropertiesChanged({{QStringLiteral("Stored"), 9}, {QStringLiteral("Other"), 2}});
    QVERIFY(collect(*m_helper, &sent));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(changedProperties(sent.first()),
             (QVariantMap{{QStringLiteral("Stored"), 9}, {QStringLiteral("Other"), 2}}));
    QCOMPARE(m_helper->property(QStringLiteral("Stored")), QVariant(1));
}

void TestPropertyHelper::opensItsOwnHandleWithoutConnection()
{
    PropertyHelper own(Path, Interface);
    own.registerProperty(QStringLiteral("Value"), 1);
    QVERIFY(own.setProperty(QStringLiteral("Value"), 2));
    QList<QDBusMessage> sent;
    QVERIFY(collect(own, &sent));
    QCOMPARE(sent.size(), 1);
}

QTEST_GUILESS_MAIN(TestPropertyHelper)
#include "tst_propertyhelper.moc"
