/*
 * Stands in for the buzzer's GPIO lines: names the test lists exist, those listed as busy refuse,
 * and what happens goes into a string list the test keeps.
 */
#pragma once

#include "buzzerlines.h"

#include <QStringList>

#include <set>

// GPIO lines that exist by name, can be made to refuse a request, and write down every request,
// value and release in order ("request ui_buzzer_enable", "tone1=1", "release ui_buzzer_tone2").
class RecordingLines : public BuzzerLines {
public:
    RecordingLines(std::set<std::string> present, QStringList* record,
                   std::set<std::string> busy = {})
        : m_present(std::move(present))
        , m_busy(std::move(busy))
        , m_record(record)
    {}

    bool exists(const std::string& name) override { return m_present.count(name) > 0; }
    bool request(const std::vector<std::string>& names, std::string* failedName) override
    {
        for (const std::string& name : names) {
            // A refusal gives back the lines already taken and records nothing for the busy name
            // itself: with tone1 busy after enable, the record reads request enable, release
            // enable.
            if (m_busy.count(name)) {
                *failedName = name;
                release();
                return false;
            }
            m_requested.push_back(name);
            *m_record << QStringLiteral("request ") + QString::fromStdString(name);
        }
        return true;
    }
    void setValue(std::size_t index, int value) override
    {
        // The index is the position in the requested names and must stay within 0 to 2.
        static const char* const Short[] = {"enable", "tone1", "tone2"};
        *m_record << QStringLiteral("%1=%2").arg(QLatin1String(Short[index])).arg(value);
    }
    void release() override
    {
        // Last requested goes first; a second call finds nothing and records nothing.
        while (!m_requested.empty()) {
            *m_record << QStringLiteral("release ") + QString::fromStdString(m_requested.back());
            m_requested.pop_back();
        }
    }

private:
    std::set<std::string> m_present;
    std::set<std::string> m_busy;
    std::vector<std::string> m_requested;
    // Not owned; it must outlive this object.
    QStringList* m_record;
};
