#pragma once

#include <cstdint>
#include <string>

// Single 32-bit words of the processor's one-time-programmable fuses (banks 0-5 of 8 words)
// from the kernel's nvmem file.
class Fuse {
public:
    Fuse(bool ignoreErrors, std::string path);

    // True after a read (result set), or after a file error when errors are ignored.
    bool getFuseWord(unsigned bank, unsigned word, std::uint32_t& result) const;

    static constexpr unsigned lastBank = 5;
    static constexpr unsigned wordsPerBank = 8;

private:
    bool m_ignoreErrors;
    std::string m_path;
};
