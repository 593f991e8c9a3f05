/*
 * Builds one payment URL per outlet from the settings and sends them to the display, with the
 * current one-time code filled in. _initVariables() prepares the URLs with everything but the code
 * and decides whether the settings are usable; _sendQrCodes() adds the code and arms the timer for
 * the next one. Start-up, reload(), the timer and a registration of the display's service all end
 * in _sendQrCodes(), so the settings have to be read before the first of them.
 */
#include "qrhandler.h"

#include "busnames.h"
#include "configurationmanager.h"
#include "logging.h"
#include "paymentcode.h"
#include "systemclock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace {
const QString ChargingStationId = QStringLiteral("{chargingstationid}");
const QString RoamingEvseId = QStringLiteral("{roamingevseid}");
const QString Evse = QStringLiteral("{evse}");
const QString Totp = QStringLiteral("{totp}");
// A longer code adds nothing a scanner could use and only grows the QR code.
constexpr int MaxCodeLength = 64;

SettingValue setting(Setting::Type type)
{
    const ConfigurationManager* configuration = ConfigurationManager::instance();
    return configuration ? configuration->value(type) : SettingValue::defaultOf(type);
}

QString roamingEvseId(int port)
{
    ConfigurationManager* configuration = ConfigurationManager::instance();
    return configuration ? configuration->getRoaming(uint(port)) : QString();
}

std::uint32_t unixTime()
{
    return std::uint32_t(SystemClock::current().currentUtc().toSecsSinceEpoch());
}
} // namespace

QrHandler::QrHandler(int outletCount, QObject* parent)
    : QObject(parent)
    , m_outletCount(std::max(1, outletCount))
    , m_serviceWatcher(BusNames::GuiManagerQrCode, QDBusConnection::systemBus(),
                       QDBusServiceWatcher::WatchForRegistration)
{
    // Single shot, because each sending works out anew how long its code lasts and starts the
    // timer with that time.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &QrHandler::_sendQrCodes);
    _initVariables();
    connect(&m_serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this,
            &QrHandler::_sendQrCodes);
    // The watcher reports only registrations from now on; a service that is already on the bus has
    // to be served here.
    const QDBusConnectionInterface* bus = QDBusConnection::systemBus().interface();
    if (bus && bus->isServiceRegistered(BusNames::GuiManagerQrCode)) {
        qCDebug(lcQr) << "QrHandler"
                      << "qrCode service is already registered, sending signal";
        _sendQrCodes();
    }
}

QrHandler::~QrHandler() = default;

void QrHandler::reload()
{
    _initVariables();
    _sendQrCodes();
}

QString QrHandler::generateQrCodeUrl(const QString& totp, int index) const
{
    // An index without a prepared URL gives an empty string.
    QString url = m_urls.value(index);
    return url.replace(Totp, totp);
}

bool QrHandler::_usesCode() const
{
    // All URLs come from the same template, so the first one answers for every outlet.
    return !m_urls.isEmpty() && m_urls.constFirst().contains(Totp);
}

void QrHandler::_initVariables()
{
    // Starts from true on each reading, so that a reload() with corrected settings enables the
    // codes again; the checks below only ever clear it.
    m_enabled = true;
    const QString templateText = setting(Setting::AdhocWebPaymentsURLTemplate).toString();
    const QString stationId = setting(Setting::AdhocWebPaymentsChargingStationId).toString();
    m_secret = setting(Setting::AdhocWebPaymentsSharedSecret).toString();
    m_validityTime = setting(Setting::AdhocWebPaymentsValidityTime).toInt();
    m_codeLength = setting(Setting::AdhocWebPaymentsLength).toInt();

    m_urls.clear();
    // Ports count from 1 and the list from 0: the URL of port 2 is m_urls[1].
    for (int port = 1; port <= m_outletCount; ++port) {
        QString url = templateText;
        url.replace(ChargingStationId, stationId);
        url.replace(RoamingEvseId, roamingEvseId(port));
        url.replace(Evse, QString::number(port));
        m_urls << url;
        qCInfo(lcQr) << "_initVariables"
                     << "Qr code base" << port << url;
    }

    // Without either placeholder both outlets would show the same URL, and a payment could not be
    // matched to one of them.
    if (m_outletCount >= 2 && !templateText.contains(RoamingEvseId) &&
        !templateText.contains(Evse)) {
        qCCritical(lcQr) << "_initVariables"
                         << "for dual outlet chargers atleast one of {roamingevseid} or {evse} "
                            "needs to be set in WebPaymentsURLTemplate";
        m_enabled = false;
    }
    if (!templateText.contains(Totp))
        return;
    // A step below one second has no code to show; it is refused like 0.
    if (m_validityTime < 1) {
        qCCritical(lcQr) << "_initVariables"
                         << "validity time cannot be set to 0 if totp is set in "
                            "WebPaymentsURLTemplate";
        m_enabled = false;
    }
    if (m_secret.isEmpty()) {
        qCCritical(lcQr) << "_initVariables"
                         << "WebPaymentsSharedSecret needs to be set if {totp} is included in "
                            "WebPaymentsURLTemplate";
        m_enabled = false;
    }
    // 0 passes: compute() then returns an empty code and "{totp}" simply disappears from the URL.
    if (m_codeLength < 0 || m_codeLength > MaxCodeLength) {
        qCCritical(lcQr) << "_initVariables"
                         << "WebPaymentsLength must be 0 to" << MaxCodeLength
                         << "if {totp} is included in WebPaymentsURLTemplate";
        m_enabled = false;
    }
}

void QrHandler::_sendQrCodes()
{
    // Returning here does not arm the timer, so the renewal stops until the service registers or
    // reload() is called.
    if (!m_display.isAvailable() || !m_enabled)
        return;
    QString code;
    int secondsValid = 0;
    if (_usesCode()) {
        // One reading of the clock serves both calls; with two, a step could end in between and
        // the code would be paired with the next step's remaining time.
        const std::uint32_t now = unixTime();
        code = PaymentCode::compute(m_validityTime, m_codeLength, m_secret, now);
        secondsValid = PaymentCode::secondsLeft(m_validityTime, now);
    }
    for (int index = 0; index < m_outletCount; ++index)
        m_display.setDataForAuth(generateQrCodeUrl(code, index), index, secondsValid);
    // With a step of 30 and 12 seconds left, the next sending follows after 12000 ms, when the
    // next code begins. URLs without a code do not age and need no timer.
    if (m_validityTime != 0 && _usesCode())
        m_refreshTimer.start(secondsValid * 1000);
}
