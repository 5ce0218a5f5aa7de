// The one exit for errors.
#pragma once

#include <cstdint>
#include <string>

// Restores the machine and ends the program with status 1, showing "message(code)".
// It unwinds to main, which prints the message once the machine is gone.
[[noreturn]] void fatal_error(int16_t code, const char* message);

struct FatalExit {
    int16_t code;
    std::string message;
};
