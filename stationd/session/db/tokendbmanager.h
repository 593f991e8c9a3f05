#pragma once

#include "idtoken.h"

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class ChargeSession;
class DatabaseManager;
class QSqlQuery;

// The station's identifier tokens in the database: the local authorization list (tokens), the
// authorization cache (cache), the tags of sessions cut off by a hard reset (persistedtags)
// and the local list's version file. Serves the local tag list on the bus; tags may be changed
// there only while no central system is configured.
class TokenDBManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.halvern.stationcore.DatabaseManager.tokens")
public:
    enum class TokenColumn : int { Id = 0, Parent = 1, Status = 2, Port = 3, ExpiryDate = 4 };
    enum class CacheColumn : int {
        Id = 0,
        Parent = 1,
        Status = 2,
        Port = 3,
        ExpiryDate = 4,
        LastUse = 5,
    };
    enum class PersistedTagColumn : int { TagId = 0, Port = 1, TagType = 2 };

    using TokenPtr = std::shared_ptr<IdToken>;
    // Switches the tag programming mode; false when it could not be switched.
    using ProgrammingModeHandler = std::function<bool(bool)>;
    // The number of the station's outlets.
    using OutletCount = std::function<int()>;

    // The most entries one getTagPage answers.
    static constexpr int TagPageLimit = 1000;

    // Registers the object on the bus, creates missing tables and adds the columns that
    // older layouts lack. The database manager is not owned.
    explicit TokenDBManager(DatabaseManager* database, QObject* parent = nullptr);
    ~TokenDBManager() override;

    static QString toString(TokenColumn column);
    static QString typeString(TokenColumn column);
    static QString toString(CacheColumn column);
    static QString typeString(CacheColumn column);
    static QString toString(PersistedTagColumn column);

    // The authorization handler installs its switch of the programming mode; without one the
    // mode cannot be entered.
    void setProgrammingModeHandler(ProgrammingModeHandler handler);
    // Bounds the EVSE of addTag; without it only a negative one is refused.
    void setOutletCount(OutletCount count) { m_outletCount = std::move(count); }

    // Runs work as one transaction of the token tables: kept only when it returns true. When
    // it throws, nothing of it is kept and the exception goes on to the caller.
    bool runInTransaction(const std::function<bool()>& work);

    // Local authorization list. Lookups that find nothing give an empty token. A change the
    // database cannot take is refused: false, and the caller tells whoever asked.
    bool listInsertToken(const TokenPtr& token);
    bool listRemoveToken(const TokenPtr& token);
    bool listContains(const TokenPtr& token);
    TokenPtr listRetrieveToken(const TokenPtr& token);
    QString listParentOf(const TokenPtr& token);
    // In storage order: a replaced row comes last.
    QList<TokenPtr> listTokens();
    std::optional<int> listCount();
    bool listClear();
    // 0 when the version file is missing or short.
    int listVersion();
    bool setListVersion(int version);

    // Authorization cache. An entry without expiry lives for "ocpp/AuthCacheLifeTime" seconds.
    void cacheInsert(const TokenPtr& token);
    void cacheRemove(const TokenPtr& token);
    bool cacheContains(const TokenPtr& token);
    TokenPtr cacheRetrieve(const TokenPtr& token);
    // By the smallest expiry text.
    TokenPtr cacheOldest();
    TokenPtr cacheOldestInvalid();
    void cacheClearInvalid();
    // False when the rows could not be deleted.
    bool cacheClear();
    std::optional<int> cacheCount();

    // Tags of sessions stopped by a hard reset, for their resumption after the restart.
    void persistValidTag(const ChargeSession& session);
    // Ordered by port; "tagId" carries a "0x" in front, "port" is text.
    QVariantList getPersistedTags();
    // Takes the "tagId" as getPersistedTags gives it, with or without the "0x".
    void clearPersistedTag(const QString& tag);

public Q_SLOTS:
    // The bus methods; nothing else of this class may be a public slot, since the object is
    // exported with all of them.
    bool enterTagProgrammingMode();
    bool exitTagProgrammingMode();
    QVariantList getTags();
    QVariantList getTagPage(int first, int count);
    void addTag(const QString& tag, int evseid);
    void removeTag(const QString& tag);
    void clearTags();

private:
    void _createTables();
    void _checkAndUpdateTokenSchema();
    void _checkAndUpdatePersistedTagsSchema();
    void _checkAndUpdateCacheSchema();
    std::optional<QStringList> _columnsOf(const QString& table);

    // True while a central system is configured: local tag changes are then refused.
    bool _isConnected() const;
    void _refuse(const char* operation, const char* message);
    void _refuseUnstored(const char* operation);
    // Why addTag may not store the tag for the EVSE; none when it may.
    std::optional<QString> _addTagRefusal(const IdToken& token, int evseid) const;
    TokenPtr _readToken(const QSqlQuery& query) const;
    TokenPtr _retrieve(const QString& table, const TokenPtr& token);
    TokenPtr _oldest(const QString& condition);
    bool _contains(const QString& table, const TokenPtr& token);
    QString _versionFilePath() const;

    DatabaseManager* m_database = nullptr;
    ProgrammingModeHandler m_programmingModeHandler;
    OutletCount m_outletCount;
    // One reader at a time builds the lists asked for on the bus.
    QThreadPool m_listReaders;
};
