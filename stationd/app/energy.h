#pragma once

#include <QtGlobal>

// An energy amount in Wh that may be missing. Arithmetic with a missing operand gives a
// missing result, and comparisons with one are false.
class Energy {
public:
    // Missing.
    Energy() = default;
    explicit Energy(qint32 wattHours)
        : m_wattHours(wattHours)
        , m_valid(true)
    {}

    bool isValid() const { return m_valid; }
    // 0 when missing.
    qint32 wattHours() const { return m_valid ? m_wattHours : 0; }

    friend bool operator==(const Energy& a, const Energy& b);
    friend bool operator<(const Energy& a, const Energy& b);
    friend bool operator>(const Energy& a, const Energy& b);
    // A result beyond the 32-bit range is missing rather than wrapped.
    friend Energy operator+(const Energy& a, const Energy& b);
    friend Energy operator-(const Energy& a, const Energy& b);

private:
    qint32 m_wattHours = 0;
    bool m_valid = false;
};
