#pragma once

#include <stdexcept>
#include <string>

// An error a request is answered with: its status and message reach the client in the
// server's error answer.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& message)
        : std::runtime_error(message)
        , m_status(status)
    {}
    int status() const { return m_status; }

private:
    int m_status;
};
