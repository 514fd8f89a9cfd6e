// SPDX-License-Identifier: MIT
#include "i2c_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tarvik::i2cdev {

// smbusWrite() and smbusRead() check sizes against kMaxBlock, then copy into the kernel's block
// array, so a mismatch has to stop the build.
static_assert(Channel::kMaxBlock == I2C_SMBUS_BLOCK_MAX);

int Channel::open(const std::string &node, Step &failedAt)
{
    close();
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        failedAt = Step::Open;
        return errno;
    }
    // Stored before the query because ioctlRetrying() works on m_fd; if the query fails, close()
    // takes it back to -1.
    m_fd = fd;
    unsigned long funcs = 0;
    if (ioctlRetrying(I2C_FUNCS, &funcs) < 0) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        close();
        failedAt = Step::Capabilities;
        return error;
    }
    m_funcs = funcs;
    return 0;
}

// May be called repeatedly: with m_fd at -1 a further call closes nothing.
void Channel::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_funcs = 0;
}

bool Channel::plainI2C() const
{
    return m_funcs & I2C_FUNC_I2C;
}

bool Channel::smbusBlock() const
{
    // The constant combines the read and write bits, so a bare & would accept an adapter that has
    // only one of them.
    return (m_funcs & I2C_FUNC_SMBUS_I2C_BLOCK) == I2C_FUNC_SMBUS_I2C_BLOCK;
}

bool Channel::smbusBlockRead() const
{
    return m_funcs & I2C_FUNC_SMBUS_READ_I2C_BLOCK;
}

// Leaves errno as the last ioctl set it, for callers to return.
int Channel::ioctlRetrying(unsigned long request, void *arg)
{
    int result;
    do
        result = ::ioctl(m_fd, request, arg);
    while (result < 0 && errno == EINTR);
    return result;
}

int Channel::writeMessage(uint16_t address, uint8_t memAddr, std::span<const uint8_t> data)
{
    uint8_t buffer[1 + kMaxWrite];
    if (data.size() > kMaxWrite)
        return EINVAL;
    buffer[0] = memAddr;
    if (!data.empty()) // a probe has none, and maybe no pointer
        std::memcpy(buffer + 1, data.data(), data.size());
    // The length counts the address byte: 16 data bytes make a message of 17, a probe one of 1.
    i2c_msg message{address, 0, uint16_t(1 + data.size()), buffer};
    i2c_rdwr_ioctl_data request{&message, 1};
    return ioctlRetrying(I2C_RDWR, &request) < 0 ? errno : 0;
}

int Channel::randomRead(uint16_t address, uint8_t memAddr, std::span<uint8_t> data)
{
    i2c_msg messages[2] = {
        {address, 0, 1, &memAddr},
        {address, I2C_M_RD, uint16_t(data.size()), data.data()},
    };
    i2c_rdwr_ioctl_data request{messages, 2};
    return ioctlRetrying(I2C_RDWR, &request) < 0 ? errno : 0;
}

int Channel::readMessage(uint16_t address, std::span<uint8_t> data)
{
    i2c_msg message{address, I2C_M_RD, uint16_t(data.size()), data.data()};
    i2c_rdwr_ioctl_data request{&message, 1};
    return ioctlRetrying(I2C_RDWR, &request) < 0 ? errno : 0;
}

int Channel::selectDevice(uint16_t address)
{
    // I2C_SLAVE takes the address itself as the argument, not a pointer to it. The choice belongs
    // to the open descriptor, so it must be made again after a reopen.
    return ioctlRetrying(I2C_SLAVE, reinterpret_cast<void *>(uintptr_t(address))) < 0 ? errno : 0;
}

int Channel::smbusWrite(uint8_t memAddr, std::span<const uint8_t> data)
{
    if (data.size() > kMaxBlock)
        return EINVAL;
    i2c_smbus_data block{};
    block.block[0] = uint8_t(data.size());
    if (!data.empty())
        std::memcpy(block.block + 1, data.data(), data.size());
    i2c_smbus_ioctl_data request{I2C_SMBUS_WRITE, memAddr, I2C_SMBUS_I2C_BLOCK_DATA, &block};
    return ioctlRetrying(I2C_SMBUS, &request) < 0 ? errno : 0;
}

int Channel::smbusRead(uint8_t memAddr, std::span<uint8_t> data, size_t &received)
{
    received = 0;
    if (data.size() > kMaxBlock)
        return EINVAL;
    i2c_smbus_data block{};
    // On the way in, block[0] is the length wanted; on return it is the length received, with the
    // data from block[1] on.
    block.block[0] = uint8_t(data.size());
    i2c_smbus_ioctl_data request{I2C_SMBUS_READ, memAddr, I2C_SMBUS_I2C_BLOCK_DATA, &block};
    if (ioctlRetrying(I2C_SMBUS, &request) < 0)
        return errno;
    // Asked for 16 and answered with 8, received is 8; a larger count is capped at data.size(), so
    // the copy stays within the caller's span.
    received = std::min<size_t>(block.block[0], data.size());
    std::memcpy(data.data(), block.block + 1, received);
    return 0;
}

} // namespace tarvik::i2cdev
