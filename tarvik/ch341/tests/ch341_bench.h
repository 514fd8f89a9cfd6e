// SPDX-License-Identifier: MIT
#pragma once
// The umockdev test bed of the ch341 tests: CH341A adapters (and other USB
// devices of the vendor) in a faked sysfs, with their /dev/bus/usb nodes
// answered by emulated chips.

#include "ch341/tests/emulated_ch341.h"

namespace tarvik::ch341 {

using Bench = testing::UsbBench<EmulatedCh341>;

// The three adapters of the usual bench, added out of their order.
inline const UsbIdentity kOnBus2{"2-1", 2, 2, tarvik::ch341::kProductId, 0x1004, {}, {}};
inline const UsbIdentity kPort3{"1-3", 1, 4, tarvik::ch341::kProductId, 0x0304, "USB-I2C programmer", "CH341A12345678"};
inline const UsbIdentity kPort1{"1-1", 1, 2, tarvik::ch341::kProductId, 0x0304, {}, "A7"};
inline const UsbIdentity kSerialMode{"1-2", 1, 3, 0x5523, 0x0304, {}, {}};

} // namespace tarvik::ch341
