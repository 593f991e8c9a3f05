/*
 * Decides whether an identifier from the reader, a vehicle or a remote request may use an outlet.
 * The entry slots set m_currentPort and pass a token to _handleTag(), which tries programming
 * mode, the running sessions, the local list and cache, and the central system in that order,
 * stopping at the first that settles it. m_currentToken and m_currentPort describe the one request
 * in progress; the central system's answer arrives later by signal and is judged against them.
 * setDatabase() also reads the settings, so it must follow their loading.
 */
#include "authorizationhandler.h"

#include "authorizationcache.h"
#include "authorizationlist.h"
#include "backend.h"
#include "idtoken.h"
#include "logging.h"
#include "rfiddaemondriver.h"
#include "rootinstalled.h"
#include "sessionsettings.h"
#include "tokendbmanager.h"

namespace {
bool setting(Setting which)
{
    return SessionSettings::value(which).toBool();
}

bool authModeBit(Setting authMode)
{
    // Only the lowest bit counts here: modes 1 and 3 give true, 0 and 2 false.
    return (SessionSettings::value(authMode).toInt() & 1) != 0;
}

// The reader sends the UID with its bytes in reverse unless the platform says otherwise:
// swap the two-character groups from both ends towards the middle.
QString reverseByteGroups(QString text)
{
    const qsizetype n = text.size();
    // Rounded down to whole groups, so a middle group stays in place. Eight characters make two
    // swaps: "04A1B2C3" becomes "C3B2A104". Fourteen give 7, rounded to 6, hence three swaps
    // around the untouched group at position 6.
    const qsizetype m = (n / 2) & ~qsizetype(1);
    for (qsizetype k = 0; 2 * k + 2 <= m; ++k) {
        const qsizetype front = 2 * k;
        const qsizetype back = n - 2 * k - 2;
        const QString group = text.mid(front, 2);
        text.replace(front, 2, text.mid(back, 2));
        text.replace(back, 2, group);
    }
    return text;
}

bool isProgrammingTag(const QString& text)
{
    const QStringList tags = SessionSettings::value(Setting::ProgTags).toStringList();
    for (const QString& tag : tags) {
        if (tag.trimmed().compare(text, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool configuredForCentralSystem()
{
    return !SessionSettings::value(Setting::Protocol).toProtocols().isEmpty();
}
} // namespace

AuthorizationHandler& AuthorizationHandler::instance()
{
    return RootInstalled<AuthorizationHandler>::installedOrMade(
        [] { return new AuthorizationHandler; });
}

void AuthorizationHandler::setInstance(AuthorizationHandler* handler)
{
    RootInstalled<AuthorizationHandler>::install(handler);
}

AuthorizationHandler::AuthorizationHandler(QObject* parent)
    : AuthorizationHandler(std::make_unique<RfidDaemonDriver>(), parent)
{}

// The current token starts out empty rather than null, so an answer from the central system can be
// compared with it even before the first tag.
AuthorizationHandler::AuthorizationHandler(std::unique_ptr<RfidDaemonDriver> reader,
                                           QObject* parent)
    : QObject(parent)
    , m_currentToken(std::make_shared<IdToken>())
    , m_rfidReader(std::move(reader))
{
    connect(m_rfidReader.get(), &RfidDaemonDriver::gotRfidTag, this,
            &AuthorizationHandler::_validateRfidTag);
    connect(this, &AuthorizationHandler::gotMacAddressToken, this,
            &AuthorizationHandler::_validateMacAddress);
    // Queued, so authorizeRemoteTag() returns to its caller before the chain runs and emits its
    // results.
    connect(this, &AuthorizationHandler::validateRemoteTag, this,
            &AuthorizationHandler::_validateRemoteTag, Qt::QueuedConnection);
}

AuthorizationHandler::~AuthorizationHandler()
{
    // The installed function captures this object; the token tables must not keep it beyond the
    // handler's life.
    if (m_tokenDb)
        m_tokenDb->setProgrammingModeHandler({});
}

void AuthorizationHandler::setDatabase(TokenDBManager* tokens)
{
    qCDebug(lcAuth) << "setDatabase";
    // The earlier tables lose their function before the pointer changes; afterwards they could no
    // longer be reached.
    if (m_tokenDb)
        m_tokenDb->setProgrammingModeHandler({});
    m_tokenDb = tokens;
    if (m_tokenDb)
        m_tokenDb->setProgrammingModeHandler([this](bool on) { return setTagProgrammingMode(on); });
    _readSettings();
}

// The handler exists before the settings files are loaded (the outlets connect to it while
// set-up builds them), so its settings are read when the start-up hands it the token tables.
void AuthorizationHandler::_readSettings()
{
    // A single reader device serves all outlets, so its tags say nothing about which outlet is
    // meant; _validateRfidTag() then uses port 0.
    m_sharedReader = SessionSettings::value(Setting::HwFeaturesRfidDevices).toInt() == 1;
    m_rfidReader->showReaderUse();
    // List and cache hold a pointer to the token tables they were made with, so both are dropped
    // before anything is built on the new ones. Either may stay null afterwards, and the methods
    // below allow for that.
    m_cache.reset();
    m_list.reset();
    if (!m_tokenDb) {
        qCWarning(lcAuth) << "AuthorizationHandler"
                          << "No token tables: running without local list and cache";
        return;
    }
    if (setting(Setting::AuthorizationCacheEnabled))
        m_cache = std::make_unique<AuthorizationCache>(m_tokenDb.data());
    if (setting(Setting::LocalAuthListEnabled))
        m_list = std::make_unique<AuthorizationList>(m_tokenDb.data());
}

void AuthorizationHandler::setBackend(Backend* backend)
{
    qCDebug(lcAuth) << "setBackend";
    m_backend = backend;
    if (!backend)
        return;
    // The connections to an earlier backend end with that object; setting one twice adds none.
    connect(backend, &Backend::authorizeResponse, this,
            &AuthorizationHandler::_handleBackendResponse, Qt::UniqueConnection);
    connect(backend, &Backend::authorizeFailed, this, &AuthorizationHandler::_handleBackendError,
            Qt::UniqueConnection);
    connect(m_rfidReader.get(), &RfidDaemonDriver::readerFailure, backend,
            &Backend::reportReaderFailure, Qt::UniqueConnection);
}

void AuthorizationHandler::setLinks(Links links)
{
    m_links = std::move(links);
}

void AuthorizationHandler::authorizeRemoteTag(int port, const QString& idTag)
{
    emit validateRemoteTag(port, idTag);
}

bool AuthorizationHandler::setTagProgrammingMode(bool on)
{
    if (!m_rfidReader->isEnabled())
        return false;
    // Reached only with the reader enabled; on refusal the mode stays as it was.
    m_programmingMode = on;
    _indicate(on ? ProgrammingModeOn : ProgrammingModeOff);
    return true;
}

void AuthorizationHandler::setRfidBrightness(int percentage)
{
    m_rfidReader->setBrightness(percentage);
}

// --- The local list and the cache ---

void AuthorizationHandler::updateCache(const TokenPtr& token)
{
    if (!token || !token->isValid())
        return;
    // The local list is asked before the cache, so a cached copy of a listed token would only take
    // up room.
    if (m_list && m_list->contains(token))
        return;
    if (m_cache)
        m_cache->update(token);
}

bool AuthorizationHandler::clearCache()
{
    // Without a cache there is nothing left to clear, which counts as success; clearLocalList() in
    // contrast returns false without a list.
    return !m_cache || m_cache->clear();
}

int AuthorizationHandler::cacheSize()
{
    return m_cache ? m_cache->size() : 0;
}

int AuthorizationHandler::localListVersion()
{
    // -1 stands for no local list at all.
    return m_list ? m_list->version() : -1;
}

void AuthorizationHandler::setLocalListVersion(int version)
{
    if (m_list)
        m_list->setVersion(version);
}

bool AuthorizationHandler::clearLocalList()
{
    return m_list && m_list->clear();
}

int AuthorizationHandler::localListSize()
{
    return m_list ? m_list->size() : 0;
}

QList<AuthorizationHandler::TokenPtr> AuthorizationHandler::localListTokens()
{
    return m_list ? m_list->tokens() : QList<TokenPtr>();
}

bool AuthorizationHandler::addToLocalList(const TokenPtr& token)
{
    return m_list && m_list->add(token);
}

bool AuthorizationHandler::removeFromLocalList(const TokenPtr& token)
{
    return m_list && m_list->remove(token);
}

bool AuthorizationHandler::changeLocalList(const std::function<bool()>& work)
{
    // Without a local list the work is not run at all.
    return m_list && m_list->change(work);
}

// --- Where identifiers come in ---

void AuthorizationHandler::_validateRfidTag(int port, QString rectag)
{
    // Set before the check below, which reads it to choose the outlet's setting. Port 0 means that
    // the outlet is still open.
    m_currentPort = m_sharedReader ? 0 : port;
    if (!_authModeUsesRfid()) {
        qCDebug(lcAuth) << "_validateRfidTag"
                        << "authorization disabled";
        return;
    }
    // Drops the "0x" in front. With the byte order reversed, "0x04a1b2c3" ends up as "C3B2A104";
    // list, cache and sessions are searched for that upper-case form.
    QString text = rectag.mid(2);
    if (!setting(Setting::SystemRfidFormat))
        text = reverseByteGroups(text);
    _handleTag(std::make_shared<IdToken>(text.toUpper()));
}

void AuthorizationHandler::_validateMacAddress(int port, QString recToken)
{
    qCInfo(lcAuth) << "_validateMacAddress" << port << recToken;
    m_currentPort = port;
    // Needs both the outlet's RFID mode bit and the vehicle setting; otherwise the vehicle is
    // ignored without a refusal.
    if (!_authModeUsesRfid() || !setting(Setting::Iso15118AutoChargeEnabled))
        return;
    auto token = std::make_shared<IdToken>(recToken.toUpper(), IdToken::Type::MacAddress);
    // The vehicle of a running session identifies itself again at every plug-in.
    if (_runningSessionHolds(*token))
        return;
    _handleTag(token);
}

void AuthorizationHandler::_validateRemoteTag(int port, QString idTag)
{
    // A remote request skips the outlet's mode check, and its text is kept exactly as sent,
    // neither reversed nor put into upper case.
    m_currentPort = port;
    _handleTag(std::make_shared<IdToken>(idTag));
}

// --- The chain ---

void AuthorizationHandler::_handleTag(const TokenPtr& token)
{
    qCDebug(lcAuth) << "_handleTag"
                    << "Authorizing:" << token->toString() << "of type:" << token->typeName();
    m_currentToken = token;
    // An empty identifier would match an empty session tag or pass as unknown offline.
    if (!token->isValid()) {
        qCDebug(lcAuth) << "_handleTag"
                        << "No identifier";
        // A vehicle without an identifier is dropped silently; a tag or remote request gets a
        // visible refusal.
        if (token->type() != IdToken::Type::MacAddress)
            _refuseCurrentTag();
        return;
    }
    // Filled in before the checks below, as the running sessions are given this token to compare
    // with.
    token->setParentIdTag(m_tokenDb ? m_tokenDb->listParentOf(token) : QString());

    // Comes first, so that in programming mode a tag edits the list and neither starts nor stops a
    // session.
    if (_handleProgrammingTag() || _handleProgrammingCurrentToken())
        return;
    // Lets the same tag stop its own session.
    if (_runningSessionHolds(*token)) {
        qCDebug(lcAuth) << "Found Active session for tag: " << token->toString();
        _authorizeCurrentTag();
        return;
    }
    if (_locallyAuthorizedCurrentTag()) {
        _authorizeCurrentTag();
        return;
    }
    // True means settled or merely asked: when online, the decision follows in
    // _handleBackendResponse() or _handleBackendError().
    if (_handleBackendAuthorizationCurrentTag())
        return;
    // A vehicle that is not known just charges as a plain outlet would; nothing to refuse.
    if (m_currentToken->type() == IdToken::Type::MacAddress)
        return;
    qCDebug(lcAuth) << "_handleTag"
                    << "All authorization methods failed";
    _refuseCurrentTag();
}

bool AuthorizationHandler::_handleProgrammingTag()
{
    const QString text = m_currentToken->toString();
    if (!m_rfidReader->isEnabled() || !m_list || text.isEmpty() || !isProgrammingTag(text))
        return false;
    if (configuredForCentralSystem()) {
        qCInfo(lcAuth) << "_handleProgrammingTag"
                       << "Trying to enter prog.mode for a connected station";
        // With a central system configured, a programming tag is treated like any other and goes
        // on through the chain.
        return false;
    }
    if (m_programmingMode) {
        qCDebug(lcAuth) << "_handleProgrammingTag"
                        << "Disabling prog.mode due to tag: ! " << dehexifyIdTag(text);
        m_programmingMode = false;
        _indicate(ProgrammingModeOff);
    } else {
        qCDebug(lcAuth) << "_handleProgrammingTag"
                        << "Enabling prog.mode due to tag: ! " << dehexifyIdTag(text);
        m_programmingMode = true;
        _indicate(ProgrammingModeOn);
    }
    return true;
}

bool AuthorizationHandler::_handleProgrammingCurrentToken()
{
    const QString text = m_currentToken->toString();
    if (text.isEmpty() || !m_programmingMode)
        return false;
    // Without a local list there is nothing to program, so the tag continues as an ordinary
    // authorization even though the mode is on.
    if (!m_list)
        return false;
    if (!m_tokenDb) {
        qCCritical(lcAuth) << "_handleProgrammingCurrentToken"
                           << "Can't add tags without a local list or database...";
        return true;
    }
    qCDebug(lcAuth) << "_handleProgrammingCurrentToken"
                    << "Found tag in PROGMODE: " << dehexifyIdTag(text);

    // Each presentation moves the tag one step: absent, any outlet, outlet 1, (outlet 2 on a
    // shared reader of a larger station,) absent again.
    const auto bindTo = [this](int port) {
        m_currentToken->setEvseId(port);
        m_list->add(m_currentToken);
        _indicate(ProgrammingTagStored);
        _indicateStation(port, StationTagStored);
    };
    const auto remove = [this] {
        m_list->remove(m_currentToken);
        _indicate(ProgrammingTagRemoved);
        _indicateStation(m_currentToken->evseId(), StationTagRemoved);
    };
    // On a shared reader with two outlets, repeated presentations give absent, 0, 1, 2, absent. At
    // outlet 2's own reader they give absent, 0, 2, absent.
    if (!m_list->contains(m_currentToken)) {
        m_tokenDb->addTag(text, 0);
        _indicate(ProgrammingTagStored);
        _indicateStation(m_currentToken->evseId(), StationTagStored);
    } else {
        const TokenPtr stored = m_list->retrieve(m_currentToken);
        qCInfo(lcAuth) << "_handleProgrammingCurrentToken"
                       << "found tag for outlet" << stored->evseId();
        switch (stored->evseId()) {
        case 0:
            // A tag held to outlet 2's own reader is bound to that outlet at once; from outlet 1
            // or a shared reader the first binding is outlet 1.
            bindTo(m_currentPort == 2 ? 2 : 1);
            break;
        case 1:
            // Only a shared reader on a larger station has to offer outlet 2 as a further step; in
            // the other cases the next step is removal.
            if (SessionSettings::value(Setting::OutletSize).toInt() != 1 && m_sharedReader)
                bindTo(2);
            else
                remove();
            break;
        case 2:
            remove();
            break;
        // Any other binding is left as it stands in the list.
        default:
            _indicate(ProgrammingTagStored);
            _indicateStation(m_currentToken->evseId(), StationTagStored);
            break;
        }
    }
    if (m_links.evseDeauthorized)
        m_links.evseDeauthorized(m_currentPort);
    return true;
}

bool AuthorizationHandler::_locallyAuthorizedCurrentTag()
{
    // Read once, so that the whole decision rests on the same state even if the connection
    // changes.
    const bool online = _isOnline();
    // Online, local knowledge counts only with LocalPreAuthorize; offline, only with
    // LocalAuthorizeOffline. Otherwise neither the list nor the cache is consulted here.
    if (online && !setting(Setting::LocalPreAuthorize))
        return false;
    if (!online && !setting(Setting::LocalAuthorizeOffline))
        return false;

    // A listed token is decided by the list alone: if its entry is refused or expired, the cache
    // is not asked, and when online the central system gets the question.
    if (m_list && m_list->contains(m_currentToken)) {
        qCDebug(lcAuth) << "_locallyAuthorizedCurrentTag"
                        << "Found tag in local list";
        const TokenPtr stored = m_list->retrieve(m_currentToken);
        if (!stored->isAccepted() || stored->isExpired())
            return false;
        // The stored token replaces the presented one because it carries the outlet binding that
        // _authorizeCurrentTag() checks.
        m_currentToken = stored;
        m_currentToken->setAuthorizationSource(IdToken::AuthorizationSource::LocalList);
        return true;
    }
    if (m_cache && m_cache->contains(m_currentToken)) {
        qCDebug(lcAuth) << "_locallyAuthorizedCurrentTag"
                        << "Found tag in cache";
        const TokenPtr stored = m_cache->retrieve(m_currentToken);
        if (!stored->isAccepted())
            return false;
        // The expiry is written back as a status, so the entry fails the Accepted check next time
        // and is among the first to go when the cache is full.
        if (stored->isExpired()) {
            stored->setStatus(AuthorizationStatus::Expired);
            m_cache->update(stored);
            return false;
        }
        m_currentToken = stored;
        m_currentToken->setAuthorizationSource(IdToken::AuthorizationSource::Cache);
        return true;
    }
    if (!online && _unknownIdAllowed(m_currentToken)) {
        qCInfo(lcAuth) << "_locallyAuthorizedCurrentTag"
                       << "Authorizing tag due to AllowOfflineTxForUnknownId";
        m_currentToken->setAuthorizationSource(IdToken::AuthorizationSource::OfflineUnknownId);
        return true;
    }
    return false;
}

bool AuthorizationHandler::_handleBackendAuthorizationCurrentTag()
{
    if (!m_backend)
        return false;
    if (_isOnline()) {
        qCDebug(lcAuth) << "_handleBackendAuthorizationCurrentTag"
                        << "Sending to backend";
        // Announced before the request goes out, so that the waiting indication cannot overwrite
        // that of the answer.
        _indicate(SentToCentralSystem);
        emit authorizeStarted(m_currentPort);
        m_backend->authorize(m_currentToken);
        return true;
    }
    // Matters when LocalAuthorizeOffline is off: the local step then returned before it came to
    // the rule for unknown identifiers, which is applied here.
    if (_unknownIdAllowed(m_currentToken)) {
        _authorizeCurrentTag();
        return true;
    }
    return false;
}

// Every acceptance passes through here, so the outlet binding is checked whichever step accepted
// the token. Binding 0 fits any outlet. At port 1 a token bound to outlet 2 is refused; at a
// shared reader, port 0, the same token cancels outlet 1 and authorizes outlet 2. Unbound at port
// 0, it is passed on with port 0, leaving the outlet open.
void AuthorizationHandler::_authorizeCurrentTag()
{
    const int binding = m_currentToken->evseId();
    if (m_currentPort != 0) {
        if (binding != 0 && binding != m_currentPort) {
            _refuseCurrentTag();
            return;
        }
        emit authorizedTag(m_currentPort, m_currentToken);
    } else {
        switch (binding) {
        case 0:
            emit authorizedTag(0, m_currentToken);
            break;
        case 1:
            emit authorizeCancelled(2);
            emit authorizedTag(1, m_currentToken);
            break;
        case 2:
            emit authorizeCancelled(1);
            emit authorizedTag(2, m_currentToken);
            break;
        default:
            _refuseCurrentTag();
            return;
        }
    }
    _indicate(TagAccepted);
}

// --- The central system's answers ---

void AuthorizationHandler::_handleBackendResponse(std::shared_ptr<IdToken> token)
{
    qCDebug(lcAuth) << "_handleBackendResponse";
    // The answer must name the identifier remembered last. A null token or another identifier is
    // logged and ends in the same refusal as a matching token that is not accepted.
    if (token && token->toString() == m_currentToken->toString()) {
        // The answered token takes over, so the status and details from the central system are
        // what the outlets receive.
        m_currentToken = token;
        if (token->isAccepted()) {
            _authorizeCurrentTag();
            return;
        }
    } else {
        qCCritical(lcAuth) << "_handleBackendResponse"
                           << "Provided token did not match remembered token!";
    }
    _refuseCurrentTag();
}

void AuthorizationHandler::_handleBackendError()
{
    qCDebug(lcAuth) << "_handleBackendError";
    // A failed request counts as a refusal; list and cache are not tried again for it.
    _refuseCurrentTag();
}

// --- Decisions ---

bool AuthorizationHandler::_authModeUsesRfid() const
{
    switch (m_currentPort) {
    case 0:
        if (SessionSettings::value(Setting::OutletSize).toInt() == 1)
            return authModeBit(Setting::Outlet1AuthMode);
        // With the outlet still open, one outlet using RFID is enough: modes 0 and 1 let the tag
        // through. It is not yet known here which outlet will take it.
        return authModeBit(Setting::Outlet1AuthMode) || authModeBit(Setting::Outlet2AuthMode);
    case 1:
        return authModeBit(Setting::Outlet1AuthMode);
    case 2:
        return authModeBit(Setting::Outlet2AuthMode);
    default:
        return false;
    }
}

bool AuthorizationHandler::_isOnline() const
{
    // A connection alone is not enough; until the central system has accepted the registration,
    // the offline rules apply.
    return m_backend && m_backend->registrationStatus() == Backend::OnlineAccepted;
}

bool AuthorizationHandler::_unknownIdAllowed(const TokenPtr& token)
{
    // Without a configured protocol the setting has no effect, and unknown identifiers are
    // refused.
    if (!setting(Setting::AllowOfflineTxForUnknownId) || !configuredForCentralSystem())
        return false;
    // Known means held with a refusal or a passed expiry; an Accepted entry counts as unknown.
    const auto knownIn = [&token](auto& store) {
        // A missing store knows nobody. With neither list nor cache, every identifier therefore
        // counts as unknown and is allowed.
        if (!store || !store->contains(token))
            return false;
        const TokenPtr stored = store->retrieve(token);
        return stored->status() != AuthorizationStatus::Accepted || stored->isExpired();
    };
    return !knownIn(m_list) && !knownIn(m_cache);
}

bool AuthorizationHandler::_runningSessionHolds(const IdToken& token) const
{
    // Without this link no session is ever found, and a tag goes through the full chain each time.
    return m_links.runningSessionHolds && m_links.runningSessionHolds(token);
}

void AuthorizationHandler::_indicate(RfidIndication indication)
{
    m_rfidReader->indicate(indication);
}

void AuthorizationHandler::_indicateStation(int port, StationIndication indication)
{
    if (m_links.indicateStation)
        m_links.indicateStation(port, indication);
}

void AuthorizationHandler::_refuseCurrentTag()
{
    _indicate(TagRefused);
    // The port may be 0 after a tag from a shared reader, so receivers have to expect a failure
    // that names no outlet.
    emit authorizeFailure(m_currentPort);
}
