/*
 * Splits, trims and joins text and converts between text, numbers and QVariant values. The parse
 * functions throw when there is no number, while anyToString answers with an empty optional.
 * roundedText is the shared last step for floating-point values and numeric text; integer types
 * bypass it.
 */
#include "textutils.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Rounded values beyond the 64-bit range have no whole-number text.
std::optional<std::string> roundedText(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = std::round(value);
    // The bound lies just under 2^63 (about 9.223e18), as converting a double outside the range of
    // long long is undefined.
    if (rounded >= 9.2e18 || rounded <= -9.2e18)
        return std::nullopt;
    return std::to_string(static_cast<long long>(rounded));
}

template <typename T> T parseC(const std::string& text)
{
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    T value{};
    stream >> value;
    // A number too large for the type fails as well: as an int, "12abc" gives 12, but
    // "99999999999" throws.
    if (stream.fail())
        throw std::invalid_argument(text);
    return value;
}

} // namespace

std::string trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter,
                                     bool trim, int maxParts)
{
    std::vector<std::string> pieces;
    if (delimiter.empty())
        return {text};
    // The number of cuts allowed: 2 parts give 1, 1 gives 0, and 0 or below wraps to a huge value,
    // which means no limit. Widening first keeps the subtraction from overflowing for the smallest
    // int.
    const std::size_t limit = static_cast<std::size_t>(static_cast<long long>(maxParts) - 1);
    std::size_t start = 0;
    std::size_t found;
    while ((found = text.find(delimiter, start)) != std::string::npos && pieces.size() < limit) {
        const std::string piece = text.substr(start, found - start);
        // With trimming, "a; ;b" gives "a", "" and "b", since the blank piece is not empty yet
        // when tested. A dropped piece does not count towards the limit.
        if (!piece.empty())
            pieces.push_back(trim ? trimmed(piece) : piece);
        start = found + delimiter.size();
    }
    // Text ending in the delimiter adds no empty last piece.
    if (start < text.size()) {
        const std::string rest = text.substr(start);
        pieces.push_back(trim ? trimmed(rest) : rest);
    }
    return pieces;
}

std::string joinStrings(const std::vector<std::string>& pieces, const std::string& separator)
{
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        joined += pieces[i];
        // No separator is written while the result is still empty: "", "a", "b" join to "a,b", but
        // "a", "", "b" to "a,,b".
        if (i + 1 < pieces.size() && !joined.empty())
            joined += separator;
    }
    return joined;
}

// True for empty text too.
bool isWhitespaceOnly(const std::string& text)
{
    for (char c : text) {
        if (!isSpace(c))
            return false;
    }
    return true;
}

float parseFloatC(const std::string& text)
{
    return parseC<float>(text);
}

int parseIntC(const std::string& text)
{
    return parseC<int>(text);
}

std::optional<std::string> anyToString(const Any& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.metaType().id()) {
    case QMetaType::QString: {
        const std::string text = value.toString().toStdString();
        if (text.empty())
            return std::string();
        errno = 0;
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        // Only a numeric start is needed: "12 V" gives "12", "abc" nothing. A number outside the
        // range of double gives nothing either.
        if (end == text.c_str() || errno == ERANGE)
            return std::nullopt;
        return roundedText(number);
    }
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // Integers skip the detour through double, which would lose digits above 2^53.
        return std::to_string(value.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Unsigned types have their own branch, as values above the signed 64-bit maximum would
        // not survive toLongLong.
        return std::to_string(value.toULongLong());
    case QMetaType::Float:
        return roundedText(value.toFloat());
    case QMetaType::Double:
        return roundedText(value.toDouble());
    case QMetaType::Bool:
        return std::string(value.toBool() ? "1" : "0");
    default:
        return std::nullopt;
    }
}

void setAnyNumber(Any& target, double value)
{
    // The text "nan" passed on to anyToString gives nothing, as strtod reads it as NaN and
    // roundedText refuses that.
    if (std::isnan(value))
        target = QVariant(QStringLiteral("nan"));
    else
        target = QVariant::fromValue(static_cast<float>(value));
}
