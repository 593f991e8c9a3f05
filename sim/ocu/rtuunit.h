#pragma once

#include <QByteArray>

#include <optional>

// A unit on the simulated RTU line: the line's thread asks it for the answer to each request
// addressed to it.
class RtuUnit {
public:
    virtual ~RtuUnit() = default;
    // The answer (function code and data, without address and CRC) to a request given the
    // same way; nothing while the unit is silent. Called on the line's thread only.
    virtual std::optional<QByteArray> answer(const QByteArray& request) = 0;
};
