/*
 * Fills the settings in two steps: first the "server" object of the configuration file, with a
 * default for each missing or mistyped key, then the board kind from the build info file. An
 * unreadable configuration file or a missing "server" key ends in ConfigFatal; other problems are
 * reported and start-up goes on. JSON that does not parse at all therefore leaves every setting at
 * its default.
 */
#include "config.h"

#include "jsonmembers.h"
#include "logger.h"
#include "webpaths.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <vector>

namespace {

void complain(const QString& message)
{
    std::fprintf(stderr, "Something wrong with config file: %s\n", message.toUtf8().constData());
}

// No value means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> readWhole(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll().toStdString();
}

} // namespace

std::uint16_t Config::parsePort(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    std::uint32_t value = 0;
    // Masking at each step keeps the value within 16 bits, so no length of digits overflows it:
    // "70000" reaches 7000, then 70000, which is cut to 4464. "8080x" gives 8080.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + (text[i] - '0')) & 0xffff;
    return static_cast<std::uint16_t>(value);
}

// The whole name must match; 0 stands for any other board and is also the value machine has when
// the name cannot be read.
int Config::machineFromBoardName(const std::string& name)
{
    if (name == "zev")
        return 1;
    if (name == "imx6ul-zev")
        return 2;
    if (name == "imx6ul-gui")
        return 3;
    if (name == "hgm500")
        return 4;
    return 0;
}

Config::Config(const std::string& path, bool devFlag)
{
    const std::optional<std::string> text = readWhole(path);
    if (!text) {
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        logf(LogError, "Config", "read config file error!");
        throw ConfigFatal("read config file error!");
    }
    _readServer(QByteArray::fromStdString(*text));
    dev = devFlag;
    logf(LogInfo, "Config", "Path:kirnet.ini %s", kirnetIni.value_or("").c_str());
    logf(LogInfo, "Config", "Path:platform.ini %s", platformIni.value_or("").c_str());
    logf(LogInfo, "Config", "Path:fwsavepath %s", fwsavepath.value_or("").c_str());
    _readBoardKind();
}

// A "server" that is absent or null is fatal, but one of another type, such as a string, is only
// reported. The local server then stays empty and the lookups below fall back to their defaults.
void Config::_readServer(const QByteArray& text)
{
    QString error;
    const std::optional<JsonMembers> top = jsonFirstMembers(text, &error);
    std::optional<JsonMembers> server;
    if (!top) {
        complain(error);
    } else {
        const JsonMember* member = nullptr;
        for (const JsonMember& candidate : *top) {
            // The first "server" key counts if there are several.
            if (candidate.key == QLatin1String("server")) {
                member = &candidate;
                break;
            }
        }
        if (!member || member->value.isNull()) {
            logf(LogError, "Config", "read SERVER config error!");
            throw ConfigFatal("read SERVER config error!");
        }
        if (!member->value.isObject())
            complain(QStringLiteral("\"server\" is not an object"));
        else
            server = jsonFirstMembers(member->text);
    }

    // A value of the wrong type takes the default and the keys after it are still read, so
    // one typo does not leave the listener without an address.
    auto value = [&](const char* key, QJsonValue::Type type) -> std::optional<QJsonValue> {
        if (!server)
            return std::nullopt;
        // A missing or null key takes the default silently; a wrong type is also reported.
        const QJsonValue found = jsonMember(*server, QLatin1String(key));
        if (found.isUndefined() || found.isNull())
            return std::nullopt;
        if (found.type() != type) {
            complain(QStringLiteral("\"%1\" has the wrong type").arg(QLatin1String(key)));
            return std::nullopt;
        }
        return found;
    };
    auto text_ = [&](const char* key, const char* fallback, bool isPath = true) {
        const std::optional<QJsonValue> found = value(key, QJsonValue::String);
        std::string result = found ? found->toString().toStdString() : std::string(fallback);
        // The default goes through resolve just as a configured path does. The address and the
        // ports pass false, because they are not paths.
        return isPath ? WebPaths::resolve(result) : result;
    };
    auto flag = [&](const char* key) {
        const std::optional<QJsonValue> found = value(key, QJsonValue::Bool);
        return found ? found->toBool() : false;
    };

    address = text_("address", "192.168.7.2", false);
    // Ports are expected as JSON strings: "httpPort": 9090 without quotes has the wrong type, so
    // it is reported and 8080 is used.
    httpPort = parsePort(text_("httpPort", "8080", false));
    httpsPort = parsePort(text_("httpsPort", "8443", false));
    https = flag("https");
    httpsCertificatCrtFile = text_("httpsCertificatCrtFile", "certificate.crt");
    httpsPrivateKeyPemFile = text_("httpsPrivateKeyPemFile", "private-key.pem");
    staticFilePath = text_("staticFilePath", "../dist");
    upAndDownPath = text_("upAndDownPath", "/");
    authFile = text_("authFile", "/mnt/data/etc/zadevivezava.auth");
    compressedJS = flag("compressedJS");
    compressedCSS = flag("compressedCSS");
    vantrelIni = text_("vantrelIni", "/mnt/data/etc/vantrel.ini");
    tmpfile = text_("tmpfile", "/mnt/data/sw/temp");
    cfgProfilesDir = text_("cfgProfilesDir", "/mnt/data/etc/templates/");
    profilesJson = text_("profilesJson", "/mnt/data/etc/profiles.json");
    authFileRead = text_("authFileRead", "/etc/zadevivezava.auth");
    authFileFactory = text_("authFileFactory", "/mnt/data/etc/fab/mnt/data/etc/zadevivezava.auth");
    fwsavepath = text_("fwsavepath", "/mnt/data/sw/");
    kirnetIni = text_("kirnetIni", "/mnt/data/etc/kirnet.ini");
    writeonlyIni = text_("writeonlyIni", "/mnt/data/etc/writeonly.ini");
    struct stat status;
    // Whether the marker exists is all that counts; its content is not read.
    isDevImage = ::stat(WebPaths::devImageMarker().c_str(), &status) == 0;
    platformIni = text_("platformIni", "/mnt/data/etc/platform.ini");
    ppaFilePath = text_("ppaFilePath", "/var/tmp/");
}

// Nothing here stops start-up: without the file or the key, machine stays 0.
void Config::_readBoardKind()
{
    const std::optional<std::string> content = readWhole(WebPaths::buildInfoFile());
    if (!content) {
        std::printf("Could not load build info\n");
        std::fflush(stdout);
        return;
    }
    static const std::string marker = "MACHINE = ";
    const std::size_t at = content->find(marker);
    if (at == std::string::npos) {
        std::printf("MACHINE key not found in content\n");
        std::fflush(stdout);
        return;
    }
    const std::size_t start = at + marker.size();
    // The name runs to the end of the line, or of the text if no line break follows: "MACHINE =
    // zev" gives "zev" and machine 1. Trailing blanks would belong to the name and give 0.
    const std::size_t end = content->find('\n', start);
    const std::string name = content->substr(start, end == std::string::npos ? end : end - start);
    logf(LogInfo, "Config", "Machine %s", name.c_str());
    machine = machineFromBoardName(name);
}
