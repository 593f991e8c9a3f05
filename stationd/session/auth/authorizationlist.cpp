/*
 * Passes reads and edits of the entries straight to the token tables and keeps only the version
 * logic to itself. While change() runs, clear() and setVersion() park the new version in
 * m_pendingVersion and version() answers from there. The token tables get it once the entries are
 * kept; a change that fails drops it.
 */
#include "authorizationlist.h"

#include "idtoken.h"
#include "tokendbmanager.h"

AuthorizationList::AuthorizationList(TokenDBManager* tokens)
    : m_tokens(tokens)
{}

AuthorizationList::~AuthorizationList() = default;

bool AuthorizationList::clear()
{
    // A refused clear leaves the version alone, so entries that remain keep their number.
    if (!m_tokens->listClear())
        return false;
    if (m_changing)
        m_pendingVersion = 0;
    else
        m_tokens->setListVersion(0);
    return true;
}

int AuthorizationList::version()
{
    if (m_pendingVersion)
        return *m_pendingVersion;
    return m_tokens->listVersion();
}

void AuthorizationList::setVersion(int version)
{
    if (version <= 0)
        return;
    if (m_changing)
        m_pendingVersion = version;
    else
        m_tokens->setListVersion(version);
}

QList<AuthorizationList::TokenPtr> AuthorizationList::tokens()
{
    return m_tokens->listTokens();
}

int AuthorizationList::size()
{
    return m_tokens->listCount().value_or(0);
}

bool AuthorizationList::add(const TokenPtr& token)
{
    return m_tokens->listInsertToken(token);
}

bool AuthorizationList::remove(const TokenPtr& token)
{
    return m_tokens->listRemoveToken(token);
}

bool AuthorizationList::contains(const TokenPtr& token)
{
    return m_tokens->listContains(token);
}

AuthorizationList::TokenPtr AuthorizationList::retrieve(const TokenPtr& token)
{
    return m_tokens->listRetrieveToken(token);
}

bool AuthorizationList::change(const std::function<bool()>& work)
{
    // A change inside a change is part of it.
    if (m_changing)
        return work();

    // The version file is not in the database: it is written only after the entries are in.
    m_changing = true;
    m_pendingVersion.reset();
    const auto finish = [this] {
        m_changing = false;
        std::optional<int> version = m_pendingVersion;
        m_pendingVersion.reset();
        return version;
    };
    bool kept = false;
    try {
        kept = m_tokens->runInTransaction(work);
    } catch (...) {
        // The exception path needs this too: with m_changing left set, each later change would run
        // as a nested one, without a transaction.
        finish();
        throw;
    }
    const std::optional<int> version = finish();
    // Only the last version counts: clear() and then setVersion(7) writes 7 once, never the 0
    // between.
    if (kept && version)
        m_tokens->setListVersion(*version);
    return kept;
}
