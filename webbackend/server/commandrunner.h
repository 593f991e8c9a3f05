#pragma once

#include <chrono>
#include <string>
#include <vector>

// A command's longest run before it is killed.
inline constexpr std::chrono::seconds commandTimeout{30};

// Runs the program with its arguments, no shell between, and returns its standard output
// whole; its exit status is not looked at, its standard error goes to ours. Throws
// std::runtime_error "popen() failed!" when it cannot be started.
std::string runCommand(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds timeout = commandTimeout);
