#pragma once

#include "filesystemsync.h"

#include <memory>

class DBusInterfaces;

// The frame's file-system sync and boot-environment seams through the tracked system-manager
// wrapper, in place of a proxy made for each call.
class SysManagerSeams : public FileSystemSync, public FwEnvironment {
public:
    explicit SysManagerSeams(std::shared_ptr<DBusInterfaces> interfaces);

    void syncFileSystem() override;
    void setFwEnvVariable(const std::string& key, const std::string& value) override;

private:
    std::shared_ptr<DBusInterfaces> m_interfaces;
};
