#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class AuthorizationCache;
class AuthorizationList;
class Backend;
class IdToken;
class RfidDaemonDriver;
class TokenDBManager;

// Decides whether an identifier may start or stop charging: RFID tags, vehicle MAC addresses
// and the central system's remote tags all run one chain (tag programming mode, a running
// session with the same tag, the local list and the cache with the offline rules, then the
// central system). Outlets learn the outcome from the signals, the user from the reader's
// indications. It also owns the local list and the cache and offers their operations.
class AuthorizationHandler : public QObject {
    Q_OBJECT
public:
    using TokenPtr = std::shared_ptr<IdToken>;

    // What the handler needs of the session manager and the station, which this area cannot
    // reach itself; each may stay empty.
    struct Links {
        // True when a running session holds this identifier.
        std::function<bool(const IdToken&)> runningSessionHolds;
        // The station's indication on an outlet (0: the whole station).
        std::function<void(int port, int indication)> indicateStation;
        // The session manager's EvseDeauthorized.
        std::function<void(int port)> evseDeauthorized;
    };

    // The reader's indications, by the occasion they are shown at.
    enum RfidIndication : int {
        SentToCentralSystem = 0,
        TagAccepted = 1,
        TagRefused = 2,
        ProgrammingModeOn = 3,
        ProgrammingModeOff = 4,
        ProgrammingTagStored = 5,
        ProgrammingTagRemoved = 6,
    };
    // The station's indications of the programming mode.
    enum StationIndication : int {
        StationTagStored = 6,
        StationTagRemoved = 7,
    };

    // The one the start-up installed (see RootInstalled).
    static AuthorizationHandler& instance();
    // Not owned; nullptr withdraws it.
    static void setInstance(AuthorizationHandler* handler);

    // With a reader driver of its own.
    explicit AuthorizationHandler(QObject* parent = nullptr);
    AuthorizationHandler(std::unique_ptr<RfidDaemonDriver> reader, QObject* parent = nullptr);
    ~AuthorizationHandler() override;

    // The token tables every identifier is read from; not owned. Also reads which stores exist
    // and whether one reader serves every outlet, so it is called once settings are loaded.
    void setDatabase(TokenDBManager* tokens);
    // The current link to the central system; not owned.
    void setBackend(Backend* backend);
    void setLinks(Links links);

    // A remote start's idTag, handled once the central system's call has been answered.
    void authorizeRemoteTag(int port, const QString& idTag);
    // False, and nothing changes, without a usable reader.
    bool setTagProgrammingMode(bool on);
    bool isInTagProgrammingMode() const { return m_programmingMode; }
    void setRfidBrightness(int percentage);

    // The local list and the cache. Without the store each does nothing, and a query gives 0,
    // an empty list or, for the list version, -1.
    // A token in the local list never goes into the cache, whatever the central system said.
    void updateCache(const TokenPtr& token);
    // False when the cache could not be emptied; true without one.
    bool clearCache();
    int cacheSize();
    int localListVersion();
    void setLocalListVersion(int version);
    // The list's changes: false when the token tables did not take it, or there is no list.
    bool clearLocalList();
    int localListSize();
    QList<TokenPtr> localListTokens();
    bool addToLocalList(const TokenPtr& token);
    bool removeFromLocalList(const TokenPtr& token);
    // Runs the list changes of work as one: kept only when it returns true, nothing of it kept
    // when it returns false or throws (the exception goes on). False without a local list,
    // which work then never sees.
    bool changeLocalList(const std::function<bool()>& work);

Q_SIGNALS:
    void validateRemoteTag(int port, QString idTag);
    void authorizedTag(int port, std::shared_ptr<IdToken> tag);
    void authorizeFailure(int port);
    // Part of the outlets' interface; never sent.
    void tagConsumed();
    void authorizeStarted(int port);
    // A shared reader's identifier went to the other outlet.
    void authorizeCancelled(int port);
    // Sent by an outlet's SLAC connection when the vehicle identified itself.
    void gotMacAddressToken(int port, QString macAddress);

public Q_SLOTS:
    // The reader's text: "0x" and the hexadecimal UID. Outlets also call it to check a tag
    // again after a restart.
    void _validateRfidTag(int port, QString rectag);

private Q_SLOTS:
    void _validateMacAddress(int port, QString recToken);
    void _validateRemoteTag(int port, QString idTag);
    void _handleBackendResponse(std::shared_ptr<IdToken> token);
    void _handleBackendError();

private:
    void _readSettings();
    void _handleTag(const TokenPtr& token);
    bool _handleProgrammingTag();
    bool _handleProgrammingCurrentToken();
    bool _locallyAuthorizedCurrentTag();
    bool _handleBackendAuthorizationCurrentTag();
    void _authorizeCurrentTag();

    bool _authModeUsesRfid() const;
    bool _isOnline() const;
    bool _unknownIdAllowed(const TokenPtr& token);
    bool _runningSessionHolds(const IdToken& token) const;
    void _indicate(RfidIndication indication);
    void _indicateStation(int port, StationIndication indication);
    void _refuseCurrentTag();

    int m_currentPort = 0;
    QPointer<TokenDBManager> m_tokenDb;
    QPointer<Backend> m_backend;
    TokenPtr m_currentToken;
    std::unique_ptr<RfidDaemonDriver> m_rfidReader;
    std::unique_ptr<AuthorizationCache> m_cache;
    std::unique_ptr<AuthorizationList> m_list;
    bool m_sharedReader = false;
    bool m_programmingMode = false;
    Links m_links;
};
