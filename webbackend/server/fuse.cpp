/*
 * Reads one fuse word per call, opening the file each time, so no position or stream is shared
 * between calls. A bank or word out of range fails even when errors are ignored; only file errors
 * are forgiven.
 */
#include "fuse.h"

#include "logger.h"

#include <fstream>

Fuse::Fuse(bool ignoreErrors, std::string path)
    : m_ignoreErrors(ignoreErrors)
    , m_path(std::move(path))
{
    if (m_ignoreErrors)
        logf(LogWarning, "Fuse", "Ignoring fuse read errors.");
}

bool Fuse::getFuseWord(unsigned bank, unsigned word, std::uint32_t& result) const
{
    if (bank > lastBank) {
        logf(LogError, "getFuseWord", "Reading banks beyond bank %i is not supported!",
             int(lastBank));
        return false;
    }
    if (word >= wordsPerBank) {
        logf(LogError, "getFuseWord", "Attempted to read non-existent word %i", int(word));
        return false;
    }
    std::ifstream file(m_path, std::ios::binary);
    if (!file) {
        logf(LogError, "getFuseWord", "Failed to access fuse memory area at: %s", m_path.c_str());
        // When errors are ignored this returns true with result untouched, so the caller must have
        // given it a value beforehand.
        return m_ignoreErrors;
    }
    // Eight words of 4 bytes make 32 bytes a bank: bank 4, word 6 is at 128 + 24 = 152.
    const unsigned offset = bank * 32 + word * 4;
    logf(LogInfo, "getFuseWord", "Getting word from offset %i (bank %i word %i)", int(offset),
         int(bank), int(word));
    unsigned char bytes[4];
    file.seekg(offset);
    file.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (!file || file.gcount() != sizeof bytes) {
        logf(LogError, "getFuseWord", "Fuse read failed!");
        return m_ignoreErrors;
    }
    // Lowest byte first: 01 02 03 04 gives 0x04030201. Widening before the shift keeps a high top
    // byte out of a signed int's sign bit.
    const std::uint32_t value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    logf(LogInfo, "getFuseWord", "Fuse value: 0x%08X", value);
    result = value;
    return true;
}
