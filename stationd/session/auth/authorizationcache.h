#pragma once

#include <memory>

class IdToken;
class TokenDBManager;

// The authorization cache: what the central system last answered for each identifier, kept
// in the token tables. At capacity, a new entry first pushes out the entries that are not
// Accepted, else the one that expires first.
class AuthorizationCache {
public:
    using TokenPtr = std::shared_ptr<IdToken>;

    static constexpr int Capacity = 100;

    // The token tables are not owned.
    explicit AuthorizationCache(TokenDBManager* tokens);
    virtual ~AuthorizationCache();

    bool clear();
    // False when the entries cannot be counted.
    bool isFull();
    int capacity() const { return Capacity; }
    // 0 when the entries cannot be counted.
    int size();
    bool contains(const TokenPtr& token);
    // An empty token when the cache does not hold it.
    TokenPtr retrieve(const TokenPtr& token);
    // Stores the token, replacing its entry; room is made only for a token not cached yet.
    void update(const TokenPtr& token);

private:
    void _makeRoom();

    TokenDBManager* m_tokens;
};
