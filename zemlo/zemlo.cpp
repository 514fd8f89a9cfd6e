// SPDX-License-Identifier: MIT
// What the library says when a process loads and unloads it.

#include <QtGlobal>

namespace {

struct LoadTrace
{
    LoadTrace() { qDebug("%s", "ZEMLO.DLL Initializing!"); }
    ~LoadTrace() { qDebug("%s", "ZEMLO.DLL Terminating!"); }
};

const LoadTrace loadTrace;

} // namespace
