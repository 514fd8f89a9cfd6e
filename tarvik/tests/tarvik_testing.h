// SPDX-License-Identifier: MIT
#pragma once
// Helpers for the driver's tests: a fresh bench per test, the diagnostics a
// call prints on stderr, scans and transfers as pomvale makes them, dropping
// the permission override of root, and why a test on a faked bench cannot
// run.

#include "frontend.h"
#include "permissionoverride.h"
#include "tarvik_driver.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include <unistd.h>

namespace tarvik::testing {

// Clears every TARVIK_* variable, sets the given ones and makes the driver
// start afresh, as a new process with that environment would. The backend
// is the simulated bench unless env names one: the default, auto, would
// depend on the adapters plugged into the machine.
inline void startBench(std::initializer_list<std::pair<const char *, QByteArray>> env = {})
{
    for (const char *name : {"TARVIK_BACKEND", "TARVIK_SIM_ADAPTERS", "TARVIK_SIM_EEPROM", "TARVIK_SIM_FAULTS",
                             "TARVIK_I2C_BUSES", "TARVIK_PAGE_SIZE"})
        qunsetenv(name);
    qputenv("TARVIK_BACKEND", "sim");
    for (const auto &[name, value] : env)
        qputenv(name, value);
    resetForTests();
}

// Runs f with stderr sent to a temporary file and returns what it printed.
template<typename F>
QByteArray stderrOf(F &&f)
{
    std::fflush(stderr);
    std::FILE *file = std::tmpfile();
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file), STDERR_FILENO);
    f();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::rewind(file);
    QByteArray text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, qsizetype(n));
    std::fclose(file);
    return text;
}

// The lines of a diagnostic text, each without its line feed.
inline QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// The configuration pomvale uses: master, hardware, 7-bit, one address byte.
inline QXI_I2CConfig configFor(uint32_t clockHz)
{
    QXI_I2CConfig config{};
    config.mode = 1;
    config.control = 1;
    config.addressBits = 7;
    config.memAddrBytes = 1;
    config.clockHz = clockHz;
    return config;
}

// Opens and configures an adapter as pomvale does; true when all succeeded.
inline bool openAndConfigure(int32_t index)
{
    const QXI_I2CConfig config = configFor(400000);
    return QXI_OpenDevice(1, index, 0) == 0 && QXI_ConfigureI2C(1, index, 0, &config) == 0
           && QXI_PostConfigure(1, index, 1) == 0;
}

// count bytes of a pattern that no blank or zero-filled chip holds.
inline QByteArray pattern(int count)
{
    QByteArray data(count, '\0');
    for (int i = 0; i < count; ++i)
        data[i] = char(i * 7 + 3);
    return data;
}

// A write through the driver; true when it succeeded.
inline bool writeChip(int32_t index, int32_t memAddr, const QByteArray &data, int32_t devAddr = 0xA0)
{
    return QXI_WriteI2C(1, index, 0, devAddr, memAddr, reinterpret_cast<const uint8_t *>(data.constData()),
                        int32_t(data.size()))
           == 0;
}

// A read through the driver; "(failed)" when it failed.
inline QByteArray readChip(int32_t index, int32_t memAddr, int count, int32_t devAddr = 0xA0)
{
    QByteArray data(count, '\0');
    if (QXI_ReadI2C(1, index, 0, devAddr, memAddr, reinterpret_cast<uint8_t *>(data.data()), count) != 0)
        return "(failed)";
    return data;
}

// An adapter's product name from its board information; "(failed)" when
// the query failed.
inline QByteArray productOf(int32_t index)
{
    QXI_BoardInfo info;
    if (QXI_QueryBoardInfo(index, &info) != 0)
        return "(failed)";
    return QByteArray(info.productName);
}

// Counts as "Scan Open Device" does; the products in index order, and what
// the scan printed in diagnostics when given.
inline QByteArrayList scan(QByteArray *diagnostics = nullptr)
{
    QByteArrayList products;
    const QByteArray output = stderrOf([&] {
        const int32_t count = QXI_CountDevices(1);
        for (int32_t i = 0; i < count; ++i)
            products << productOf(i);
    });
    if (diagnostics)
        *diagnostics = output;
    return products;
}

// Of an emulated bus's transaction log ("W05:3" wrote 3 bytes at 0x05,
// "W05:0" set the address only, ...), the writes that carried data.
inline QStringList pagesWritten(const QStringList &log)
{
    QStringList pages;
    for (const QString &entry : log)
        if (entry.startsWith('W') && !entry.endsWith(":0"))
            pages << entry;
    return pages;
}

// Runs f in this thread without the capabilities that let root ignore file
// permissions, so that a refused open can be tried as any user.
template<typename F>
void withoutPermissionOverride(F &&f)
{
    const PermissionOverrideDropped held;
    f();
}

// Why a backend's test on a bench that umockdev fakes cannot run in this
// process, or null when it can: built without umockdev it cannot run at all,
// and built with it, it needs umockdev's preload library, under which ctest
// starts it.
inline const char *whyNoUmockdevBench()
{
#if !defined(TARVIK_HAVE_UMOCKDEV)
    return "umockdev was not found when this was built (install umockdev and libumockdev-dev)";
#else
    if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
        return "needs umockdev's preload library: run it through umockdev-wrapper (ctest does)";
    return nullptr;
#endif
}

// The same for the ch341 backend's tests, which also need libusb.
inline const char *whyNoCh341Bench()
{
#if !defined(TARVIK_HAVE_CH341)
    return "libusb-1.0 was not found when this was built, so there is no ch341 backend (install "
           "libusb-1.0-0-dev)";
#else
    return whyNoUmockdevBench();
#endif
}

// The same for the ft232h backend's tests, which also need libftdi1.
inline const char *whyNoFt232hBench()
{
#if !defined(TARVIK_HAVE_FT232H)
    return "libftdi1 or libusb-1.0 was not found when this was built, so there is no ft232h backend (install "
           "libftdi1-dev and libusb-1.0-0-dev)";
#else
    return whyNoUmockdevBench();
#endif
}

} // namespace tarvik::testing
