// SPDX-License-Identifier: MIT
// The driver front end: the seven exported operations. Each call takes the
// one lock, checks its arguments and the adapter's lifecycle (see
// tarvik_driver.h), and only then hands over to the backend chosen by
// TARVIK_BACKEND on first use. Every refusal or failure prints exactly one
// line on stderr and returns one of the non-zero results tarvik_driver.h
// lists (QXI_BAD_ARGUMENT to QXI_INTERNAL_ERROR).

#include <cstddef>
#include <cstdint>

// Only the seven operations leave the library (the rest is hidden by the
// build, and exports.map makes sure at link time).
#pragma GCC visibility push(default)
#include "tarvik_driver.h"
#pragma GCC visibility pop

#include "backend.h"
#include "environment.h"
#include "frontend.h"

#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#ifndef TARVIK_DRIVER_VERSION
#error "TARVIK_DRIVER_VERSION must be defined by the build"
#endif

namespace tarvik {

namespace {

constexpr int32_t kDeviceType = 1;
constexpr int32_t kMaxBytes = 256;

static_assert(sizeof(TARVIK_DRIVER_VERSION) <= sizeof(QXI_BoardInfo::libraryVersion),
              "the version text and its zero must fit the board information");

struct AdapterState
{
    bool open = false;
    bool configured = false;
    std::string adapter; // the backend's adapterAt() when it was opened
};

struct FrontEnd
{
    std::mutex mutex;
    bool chosen = false;              // a backend was looked for
    std::string backendSetting;       // TARVIK_BACKEND="..." as given
    std::unique_ptr<Backend> backend; // null: TARVIK_BACKEND is unknown
    bool discovered = false;
    int32_t count = 0; // indices 0 to count - 1 are valid
    // Only adapters that were opened have a state: a count costs nothing,
    // however many adapters it reports.
    std::map<int32_t, AdapterState> adapters;
};

// Never destroyed, so that a call from a thread still running at exit finds
// it intact.
FrontEnd &frontEnd()
{
    static FrontEnd *instance = new FrontEnd;
    return *instance;
}

void chooseBackend(FrontEnd &fe)
{
    fe.chosen = true;
    const EnvironmentValue setting = environmentValue("TARVIK_BACKEND");
    const auto kinds = backendKinds();
    const std::string_view name = setting.isSet() ? setting.text : kinds.front().name;
    for (const BackendKind &kind : kinds) {
        if (name == kind.name) {
            fe.backend = kind.make();
            return;
        }
    }
    fe.backendSetting = setting.quoted();
    std::string known;
    for (const BackendKind &kind : kinds)
        known += (known.empty() ? "" : ", ") + std::string(kind.name);
    diagnose(format("%s is not a backend of this library (%s); no adapters are reported", fe.backendSetting.c_str(),
                    known.c_str()));
}

// Asks the backend for its adapters; the states of indices that still stand
// for the same adapter stay.
int32_t discover(FrontEnd &fe)
{
    const int32_t count = fe.backend ? fe.backend->count() : 0;
    fe.count = count > 0 ? count : 0;
    fe.adapters.erase(fe.adapters.lower_bound(fe.count), fe.adapters.end());
    std::erase_if(fe.adapters,
                  [&](const auto &entry) { return entry.second.adapter != fe.backend->adapterAt(entry.first); });
    fe.discovered = true;
    return count;
}

// One call of an operation: holds the lock and collects the result.
class Call
{
public:
    Call(FrontEnd &fe, const char *op) : m_fe(fe), m_op(op) {}

    int32_t result() const { return m_result; }
    Backend &backend() const { return *m_fe.backend; }
    // The state of an adapter; made when first asked for.
    AdapterState &adapter(int32_t index) const { return m_fe.adapters[index]; }

    bool fail(QXI_Result result, const std::string &why)
    {
        diagnose(std::string(m_op) + ": " + why);
        m_result = result;
        return false;
    }

    bool deviceType(int32_t devType)
    {
        return devType == kDeviceType
               || fail(QXI_BAD_ARGUMENT, format("device type %d is not supported (only 1, USB-to-I2C)", devType));
    }

    bool index(int32_t devIndex)
    {
        if (!m_fe.discovered)
            discover(m_fe);
        if (devIndex >= 0 && devIndex < m_fe.count)
            return true;
        if (!m_fe.backend)
            return fail(QXI_BAD_ARGUMENT, format("adapter index %d is out of range (no adapters: %s is not a "
                                                 "backend of this library)",
                                                 devIndex, m_fe.backendSetting.c_str()));
        if (m_fe.count == 0)
            return fail(QXI_BAD_ARGUMENT, format("adapter index %d is out of range (no adapters found)", devIndex));
        return fail(QXI_BAD_ARGUMENT, format("adapter index %d is out of range (0 to %d)", devIndex, m_fe.count - 1));
    }

    bool channel(int32_t channel)
    {
        return channel == 0
               || fail(QXI_BAD_ARGUMENT,
                       format("channel %d does not exist (an adapter has one I2C channel, 0)", channel));
    }

    bool pointer(const void *p, const char *what)
    {
        return p || fail(QXI_BAD_ARGUMENT, format("the %s pointer is null", what));
    }

    bool byteCount(int32_t count)
    {
        return (count >= 1 && count <= kMaxBytes)
               || fail(QXI_BAD_ARGUMENT, format("byte count %d is outside 1 to %d", count, int(kMaxBytes)));
    }

    bool deviceAddress(int32_t devAddr)
    {
        if (devAddr < 0 || devAddr > 0xFF)
            return fail(QXI_BAD_ARGUMENT, format("device address %d is not an 8-bit address such as 0xA0", devAddr));
        if (devAddr & 1)
            return fail(QXI_BAD_ARGUMENT, format("device address 0x%02X has the read/write bit set (pass the "
                                                 "write address, such as 0xA0; the driver sets the bit)",
                                                 unsigned(devAddr)));
        return true;
    }

    bool memoryAddress(int32_t memAddr)
    {
        return (memAddr >= 0 && memAddr <= 0xFF)
               || fail(QXI_BAD_ARGUMENT, format("memory address %d is outside 0 to 255 (one "
                                                "memory-address byte)",
                                                memAddr));
    }

    // Looks without making a state, which only a successful open does.
    bool isOpenAlready(int32_t devIndex) const
    {
        const auto state = m_fe.adapters.find(devIndex);
        return state != m_fe.adapters.end() && state->second.open;
    }

    bool isOpen(int32_t devIndex)
    {
        return isOpenAlready(devIndex)
               || fail(QXI_BAD_STATE, format("adapter %d is not open (call QXI_OpenDevice first)", devIndex));
    }

    bool isConfigured(int32_t devIndex)
    {
        return adapter(devIndex).configured
               || fail(QXI_BAD_STATE, format("adapter %d channel 0 is not configured (call "
                                             "QXI_ConfigureI2C first)",
                                             devIndex));
    }

    // Reads the record byte by byte, as laid out in tarvik_driver.h, so that
    // the unset bytes 4 to 7 are never looked at.
    bool settings(const QXI_I2CConfig &config, I2CSettings &settings)
    {
        const auto *raw = reinterpret_cast<const unsigned char *>(&config);
        const uint32_t clock =
            uint32_t(raw[8]) | uint32_t(raw[9]) << 8 | uint32_t(raw[10]) << 16 | uint32_t(raw[11]) << 24;
        if (raw[0] != 1)
            return fail(QXI_BAD_ARGUMENT, format("mode %u is not supported (1, master)", unsigned(raw[0])));
        if (raw[1] != 1)
            return fail(QXI_BAD_ARGUMENT,
                        format("control %u is not supported (1, hardware controller)", unsigned(raw[1])));
        if (raw[2] != 7)
            return fail(QXI_BAD_ARGUMENT, format("%u address bits are not supported (7)", unsigned(raw[2])));
        if (raw[3] != 1)
            return fail(QXI_BAD_ARGUMENT,
                        format("a memory address of %u bytes is not supported (1, for a 24C02)", unsigned(raw[3])));
        if (clock < 1000 || clock > 1000000)
            return fail(QXI_BAD_ARGUMENT, format("clock %u Hz is outside 1000 to 1000000 Hz", unsigned(clock)));
        settings.clockHz = clock;
        return true;
    }

    // The backend's verdict on the adapter's operation.
    bool backendDid(int32_t devIndex, const Status &status)
    {
        return status.ok() || fail(QXI_DEVICE_FAILED, format("adapter %d: %s", devIndex, status.error().c_str()));
    }

private:
    FrontEnd &m_fe;
    const char *m_op;
    int32_t m_result = QXI_OK;
};

// Runs body(call) under the lock, after choosing a backend on first use;
// nothing escapes to the C caller.
template<typename Body>
int32_t guarded(const char *op, Body body) noexcept
{
    try {
        FrontEnd &fe = frontEnd();
        std::lock_guard lock(fe.mutex);
        if (!fe.chosen)
            chooseBackend(fe);
        Call call(fe, op);
        return body(call, fe);
    } catch (const std::exception &e) {
        diagnose(format("%s: internal error: %s", op, e.what()));
    } catch (...) {
        diagnose(format("%s: internal error", op));
    }
    return QXI_INTERNAL_ERROR;
}

// The checks every transfer shares.
bool transferArguments(Call &c, int32_t devType, int32_t devIndex, int32_t channel, int32_t devAddr, int32_t memAddr,
                       const void *data, int32_t count)
{
    return c.deviceType(devType) && c.index(devIndex) && c.channel(channel) && c.pointer(data, "data")
           && c.byteCount(count) && c.deviceAddress(devAddr) && c.memoryAddress(memAddr) && c.isOpen(devIndex)
           && c.isConfigured(devIndex);
}

} // namespace

void resetForTests(std::unique_ptr<Backend> backend)
{
    FrontEnd &fe = frontEnd();
    std::lock_guard lock(fe.mutex);
    fe.chosen = backend != nullptr;
    fe.backendSetting.clear();
    fe.backend = std::move(backend);
    fe.discovered = false;
    fe.count = 0;
    fe.adapters.clear();
}

} // namespace tarvik

using namespace tarvik;

int32_t QXI_CountDevices(int32_t devType)
{
    return guarded("QXI_CountDevices", [&](Call &c, FrontEnd &fe) -> int32_t {
        if (!c.deviceType(devType))
            return c.result();
        return discover(fe);
    });
}

int32_t QXI_OpenDevice(int32_t devType, int32_t devIndex, int32_t /*reserved: ignored*/)
{
    return guarded("QXI_OpenDevice", [&](Call &c, FrontEnd &) -> int32_t {
        if (!c.deviceType(devType) || !c.index(devIndex))
            return c.result();
        if (c.isOpenAlready(devIndex))
            return QXI_OK;
        if (!c.backendDid(devIndex, c.backend().open(devIndex)))
            return c.result();
        AdapterState &state = c.adapter(devIndex);
        state.open = true;
        state.adapter = c.backend().adapterAt(devIndex);
        return QXI_OK;
    });
}

int32_t QXI_ConfigureI2C(int32_t devType, int32_t devIndex, int32_t channel, const QXI_I2CConfig *config)
{
    return guarded("QXI_ConfigureI2C", [&](Call &c, FrontEnd &) -> int32_t {
        I2CSettings settings;
        if (!c.deviceType(devType) || !c.index(devIndex) || !c.channel(channel) || !c.pointer(config, "configuration")
            || !c.settings(*config, settings) || !c.isOpen(devIndex))
            return c.result();
        // A failed attempt may have left the channel half set up.
        AdapterState &state = c.adapter(devIndex);
        state.configured = false;
        if (!c.backendDid(devIndex, c.backend().configure(devIndex, settings)))
            return c.result();
        state.configured = true;
        return QXI_OK;
    });
}

int32_t QXI_QueryBoardInfo(int32_t devIndex, QXI_BoardInfo *info)
{
    return guarded("QXI_QueryBoardInfo", [&](Call &c, FrontEnd &) -> int32_t {
        if (!c.index(devIndex) || !c.pointer(info, "board information"))
            return c.result();
        // Filled in a copy so that a failure leaves the caller's record alone.
        QXI_BoardInfo filled{};
        if (!c.backendDid(devIndex, c.backend().boardInfo(devIndex, filled)))
            return c.result();
        std::memset(filled.libraryVersion, 0, sizeof filled.libraryVersion);
        std::memcpy(filled.libraryVersion, TARVIK_DRIVER_VERSION, sizeof(TARVIK_DRIVER_VERSION));
        // Text fields stay terminated whatever the backend put in.
        filled.productName[sizeof filled.productName - 1] = '\0';
        *info = filled;
        return QXI_OK;
    });
}

int32_t QXI_WriteI2C(int32_t devType, int32_t devIndex, int32_t channel, int32_t devAddr, int32_t memAddr,
                     const uint8_t *data, int32_t count)
{
    return guarded("QXI_WriteI2C", [&](Call &c, FrontEnd &) -> int32_t {
        if (!transferArguments(c, devType, devIndex, channel, devAddr, memAddr, data, count)
            || !c.backendDid(devIndex,
                             c.backend().write(devIndex, uint8_t(devAddr), uint8_t(memAddr), {data, size_t(count)})))
            return c.result();
        return QXI_OK;
    });
}

int32_t QXI_ReadI2C(int32_t devType, int32_t devIndex, int32_t channel, int32_t devAddr, int32_t memAddr, uint8_t *data,
                    int32_t count)
{
    return guarded("QXI_ReadI2C", [&](Call &c, FrontEnd &) -> int32_t {
        if (!transferArguments(c, devType, devIndex, channel, devAddr, memAddr, data, count)
            || !c.backendDid(devIndex,
                             c.backend().read(devIndex, uint8_t(devAddr), uint8_t(memAddr), {data, size_t(count)})))
            return c.result();
        return QXI_OK;
    });
}

int32_t QXI_PostConfigure(int32_t devType, int32_t devIndex, int32_t value)
{
    return guarded("QXI_PostConfigure", [&](Call &c, FrontEnd &) -> int32_t {
        if (!c.deviceType(devType) || !c.index(devIndex) || !c.isOpen(devIndex)
            || !c.backendDid(devIndex, c.backend().postConfigure(devIndex, value)))
            return c.result();
        return QXI_OK;
    });
}
