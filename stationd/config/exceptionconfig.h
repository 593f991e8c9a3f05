#pragma once

#include <exception>

// A required settings file is missing or cannot be opened: the station cannot start.
class ExceptionConfig : public std::exception {
public:
    static constexpr const char* FileMissing = "The required file does not exist";
    static constexpr const char* AccessError = "Error accessing file";

    // The text must outlive the exception; only the constants above are used.
    explicit ExceptionConfig(const char* message) noexcept
        : m_message(message)
    {}

    const char* what() const noexcept override { return m_message; }

private:
    const char* m_message;
};
