#include "tokendbmanager.h"

#include "busnames.h"
#include "chargesession.h"
#include "configurationmanager.h"
#include "databasemanager.h"
#include "dbusmanager.h"
#include "logging.h"
#include "systemclock.h"
#include "tokendbmanageradaptor.h"

#include <QDataStream>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
const QString Tokens = QStringLiteral("tokens");
const QString Cache = QStringLiteral("cache");
const QString PersistedTags = QStringLiteral("persistedtags");
const QString VersionFileName = QStringLiteral("version");
const QString Garbage = QStringLiteral("GARBAGE");

const QString TokenSelect =
    QStringLiteral("SELECT id, parent, status, port, expiryDate FROM tokens");
const QString CacheSelect =
    QStringLiteral("SELECT id, parent, status, port, expiryDate FROM cache");

const QString RefusedReason =
    QStringLiteral("Tags are managed by the central system while one is configured");

// Empty columns are stored as empty texts, not as NULL.
QString text(const QString& value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// Read at each use; before the configuration store exists a setting reads as its default.
SettingValue settingValue(Setting setting)
{
    if (const ConfigurationManager* configuration = ConfigurationManager::instance())
        return configuration->value(setting);
    return SettingValue::defaultOf(setting);
}

int statusNumber(const IdToken& token)
{
    return static_cast<int>(token.status());
}
} // namespace

TokenDBManager::TokenDBManager(DatabaseManager* database, QObject* parent)
    : QObject(parent)
    , m_database(database)
{
    m_listReaders.setMaxThreadCount(1);
    new TokenDBManagerAdaptor(this);
    if (!DBusManager::instance().registerObject(StationCorePaths::DatabaseManagerTokens, this))
        qCWarning(lcDatabaseToken)
            << "TokenDBManager"
            << "could not register" << StationCorePaths::DatabaseManagerTokens;
    _createTables();
    _checkAndUpdateTokenSchema();
    _checkAndUpdatePersistedTagsSchema();
    _checkAndUpdateCacheSchema();
}

TokenDBManager::~TokenDBManager()
{
    // A list still being read answers its caller before the object goes.
    m_listReaders.waitForDone();
}

QString TokenDBManager::toString(TokenColumn column)
{
    switch (column) {
    case TokenColumn::Id:
        return QStringLiteral("id");
    case TokenColumn::Parent:
        return QStringLiteral("parent");
    case TokenColumn::Status:
        return QStringLiteral("status");
    case TokenColumn::Port:
        return QStringLiteral("port");
    case TokenColumn::ExpiryDate:
        return QStringLiteral("expiryDate");
    }
    qCCritical(lcDatabaseToken) << "toString"
                                << "Invalid enum! Returning garbage";
    return Garbage;
}

QString TokenDBManager::typeString(TokenColumn column)
{
    switch (column) {
    case TokenColumn::Status:
    case TokenColumn::Port:
        return QStringLiteral("INTEGER");
    case TokenColumn::Id:
    case TokenColumn::Parent:
    case TokenColumn::ExpiryDate:
        return QStringLiteral("TEXT");
    }
    qCCritical(lcDatabaseToken) << "typeString"
                                << "Invalid enum! Returning garbage";
    return Garbage;
}

QString TokenDBManager::toString(CacheColumn column)
{
    switch (column) {
    case CacheColumn::Id:
        return QStringLiteral("id");
    case CacheColumn::Parent:
        return QStringLiteral("parent");
    case CacheColumn::Status:
        return QStringLiteral("status");
    case CacheColumn::Port:
        return QStringLiteral("port");
    case CacheColumn::ExpiryDate:
        return QStringLiteral("expiryDate");
    case CacheColumn::LastUse:
        return QStringLiteral("lastUse");
    }
    qCCritical(lcDatabase) << "toString"
                           << "Invalid enum! Returning garbage";
    return Garbage;
}

QString TokenDBManager::typeString(CacheColumn column)
{
    switch (column) {
    case CacheColumn::Status:
    case CacheColumn::Port:
        return QStringLiteral("INTEGER");
    case CacheColumn::Id:
    case CacheColumn::Parent:
    case CacheColumn::ExpiryDate:
    case CacheColumn::LastUse:
        return QStringLiteral("TEXT");
    }
    qCCritical(lcDatabase) << "typeString"
                           << "Invalid enum! Returning garbage";
    return Garbage;
}

QString TokenDBManager::toString(PersistedTagColumn column)
{
    switch (column) {
    case PersistedTagColumn::TagId:
        return QStringLiteral("tagId");
    case PersistedTagColumn::Port:
        return QStringLiteral("port");
    case PersistedTagColumn::TagType:
        return QStringLiteral("tagType");
    }
    qCCritical(lcDatabaseToken) << "toString"
                                << "Invalid enum! Returning garbage";
    return Garbage;
}

void TokenDBManager::setProgrammingModeHandler(ProgrammingModeHandler handler)
{
    m_programmingModeHandler = std::move(handler);
}

bool TokenDBManager::runInTransaction(const std::function<bool()>& work)
{
    std::exception_ptr failure;
    const bool kept = m_database->runInTransaction([&] {
        try {
            return work();
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    return kept;
}

// --- Tables and their layouts ---

void TokenDBManager::_createTables()
{
    m_database->createTable(Tokens,
                            QStringLiteral("id TEXT, parent TEXT, status INTEGER, port INTEGER, "
                                           "expiryDate TEXT"),
                            QStringLiteral("id"));
    m_database->createTable(Cache,
                            QStringLiteral("id TEXT, parent TEXT, status INTEGER, port INTEGER, "
                                           "expiryDate TEXT, lastUse TEXT"),
                            QStringLiteral("id"));
    m_database->createTable(PersistedTags, QStringLiteral("tagId TEXT, port INTEGER, tagType TEXT"),
                            QStringLiteral("tagId"));
}

std::optional<QStringList> TokenDBManager::_columnsOf(const QString& table)
{
    auto query = m_database->executeQuery(QStringLiteral("PRAGMA table_info(%1);").arg(table));
    if (!query)
        return std::nullopt;
    QStringList columns;
    while (query->next())
        columns << query->value(1).toString();
    return columns;
}

void TokenDBManager::_checkAndUpdateTokenSchema()
{
    static constexpr char Name[] = "_checkAndUpdateTokenSchema";
    const auto columns = _columnsOf(Tokens);
    if (!columns)
        return;
    qCInfo(lcDatabaseToken) << Name << *columns;

    QStringList additions;
    for (int i = 0; i <= static_cast<int>(TokenColumn::ExpiryDate); ++i) {
        const auto column = static_cast<TokenColumn>(i);
        const QString name = toString(column);
        if (columns->contains(name)) {
            qCInfo(lcDatabaseToken) << Name << "Schema contained:" << name;
            continue;
        }
        qCCritical(lcDatabaseToken) << Name << "Schema didn't contain:" << name;
        if (column == TokenColumn::Port || column == TokenColumn::ExpiryDate) {
            const QString defaultValue =
                column == TokenColumn::Port ? QStringLiteral("0") : QStringLiteral("null");
            additions << QStringLiteral("ALTER TABLE tokens ADD COLUMN %1 %2 DEFAULT %3")
                             .arg(name, typeString(column), defaultValue);
        }
    }
    if (additions.isEmpty())
        return;
    // Both columns come, or neither: the next start tries again from the same layout.
    m_database->runInTransaction([&] {
        for (const QString& statement : std::as_const(additions)) {
            qCCritical(lcDatabaseToken) << Name << "Adding:" << statement;
            if (!m_database->executeQuery(statement))
                return false;
        }
        return true;
    });
}

void TokenDBManager::_checkAndUpdatePersistedTagsSchema()
{
    static constexpr char Name[] = "_checkAndUpdatePersistedTagsSchema";
    const auto columns = _columnsOf(PersistedTags);
    if (!columns)
        return;
    qCInfo(lcDatabaseToken) << Name << *columns;
    for (int i = 0; i <= static_cast<int>(PersistedTagColumn::TagType); ++i) {
        const QString name = toString(static_cast<PersistedTagColumn>(i));
        if (columns->contains(name))
            qCInfo(lcDatabaseToken) << Name << "Schema contained:" << name;
        else
            qCCritical(lcDatabaseToken) << Name << "Schema didn't contain:" << name;
    }
}

void TokenDBManager::_checkAndUpdateCacheSchema()
{
    static constexpr char Name[] = "_checkAndUpdateCacheSchema";
    const auto columns = _columnsOf(Cache);
    if (!columns)
        return;
    for (int i = 0; i <= static_cast<int>(CacheColumn::LastUse); ++i) {
        const auto column = static_cast<CacheColumn>(i);
        const QString name = toString(column);
        if (columns->contains(name)) {
            qCInfo(lcDatabaseToken) << Name << "Schema contained:" << name;
            continue;
        }
        qCWarning(lcDatabaseToken) << Name << "Schema didn't contain:" << name;
        if (column != CacheColumn::Port)
            continue;
        const QString statement = QStringLiteral("ALTER TABLE cache ADD COLUMN %1 %2 DEFAULT %3")
                                      .arg(name, typeString(column), QStringLiteral("0"));
        qCInfo(lcDatabaseToken) << Name << "Adding:" << statement;
        m_database->executeQuery(statement);
    }
}

// --- Rows and tokens ---

TokenDBManager::TokenPtr TokenDBManager::_readToken(const QSqlQuery& query) const
{
    auto token = std::make_shared<IdToken>(query.value(0).toString());
    token->setParentIdTag(query.value(1).toString());
    const int status = query.value(2).toInt();
    token->setStatus(status < 5 ? static_cast<AuthorizationStatus>(status)
                                : AuthorizationStatus::Accepted);
    token->setEvseId(query.value(3).toInt());
    const QString expiry = query.value(4).toString();
    QDateTime expiryDate = QDateTime::fromString(expiry, Qt::ISODate);
    if (!expiryDate.isValid())
        expiryDate = QDateTime::fromString(expiry, Qt::TextDate);
    token->setExpiryDate(expiryDate);
    return token;
}

TokenDBManager::TokenPtr TokenDBManager::_retrieve(const QString& table, const TokenPtr& token)
{
    const QString select = table == Cache ? CacheSelect : TokenSelect;
    auto query = m_database->executeQuery(select + QStringLiteral(" WHERE id = :id"),
                                          {{QStringLiteral(":id"), token->toString()}});
    if (query && query->first())
        return _readToken(*query);
    return std::make_shared<IdToken>();
}

bool TokenDBManager::_contains(const QString& table, const TokenPtr& token)
{
    const auto count = m_database->countRows(table, QStringLiteral("id = :id"),
                                             {{QStringLiteral(":id"), token->toString()}});
    return count.value_or(0) > 0;
}

TokenDBManager::TokenPtr TokenDBManager::_oldest(const QString& condition)
{
    QString statement = CacheSelect;
    if (!condition.isEmpty())
        statement += QStringLiteral(" WHERE ") + condition;
    statement += QStringLiteral(" ORDER BY expiryDate ASC LIMIT 1");
    auto query = m_database->executeQuery(statement);
    if (query && query->first())
        return _readToken(*query);
    return {};
}

// --- Local authorization list ---

bool TokenDBManager::listInsertToken(const TokenPtr& token)
{
    const QDateTime expiry = token->expiryDate();
    return m_database->writeOrRefuse(
        QStringLiteral("tag %1 for the local list").arg(token->toString()), [&] {
            return m_database
                ->executeQuery(
                    QStringLiteral("INSERT INTO tokens (id, parent, status, port, expiryDate) "
                                   "VALUES (:id, :parent, :status, :port, :expiryDate)"),
                    {{QStringLiteral(":id"), token->toString()},
                     {QStringLiteral(":parent"), text(token->parentIdTag())},
                     {QStringLiteral(":status"), statusNumber(*token)},
                     {QStringLiteral(":port"), token->evseId()},
                     {QStringLiteral(":expiryDate"),
                      text(expiry.isValid() ? expiry.toString(Qt::TextDate) : QString())}})
                .has_value();
        });
}

bool TokenDBManager::listRemoveToken(const TokenPtr& token)
{
    return m_database->writeOrRefuse(
        QStringLiteral("removal of tag %1 from the local list").arg(token->toString()), [&] {
            return m_database->deleteRows(Tokens, QStringLiteral("id = :id"),
                                          {{QStringLiteral(":id"), token->toString()}});
        });
}

bool TokenDBManager::listContains(const TokenPtr& token)
{
    return _contains(Tokens, token);
}

TokenDBManager::TokenPtr TokenDBManager::listRetrieveToken(const TokenPtr& token)
{
    qCWarning(lcDatabaseToken) << "listRetrieveToken" << token->toString();
    return _retrieve(Tokens, token);
}

QString TokenDBManager::listParentOf(const TokenPtr& token)
{
    auto query =
        m_database->executeQuery(QStringLiteral("SELECT parent FROM tokens WHERE id = :id"),
                                 {{QStringLiteral(":id"), token->toString()}});
    if (query && query->first())
        return query->value(0).toString();
    return {};
}

QList<TokenDBManager::TokenPtr> TokenDBManager::listTokens()
{
    QList<TokenPtr> tokens;
    auto query = m_database->executeQuery(TokenSelect + QStringLiteral(" ORDER BY rowid"));
    if (!query)
        return tokens;
    while (query->next())
        tokens << _readToken(*query);
    return tokens;
}

std::optional<int> TokenDBManager::listCount()
{
    return m_database->countRows(Tokens);
}

bool TokenDBManager::listClear()
{
    return m_database->writeOrRefuse(QStringLiteral("clearing the local list"),
                                     [this] { return m_database->deleteRows(Tokens); });
}

QString TokenDBManager::_versionFilePath() const
{
    return QDir(m_database->dbPath()).filePath(VersionFileName);
}

int TokenDBManager::listVersion()
{
    QFile file(_versionFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDatabaseToken) << "DatabaseManager - Could not open version file for reading";
        return 0;
    }
    QDataStream stream(&file);
    qint32 version = 0;
    stream >> version;
    return stream.status() == QDataStream::Ok ? version : 0;
}

bool TokenDBManager::setListVersion(int version)
{
    // Replaced as a whole, so a kill while writing leaves the previous version.
    QSaveFile file(_versionFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        qCCritical(lcDatabaseToken) << "DatabaseManager - Could not open version file for writing";
        return false;
    }
    QDataStream stream(&file);
    stream << static_cast<qint32>(version);
    if (!file.commit()) {
        qCCritical(lcDatabaseToken) << "DatabaseManager - Could not write version file";
        return false;
    }
    return true;
}

// --- Authorization cache ---

void TokenDBManager::cacheInsert(const TokenPtr& token)
{
    int status = statusNumber(*token);
    if (status > 4)
        status = 0;
    // Kept in UTC, so that the text order of the column is the order in time.
    QDateTime expiry = token->expiryDate().toUTC();
    if (!expiry.isValid()) {
        const int lifetime = settingValue(Setting::AuthCacheLifeTime).toInt();
        expiry = SystemClock::current().currentUtc().addSecs(lifetime);
    }
    m_database->executeQuery(
        QStringLiteral("INSERT INTO cache (id, parent, status, port, expiryDate) "
                       "VALUES (:id, :parent, :status, :port, :expiryDate)"),
        {{QStringLiteral(":id"), token->toString()},
         {QStringLiteral(":parent"), text(token->parentIdTag())},
         {QStringLiteral(":status"), status},
         {QStringLiteral(":port"), token->evseId()},
         {QStringLiteral(":expiryDate"), expiry.toString(Qt::ISODate)}});
}

void TokenDBManager::cacheRemove(const TokenPtr& token)
{
    m_database->deleteRows(Cache, QStringLiteral("id = :id"),
                           {{QStringLiteral(":id"), token->toString()}});
}

bool TokenDBManager::cacheContains(const TokenPtr& token)
{
    return _contains(Cache, token);
}

TokenDBManager::TokenPtr TokenDBManager::cacheRetrieve(const TokenPtr& token)
{
    qCDebug(lcDatabaseToken) << "cacheRetrieve" << token->toString();
    TokenPtr found = _retrieve(Cache, token);
    if (!found->isValid())
        qCCritical(lcDatabaseToken) << "cacheRetrieve"
                                    << "FAIL!";
    return found;
}

TokenDBManager::TokenPtr TokenDBManager::cacheOldest()
{
    TokenPtr oldest = _oldest({});
    if (oldest)
        return oldest;
    qCCritical(lcDatabaseToken) << "cacheOldest"
                                << "QUERY FAILED!";
    return std::make_shared<IdToken>();
}

TokenDBManager::TokenPtr TokenDBManager::cacheOldestInvalid()
{
    TokenPtr oldest = _oldest(QStringLiteral("status <> 0"));
    if (oldest)
        return oldest;
    qCCritical(lcDatabaseToken) << "cacheOldestInvalid"
                                << "QUERY FAILED!";
    return std::make_shared<IdToken>();
}

void TokenDBManager::cacheClearInvalid()
{
    m_database->deleteRows(Cache, QStringLiteral("status <> 0"));
}

bool TokenDBManager::cacheClear()
{
    return m_database->deleteRows(Cache);
}

std::optional<int> TokenDBManager::cacheCount()
{
    return m_database->countRows(Cache);
}

// --- Persisted tags ---

void TokenDBManager::persistValidTag(const ChargeSession& session)
{
    const TokenPtr tag = session.tag();
    qCInfo(lcDatabaseToken) << "persistValidTag"
                            << "Session:" << session.id() << "stopped by HardReset. Saving"
                            << tag->toString() << "for resume.";
    m_database->executeQuery(QStringLiteral("INSERT INTO persistedtags (tagId, port, tagType) "
                                            "VALUES (:tagId, :port, :tagType)"),
                             {{QStringLiteral(":tagId"), tag->toString()},
                              {QStringLiteral(":port"), session.connectorId()},
                              {QStringLiteral(":tagType"), tag->typeName().toUpper()}});
}

QVariantList TokenDBManager::getPersistedTags()
{
    qCInfo(lcDatabaseToken) << "getPersistedTags";
    QVariantList tags;
    auto query = m_database->executeQuery(
        QStringLiteral("SELECT tagId, port, tagType FROM persistedtags ORDER BY port ASC"));
    if (!query)
        return tags;
    while (query->next()) {
        tags << QVariantMap{
            {QStringLiteral("tagId"), QStringLiteral("0x") + query->value(0).toString()},
            {QStringLiteral("port"), query->value(1).toString()},
            {QStringLiteral("tagType"), query->value(2).toString()},
        };
    }
    return tags;
}

void TokenDBManager::clearPersistedTag(const QString& tag)
{
    qCInfo(lcDatabaseToken) << "clearPersistedTag"
                            << "Clearing saved tag:" << tag << "from before reboot";
    // Only the marker in front: an id may itself hold "0X" further on.
    QString key = tag;
    if (key.startsWith(QLatin1StringView("0x"), Qt::CaseInsensitive))
        key = key.mid(2);
    m_database->deleteRows(PersistedTags, QStringLiteral("tagId = :tagId"),
                           {{QStringLiteral(":tagId"), key.toUpper()}});
}

// --- Local tag administration on the bus ---

bool TokenDBManager::_isConnected() const
{
    return !settingValue(Setting::Protocol).toProtocols().isEmpty();
}

void TokenDBManager::_refuseUnstored(const char* operation)
{
    if (!calledFromDBus())
        return;
    if (m_database->lastFailureIsFullDisk())
        sendErrorReply(
            StationCoreErrors::DiskFull,
            QStringLiteral("The disk is full: %1 was not stored").arg(QLatin1String(operation)));
    else
        sendErrorReply(
            QDBusError::Failed,
            QStringLiteral("%1: the database could not store it").arg(QLatin1String(operation)));
}

void TokenDBManager::_refuse(const char* operation, const char* message)
{
    qCInfo(lcDatabaseToken) << operation << message;
    if (calledFromDBus())
        sendErrorReply(StationCoreErrors::NotPermitted, RefusedReason);
}

bool TokenDBManager::enterTagProgrammingMode()
{
    if (_isConnected()) {
        qCInfo(lcDatabaseToken) << "enterTagProgrammingMode"
                                << "Trying to enter prog.mode for a connected station";
        return false;
    }
    if (!m_programmingModeHandler) {
        qCInfo(lcDatabaseToken) << "enterTagProgrammingMode"
                                << "no authorization handler";
        return false;
    }
    return m_programmingModeHandler(true);
}

bool TokenDBManager::exitTagProgrammingMode()
{
    if (_isConnected()) {
        qCInfo(lcDatabaseToken) << "exitTagProgrammingMode"
                                << "Trying to exit prog.mode for a connected station";
        return false;
    }
    if (!m_programmingModeHandler) {
        qCInfo(lcDatabaseToken) << "exitTagProgrammingMode"
                                << "no authorization handler";
        return false;
    }
    return m_programmingModeHandler(false);
}

namespace {
QVariantMap tagEntry(const QString& uid, int evseid)
{
    return {{QStringLiteral("uid"), uid}, {QStringLiteral("evseid"), evseid}};
}

// Reads the local list through a connection of its own, in the calling thread, and answers
// the bus call with it. The rows are read first and the answer built after, so the read lock
// that a writer would wait for is held only for the bare read.
void answerTagList(const QString& file, const QDBusMessage& call, QDBusConnection bus)
{
    const QString name =
        QStringLiteral("tag-list-%1").arg(reinterpret_cast<quintptr>(QThread::currentThread()));
    std::vector<std::pair<QString, int>> rows;
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1")
                                 .arg(DatabaseManager::DefaultBusyTimeoutMs));
        if (db.open()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (query.exec(TokenSelect + QStringLiteral(" ORDER BY rowid"))) {
                while (query.next())
                    rows.emplace_back(query.value(0).toString(), query.value(3).toInt());
            } else {
                failure = query.lastError().text();
            }
        } else {
            failure = db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);

    if (!failure.isEmpty()) {
        qCCritical(lcDatabaseToken) << "getTags"
                                    << "Could not read the local list:" << failure;
        bus.send(call.createErrorReply(QDBusError::Failed,
                                       QStringLiteral("The local list could not be read")));
        return;
    }
    {
        QVariantList tags;
        tags.reserve(qsizetype(rows.size()));
        for (const auto& [id, port] : rows)
            tags << tagEntry(IdToken(id).toString(), port);
        std::vector<std::pair<QString, int>>().swap(rows);
        bus.send(call.createReply(QVariant::fromValue(tags)));
    }
#ifdef __GLIBC__
    // A large list leaves its pages with the allocator; the daemon's size returns to its own.
    malloc_trim(0);
#endif
}
} // namespace

QVariantList TokenDBManager::getTags()
{
    if (calledFromDBus() && m_database->isOpen()) {
        // Built off the event loop from the file, which holds every accepted change: a list
        // of any size then holds no other caller up.
        setDelayedReply(true);
        m_listReaders.start([file = m_database->filePath(), call = message(), bus = connection()] {
            answerTagList(file, call, bus);
        });
        return {};
    }
    QVariantList tags;
    const QList<TokenPtr> tokens = listTokens();
    for (const TokenPtr& token : tokens)
        tags << tagEntry(token->toString(), token->evseId());
    return tags;
}

QVariantList TokenDBManager::getTagPage(int first, int count)
{
    QVariantList tags;
    if (first < 0 || count < 1 || count > TagPageLimit) {
        const QString refusal =
            QStringLiteral("A page starts at 0 or later and holds 1 to %1 tags").arg(TagPageLimit);
        qCWarning(lcDatabaseToken) << "getTagPage" << refusal << first << count;
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, refusal);
        return tags;
    }
    auto query = m_database->executeQuery(
        TokenSelect + QStringLiteral(" ORDER BY rowid LIMIT :count OFFSET :first"),
        {{QStringLiteral(":count"), count}, {QStringLiteral(":first"), first}});
    if (!query) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QStringLiteral("The local list could not be read"));
        return tags;
    }
    while (query->next()) {
        const TokenPtr token = _readToken(*query);
        tags << tagEntry(token->toString(), token->evseId());
    }
    return tags;
}

void TokenDBManager::addTag(const QString& tag, int evseid)
{
    qCDebug(lcDatabaseToken) << "addTag" << tag << "@" << evseid;
    if (_isConnected()) {
        _refuse("addTag", "Trying to locally add tag for a connected station");
        return;
    }
    auto token = std::make_shared<IdToken>(tag);
    if (const std::optional<QString> refusal = _addTagRefusal(*token, evseid)) {
        // Shortened: the text comes from outside and may be of any length.
        qCWarning(lcDatabaseToken) << "addTag" << *refusal << tag.left(40) << "@" << evseid;
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, *refusal);
        return;
    }
    token->setEvseId(evseid);
    if (!listInsertToken(token))
        _refuseUnstored("addTag");
}

std::optional<QString> TokenDBManager::_addTagRefusal(const IdToken& token, int evseid) const
{
    return token.storageRefusal(evseid, m_outletCount ? m_outletCount() : -1);
}

void TokenDBManager::removeTag(const QString& tag)
{
    qCDebug(lcDatabaseToken) << "removeTag" << tag;
    if (_isConnected()) {
        _refuse("removeTag", "Trying to locally remove tag for a connected station");
        return;
    }
    if (!listRemoveToken(std::make_shared<IdToken>(tag)))
        _refuseUnstored("removeTag");
}

void TokenDBManager::clearTags()
{
    qCDebug(lcDatabaseToken) << "clearTags";
    if (_isConnected()) {
        _refuse("clearTags", "Trying to locally clear tags for a connected station");
        return;
    }
    if (!listClear())
        _refuseUnstored("clearTags");
}
