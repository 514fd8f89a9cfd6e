// SPDX-License-Identifier: MIT
#pragma once
// The umockdev test bed of the ft232h tests: FTDI chips in a faked sysfs,
// with their /dev/bus/usb nodes answered by emulated ones
// (emulated_ft232h.h).

#include "ft232h/tests/emulated_ft232h.h"

namespace tarvik::mpsse {

using Bench = testing::UsbBench<EmulatedFt232h>;

// The usual bench, added out of their order: counted, they are the FT2232H's
// channels A and B (bus 1 port 1), the FT232H (bus 1 port 3), the FT4232H's
// A and B (bus 2).
inline const UsbIdentity kFt4232h{"2-1", 2, 2, 0x6011, 0x0800, "Quad RS232-HS", QByteArray("FT\x01Q7", 5)};
inline const UsbIdentity kFt232h{"1-3", 1, 4, 0x6014, 0x0900, "Single RS232-HS", "FT9XK2LQ"};
inline const UsbIdentity kFt2232h{"1-1", 1, 2, 0x6010, 0x0700, {}, {}};
// FTDI devices without an MPSSE: an FT232R, and an FT2232D (the FT2232H's
// product ID, an older bcdDevice).
inline const UsbIdentity kFt232r{"1-2", 1, 3, 0x6001, 0x0600, "FT232R USB UART", "A10K3"};
inline const UsbIdentity kFt2232d{"1-4", 1, 5, 0x6010, 0x0500, "Dual RS232", {}};

} // namespace tarvik::mpsse
