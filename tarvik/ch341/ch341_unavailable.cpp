// SPDX-License-Identifier: MIT
// The ch341 backend of a library built without libusb-1.0: it says so and
// reports no adapters.

#include "backend.h"

namespace tarvik {

std::unique_ptr<Backend> makeCh341Backend()
{
    return makeUnavailableBackend("the ch341 backend is not part of this build: libusb-1.0 was not found when "
                                  "the library was built (install libusb-1.0-0-dev and build again)",
                                  "CH341A adapters", "libusb-1.0");
}

} // namespace tarvik
