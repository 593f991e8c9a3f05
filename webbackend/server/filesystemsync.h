#pragma once

#include <string>

// Asks the system manager to write the file-system buffers to storage, blocking the caller;
// a bus failure throws HttpError 500 "DBus error".
class FileSystemSync {
public:
    virtual ~FileSystemSync() = default;
    virtual void syncFileSystem() = 0;
};

// Asks the system manager to set a variable of the boot loader's environment; a bus failure
// throws HttpError 500 "DBus error".
class FwEnvironment {
public:
    virtual ~FwEnvironment() = default;
    virtual void setFwEnvVariable(const std::string& key, const std::string& value) = 0;
};

// Both on the system manager's "/System" object, within the bus time-out.
class SystemManagerSync : public FileSystemSync, public FwEnvironment {
public:
    void syncFileSystem() override;
    void setFwEnvVariable(const std::string& key, const std::string& value) override;
};
