// SPDX-License-Identifier: MIT
#pragma once
// One I2C bus behind an adapter, as i2c-dev shows it on a umockdev test
// bed, with a 24C02 at 0x50 (or none): it answers the ioctls on the bus's
// /dev/i2c-N node. Every ioctl transfer is one bus transaction from START
// to STOP. The write cycle is counted in transactions unless given as a
// time: the chip ignores its address for the writeCycle transactions (or
// the writeCycleTime) after a write. The ioctls come on umockdev's worker
// thread; the settings are made before the driver's calls.

#include "umockdev_support.h"

#include <QByteArray>
#include <QStringList>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace tarvik::testing {

class EmulatedBus
{
public:
    unsigned long funcs = I2C_FUNC_I2C;
    bool chipPresent = true;
    unsigned pageSize = 8;
    int writeCycle = 3;
    std::chrono::microseconds writeCycleTime{0};   // when not 0, the write cycle in time
    bool stuckBusy = false;                        // the write cycle never ends
    int noAckErrno = ENXIO;                        // how this adapter's driver reports a missing acknowledge
    int failErrno = 0;                             // every transfer fails so
    uint8_t smbusReplyLimit = I2C_SMBUS_BLOCK_MAX; // an SMBus block read answers with at most this many bytes
    // The most bytes one I2C_RDWR transfer may read before the driver gives
    // up on it with ETIMEDOUT, as hid-cp2112 does after its status polls
    // (the writes here are far shorter); 0: no limit.
    size_t longestTransfer = 0;
    // A write-then-read in one I2C_RDWR transfer; refused with EOPNOTSUPP
    // when false, as hid-cp2112 does on the chip's silicon revision 1.
    bool combinedTransfers = true;
    // A kernel driver (at24) is bound to 0x50: I2C_SLAVE refuses that
    // address with EBUSY, as i2c-dev does; I2C_RDWR and I2C_SLAVE_FORCE do
    // not ask.
    bool claimedByDriver = false;

    // What hid-cp2112 offers for a CP2112 of the given silicon revision.
    void behaveAsCp2112(int revision);

    ~EmulatedBus();

    // Each transaction in order: "W05:3" wrote 3 bytes at 0x05 (":0" sets
    // the address only), "R05:8" read 8, "R:8" read 8 from where the
    // address was; a leading "-" marks no acknowledge, "~" a transfer the
    // driver gave up on.
    QStringList log() const;
    QByteArray cells() const;
    bool busy() const;

    // Unplugged, the adapter fails every ioctl with ENODEV, and a file
    // descriptor that saw it stays dead after a replug, as in the kernel.
    void unplug(bool unplugged);

    static gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);

private:
    void handle(UMockdevIoctlClient *client);
    int transfer(i2c_msg *messages, const std::vector<UmockdevData> &buffers);
    // The address phase of a transaction; time passes with each.
    int start(uint16_t address, const QString &entry);
    bool busyNow() const;
    static QString entry(char kind, int memAddr, size_t count);
    // Bytes past the end of the page wrap to its start, as in the chip.
    int write(uint16_t address, uint8_t memAddr, std::span<const uint8_t> data);
    // Sequential read from memAddr, the address wrapping from 0xFF to 0x00.
    int read(uint16_t address, uint8_t memAddr, std::span<uint8_t> data);
    // The same from where the chip's address pointer is.
    int readOn(uint16_t address, std::span<uint8_t> data);

    mutable std::mutex m_mutex;
    std::array<uint8_t, 256> m_cells = [] {
        std::array<uint8_t, 256> blank;
        blank.fill(0xFF);
        return blank;
    }();
    uint8_t m_pointer = 0; // the chip's address pointer
    int m_busyFor = 0;
    std::chrono::steady_clock::time_point m_busyUntil{};
    unsigned long m_slave = 0;
    bool m_unplugged = false;
    std::set<UMockdevIoctlClient *> m_dead;
    QStringList m_log;
};

} // namespace tarvik::testing
