#pragma once

#include <QVariant>

#include <optional>
#include <string>
#include <vector>

// A value of a JSON data object: a QVariant that keeps the exact stored type (qint8 ... quint64,
// float for Float32, double, bool, QString); an invalid QVariant is null.
using Any = QVariant;

// Pieces between the delimiter; empty pieces are dropped (tested before trimming). maxParts
// of 0 or below splits everywhere, 1 not at all; the last piece keeps what is left.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter,
                                     bool trim, int maxParts = -1);
std::string joinStrings(const std::vector<std::string>& pieces, const std::string& separator);
bool isWhitespaceOnly(const std::string& text);
std::string trimmed(const std::string& text);
// The number at the start of the text in the "C" locale, the rest ignored; throws
// std::invalid_argument with the text when there is none.
float parseFloatC(const std::string& text);
int parseIntC(const std::string& text);
// Whole-number text of a number or numeric text, halves away from zero; nothing for null,
// text without a number and composites.
std::optional<std::string> anyToString(const Any& value);
// A measured value as Float32, NaN as the text "nan".
void setAnyNumber(Any& target, double value);
