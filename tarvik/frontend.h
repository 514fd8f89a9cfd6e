// SPDX-License-Identifier: MIT
#pragma once
// Hooks into the driver front end for the library's own tests; they are not
// exported from libTarvik_Driver.so.

#include "backend.h"

#include <memory>

namespace tarvik {

// Drops the backend and every adapter's state, so that the next call chooses
// a backend and reads the environment afresh, as a new process would. Given
// a backend, the front end uses that one instead of choosing.
void resetForTests(std::unique_ptr<Backend> backend = nullptr);

} // namespace tarvik
