// SPDX-License-Identifier: MIT
#include "emulated_i2c_bus.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tarvik::testing {

// Answers i2c-dev ioctls from an array of 256 cells that stands for the EEPROM. onIoctl() passes
// each request to handle(), which unpacks the caller's structures and calls transfer() for
// I2C_RDWR, or read() and write() directly for SMBus blocks. These go through start(), which logs
// the transaction, counts down the write cycle and decides on the acknowledge. handle() holds
// m_mutex throughout, and log(), cells(), busy() and unplug() take it too. The public settings are
// not locked, so they, and this method, belong before the driver's first call.
void EmulatedBus::behaveAsCp2112(int revision)
{
    // hid-cp2112's functionality, and how it reports a missing acknowledge
    funcs = I2C_FUNC_I2C | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA
            | I2C_FUNC_SMBUS_BLOCK_DATA | I2C_FUNC_SMBUS_I2C_BLOCK | I2C_FUNC_SMBUS_PROC_CALL
            | I2C_FUNC_SMBUS_BLOCK_PROC_CALL;
    noAckErrno = ETIMEDOUT;
    // Its status polls give out at about a hundred bytes at 100 kHz.
    longestTransfer = 100;
    combinedTransfers = revision > 1;
}

EmulatedBus::~EmulatedBus()
{
    for (UMockdevIoctlClient *client : m_dead)
        g_object_unref(client);
}

QStringList EmulatedBus::log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

QByteArray EmulatedBus::cells() const
{
    std::lock_guard lock(m_mutex);
    return QByteArray(reinterpret_cast<const char *>(m_cells.data()), qsizetype(m_cells.size()));
}

bool EmulatedBus::busy() const
{
    std::lock_guard lock(m_mutex);
    // busyNow() leaves the locking to its callers, because start() calls it with the mutex already
    // held by handle().
    return busyNow();
}

void EmulatedBus::unplug(bool unplugged)
{
    std::lock_guard lock(m_mutex);
    m_unplugged = unplugged;
}

gboolean EmulatedBus::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    static_cast<EmulatedBus *>(self)->handle(client);
    return TRUE;
}

void EmulatedBus::handle(UMockdevIoctlClient *client)
{
    std::lock_guard lock(m_mutex);
    if (m_unplugged || m_dead.count(client)) {
        // Held, so that no new client gets its address.
        if (m_dead.insert(client).second)
            g_object_ref(client);
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    int error = 0;
    long result = 0;
    switch (umockdev_ioctl_client_get_request(client)) {
    case I2C_FUNCS: {
        UmockdevData value = resolved(arg, 0, sizeof(unsigned long));
        std::memcpy(value->data, &funcs, sizeof funcs);
        break;
    }
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
        unsigned long address = 0;
        // The slave address is the ioctl argument itself, not something it points to, so there is
        // nothing to resolve.
        std::memcpy(&address, arg->data, sizeof address);
        const bool forced = umockdev_ioctl_client_get_request(client) == I2C_SLAVE_FORCE;
        if (claimedByDriver && address == 0x50 && !forced)
            error = EBUSY;
        else
            m_slave = address;
        break;
    }
    case I2C_RDWR: {
        UmockdevData request = resolved(arg, 0, sizeof(i2c_rdwr_ioctl_data));
        const auto *rdwr = reinterpret_cast<const i2c_rdwr_ioctl_data *>(request->data);
        const uint32_t count = rdwr->nmsgs;
        // The message array sits behind one pointer and each message's buffer behind another, so
        // both levels are resolved in turn.
        UmockdevData array = resolved(request.get(), offsetof(i2c_rdwr_ioctl_data, msgs), count * sizeof(i2c_msg));
        auto *messages = reinterpret_cast<i2c_msg *>(array->data);
        std::vector<UmockdevData> buffers;
        for (uint32_t i = 0; i < count; ++i)
            buffers.push_back(resolved(array.get(), i * sizeof(i2c_msg) + offsetof(i2c_msg, buf), messages[i].len));
        error = !(funcs & I2C_FUNC_I2C) ? EOPNOTSUPP : transfer(messages, buffers);
        // As in i2c-dev, success returns the number of messages: 2 for a write-then-read.
        result = count;
        umockdev_ioctl_client_complete(client, error ? -1 : result, error);
        return; // while the buffers are still resolved
    }
    case I2C_SMBUS: {
        UmockdevData request = resolved(arg, 0, sizeof(i2c_smbus_ioctl_data));
        const auto *smbus = reinterpret_cast<const i2c_smbus_ioctl_data *>(request->data);
        UmockdevData block = resolved(request.get(), offsetof(i2c_smbus_ioctl_data, data), sizeof(i2c_smbus_data));
        auto *bytes = reinterpret_cast<i2c_smbus_data *>(block->data)->block;
        const bool supported = smbus->size == I2C_SMBUS_I2C_BLOCK_DATA
                               && (funcs
                                   & (smbus->read_write == I2C_SMBUS_READ ? I2C_FUNC_SMBUS_READ_I2C_BLOCK
                                                                          : I2C_FUNC_SMBUS_WRITE_I2C_BLOCK));
        // block[0] holds the length and the data starts at block[1]. The length is checked before
        // it is used as the size of the span.
        if (!supported || bytes[0] < 1 || bytes[0] > I2C_SMBUS_BLOCK_MAX)
            error = EOPNOTSUPP;
        else if (smbus->read_write == I2C_SMBUS_READ) {
            error = read(uint16_t(m_slave), smbus->command, {bytes + 1, bytes[0]});
            // Cut only after the full read: with a limit of 16, a request for 32 is logged as 32
            // bytes and moves the address pointer by 32, but reports 16.
            bytes[0] = std::min(bytes[0], smbusReplyLimit);
        } else
            error = write(uint16_t(m_slave), smbus->command, {bytes + 1, bytes[0]});
        umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
        return;
    }
    default:
        error = ENOTTY;
    }
    umockdev_ioctl_client_complete(client, error ? -1 : result, error);
}

int EmulatedBus::transfer(i2c_msg *messages, const std::vector<UmockdevData> &buffers)
{
    const size_t count = buffers.size();
    auto bytes = [&](size_t i) { return std::span<uint8_t>(buffers[i]->data, messages[i].len); };
    if (count == 2 && !combinedTransfers)
        return EOPNOTSUPP; // refused before anything goes on the bus
    size_t moved = 0;
    for (size_t i = 0; i < count; ++i)
        if (messages[i].flags & I2C_M_RD)
            moved += messages[i].len;
    int error = EINVAL;
    // The first byte is the memory address. A message of just that byte becomes a write without
    // data, which only sets the pointer.
    if (count == 1 && !(messages[0].flags & I2C_M_RD) && messages[0].len >= 1)
        error = write(messages[0].addr, bytes(0)[0], bytes(0).subspan(1));
    else if (count == 1 && (messages[0].flags & I2C_M_RD))
        error = readOn(messages[0].addr, bytes(0));
    else if (count == 2 && !(messages[0].flags & I2C_M_RD) && messages[0].len == 1 && (messages[1].flags & I2C_M_RD)
             && messages[1].addr == messages[0].addr)
        error = read(messages[0].addr, bytes(0)[0], bytes(1));
    else {
        m_log << "?";
        return EINVAL;
    }
    // The transfer has already happened, so the pointer has moved and start() has logged the entry
    // marked here. With a limit of 100, reading 128 bytes from 0x00 gives "~R00:128".
    if (!error && longestTransfer && moved > longestTransfer) {
        m_log.last().prepend('~');
        return ETIMEDOUT;
    }
    return error;
}

bool EmulatedBus::busyNow() const
{
    if (writeCycleTime.count() > 0)
        return std::chrono::steady_clock::now() < m_busyUntil;
    return m_busyFor > 0;
}

int EmulatedBus::start(uint16_t address, const QString &entry)
{
    // Returns before anything is logged or counted, so a write cycle does not advance.
    if (failErrno)
        return failErrno;
    // Taken before the countdown, so that the last counted transaction is still refused: with
    // writeCycle 3, the three transactions after a write fail and the fourth is answered.
    const bool busy = busyNow();
    if (busy && !stuckBusy && writeCycleTime.count() == 0)
        --m_busyFor;
    if (!chipPresent || address != 0x50 || busy) {
        m_log << "-" + entry;
        return noAckErrno;
    }
    m_log << entry;
    return 0;
}

QString EmulatedBus::entry(char kind, int memAddr, size_t count)
{
    // A negative memAddr means that no memory address was sent, as from readOn().
    return memAddr < 0 ? QString::asprintf("%c:%zu", kind, count)
                       : QString::asprintf("%c%02X:%zu", kind, unsigned(memAddr), count);
}

int EmulatedBus::write(uint16_t address, uint8_t memAddr, std::span<const uint8_t> data)
{
    if (const int error = start(address, entry('W', memAddr, data.size())))
        return error;
    // The masks need pageSize to be a power of two. With 8, three bytes at 0x06 go to 0x06, 0x07
    // and 0x00, and the pointer ends at 0x01.
    const unsigned page = memAddr & ~(pageSize - 1);
    unsigned offset = memAddr & (pageSize - 1);
    for (uint8_t byte : data) {
        m_cells[page | offset] = byte;
        offset = (offset + 1) & (pageSize - 1);
    }
    m_pointer = uint8_t(page | offset);
    // Setting the address alone starts no write cycle.
    if (!data.empty()) {
        m_busyFor = writeCycle;
        m_busyUntil = stuckBusy ? std::chrono::steady_clock::time_point::max()
                                : std::chrono::steady_clock::now() + writeCycleTime;
    }
    return 0;
}

int EmulatedBus::read(uint16_t address, uint8_t memAddr, std::span<uint8_t> data)
{
    if (const int error = start(address, entry('R', memAddr, data.size())))
        return error;
    m_pointer = memAddr;
    // The 8-bit pointer covers exactly the 256 cells, so a long read wraps instead of running off
    // the array.
    for (uint8_t &byte : data)
        byte = m_cells[m_pointer++];
    return 0;
}

int EmulatedBus::readOn(uint16_t address, std::span<uint8_t> data)
{
    if (const int error = start(address, entry('R', -1, data.size())))
        return error;
    // Starts at the cell after the last one read or written, or at an address set by a write
    // without data.
    for (uint8_t &byte : data)
        byte = m_cells[m_pointer++];
    return 0;
}

} // namespace tarvik::testing
