#pragma once

#include <memory>
#include <string>
#include <vector>

// The buzzer's GPIO lines by name: the real ones through libgpiod, or a test's recording fake.
class BuzzerLines {
public:
    virtual ~BuzzerLines();

    virtual bool exists(const std::string& name) = 0;
    // Requests every line as an output at 0, in order. On failure nothing stays requested and
    // failedName names the line that could not be had.
    virtual bool request(const std::vector<std::string>& names, std::string* failedName) = 0;
    // index into the requested names.
    virtual void setValue(std::size_t index, int value) = 0;
    // Releases the requested lines, the last requested first.
    virtual void release() = 0;
};

// The system's lines, found by name among all GPIO chips; consumer "flarion".
std::unique_ptr<BuzzerLines> makeGpiodBuzzerLines();
