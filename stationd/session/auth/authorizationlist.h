#pragma once

#include <QList>

#include <functional>
#include <memory>
#include <optional>

class IdToken;
class TokenDBManager;

// The local authorization list that the central system sends and versions, kept in the token
// tables. Tokens are keyed by their text; adding a known one replaces its entry.
class AuthorizationList {
public:
    using TokenPtr = std::shared_ptr<IdToken>;

    // The token tables are not owned.
    explicit AuthorizationList(TokenDBManager* tokens);
    virtual ~AuthorizationList();

    // Every entry, and the version back to 0. The changes of entries answer whether the token
    // tables took them.
    bool clear();
    // 0 when no version was ever stored.
    int version();
    // Only a positive version is stored.
    void setVersion(int version);
    // In storage order.
    QList<TokenPtr> tokens();
    // 0 when the entries cannot be counted.
    int size();
    bool add(const TokenPtr& token);
    bool remove(const TokenPtr& token);
    bool contains(const TokenPtr& token);
    // An empty token when the list does not hold it.
    TokenPtr retrieve(const TokenPtr& token);

    // Runs the changes of work as one: entries and version are kept only when work returns true;
    // when it returns false or throws, the list stays as it was and an exception goes on to the
    // caller. The result tells whether the changes were kept.
    bool change(const std::function<bool()>& work);

private:
    TokenDBManager* m_tokens;
    bool m_changing = false;
    // The version a running change will store once its entries are in.
    std::optional<int> m_pendingVersion;
};
