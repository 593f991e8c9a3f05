/*
 * Compares and combines energy amounts, letting the numbers count only when both operands are
 * present.
 */
#include "energy.h"

bool operator==(const Energy& a, const Energy& b)
{
    // Two missing amounts are equal to each other, while a missing and a present one are not, even
    // if the present one is 0 Wh.
    if (!a.m_valid || !b.m_valid)
        return a.m_valid == b.m_valid;
    return a.m_wattHours == b.m_wattHours;
}

bool operator<(const Energy& a, const Energy& b)
{
    return a.m_valid && b.m_valid && a.m_wattHours < b.m_wattHours;
}

bool operator>(const Energy& a, const Energy& b)
{
    return a.m_valid && b.m_valid && a.m_wattHours > b.m_wattHours;
}

Energy operator+(const Energy& a, const Energy& b)
{
    qint32 sum = 0;
    // The builtin returns true when the exact sum does not fit: 2147483647 + 1 gives a missing
    // amount.
    if (!a.m_valid || !b.m_valid || __builtin_add_overflow(a.m_wattHours, b.m_wattHours, &sum))
        return Energy();
    return Energy(sum);
}

Energy operator-(const Energy& a, const Energy& b)
{
    qint32 difference = 0;
    // Negative differences are kept: 5 - 8 gives a valid -3.
    if (!a.m_valid || !b.m_valid ||
        __builtin_sub_overflow(a.m_wattHours, b.m_wattHours, &difference))
        return Energy();
    return Energy(difference);
}
