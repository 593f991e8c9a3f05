#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// Start-up stops with this exit status (the configuration file unreadable or without its
// "server" object).
struct ConfigFatal : std::runtime_error {
    explicit ConfigFatal(const std::string& what)
        : std::runtime_error(what)
    {}
    int exitStatus = 1;
};

// The web backend's settings from config.json and two facts of the running system; filled
// once at start-up, then only read. Absolute paths carry VT_ROOT in front.
class Config {
public:
    Config(const std::string& path, bool dev);

    std::uint16_t httpPort = 0;
    std::uint16_t httpsPort = 0;
    std::optional<std::string> address;
    std::optional<std::string> httpsCertificatCrtFile;
    std::optional<std::string> httpsPrivateKeyPemFile;
    std::optional<std::string> staticFilePath;
    std::optional<std::string> upAndDownPath;
    std::optional<std::string> authFile;
    std::optional<std::string> vantrelIni;
    std::optional<std::string> tmpfile;
    std::optional<std::string> cfgProfilesDir;
    std::optional<std::string> profilesJson;
    std::optional<std::string> authFileRead;
    std::optional<std::string> authFileFactory;
    std::optional<std::string> fwsavepath;
    std::optional<std::string> kirnetIni;
    std::optional<std::string> writeonlyIni;
    std::optional<std::string> platformIni;
    std::optional<std::string> ppaFilePath;
    bool https = false;
    bool compressedJS = false;
    bool compressedCSS = false;
    bool dev = false;
    bool isDevImage = false;
    int machine = 0;

    // The port text's low 16 bits: leading white space skipped, digits up to the first other
    // character, none giving 0.
    static std::uint16_t parsePort(const std::string& text);
    static int machineFromBoardName(const std::string& name);

private:
    void _readServer(const class QByteArray& text);
    void _readBoardKind();
};
