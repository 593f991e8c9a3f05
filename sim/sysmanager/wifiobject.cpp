/*
 * Plays the Wi-Fi client and hotspot from stored values. Scans and joins both work from the preset
 * network list, parsed anew at each use, and a successful join updates the properties that the
 * getters read. Connect joins at once or, while joins are held, queues the call under m_heldMutex;
 * presetChanged later empties that queue and answers each call through the same _join.
 */
#include "wifiobject.h"

#include "comorvexsysmanagerwifiadaptor.h"

#include <QDBusMetaType>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

namespace {
const QString WifiInterface = QStringLiteral("com.orvex.sysmanager.wifi");
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Wifi");
const QString Failed = QStringLiteral("org.freedesktop.DBus.Error.Failed");
} // namespace

WifiObject::WifiObject(QObject* parent)
    : SimObject(parent)
{
    // QtDBus can only marshal custom types that are registered, and Scan's reply needs both the
    // entry and the list of entries.
    qDBusRegisterMetaType<NetworkWifiScanResult>();
    qDBusRegisterMetaType<QList<NetworkWifiScanResult>>();
    new WifiAdaptor(this);
    declareProperty(WifiInterface, QStringLiteral("HotSpotStatus"),
                    QStringLiteral("HotSpotDisabled"));
    for (const char* name : {"Info", "Security", "Ssid", "Status"})
        declareProperty(WifiInterface, QString::fromLatin1(name), QString());
    declareProperty(WifiInterface, QStringLiteral("SignalQuality"), 0u);
    declareProperty(PresetInterface, QStringLiteral("Networks"), QStringLiteral("[]"));
    declareProperty(PresetInterface, QStringLiteral("HoldJoins"), false);
}

QJsonArray WifiObject::_networks() const
{
    const QString text = presetValue(PresetInterface, QStringLiteral("Networks")).toString();
    // Text that does not parse as a JSON array gives an empty one: a scan then finds nothing and a
    // join answers "not found".
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

void WifiObject::_setState(const QString& status, const QString& ssid, const QString& security)
{
    setSimProperty(WifiInterface, QStringLiteral("Status"), status);
    setSimProperty(WifiInterface, QStringLiteral("Ssid"), ssid);
    setSimProperty(WifiInterface, QStringLiteral("Security"), security);
}

QString WifiObject::_text(const char* name) const
{
    return readProperty(WifiInterface, QString::fromLatin1(name)).toString();
}

QString WifiObject::HotSpotStatus() const
{
    return _text("HotSpotStatus");
}

QString WifiObject::Info() const
{
    return _text("Info");
}

QString WifiObject::Security() const
{
    return _text("Security");
}

uint WifiObject::SignalQuality() const
{
    return readProperty(WifiInterface, QStringLiteral("SignalQuality")).toUInt();
}

QString WifiObject::Ssid() const
{
    return _text("Ssid");
}

QString WifiObject::Status() const
{
    return _text("Status");
}

void WifiObject::ActivateHotspot()
{
    recordCall();
    setSimProperty(WifiInterface, QStringLiteral("HotSpotStatus"),
                   QStringLiteral("HotSpotEnabled"));
}

void WifiObject::Connect(const QString& ssid, const QString& passphrase, const QString&)
{
    recordCall();
    // A call already marked as delayed gets no automatic reply; it leaves the state and the queue
    // untouched.
    if (isDelayedReply())
        return;
    {
        QMutexLocker locker(&m_heldMutex);
        // The preset is read under the lock. A release then either comes after the append and
        // takes this join along, or has already made the preset false, and the join runs at once.
        // Read before locking, a join could slip in behind the release and stay unanswered.
        if (presetValue(PresetInterface, QStringLiteral("HoldJoins")).toBool()) {
            // Keeps QtDBus from replying when the slot returns; the stored message is what the
            // later reply is built from.
            setDelayedReply(true);
            m_heldJoins.append({message(), ssid, passphrase});
            return;
        }
    }
    const QString error = _join(ssid, passphrase);
    if (!error.isEmpty())
        sendErrorReply(Failed, error);
}

QString WifiObject::_join(const QString& ssid, const QString& passphrase)
{
    const QJsonArray networks = _networks();
    for (const QJsonValue& value : networks) {
        // The first entry with this ssid decides, even if a later duplicate has the matching
        // passphrase. A failed join leaves the current state as it was.
        const QJsonObject network = value.toObject();
        if (network.value(QLatin1String("ssid")).toString() != ssid)
            continue;
        // A missing "passphrase" reads as empty, so such a network is joined only with an empty
        // passphrase.
        if (network.value(QLatin1String("passphrase")).toString() != passphrase)
            return QStringLiteral("Wrong passphrase for network %1").arg(ssid);
        _setState(QStringLiteral("Connected"), ssid,
                  network.value(QLatin1String("security")).toString());
        setSimProperty(WifiInterface, QStringLiteral("SignalQuality"),
                       network.value(QLatin1String("signalQuality")).toInt());
        return {};
    }
    return QStringLiteral("Network %1 not found").arg(ssid);
}

void WifiObject::presetChanged(const QString& interface, const QString& name)
{
    if (interface != PresetInterface || name != QLatin1String("HoldJoins") ||
        presetValue(PresetInterface, QStringLiteral("HoldJoins")).toBool())
        return;
    QList<HeldJoin> held;
    {
        QMutexLocker locker(&m_heldMutex);
        // Taken out under the lock, so that the joins and their replies run without holding it.
        held.swap(m_heldJoins);
    }
    // Joined on the object's own thread, in order with the calls it answers.
    QMetaObject::invokeMethod(
        this,
        [this, held] {
            // Each held call gets its own reply. With joins for A and then B held and both
            // accepted, B is left as the connected network.
            for (const HeldJoin& join : held) {
                const QString error = _join(join.ssid, join.passphrase);
                busConnection().send(error.isEmpty() ? join.call.createReply()
                                                     : join.call.createErrorReply(Failed, error));
            }
        },
        Qt::QueuedConnection);
}

void WifiObject::Forget()
{
    recordCall();
    _setState(QStringLiteral("Disconnected"), QString(), QString());
}

void WifiObject::Reset()
{
    recordCall();
    _setState(QStringLiteral("Disconnected"), QString(), QString());
    // Forget leaves the hotspot as it is; a reset also returns it to its starting value.
    setSimProperty(WifiInterface, QStringLiteral("HotSpotStatus"),
                   QStringLiteral("HotSpotDisabled"));
}

QList<NetworkWifiScanResult> WifiObject::Scan()
{
    recordCall();
    QList<NetworkWifiScanResult> result;
    const QJsonArray networks = _networks();
    for (const QJsonValue& value : networks) {
        const QJsonObject network = value.toObject();
        // The passphrase is left out of the answer. An entry with only ssid "Lab" and
        // signalQuality 70 becomes ("Lab", 70, "", true, ""), since a network counts as
        // connectable unless its entry says otherwise.
        result.append({network.value(QLatin1String("ssid")).toString(),
                       uint(network.value(QLatin1String("signalQuality")).toDouble()),
                       network.value(QLatin1String("security")).toString(),
                       network.value(QLatin1String("connectionPossible")).toBool(true),
                       network.value(QLatin1String("reason")).toString()});
    }
    return result;
}
