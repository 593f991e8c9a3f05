/*
 * Keeps the login records in memory as a mirror of the live password file and checks a password by
 * hashing user, realm and password again and comparing digests. Lookups share m_mutex; a change or
 * restore holds it alone while it replaces the file and reads it back, so the list ends up as what
 * parse makes of the file. A published record is not altered: a change puts a new one in its
 * place, and a reader keeps the one it was given. The file system sync comes last, after the lock
 * is released.
 */
#include "authfilehandler.h"

#include "atomicfile.h"
#include "filesystemsync.h"
#include "fileutils.h"
#include "logger.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two hex digits per byte, high half first: 0xa7 becomes "a7", so MD5 gives 32 characters and
// SHA-512 gives 128. sameDigest compares the text as it is, so a digest stored with upper-case
// letters does not match.
std::string digestHex(const std::string& text, const EVP_MD* type)
{
    if (text.empty())
        throw std::invalid_argument("String to hash may not be empty");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, type, nullptr) != 1)
        throw std::runtime_error("digest failed");
    static const char hex[] = "0123456789abcdef";
    std::string result;
    result.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        result += hex[digest[i] >> 4];
        result += hex[digest[i] & 0xf];
    }
    return result;
}

bool sameDigest(const std::string& a, const std::string& b)
{
    // The sizes must agree first, since CRYPTO_memcmp reads the same number of bytes from both;
    // its time does not depend on where they differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Up to five comma-separated fields; white space before each is skipped, a field that would
// start at the end of the line is missing.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> result;
    std::size_t position = 0;
    while (result.size() < 5) {
        while (position < line.size() && isSpace(line[position]))
            ++position;
        if (position >= line.size())
            break;
        const std::size_t comma = line.find(',', position);
        result.push_back(line.substr(position, comma == std::string::npos ? std::string::npos
                                                                          : comma - position));
        if (comma == std::string::npos)
            break;
        position = comma + 1;
    }
    return result;
}

const std::regex& policy(bool flagged)
{
    // Both patterns describe what is refused. A flagged user's password fails with up to 11
    // characters, without an upper-case letter, without a lower-case one, or with letters alone:
    // "Abcdefghijkl" is refused, "Abcdefghijk1" passes. For the others, up to 7 characters is too
    // short.
    static const std::regex strict("^(.{0,11}|[^A-Z]*|[^a-z]*|[a-zA-Z]*)$", std::regex::ECMAScript);
    static const std::regex plain("^(.{0,7})$", std::regex::ECMAScript);
    return flagged ? strict : plain;
}

} // namespace

std::string md5Hex(const std::string& text)
{
    return digestHex(text, EVP_md5());
}

std::string sha512Hex(const std::string& text)
{
    return digestHex(text, EVP_sha512());
}

namespace auth {

const char* AuthFileHandler::realm()
{
    return VT_WEB_AUTH_REALM;
}

// _readFile uses m_livePath, so that member has to stay declared before m_records: members are
// initialised in the order of their declaration.
AuthFileHandler::AuthFileHandler(std::string livePath, std::string factoryPath,
                                 std::string fallbackPath, std::shared_ptr<FileSystemSync> sync)
    : m_livePath(std::move(livePath))
    , m_factoryPath(std::move(factoryPath))
    , m_fallbackPath(std::move(fallbackPath))
    , m_sync(std::move(sync))
    , m_records(_readFile())
{}

std::string AuthFileHandler::hashTypeToString(HashType type)
{
    switch (type) {
    case HashType::SHA512:
        return "SHA512";
    case HashType::MD5:
        return "MD5";
    default:
        return "UNKNOWN";
    }
}

// The names are matched exactly, case included. With UNKNOWN, hashPassword gives no digest, so
// such a record stays in the list but cannot log in.
AuthFileHandler::HashType AuthFileHandler::hashTypeFromString(const std::string& text)
{
    if (text == "SHA512")
        return HashType::SHA512;
    if (text == "MD5")
        return HashType::MD5;
    return HashType::UNKNOWN;
}

AuthFileHandler::Records AuthFileHandler::parse(const std::string& text)
{
    Records records;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        const std::vector<std::string> parts = fields(line);
        if (parts.size() < 4)
            continue;
        auto record = std::make_shared<AuthInfo>();
        record->user = parts[0];
        record->hash = parts[1];
        record->oem = parts[2] == "1";
        record->cs = parts[3] == "1";
        // A line of four fields names no type and counts as MD5: "joe, 5f, 0, 1" gives an MD5
        // record with cs set and oem clear.
        record->hashType = parts.size() > 4 ? hashTypeFromString(parts[4]) : HashType::MD5;
        records.push_back(std::move(record));
    }
    return records;
}

// Writes lines that parse can read back. Comment lines and lines that parse skipped are not in the
// records, so a rewritten file no longer has them.
std::string AuthFileHandler::format(const Records& records)
{
    std::string text;
    for (const auto& record : records) {
        // The production user exists only until the first change.
        if (record->user == "prod")
            continue;
        text += record->user + ", " + record->hash + ", " + (record->oem ? "1" : "0") + ", " +
                (record->cs ? "1" : "0") + ", " + hashTypeToString(record->hashType) + "\n";
    }
    return text;
}

// Takes no lock, so changePassword and restoreFactoryPassword can call it while they hold m_mutex.
// A file that cannot be opened or is refused gives an empty list, and then no user is found.
AuthFileHandler::Records AuthFileHandler::_readFile() const
{
    const int fd = ::open(m_livePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // A station links the file into the settings folder, which another daemon may write: only a
    // file of this program's own user is its passwords, whatever replaced the link.
    struct stat status {};
    const uid_t self = ::geteuid();
    // The check is made on the open descriptor, so it concerns the very file read below even if
    // the path is changed meanwhile. When running as root, any owner is accepted.
    if (::fstat(fd, &status) != 0 || (self != 0 && status.st_uid != self)) {
        ::close(fd);
        logf(LogError, "readFile", "%s is not this user's own file: no login", m_livePath.c_str());
        return {};
    }
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return parse(text);
}

bool AuthFileHandler::_writeFile(const std::string& path, const Records& records) const
{
    std::string error;
    if (!AtomicFile::write(path, format(records), &error, AtomicFile::PasswordFileMode)) {
        std::fprintf(stderr, "Error: Failed to open file %s for writing.\n", path.c_str());
        logf(LogError, "writeFile", "%s", error.c_str());
        return false;
    }
    return true;
}

void AuthFileHandler::reload()
{
    Records fresh = _readFile();
    std::unique_lock lock(m_mutex);
    m_records = std::move(fresh);
}

std::shared_ptr<const AuthFileHandler::AuthInfo>
AuthFileHandler::findUser(const std::string& user) const
{
    std::shared_lock lock(m_mutex);
    // The first of several records with the same name wins, as in changePassword. The shared
    // pointer keeps the record alive after the list is replaced.
    for (const auto& record : m_records) {
        if (record->user == user)
            return record;
    }
    return nullptr;
}

std::optional<std::string> AuthFileHandler::hashPassword(const std::string& user,
                                                         const std::string& password, HashType type)
{
    // The two colons keep this text from being empty, so digestHex does not refuse it even for an
    // empty user and password.
    const std::string text = user + ":" + realm() + ":" + password;
    switch (type) {
    case HashType::MD5:
        return md5Hex(text);
    case HashType::SHA512:
        return sha512Hex(text);
    default:
        std::fprintf(stderr, "Error: unknown encryption found for user: %s\n", user.c_str());
        return std::nullopt;
    }
}

bool AuthFileHandler::verifyPassword(const std::string& user, const std::string& password) const
{
    const std::shared_ptr<const AuthInfo> record = findUser(user);
    if (!record) {
        // The same work as for a known user, so the time taken tells nothing either.
        hashPassword(user, password, HashType::SHA512);
        return false;
    }
    const std::optional<std::string> digest = hashPassword(user, password, record->hashType);
    return digest && sameDigest(*digest, record->hash);
}

std::optional<std::string> AuthFileHandler::changePassword(const std::string& user,
                                                           const std::string& oldPassword,
                                                           const std::string& newPassword)
{
    logf(LogVerbose, "changePassword", "Changing password for: %s", user.c_str());
    {
        // Held from the first read to the read-back, so two changes cannot start from the same
        // list and drop each other's result. findUser must not be called in here: it would lock
        // the same mutex again.
        std::unique_lock lock(m_mutex);
        // The file may have been edited by hand since it was read: the change keeps those edits.
        if (std::ifstream(m_livePath))
            m_records = _readFile();
        std::size_t index = 0;
        while (index < m_records.size() && m_records[index]->user != user)
            ++index;
        if (index == m_records.size())
            return std::string("User not found");
        const AuthInfo& record = *m_records[index];
        const std::optional<std::string> oldDigest =
            hashPassword(user, oldPassword, record.hashType);
        if (!oldDigest || !sameDigest(*oldDigest, record.hash))
            return std::string("Wrong password");
        if (std::regex_search(newPassword, policy(record.oem || record.cs)))
            return std::string("Invalid new password");

        // Readers may still hold the old record: the change is a new one.
        auto changed = std::make_shared<AuthInfo>(record);
        // SHA512 always yields a digest or throws, so the value is taken unchecked. An MD5 user
        // moves to SHA512 with this change.
        changed->hash = *hashPassword(user, newPassword, HashType::SHA512);
        changed->hashType = HashType::SHA512;
        // A copy of the pointers, so a failed write leaves m_records as it was read.
        Records records = m_records;
        records[index] = changed;
        if (!_writeFile(m_livePath, records))
            return std::string("Failed to write password file");
        m_records = _readFile();
    }
    m_sync->syncFileSystem();
    return std::nullopt;
}

std::optional<std::string> AuthFileHandler::restoreFactoryPassword()
{
    logf(LogVerbose, "restoreFactoryPassword", "Restoring factory password");
    try {
        {
            std::unique_lock lock(m_mutex);
            // The fallback file is used when there is no factory file. If copying throws,
            // m_records keeps the old list.
            const std::string& source = fileExists(m_factoryPath) ? m_factoryPath : m_fallbackPath;
            copyFile(source, m_livePath, AtomicFile::PasswordFileMode);
            m_records = _readFile();
        }
        m_sync->syncFileSystem();
    } catch (const std::exception& error) {
        const std::string message = std::string("Failed to restore passwords: ") + error.what();
        logf(LogWarning, "restoreFactoryPassword", "Restoring factory password failed: %s",
             error.what());
        return message;
    }
    return std::nullopt;
}

} // namespace auth
