// SPDX-License-Identifier: MIT
#pragma once

#include <cstdarg>
#include <string>

// printf-style formatting of `args` into a string of exactly the length it
// needs. A format that the C library cannot apply (an encoding error) gives
// "". `args` is used up, as by vsnprintf.
std::string vformatted(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
