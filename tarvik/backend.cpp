// SPDX-License-Identifier: MIT
#include "backend.h"

#include "environment.h"
#include "formatted.h"

#ifndef TARVIK_UDEV_RULE_NAME
#error "TARVIK_UDEV_RULE_NAME must be defined by the build"
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

namespace tarvik {

namespace {
// auto counts the real ones' adapters in this order.
constexpr BackendKind kBackendKinds[] = {
    {"auto", &makeAutoBackend},           {"sim", &makeSimBackend},
    {"linux", &makeLinuxBackend, true},   {"ch341", &makeCh341Backend, true},
    {"ft232h", &makeFt232hBackend, true},
};
// Keeps the three phrases as its own strings, so the caller's pointers need only last until the
// constructor returns. As count() is 0 every time, no index is valid here, and the other
// operations fail with m_why whatever index they get.
class Unavailable final : public Backend
{
public:
    Unavailable(const char *why, const char *adapters, const char *missing)
        : m_why(why), m_adapters(adapters), m_missing(missing)
    {
    }

    int32_t count() override
    {
        if (!noneFoundIsCallers())
            diagnose(m_why + "; no " + m_adapters + " are reported");
        return 0;
    }
    std::string lookedFor() const override
    {
        // Under auto this phrase replaces the line that count() then holds back: "CH341A adapters"
        // and "libusb-1.0" give "no CH341A adapters (libusb-1.0 was missing when this library was
        // built)".
        return "no " + m_adapters + " (" + m_missing + " was missing when this library was built)";
    }
    Status open(int) override { return Status::failure(m_why); }
    Status configure(int, const I2CSettings &) override { return Status::failure(m_why); }
    Status boardInfo(int, QXI_BoardInfo &) override { return Status::failure(m_why); }
    Status write(int, uint8_t, uint8_t, std::span<const uint8_t>) override { return Status::failure(m_why); }
    Status read(int, uint8_t, uint8_t, std::span<uint8_t>) override { return Status::failure(m_why); }
    Status postConfigure(int, int32_t) override { return Status::failure(m_why); }

private:
    const std::string m_why;
    const std::string m_adapters;
    const std::string m_missing;
};

} // namespace

std::unique_ptr<Backend> makeUnavailableBackend(const char *why, const char *adapters, const char *missing)
{
    return std::make_unique<Unavailable>(why, adapters, missing);
}

std::span<const BackendKind> backendKinds()
{
    // The span refers to a constant array with static storage, so it stays valid for the whole
    // run.
    return kBackendKinds;
}

std::vector<BackendKind> realBackendKinds()
{
    // auto and sim leave real at its default of false and drop out, which leaves linux, ch341,
    // ft232h. auto must never be marked real: its constructor makes every backend listed here and
    // would then make itself without end.
    std::vector<BackendKind> real;
    for (const BackendKind &kind : kBackendKinds)
        if (kind.real)
            real.push_back(kind);
    return real;
}

std::string Backend::adapterAt(int index) const
{
    // This text stays the same when another adapter takes over the index, so a backend that has to
    // notice such a swap overrides it.
    return std::to_string(index);
}

Status noSuchAdapter(size_t counted)
{
    return Status::failure(format("no such adapter (the last count found %zu)", counted));
}

std::string accessHint(const char *manual)
{
    return format("pomvale's package installs the udev rule %s, which gives the user at the desktop "
                  "access: is the package installed, and was the adapter plugged in after that? Without "
                  "a desktop seat, %s; see FILES in pomvale(1), or docs/adapters.md in pomvale's source",
                  TARVIK_UDEV_RULE_NAME, manual);
}

namespace {
// The lines an EachLineOnce has seen; null while there is none. Used under
// the front end's lock only.
std::set<std::string> *g_linesSaid = nullptr;
} // namespace

EachLineOnce::EachLineOnce()
{
    // Nesting is ruled out because a second object would overwrite this pointer, and its
    // destructor would end the filtering for the outer one too.
    g_linesSaid = new std::set<std::string>;
}

EachLineOnce::~EachLineOnce()
{
    delete g_linesSaid;
    // Null makes diagnose() print every line again; without the reset it would look into the
    // deleted set.
    g_linesSaid = nullptr;
}

void diagnose(const std::string &line)
{
    // insert() reports false in second for a line already in the set. With no EachLineOnce alive,
    // repeats are printed.
    if (g_linesSaid && !g_linesSaid->insert(line).second)
        return;
    // One fputs per line keeps lines from several threads apart.
    const std::string text = "Tarvik_Driver: " + line + "\n";
    std::fputs(text.c_str(), stderr);
}

std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = vformatted(fmt, args);
    va_end(args);
    return text;
}

unsigned pageSizeFromEnvironment()
{
    const EnvironmentValue setting = environmentValue("TARVIK_PAGE_SIZE");
    if (!setting.isSet())
        return kDefaultPageSize;
    const std::optional<int64_t> value = wholeNumber(setting.text, 1, kMaxPageSize);
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 12 & 11 is 8 and is
    // refused. Zero would pass this test, so the lower bound of 1 above is needed.
    if (!value || (*value & (*value - 1))) {
        diagnose(format("%s is not a power of two from 1 to %u; using %u", setting.quoted().c_str(), kMaxPageSize,
                        kDefaultPageSize));
        return kDefaultPageSize;
    }
    return unsigned(*value);
}

void setBoardStrings(QXI_BoardInfo &info, std::string_view product, std::string_view serial)
{
    const std::string shownProduct = withControlsEscaped(product);
    std::snprintf(info.productName, sizeof info.productName, "%s", shownProduct.c_str());
    const std::string shownSerial = withControlsEscaped(serial);
    // Unlike the product name, a serial that fills its field gets no terminating zero. A shorter
    // one relies on info arriving zero-filled for the bytes after it.
    std::memcpy(info.serialNumber, shownSerial.data(), std::min(shownSerial.size(), sizeof info.serialNumber));
}

void setFirmwareVersion(QXI_BoardInfo &info, uint16_t release)
{
    // Each hex digit is one decimal digit, and the top two form the major number: 0x1234 gives 1 *
    // 10 + 2 = 12, then 3 and 4. Element 0 is left as it arrived.
    info.firmwareVersion[1] = uint8_t((release >> 12 & 0xF) * 10 + (release >> 8 & 0xF));
    info.firmwareVersion[2] = uint8_t(release >> 4 & 0xF);
    info.firmwareVersion[3] = uint8_t(release & 0xF);
}

Status forEachPage(uint8_t memAddr, std::span<const uint8_t> data, unsigned pageSize,
                   const std::function<Status(uint8_t, std::span<const uint8_t>)> &writePage)
{
    while (!data.empty()) {
        // The mask gives the offset inside the page, which needs a power of two. With 8-byte
        // pages, 10 bytes at 0x05 go out as 3 at 0x05 and 7 at 0x08. room is at least 1, so each
        // round makes progress.
        const size_t room = pageSize - (memAddr & (pageSize - 1));
        const size_t length = room < data.size() ? room : data.size();
        if (Status status = writePage(memAddr, data.first(length)); !status.ok())
            return status;
        memAddr = uint8_t(memAddr + length);
        data = data.subspan(length);
    }
    return Status::success();
}

Status forEachReadPiece(uint8_t memAddr, std::span<uint8_t> data, size_t maxPiece,
                        const std::function<Status(uint8_t, std::span<uint8_t>)> &readPiece)
{
    while (!data.empty()) {
        // The third limit is the distance to the end of the address range: with maxPiece 16, 20
        // bytes from 0xF8 are read as 8 at 0xF8 and 12 at 0x00. maxPiece must not be 0, or the
        // loop would never advance.
        const size_t length = std::min({maxPiece, data.size(), size_t(0x100 - memAddr)});
        if (Status status = readPiece(memAddr, data.first(length)); !status.ok())
            return status;
        memAddr = uint8_t(memAddr + length);
        data = data.subspan(length);
    }
    return Status::success();
}

bool pollForAck(const std::function<bool()> &probe, std::chrono::milliseconds firstWait,
                std::chrono::milliseconds timeout)
{
    // Taken before the first sleep, so a firstWait of 5 ms out of 25 leaves about 20 ms for
    // polling. The time a probe itself takes is not cut short.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (firstWait.count() > 0)
        std::this_thread::sleep_for(firstWait);
    while (!probe()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return probe();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

Status checkAcknowledges(const std::vector<bool> &acknowledged, uint8_t devAddr, const std::string &what)
{
    // An empty list counts as success. Entry 0 is the device address; when it is missing, the hint
    // is about wiring, power and address, not about a single byte.
    if (!acknowledged.empty() && !acknowledged[0])
        return Status::failure(format("%s: no acknowledge from device 0x%02X (is the EEPROM connected, "
                                      "powered and at this address?)",
                                      what.c_str(), devAddr));
    // Data starts at entry 2 and is numbered from 0, so a gap at entry 4 is reported as "data byte
    // 2". Only the first gap is named.
    for (size_t i = 1; i < acknowledged.size(); ++i)
        if (!acknowledged[i])
            return Status::failure(format("%s: device 0x%02X did not acknowledge %s", what.c_str(), devAddr,
                                          i == 1 ? "the memory address" : format("data byte %zu", i - 2).c_str()));
    return Status::success();
}

Status awaitWriteCycle(uint8_t devAddr, uint8_t memAddr, const std::function<Status(bool &acked)> &probe)
{
    Status failure = Status::success();
    // An adapter failure also ends the polling by returning true, so ready alone does not mean
    // that the chip answered. That is why failure is looked at before ready.
    const bool ready = pollForAck([&] {
        bool acked = false;
        failure = probe(acked);
        return !failure.ok() || acked;
    });
    if (!failure.ok())
        return failure;
    if (!ready)
        return Status::failure(format("device 0x%02X still busy %lld ms after writing the page at 0x%02X", devAddr,
                                      static_cast<long long>(kAckPollTimeout.count()), memAddr));
    return Status::success();
}

} // namespace tarvik
