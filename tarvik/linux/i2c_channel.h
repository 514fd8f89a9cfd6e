// SPDX-License-Identifier: MIT
#pragma once
// One open /dev/i2c-N node and the transfers i2c-dev offers on it: plain I2C
// messages (I2C_RDWR) and SMBus I2C-block transfers (I2C_SMBUS). Each
// transfer is one bus transaction and returns 0 or the errno it failed with;
// what an errno means for the caller is the backend's to say.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tarvik::i2cdev {

class Channel
{
public:
    // The longest data a plain write message carries after its memory address.
    static constexpr size_t kMaxWrite = 256;
    // The longest SMBus block.
    static constexpr size_t kMaxBlock = 32;

    enum class Step { Open, Capabilities };

    Channel() = default;
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
    ~Channel() { close(); }

    // Opens the node read-write and reads its capabilities (I2C_FUNCS);
    // 0, or the errno and the step that failed.
    int open(const std::string &node, Step &failedAt);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    unsigned long functions() const { return m_funcs; }
    bool plainI2C() const;
    bool smbusBlock() const;
    bool smbusBlockRead() const;

    // Plain I2C, to a 7-bit address. One message: the memory address, then
    // the data (none: only the address is set, as an acknowledge probe does).
    int writeMessage(uint16_t address, uint8_t memAddr, std::span<const uint8_t> data);
    // The memory address written, then data.size() bytes read after a
    // repeated start.
    int randomRead(uint16_t address, uint8_t memAddr, std::span<uint8_t> data);
    // One read message of data.size() bytes from where the device's address
    // pointer is (after writeMessage() with no data has set it).
    int readMessage(uint16_t address, std::span<uint8_t> data);

    // SMBus transfers go to the 7-bit address chosen here (I2C_SLAVE).
    int selectDevice(uint16_t address);
    // An SMBus I2C-block write of up to kMaxBlock bytes at memAddr.
    int smbusWrite(uint8_t memAddr, std::span<const uint8_t> data);
    // An SMBus I2C-block read of up to kMaxBlock bytes at memAddr; received
    // is how many bytes the reply held (it can be fewer than asked).
    int smbusRead(uint8_t memAddr, std::span<uint8_t> data, size_t &received);

private:
    int ioctlRetrying(unsigned long request, void *arg);

    int m_fd = -1;
    unsigned long m_funcs = 0;
};

} // namespace tarvik::i2cdev
