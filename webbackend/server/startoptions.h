#pragma once

#include <QStringList>

#include <optional>
#include <string>

// The web backend's command line: "--config <path>" (the last one counts, a trailing one is
// ignored) and "--dev".
struct StartOptions {
    std::optional<std::string> configPath;
    bool dev = false;
};
StartOptions parseStartOptions(const QStringList& arguments);
