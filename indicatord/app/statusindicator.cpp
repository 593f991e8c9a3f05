/*
 * Turns device events into the state of three status LEDs by writing their sysfs files. The event
 * slots choose off, on or flashing for an LED and end in _off, _on or _flash, which get the LED's
 * paths and blink times from ledInfo. Blinking itself is left to the kernel's timer trigger; the
 * code only sets it up. Its two delay files may need several tries, run by one timer per LED in
 * m_retries, and a new request for an LED stops that timer before it writes anything.
 */
#include "statusindicator.h"

#include "flarionlogging.h"
#include "flarionpaths.h"
#include "flariontiming.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

namespace status {

namespace {

LedInfo makeInfo(const char* name, qint32 onMs, qint32 offMs)
{
    const QString dir = FlarionPaths::statusLedDir(QLatin1String(name));
    return {dir + QStringLiteral("brightness"),
            dir + QStringLiteral("trigger"),
            dir + QStringLiteral("delay_on"),
            dir + QStringLiteral("delay_off"),
            onMs,
            offMs};
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text);
    file.flush();
    return true;
}

qint64 monotonicMs()
{
    // Starts on the first call, so a value means something only next to another one from here.
    // Being independent of the wall clock, it keeps retry deadlines right when the time is set.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

LedInfo ledInfo(StatusLed led)
{
    switch (led) {
    case UserRed:
        return makeInfo("user_red", 100, 100);
    case UserGreen:
        return makeInfo("user_green", 100, 100);
    default:
        return makeInfo("backend", 200, 3000);
    }
}

bool writeSysfsValue(const QString& path, qint32 value)
{
    return writeText(path, QByteArray::number(value) + '\n');
}

void ledOff(const LedInfo& led)
{
    if (!writeSysfsValue(led.brightnessPath, 0))
        qCDebug(lcStatusLed) << "ledOff"
                             << "Could not open:" << led.brightnessPath;
}

void ledOn(const LedInfo& led)
{
    // In the LED class, writing 0 to brightness also removes the active trigger. With the 1 alone,
    // a flashing LED would go on flashing.
    ledOff(led);
    if (!writeSysfsValue(led.brightnessPath, 1))
        qCDebug(lcStatusLed) << "ledOn"
                             << "Could not open:" << led.brightnessPath;
}

StatusIndicator::StatusIndicator(QObject* parent)
    : QObject(parent)
{
    // The index doubles as the StatusLed value, so the enum and the array size must change
    // together. Each lambda keeps its own copy of i.
    for (std::size_t i = 0; i < m_retries.size(); ++i) {
        m_retries[i].timer.setSingleShot(true);
        connect(&m_retries[i].timer, &QTimer::timeout, this,
                [this, i] { _retryDelays(StatusLed(i)); });
    }
    _off(UserGreen);
    _off(UserRed);
    _off(BackendLed);
}

StatusIndicator::~StatusIndicator()
{
    _off(UserGreen);
    _off(UserRed);
    _off(BackendLed);
}

void StatusIndicator::setLed(StatusLed led, qint32 mode)
{
    switch (mode) {
    case 0:
        _off(led);
        break;
    case 1:
        _on(led);
        break;
    case 2:
        _flash(led);
        break;
    default:
        break;
    }
}

void StatusIndicator::_off(StatusLed led)
{
    m_retries[led].timer.stop();
    ledOff(ledInfo(led));
}

void StatusIndicator::_on(StatusLed led)
{
    m_retries[led].timer.stop();
    ledOn(ledInfo(led));
}

void StatusIndicator::_flash(StatusLed led)
{
    _off(led);
    const LedInfo info = ledInfo(led);
    if (!writeText(info.triggerPath, "timer\n")) {
        qCDebug(lcStatusLed) << "ledFlash"
                             << "Could not open:" << info.triggerPath;
        return;
    }
    DelayRetry& retry = m_retries[led];
    retry.deadline = monotonicMs() + FlarionTiming::current().delayRetryWindow;
    // An earlier flash may have left this true, and then delay_on would be skipped for the new
    // trigger.
    retry.onWritten = false;
    _retryDelays(led);
}

void StatusIndicator::_retryDelays(StatusLed led)
{
    const LedInfo info = ledInfo(led);
    DelayRetry& retry = m_retries[led];
    // A delay_on that went through is remembered, so a retry caused by delay_off alone does not
    // write it again.
    if (!retry.onWritten)
        retry.onWritten = writeSysfsValue(info.delayOnPath, info.delayOnMs);
    if (retry.onWritten && writeSysfsValue(info.delayOffPath, info.delayOffMs))
        return;
    // Still missing after the window: the trigger's own timing stays.
    if (monotonicMs() < retry.deadline)
        retry.timer.start(FlarionTiming::current().delayRetryStep);
}

void StatusIndicator::onFactoryResetStarted()
{
    _flash(UserRed);
}

void StatusIndicator::onFactoryResetFinished(int result)
{
    // On 0 the red LED is left as it is, flashing since onFactoryResetStarted. Any other result
    // lights it steadily for factoryResetOn milliseconds.
    if (result == 0)
        return;
    _on(UserRed);
    // Fires even when this object is gone by then.
    QPointer<StatusIndicator> self(this);
    QTimer::singleShot(FlarionTiming::current().factoryResetOn, Qt::CoarseTimer, [self] {
        if (self)
            self->_off(UserRed);
        else
            ledOff(ledInfo(UserRed));
    });
}

void StatusIndicator::onHasWanConnection(bool hasWan)
{
    m_hasWan = hasWan;
    _updateBackendLed();
}

void StatusIndicator::onConnectedToBackend(bool connected)
{
    m_backendConnected = connected;
    _updateBackendLed();
}

void StatusIndicator::onHotSpotStatus(const QString& status)
{
    if (status == QLatin1String("HotSpotEnabled"))
        _flash(UserGreen);
    else if (status == QLatin1String("HotSpotInitializing"))
        _on(UserGreen);
    else
        _off(UserGreen);
}

void StatusIndicator::_updateBackendLed()
{
    // The backend outranks the WAN: with only the WAN up the LED flashes, 200 ms on and 3000 ms
    // off; once the backend is connected it is steady, whatever m_hasWan says.
    if (m_backendConnected)
        _on(BackendLed);
    else if (m_hasWan)
        _flash(BackendLed);
    else
        _off(BackendLed);
}

} // namespace status
