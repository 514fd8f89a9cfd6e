// SPDX-License-Identifier: MIT
#pragma once
// Backends: one kind of adapter access each (the simulated bench, Linux
// i2c-dev, ...), behind one table of operations. The front end in
// frontend.cpp chooses one when the library is first used, validates
// every argument and the open/configured lifecycle before it calls in, and
// serialises all calls with one mutex; so a backend needs no locking and sees
// only an index below its last count(), a device address in 8-bit form with
// the read/write bit clear, a memory address 0..255 and 1 to 256 bytes. It
// must still refuse an index it has no adapter for (a count can be faked or
// adapters unplugged).
//
// Backends report failures as one line of text; the front end prints it
// after the operation's name and the adapter, so a backend prints nothing
// for a failed call. Problems with its own settings, found when it is made,
// it reports itself with diagnose().

#include "tarvik_driver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

// Outcome of a backend operation: ok, or why it failed.
class [[nodiscard]] Status
{
public:
    static Status success() { return Status(); }
    static Status failure(std::string why) { return Status(std::move(why)); }

    bool ok() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }

private:
    Status() = default;
    explicit Status(std::string why) : m_error(why.empty() ? "failed" : std::move(why)) {}
    std::string m_error;
};

// The channel settings a backend applies; the front end has checked the
// configuration record's fixed fields (master, hardware controller, 7-bit
// addresses, one memory-address byte).
struct I2CSettings
{
    uint32_t clockHz = 0; // 1 kHz to 1 MHz
};

class Backend
{
public:
    virtual ~Backend() = default;

    // (Re)discovers the adapters and returns how many there are. 0 or less
    // means none; a negative result reaches the caller as is. Finding none,
    // a backend says on stderr what it looked for, unless told to leave that
    // to its caller (leaveNoneFoundToCaller()).
    virtual int32_t count() = 0;
    // Which adapter the index stands for since the last count(), as a text
    // that names it among this backend's adapters ("i2c-5"). The front end
    // keeps an adapter's open and configured state across counts only while
    // this stays the same, so that an adapter plugged in at a known index is
    // opened and configured afresh. The default is the index itself.
    virtual std::string adapterAt(int index) const;
    virtual Status open(int index) = 0;
    virtual Status configure(int index, const I2CSettings &settings) = 0;
    // Fills every field but libraryVersion, which the front end owns; info
    // arrives zero-filled.
    virtual Status boardInfo(int index, QXI_BoardInfo &info) = 0;
    // Writes data to the EEPROM at devAddr from memAddr on, the address
    // wrapping from 0xFF to 0x00: split at the chip's page boundaries
    // (forEachPage) and, after each page, acknowledge polling until the write
    // cycle is over (pollForAck), so the next transfer finds the chip ready.
    virtual Status write(int index, uint8_t devAddr, uint8_t memAddr, std::span<const uint8_t> data) = 0;
    // Random read of data.size() bytes from memAddr on, wrapping likewise.
    virtual Status read(int index, uint8_t devAddr, uint8_t memAddr, std::span<uint8_t> data) = 0;
    // Whatever the adapter needs once its channel is set up; value is the
    // caller's argument (pomvale passes 1).
    virtual Status postConfigure(int index, int32_t value) = 0;

    // For the auto backend, which asks several backends and says once for
    // all of them when none has an adapter:
    // - what count() looks for, with what the last one noticed, as a phrase
    //   ("CH341A adapters (USB 1a86:5512)"); without one, auto names the
    //   backend;
    virtual std::string lookedFor() const { return {}; }
    // - whether a setting of this backend was refused with a line that says
    //   no adapters are reported; auto then reports none either;
    virtual bool settingsRefused() const { return false; }
    // - and, called before the first count(), that count() is to keep its
    //   "none found" line to itself.
    void leaveNoneFoundToCaller() { m_noneFoundToCaller = true; }

protected:
    bool noneFoundIsCallers() const { return m_noneFoundToCaller; }

private:
    bool m_noneFoundToCaller = false;
};

// The failure for an index that the last count(), which found counted
// adapters, has no adapter for.
Status noSuchAdapter(size_t counted);

// The backends by their TARVIK_BACKEND name; the first is the default.
struct BackendKind
{
    const char *name;
    std::unique_ptr<Backend> (*make)();
    bool real = false; // drives real adapters, which auto then counts
};
std::span<const BackendKind> backendKinds();
// The backends of real adapters, in the order in which auto counts them:
// that of backendKinds().
std::vector<BackendKind> realBackendKinds();

std::unique_ptr<Backend> makeAutoBackend();
std::unique_ptr<Backend> makeSimBackend();
std::unique_ptr<Backend> makeLinuxBackend();
std::unique_ptr<Backend> makeCh341Backend();
std::unique_ptr<Backend> makeFt232hBackend();

// The backend of a library built without what it needs (missing, such as
// "libusb-1.0"): each count says why (why, then "; no <adapters> are
// reported", unless that is left to the caller) and reports none, and every
// other call fails with why, so that TARVIK_BACKEND=NAME never falls back
// to another backend.
std::unique_ptr<Backend> makeUnavailableBackend(const char *why, const char *adapters, const char *missing);

// Prints "Tarvik_Driver: <line>" on stderr as one write.
void diagnose(const std::string &line);

// While one lives, diagnose() prints each distinct line once: the auto
// backend makes several backends that read the same variables, and a
// refused TARVIK_PAGE_SIZE is said once, not by each. Not to be nested.
class EachLineOnce
{
public:
    EachLineOnce();
    ~EachLineOnce();
    EachLineOnce(const EachLineOnce &) = delete;
    EachLineOnce &operator=(const EachLineOnce &) = delete;
};
// printf-style formatting into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The EEPROM's page size, TARVIK_PAGE_SIZE: a power of two from 1 to
// kMaxPageSize; anything else is said on stderr and kDefaultPageSize used.
inline constexpr unsigned kDefaultPageSize = 8; // a 24C02's
inline constexpr unsigned kMaxPageSize = 256;
unsigned pageSizeFromEnvironment();

// Fills the product name and the serial number of the board information
// from what the adapter says of itself (its USB product and serial strings,
// say): outside input, so every control character in it is escaped
// (withControlsEscaped) and cannot break or plant a line in a log; printable
// text stays as it is. Each is cut to its field; the product name keeps its
// terminating zero byte. Every backend of an adapter that names itself uses
// this.
void setBoardStrings(QXI_BoardInfo &info, std::string_view product, std::string_view serial);

// A USB release number (bcdDevice) JJMN as the firmware version VJJ.M.N,
// the USB way of writing it: 0x0123 is V1.2.3, 0x1004 is V10.0.4.
void setFirmwareVersion(QXI_BoardInfo &info, uint16_t release);

// How long a 24C02-class EEPROM may take for its write cycle, with margin.
inline constexpr std::chrono::milliseconds kAckPollTimeout{25};
// A 24C02's longest write cycle by its datasheet. The linux backend waits
// this long before its first poll: the user sees no difference, and a poll
// that finds the chip busy costs a USB round trip and, with some kernel
// drivers (hid-ft260), a line in the kernel log. The CH341A and FT232H
// backends poll at once (awaitWriteCycle): their polls reach no kernel driver.
inline constexpr std::chrono::milliseconds kWriteCycleTime{5};

// The hint for a refused device node, the udev rule that comes with the
// package first; manual: what a machine without a desktop seat needs.
std::string accessHint(const char *manual);

// Calls writePage(address, bytes) for each piece of data that stays inside
// one page of pageSize bytes (a power of two), addresses wrapping from 0xFF
// to 0x00, and stops at the first piece that fails.
Status forEachPage(uint8_t memAddr, std::span<const uint8_t> data, unsigned pageSize,
                   const std::function<Status(uint8_t, std::span<const uint8_t>)> &writePage);

// Calls readPiece(address, bytes) for each piece of data of at most maxPiece
// bytes, and stops at the first that fails. Pieces never run past 0xFF: the
// address wraps to 0x00 with a new piece, as a write does at its page
// boundary, so that a chip bigger than a 24C02 is never asked to go on into
// its next block.
Status forEachReadPiece(uint8_t memAddr, std::span<uint8_t> data, size_t maxPiece,
                        const std::function<Status(uint8_t, std::span<uint8_t>)> &readPiece);

// Acknowledge polling: calls probe() until it returns true or timeout has
// passed, sleeping briefly between tries; the first try comes after
// firstWait, which counts towards timeout. probe() is always tried once
// more at the deadline, so a late wake-up cannot cause a false timeout.
bool pollForAck(const std::function<bool()> &probe, std::chrono::milliseconds firstWait = {},
                std::chrono::milliseconds timeout = kAckPollTimeout);

// For adapters that report the acknowledge of each byte of a transaction
// (device address, memory address, data...): the failure for the first one
// not acknowledged, or success. what: the transfer, such as "writing 8
// bytes at 0x00".
Status checkAcknowledges(const std::vector<bool> &acknowledged, uint8_t devAddr, const std::string &what);

// Acknowledge polling after writing the page at memAddr, for adapters that
// send the device address alone: probe(acked) does that once and fails only
// when the adapter does. Fails when the chip is still busy after
// kAckPollTimeout.
Status awaitWriteCycle(uint8_t devAddr, uint8_t memAddr, const std::function<Status(bool &acked)> &probe);

} // namespace tarvik
