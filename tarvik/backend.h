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
class [[nodiscard]] Status {
public:
    static Status success() { return Status(); }
    static Status failure(std::string why) { return Status(std::move(why)); }

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    Status() = default;
    explicit Status(std::string why) : m_error(why.empty() ? "failed" : std::move(why)) {}
    std::string m_error;
};

// The channel settings a backend applies; the front end has checked the
// configuration record's fixed fields (master, hardware controller, 7-bit
// addresses, one memory-address byte).
struct I2CSettings {
    uint32_t clockHz = 0; // 1 kHz to 1 MHz
};

class Backend {
public:
    virtual ~Backend() = default;

    // (Re)discovers the adapters and returns how many there are. 0 or less
    // means none; a negative result reaches the caller as is.
    virtual int32_t count() = 0;
    virtual Status open(int index) = 0;
    virtual Status configure(int index, const I2CSettings& settings) = 0;
    // Fills every field but libraryVersion, which the front end owns; info
    // arrives zero-filled.
    virtual Status boardInfo(int index, QXI_BoardInfo& info) = 0;
    // Writes data to the EEPROM at devAddr from memAddr on, the address
    // wrapping from 0xFF to 0x00: split at the chip's page boundaries
    // (forEachPage) and, after each page, acknowledge polling until the write
    // cycle is over (pollForAck), so the next transfer finds the chip ready.
    virtual Status write(int index, uint8_t devAddr, uint8_t memAddr,
                         std::span<const uint8_t> data) = 0;
    // Random read of data.size() bytes from memAddr on, wrapping likewise.
    virtual Status read(int index, uint8_t devAddr, uint8_t memAddr, std::span<uint8_t> data) = 0;
    // Whatever the adapter needs once its channel is set up; value is the
    // caller's argument (pomvale passes 1).
    virtual Status postConfigure(int index, int32_t value) = 0;
};

// The backends by their TARVIK_BACKEND name; the first is the default.
struct BackendKind {
    const char* name;
    std::unique_ptr<Backend> (*make)();
};
std::span<const BackendKind> backendKinds();

std::unique_ptr<Backend> makeSimBackend();
std::unique_ptr<Backend> makeLinuxBackend();
std::unique_ptr<Backend> makeCh341Backend();
std::unique_ptr<Backend> makeFt232hBackend();

// The backend of a library built without what it needs: each count says
// why (why, then "; no <adapters> are reported") and reports none, and
// every other call fails with why, so that TARVIK_BACKEND=NAME never falls
// back to another backend.
std::unique_ptr<Backend> makeUnavailableBackend(const char* why, const char* adapters);

// Prints "Tarvik_Driver: <line>" on stderr as one write.
void diagnose(const std::string& line);
// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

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
void setBoardStrings(QXI_BoardInfo& info, std::string_view product, std::string_view serial);

// A USB release number (bcdDevice) JJMN as the firmware version VJJ.M.N,
// the USB way of writing it: 0x0123 is V1.2.3, 0x1004 is V10.0.4.
void setFirmwareVersion(QXI_BoardInfo& info, uint16_t release);

// How long a 24C02-class EEPROM may take for its write cycle, with margin.
inline constexpr std::chrono::milliseconds kAckPollTimeout{25};

// Calls writePage(address, bytes) for each piece of data that stays inside
// one page of pageSize bytes (a power of two), addresses wrapping from 0xFF
// to 0x00, and stops at the first piece that fails.
Status forEachPage(uint8_t memAddr, std::span<const uint8_t> data, unsigned pageSize,
                   const std::function<Status(uint8_t, std::span<const uint8_t>)>& writePage);

// Calls readPiece(address, bytes) for each piece of data of at most maxPiece
// bytes, and stops at the first that fails. Pieces never run past 0xFF: the
// address wraps to 0x00 with a new piece, as a write does at its page
// boundary, so that a chip bigger than a 24C02 is never asked to go on into
// its next block.
Status forEachReadPiece(uint8_t memAddr, std::span<uint8_t> data, size_t maxPiece,
                        const std::function<Status(uint8_t, std::span<uint8_t>)>& readPiece);

// Acknowledge polling: calls probe() until it returns true or timeout has
// passed, sleeping briefly between tries. probe() is always tried once more
// at the deadline, so a late wake-up cannot cause a false timeout.
bool pollForAck(const std::function<bool()>& probe,
                std::chrono::milliseconds timeout = kAckPollTimeout);

// For adapters that report the acknowledge of each byte of a transaction
// (device address, memory address, data...): the failure for the first one
// not acknowledged, or success. what: the transfer, such as "writing 8
// bytes at 0x00".
Status checkAcknowledges(const std::vector<bool>& acknowledged, uint8_t devAddr, const std::string& what);

// Acknowledge polling after writing the page at memAddr, for adapters that
// send the device address alone: probe(acked) does that once and fails only
// when the adapter does. Fails when the chip is still busy after
// kAckPollTimeout.
Status awaitWriteCycle(uint8_t devAddr, uint8_t memAddr, const std::function<Status(bool& acked)>& probe);

} // namespace tarvik
