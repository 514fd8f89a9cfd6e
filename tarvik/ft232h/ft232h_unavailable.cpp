// SPDX-License-Identifier: MIT
// The ft232h backend of a library built without libftdi1 (or libusb-1.0):
// it says so and reports no adapters.

#include "backend.h"

namespace tarvik {

std::unique_ptr<Backend> makeFt232hBackend()
{
    return makeUnavailableBackend("the ft232h backend is not part of this build: libftdi1 or libusb-1.0 was not "
                                  "found when the library was built (install libftdi1-dev and libusb-1.0-0-dev "
                                  "and build again)",
                                  "FT232H adapters", "libftdi1 or libusb-1.0");
}

} // namespace tarvik
