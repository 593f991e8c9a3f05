#pragma once

#include <stdexcept>
#include <string>

// An error a request is answered with: its status and message reach the client in the
// server's error answer.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& message, int retryAfterSeconds = 0)
        : std::runtime_error(message)
        , m_status(status)
        , m_retryAfter(retryAfterSeconds)
    {}
    int status() const { return m_status; }
    // Sent as Retry-After when above zero.
    int retryAfter() const { return m_retryAfter; }

private:
    int m_status;
    int m_retryAfter;
};
