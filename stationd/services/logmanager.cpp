#include "logmanager.h"

#include "backend.h"
#include "configurationmanager.h"
#include "logging.h"
#include "stationpaths.h"
#include "systemclock.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
// How often the reader looks up from a read to see whether it is to stop.
constexpr int PollMs = 200;
constexpr int DeviceWaitMs = 10000;
// After an end of data that gave no line: the first wait before reopening, and the longest.
constexpr int FirstReopenMs = 1000;
constexpr int LongestReopenMs = 10000;
} // namespace

LogManager::LogManager(BackendSource backend, QObject* parent)
    : QThread(parent)
    , m_backend(std::move(backend))
{
    if (const ConfigurationManager* configuration = ConfigurationManager::instance())
        m_transmitLevel =
            configuration->value(Setting::TransmitSecurityEvents).toSecurityEventSetting();
    connect(this, &LogManager::handleLogQueue, this, &LogManager::sendQueuedMessage,
            Qt::QueuedConnection);
}

LogManager::~LogManager()
{
    stop();
    wait();
}

void LogManager::stop()
{
    m_stopping = true;
}

void LogManager::followBackend()
{
    if (Backend* backend = m_backend ? m_backend() : nullptr)
        connect(backend, &Backend::backendRegistrationNotification, this,
                &LogManager::sendQueuedMessage,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
}

void LogManager::run()
{
    _mainLoop();
}

// Sleeps in steps, so that a stop is seen; false when stopping.
bool LogManager::_pause(int milliseconds)
{
    for (int waited = 0; waited < milliseconds && !m_stopping; waited += PollMs)
        QThread::msleep(std::min(PollMs, milliseconds - waited));
    return !m_stopping;
}

void LogManager::_mainLoop()
{
    const QString device = StationPaths::secureLogDevice();
    const QByteArray path = QFile::encodeName(device);
    int reopenMs = FirstReopenMs;
    while (!m_stopping) {
        if (!QFileInfo::exists(device)) {
            _pause(DeviceWaitMs);
            continue;
        }
        qCInfo(lcSecurity) << "mainLoop"
                           << "Starting read of security log device";
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            qCCritical(lcSecurity) << "mainLoop"
                                   << "Could not read security log device. Aborting.";
            return;
        }
        const bool gotLine = _readLogStream(fd);
        ::close(fd);
        // A writer that comes and goes without a line is not met with a reopen at once.
        if (gotLine) {
            reopenMs = FirstReopenMs;
        } else {
            _pause(reopenMs);
            reopenMs = std::min(reopenMs * 2, LongestReopenMs);
        }
    }
}

// Reads lines until the end of data; true when at least one line came.
bool LogManager::_readLogStream(int fd)
{
    QByteArray pending;
    bool gotLine = false;
    char buffer[4096];
    while (!m_stopping) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, PollMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            // An empty line carries no event.
            if (!line.trimmed().isEmpty()) {
                _enqueue(line);
                gotLine = true;
            }
        }
    }
    if (!pending.trimmed().isEmpty()) {
        _enqueue(QString::fromUtf8(pending));
        gotLine = true;
    }
    qCWarning(lcSecurity) << "readLogStream"
                          << "Security log device was closed";
    return gotLine;
}

void LogManager::_enqueue(const QString& line)
{
    {
        QMutexLocker locker(&m_queueLock);
        if (m_queue.size() < QueueLimit)
            m_queue.enqueue(line);
    }
    Q_EMIT handleLogQueue();
}

QString LogManager::_dequeue()
{
    QMutexLocker locker(&m_queueLock);
    return m_queue.isEmpty() ? QString() : m_queue.dequeue();
}

void LogManager::sendQueuedMessage()
{
    Backend* backend = m_backend ? m_backend() : nullptr;
    if (!backend || backend->registrationStatus() != Backend::OnlineAccepted)
        return;
    const QString line = _dequeue();
    if (line.isEmpty())
        return;
    handleLogMessage(line);
    Q_EMIT handleLogQueue();
}

void LogManager::handleLogMessage(const QString& line)
{
    const QStringList fields = line.split(QLatin1Char(';'));
    if (fields.size() < 4) {
        qCWarning(lcSecurity) << "handleLogMessage"
                              << "Unexpected log message format:" << line;
        return;
    }
    QDateTime timestamp = QDateTime::fromString(fields.at(0), Qt::ISODate);
    if (!timestamp.isValid()) {
        qCWarning(lcSecurity) << "handleLogMessage"
                              << "Failed to parse security log event date";
        timestamp = SystemClock::current().currentUtc();
    }
    const bool important = fields.at(2).toLower() == QLatin1String("true");
    const bool transmit = m_transmitLevel == SecurityEventSetting::All ||
                          (m_transmitLevel == SecurityEventSetting::Important && important);
    if (!transmit) {
        qCInfo(lcSecurity) << "handleLogMessage"
                           << "Non-transmitted security event:" << line;
        return;
    }
    QString type = fields.at(1);
    if (type.size() > MaxTypeLength) {
        qCWarning(lcSecurity) << "handleLogMessage"
                              << "Event type cut to" << MaxTypeLength << "characters:" << type;
        type.truncate(MaxTypeLength);
    }
    const QString info = fields.mid(3).join(QLatin1Char(';')).trimmed();
    qCInfo(lcSecurity) << "handleLogMessage"
                       << "Transmitting security event:" << line;
    Q_EMIT logDataAvailable(timestamp, type, info);
}
