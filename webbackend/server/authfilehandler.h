#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

class FileSystemSync;

// Lower-case hex digests; an empty text is refused with std::invalid_argument.
std::string md5Hex(const std::string& text);
std::string sha512Hex(const std::string& text);

namespace auth {

// The users of the web backend and their password digests (user:realm:password), read from
// the live password file; changes and restores replace that file atomically (mode 0600).
class AuthFileHandler {
public:
    enum class HashType { SHA512 = 0, MD5 = 1, UNKNOWN = 2 };

    struct AuthInfo {
        std::string user;
        std::string hash;
        bool oem = false;
        bool cs = false;
        HashType hashType = HashType::MD5;
    };
    using Records = std::vector<std::shared_ptr<const AuthInfo>>;

    AuthFileHandler(std::string livePath, std::string factoryPath, std::string fallbackPath,
                    std::shared_ptr<FileSystemSync> sync);

    std::shared_ptr<const AuthInfo> findUser(const std::string& user) const;
    bool verifyPassword(const std::string& user, const std::string& password) const;
    // No value on success, else the reason. A failed sync after the change throws HttpError
    // 500; the new password is in force then.
    std::optional<std::string> changePassword(const std::string& user,
                                              const std::string& oldPassword,
                                              const std::string& newPassword);
    std::optional<std::string> restoreFactoryPassword();
    void reload();

    static std::optional<std::string> hashPassword(const std::string& user,
                                                   const std::string& password, HashType type);
    static std::string hashTypeToString(HashType type);
    static HashType hashTypeFromString(const std::string& text);
    // The realm every digest is made with, fixed when the program is built.
    static const char* realm();
    static Records parse(const std::string& text);
    static std::string format(const Records& records);

private:
    Records _readFile() const;
    bool _writeFile(const std::string& path, const Records& records) const;

    std::string m_livePath;
    std::string m_factoryPath;
    std::string m_fallbackPath;
    std::shared_ptr<FileSystemSync> m_sync;
    Records m_records;
    mutable std::shared_mutex m_mutex;
};

} // namespace auth
