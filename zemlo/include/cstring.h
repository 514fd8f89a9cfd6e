// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// A log line or the whole log: narrow 8-bit bytes, passed by value across the
// library boundary so that the library always works on its own copy.
using CString = std::string;
