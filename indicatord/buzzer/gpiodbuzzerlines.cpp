/*
 * Implements the buzzer's lines with libgpiod's C++ binding. A request collects the lines in
 * m_lines in the order of the names, which is what makes an index valid for setValue, and release
 * empties the list again from the back.
 */
#include "buzzerlines.h"

#include <gpiod.hpp>

#include <system_error>

BuzzerLines::~BuzzerLines() = default;

namespace {

// The binding throws on failures of the kernel interface; they stop here.
class GpiodBuzzerLines : public BuzzerLines {
public:
    ~GpiodBuzzerLines() override { release(); }

    bool exists(const std::string& name) override
    {
        try {
            return static_cast<bool>(gpiod::find_line(name));
        } catch (const std::exception&) {
            return false;
        }
    }

    bool request(const std::vector<std::string>& names, std::string* failedName) override
    {
        // Lines from an earlier request are given back first, so the indexes always belong to the
        // latest names.
        release();
        for (const std::string& name : names) {
            try {
                gpiod::line line = gpiod::find_line(name);
                // Thrown only to reach the handler below, so a missing line and a busy one end
                // alike: the name is reported and the lines already taken are released.
                if (!line)
                    throw std::system_error(std::make_error_code(std::errc::no_such_device));
                line.request({"flarion", gpiod::line_request::DIRECTION_OUTPUT, 0}, 0);
                m_lines.push_back(line);
            } catch (const std::exception&) {
                if (failedName)
                    *failedName = name;
                release();
                return false;
            }
        }
        return true;
    }

    void setValue(std::size_t index, int value) override
    {
        // Also covers calls before a request or after release, when the list is empty.
        if (index >= m_lines.size())
            return;
        try {
            m_lines[index].set_value(value);
        } catch (const std::exception&) {
        }
    }

    void release() override
    {
        while (!m_lines.empty()) {
            try {
                m_lines.back().release();
            } catch (const std::exception&) {
            }
            // Outside the try, so the loop moves on even when a release throws.
            m_lines.pop_back();
        }
    }

private:
    std::vector<gpiod::line> m_lines;
};

} // namespace

std::unique_ptr<BuzzerLines> makeGpiodBuzzerLines()
{
    return std::make_unique<GpiodBuzzerLines>();
}
