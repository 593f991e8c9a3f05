#pragma once

#include <memory>
#include <string>
#include <unordered_map>

// The web interface's files below one folder. A name never leads out of it: a NUL, a ".."
// segment or a real path (symlinks resolved) outside the folder is a missing file.
class Statics {
public:
    // One open file of a streamed answer.
    class ReadCallback {
    public:
        ReadCallback(std::string path, int fd);
        ~ReadCallback();
        // Bytes read, 0 at the end.
        long read(char* buffer, std::size_t count);
        std::size_t size() const { return m_size; }

    private:
        std::string m_path;
        int m_fd;
        std::size_t m_size = 0;
    };

    // Throws std::runtime_error for an empty folder.
    Statics(std::string resDir, bool streaming);

    const std::string& resDir() const { return m_resDir; }
    std::string loadFromFile(const std::string& name) const;
    void addFile(const std::string& name);
    std::string getFile(const std::string& name) const;
    // Throws std::runtime_error "[Statics::getFileStream(...)]: Static file not found. ".
    std::shared_ptr<ReadCallback> getFileStream(const std::string& name) const;

private:
    // An open descriptor on the file, or -1.
    int _open(const std::string& name) const;

    std::string m_resDir;
    std::string m_realDir;
    bool m_streaming;
    std::unordered_map<std::string, std::string> m_cache;
};
