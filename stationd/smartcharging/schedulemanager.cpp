/*
 * Keeps the installed charging profiles and works out from them the current limit for connectors 0
 * to 2. A timer, or a new transaction start, triggers an evaluation: it gathers a connector's
 * candidates, moves their starts to the present, picks one winner and emits updatedSchedules()
 * only if the limit changed. Storing and clearing alter the list and, where needed, the file, but
 * leave the limits to the next evaluation. The file holds only profiles that outlive a
 * transaction; if it cannot be written, the list goes back to its former content.
 */
#include "schedulemanager.h"

#include "compositeschedule.h"

#include "atomicfile.h"
#include "constants.h"
#include "logging.h"
#include "smartchargingtimings.h"
#include "stationpaths.h"
#include "stationsetting.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <exception>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// One reader for all managers. It has to be set before profiles are read; until then
// readProfiles() fails with an error.
ScheduleManager::ProfileReader& profileReader()
{
    static ScheduleManager::ProfileReader reader;
    return reader;
}

constexpr mode_t ProfilesFileMode = AtomicFile::SharedSettingsMode;
const char* const ProfilesGroup = AtomicFile::SettingsGroup;

// Turns kWh into whole watt-hours: 7.5 becomes 7500. Text that is no number reads as 0. Infinite,
// NaN or too large values give a default Energy, because converting them to qint32 would be
// undefined.
Energy energyLimitSetting(Setting setting)
{
    const double kWh = stationSetting(setting).toString().toDouble();
    const double wattHours = std::round(kWh * 1000);
    if (!std::isfinite(wattHours) || std::fabs(wattHours) > double(INT32_MAX))
        return Energy();
    return Energy(qint32(wattHours));
}

// Transaction profiles end with their transaction; the file keeps what outlives one.
bool isKeptInFile(const Schedule& schedule)
{
    return schedule.purpose() == Schedule::TxDefaultProfile ||
           (schedule.purpose() == Schedule::ChargePointMaxProfile && schedule.connectorId() == 0);
}

// Serves as the file's content and as the measure of change in _storeOrRestore(). Array order
// counts: adding an identical profile again moves it to the end and is a change if another kept
// profile stood behind it.
QJsonArray storedForm(const QList<Schedule>& schedules)
{
    QJsonArray stored;
    for (const Schedule& each : schedules) {
        if (!isKeptInFile(each))
            continue;
        QJsonObject object;
        each.toJson(object);
        stored.append(object);
    }
    return stored;
}

// A new file gets the group the web backend shares and the mode of the other settings files.
void setOwnerAndMode(const QString& path)
{
    // Failures here are only logged; the profiles are already written, so saving still counts as
    // done.
    const QByteArray name = QFile::encodeName(path);
    struct group* configGroup = ::getgrnam(ProfilesGroup);
    if (!configGroup) {
        qCCritical(lcScheduleManager) << "saveTxDefaultAndChargePointMaxProfiles"
                                      << "Group \"configfiles\" not found! File" << path
                                      << "permissions and group not changed.";
        return;
    }
    if (::chown(name.constData(), ::getuid(), configGroup->gr_gid) != 0)
        qCCritical(lcScheduleManager) << "saveTxDefaultAndChargePointMaxProfiles"
                                      << "Failed to set owner of" << path;
    if (::chmod(name.constData(), ProfilesFileMode) != 0)
        qCCritical(lcScheduleManager) << "saveTxDefaultAndChargePointMaxProfiles"
                                      << "Failed to set permissions on" << path;
}
} // namespace

void ScheduleManager::setProfileReader(ProfileReader reader)
{
    profileReader() = std::move(reader);
}

// All or nothing: one bad element discards the whole list. error must not be null, and it is
// written only on failure.
std::optional<QList<Schedule>> ScheduleManager::readProfiles(const QByteArray& content,
                                                             QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("not an array");
        return std::nullopt;
    }
    const ProfileReader& reader = profileReader();
    if (!reader) {
        *error = QStringLiteral("no profile reader");
        return std::nullopt;
    }
    QList<Schedule> read;
    try {
        // An element that is not an object reaches the reader as an empty one, and it is for the
        // reader to accept it or throw. Only exceptions derived from std::exception become an
        // error text.
        for (const QJsonValue& element : document.array())
            read.append(reader(element.toObject()));
    } catch (const std::exception& failure) {
        *error = QString::fromUtf8(failure.what());
        return std::nullopt;
    }
    return read;
}

ScheduleManager::ScheduleManager(QObject* parent)
    : QObject(parent)
{
    // The settings are read once, at construction; a later change does not reach
    // m_sessionEnergyLimits.
    m_sessionEnergyLimits.insert(1, energyLimitSetting(Setting::Outlet1SessionEnergyLimit));
    m_sessionEnergyLimits.insert(2, energyLimitSetting(Setting::Outlet2SessionEnergyLimit));
    m_timer.setInterval(SmartChargingTimings::current().scheduleEvaluation);
    connect(&m_timer, &QTimer::timeout, this, &ScheduleManager::scheduleNow);
    m_timer.start();
}

ScheduleManager::~ScheduleManager() = default;

// Connector 0 is evaluated like the others and gets a limit of its own.
void ScheduleManager::scheduleNow()
{
    for (int connector = 0; connector <= 2; ++connector)
        _scheduleConnector(connector);
}

// Brings a profile's start to the occurrence that counts now, since isRunning() and the periods
// are measured from it. It changes the stored profile, so a station-wide relative one takes each
// connector's start in turn and keeps that of the last connector handled.
void ScheduleManager::_moveStart(Schedule& schedule, int connector)
{
    const QDateTime now = ScheduleClock::now();
    const QDate today = now.date();
    switch (schedule.kind()) {
    case Schedule::Relative:
        // A connector without a recorded transaction yields an invalid start, which makes the
        // profile not running.
        schedule.setStartSchedule(m_transactionStarts[connector]);
        return;
    case Schedule::Recurring: {
        QDateTime start = schedule.startSchedule();
        if (!start.isValid())
            return;
        if (schedule.recurrencyKind() == Schedule::Daily) {
            // Picks the latest daily start that is not ahead. For a 22:00 start some days back, at
            // 21:00 it becomes yesterday 22:00, and at 23:00 today 22:00. A start dated today or
            // later stays as it is.
            if (start.date() < today)
                start.setDate(now.time() >= start.time() ? today : today.addDays(-1));
        } else if (start < now) {
            // Whole weeks at once: a start years back costs no more than one last week.
            const qint64 days = start.date().daysTo(today);
            // Rounds down to whole weeks to keep the weekday: 17 days back moves by 17 / 7 * 7 =
            // 14 days and ends 3 days ago.
            if (days > 6)
                start.setDate(start.date().addDays(days / 7 * 7));
            // Whole weeks may land on today at an hour still to come. With a start at 18:00 and
            // now 12:00, the running week began 7 days earlier.
            if (start.date() == today && start.time() >= now.time())
                start.setDate(start.date().addDays(-7));
        }
        schedule.setStartSchedule(start);
        return;
    }
    case Schedule::Absolute:
        return;
    }
}

// Signals only if there was a limit, so a connector without profiles stays silent on each timer
// tick.
void ScheduleManager::_removeLimit(int connector)
{
    if (m_limits.remove(connector) > 0)
        Q_EMIT updatedSchedules();
}

void ScheduleManager::_scheduleConnector(int connector)
{
    QList<Schedule> candidates;
    // Iterates by reference because _moveStart() has to change the stored entries.
    for (Schedule& each : m_schedules) {
        const bool stationWide =
            each.connectorId() == 0 && (each.purpose() == Schedule::TxDefaultProfile ||
                                        each.purpose() == Schedule::ChargePointMaxProfile);
        // A station-wide TxProfile is no candidate for connectors 1 and 2; connector 0 itself
        // takes each profile set on it.
        if (each.connectorId() != connector && !stationWide)
            continue;
        _moveStart(each, connector);
        // The copy fixes the start just computed for this connector. It also keeps winner valid
        // further down if a slot of updatedSchedules() changes m_schedules.
        candidates.append(each);
    }
    if (candidates.isEmpty()) {
        _removeLimit(connector);
        return;
    }

    // The relation can form a ring, so no sort: one pass keeps the first that nothing beats.
    const Schedule* winner = &candidates.front();
    for (const Schedule& each : std::as_const(candidates)) {
        if (each.takesPrecedenceOver(*winner))
            winner = &each;
    }
    // A running profile beats one that is not, so an idle winner means that no candidate is
    // running.
    if (!winner->isRunning()) {
        _removeLimit(connector);
        return;
    }
    const int limit = winner->currentLimit();
    const auto known = m_limits.constFind(connector);
    // An unchanged limit ends here even if another profile now wins, so listeners hear of changed
    // values only.
    if (known != m_limits.constEnd() && *known == limit)
        return;
    // Stored before the signal, so a slot calling scheduleLimit() gets the new value.
    m_limits.insert(connector, limit);
    Q_EMIT updatedSchedules();
    qCDebug(lcScheduleManager).noquote()
        << "_scheduleConnectorScheduleSets"
        << QStringLiteral("%1 is now active on connector %6. [%2][SL=%3][%5] Limit is %4")
               .arg(winner->chargingProfileId())
               .arg(winner->purposeString())
               .arg(winner->stackLevel())
               .arg(limit)
               .arg(winner->currentPeriod().startPeriod())
               .arg(connector);
}

// Changes only the list in memory; storeSchedule() adds the file. Neither recomputes a limit.
void ScheduleManager::addSchedule(const Schedule& schedule)
{
    const bool replacesEveryConnector =
        schedule.purpose() == Schedule::TxDefaultProfile && schedule.connectorId() == 0;
    // An id is unique in the list, and so is a stack level within one purpose and connector. A
    // TxDefaultProfile for connector 0 at level 2 also removes those at level 2 on connectors 1
    // and 2.
    m_schedules.removeIf([&](const Schedule& each) {
        if (each.chargingProfileId() == schedule.chargingProfileId())
            return true;
        return each.purpose() == schedule.purpose() && each.stackLevel() == schedule.stackLevel() &&
               (each.connectorId() == schedule.connectorId() || replacesEveryConnector);
    });
    Schedule installed = schedule;
    // Fills in the start of a transaction already recorded for the profile's own connector; a
    // start that came with the profile is kept at this point.
    if (!installed.startSchedule().isValid() && installed.kind() == Schedule::Relative) {
        const auto start = m_transactionStarts.constFind(installed.connectorId());
        if (start != m_transactionStarts.constEnd())
            installed.setStartSchedule(*start);
    }
    m_schedules.append(installed);
}

ScheduleManager::Change ScheduleManager::storeSchedule(const Schedule& schedule)
{
    // Taken before the change, as _storeOrRestore() needs the old list for comparing and for going
    // back. Qt's implicit sharing makes the copy cheap.
    const QList<Schedule> before = m_schedules;
    addSchedule(schedule);
    // Even a transaction profile may replace one the file keeps, by its id.
    return _storeOrRestore(before);
}

ScheduleManager::Change ScheduleManager::clearScheduleById(int chargingProfileId)
{
    const QList<Schedule> before = m_schedules;
    const qsizetype removed = m_schedules.removeIf(
        [&](const Schedule& each) { return each.chargingProfileId() == chargingProfileId; });
    // Returns early, so an unknown id never touches the file.
    if (removed == 0)
        return Change::NothingMatched;
    return _storeOrRestore(before);
}

ScheduleManager::Change ScheduleManager::clearSchedule(std::optional<int> connectorId,
                                                       std::optional<Schedule::Purpose> purpose,
                                                       std::optional<int> stackLevel)
{
    const QList<Schedule> before = m_schedules;
    // An absent criterion matches everything and the given ones must all match; with none given,
    // the whole list is cleared.
    const qsizetype removed = m_schedules.removeIf([&](const Schedule& each) {
        return (!connectorId || each.connectorId() == *connectorId) &&
               (!purpose || each.purpose() == *purpose) &&
               (!stackLevel || each.stackLevel() == *stackLevel);
    });
    if (removed == 0)
        return Change::NothingMatched;
    return _storeOrRestore(before);
}

// The file is written only when what it keeps changed; when it cannot be, the profiles in
// force stay those the file still holds.
ScheduleManager::Change ScheduleManager::_storeOrRestore(const QList<Schedule>& before)
{
    // The order matters: equal stored forms skip the write, and only a failed write leads to the
    // restore below.
    if (storedForm(before) == storedForm(m_schedules) || saveTxDefaultAndChargePointMaxProfiles())
        return Change::Done;
    m_schedules = before;
    return Change::NotStored;
}

void ScheduleManager::clearTxProfiles(int connectorId)
{
    // TxProfiles are not kept in the file, so this never writes it and cannot fail to store; the
    // result needs no look.
    clearSchedule(connectorId, Schedule::TxProfile, std::nullopt);
}

void ScheduleManager::setTransactionStart(int connectorId, const QDateTime& start)
{
    // Recorded first, since the evaluation below takes relative starts from this map. Running it
    // at once spares the new transaction a wait for the timer.
    m_transactionStarts.insert(connectorId, start);
    _scheduleConnector(connectorId);
}

bool ScheduleManager::saveTxDefaultAndChargePointMaxProfiles()
{
    const QJsonArray stored = storedForm(m_schedules);
    const QString path = StationPaths::chargingProfilesFile();
    // Has to be asked before the write, which creates the file. An existing file skips
    // setOwnerAndMode().
    const bool existed = QFile::exists(path);
    std::string error;
    const QByteArray text = QJsonDocument(stored).toJson(QJsonDocument::Indented);
    if (!AtomicFile::write(QFile::encodeName(path).toStdString(),
                           std::string_view(text.constData(), size_t(text.size())), &error)) {
        qCCritical(lcScheduleManager) << "saveTxDefaultAndChargePointMaxProfiles"
                                      << "Failed to write" << path << QString::fromStdString(error);
        return false;
    }
    if (!existed)
        setOwnerAndMode(path);
    qCDebug(lcScheduleManager) << "saveTxDefaultAndChargePointMaxProfiles"
                               << "Saved" << stored.size() << "schedules to" << path;
    return true;
}

// Adds to the profiles already present and does not clear them; on each false return the list is
// unchanged.
bool ScheduleManager::loadTxDefaultAndChargePointMaxProfiles()
{
    const QString path = StationPaths::chargingProfilesFile();
    QFile file(path);
    if (!file.exists()) {
        qCWarning(lcScheduleManager)
            << "loadTxDefaultAndChargePointMaxProfiles"
            << "Failed to load Profiles from" << path << "file does not exist.";
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcScheduleManager)
            << "loadTxDefaultAndChargePointMaxProfiles"
            << "Failed to parse" << path << "error:" << file.errorString();
        return false;
    }
    QString error;
    const std::optional<QList<Schedule>> read = readProfiles(file.readAll(), &error);
    // A damaged file must not read as "no profiles": that would drop the station's maxima.
    if (!read) {
        qCCritical(lcScheduleManager) << "loadTxDefaultAndChargePointMaxProfiles"
                                      << "Failed to parse" << path << "error:" << error;
        return false;
    }
    // Uses addSchedule() and not storeSchedule(), so loading does not write the file back. Entries
    // that clash replace each other, the later one winning.
    for (const Schedule& each : *read)
        addSchedule(each);
    qCInfo(lcScheduleManager) << "loadTxDefaultAndChargePointMaxProfiles"
                              << "Loaded" << path;
    return true;
}

// NoLimitCurrent stands for a connector where no profile is running, which differs from a limit of
// 0 A.
int ScheduleManager::scheduleLimit(int connector) const
{
    return m_limits.value(connector, Constants::NoLimitCurrent);
}

// Connectors other than 1 and 2 get a default Energy.
Energy ScheduleManager::sessionEnergyLimit(int connector) const
{
    return m_sessionEnergyLimits.value(connector);
}

std::optional<Schedule> ScheduleManager::compositeSchedule(int connector, int duration,
                                                           Schedule::RateUnit unit,
                                                           int maximumAmps) const
{
    // Whole seconds, as the central system sees the periods.
    QDateTime now = ScheduleClock::now();
    // Drops the milliseconds: 10:15:30.750 becomes 10:15:30.000.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return CompositeSchedule::compose(m_schedules, m_transactionStarts, connector, now, duration,
                                      unit, maximumAmps);
}
