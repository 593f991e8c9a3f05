#pragma once

// Asks the system manager to write the file-system buffers to storage, blocking the caller;
// a bus failure throws HttpError 500 "DBus error".
class FileSystemSync {
public:
    virtual ~FileSystemSync() = default;
    virtual void syncFileSystem() = 0;
};

// SyncFileSystem on the system manager's "/System" object, within the bus time-out.
class SystemManagerSync : public FileSystemSync {
public:
    void syncFileSystem() override;
};
