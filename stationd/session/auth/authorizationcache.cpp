#include "authorizationcache.h"

#include "idtoken.h"
#include "logging.h"
#include "tokendbmanager.h"

namespace {
bool atCapacity(const std::optional<int>& count)
{
    return count && *count >= AuthorizationCache::Capacity;
}
} // namespace

AuthorizationCache::AuthorizationCache(TokenDBManager* tokens)
    : m_tokens(tokens)
{}

AuthorizationCache::~AuthorizationCache() = default;

bool AuthorizationCache::clear()
{
    return m_tokens->cacheClear();
}

bool AuthorizationCache::isFull()
{
    return atCapacity(m_tokens->cacheCount());
}

int AuthorizationCache::size()
{
    return m_tokens->cacheCount().value_or(0);
}

bool AuthorizationCache::contains(const TokenPtr& token)
{
    return m_tokens->cacheContains(token);
}

AuthorizationCache::TokenPtr AuthorizationCache::retrieve(const TokenPtr& token)
{
    return m_tokens->cacheRetrieve(token);
}

void AuthorizationCache::update(const TokenPtr& token)
{
    // Eviction and insertion together, so a kill never leaves the cache short of the entry.
    m_tokens->runInTransaction([&] {
        // Replacing an entry does not grow the cache.
        if (!m_tokens->cacheContains(token))
            _makeRoom();
        m_tokens->cacheInsert(token);
        return true;
    });
}

void AuthorizationCache::_makeRoom()
{
    if (atCapacity(m_tokens->cacheCount()))
        m_tokens->cacheClearInvalid();
    if (!atCapacity(m_tokens->cacheCount()))
        return;
    // Expiries are stored in UTC, so the earliest text is the earliest time.
    TokenPtr victim = m_tokens->cacheOldestInvalid();
    if (!victim->isValid())
        victim = m_tokens->cacheOldest();
    if (victim->isValid())
        m_tokens->cacheRemove(victim);
    else
        qCCritical(lcDatabaseToken) << "update"
                                    << "Could not remove token!";
}
