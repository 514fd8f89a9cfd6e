// SPDX-License-Identifier: MIT
#pragma once
// umockdev for the backends' tests: its header, which Qt's "signals"
// keyword would break, and the client memory an ioctl handler reads and
// writes.

// GLib names a struct member after Qt's "signals" keyword.
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

#include <cstddef>
#include <memory>

namespace tarvik::testing {

// Client memory resolved into the handler; written back when the ioctl
// completes, let go of at the end of the scope.
using UmockdevData = std::unique_ptr<UMockdevIoctlData, decltype(&g_object_unref)>;

// The length bytes that the pointer at offset inside data points to.
inline UmockdevData resolved(UMockdevIoctlData *data, size_t offset, size_t length)
{
    return UmockdevData(umockdev_ioctl_data_resolve(data, offset, length, nullptr), &g_object_unref);
}

} // namespace tarvik::testing
