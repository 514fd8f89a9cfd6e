// SPDX-License-Identifier: MIT
#include "ft232h/tests/emulated_ft232h.h"

#include <algorithm>

namespace tarvik::mpsse {

namespace {

// The vendor requests libftdi sends.
constexpr uint8_t kReset = 0x00; // value 0: reset, 1 and 2: purge a buffer
constexpr uint8_t kSetLatency = 0x09;
constexpr uint8_t kGetLatency = 0x0A;
constexpr uint8_t kSetBitMode = 0x0B; // value: mode << 8 | pin mask
// Accepted and of no consequence here: modem control, flow control, baud
// rate, data characteristics.
constexpr uint8_t kSerialSettings[] = {0x01, 0x02, 0x03, 0x04};

// Two modem-status bytes lead every packet the chip sends.
constexpr uint8_t kModemStatus[] = {0x32, 0x60};

} // namespace

EmulatedFt232h::EmulatedFt232h(UsbIdentity identity) : EmulatedUsbDevice(identity)
{
    // Each interface gets its own engine and bus, so an FT4232H has four channels here although
    // kChips gives it two with an MPSSE.
    for (int i = 0; i < interfacesOf(identity); ++i)
        m_channels.push_back(std::make_unique<Channel>());
}

EmulatedFt232h::~EmulatedFt232h() = default;

// Matches the product ID alone and ignores the release, so the bench's FT2232D (0x6010, 0x0500)
// gets two interfaces like an FT2232H. An ID outside kChips, such as 0x6001, gets one.
int EmulatedFt232h::interfacesOf(const UsbIdentity &id)
{
    for (const ChipKind &chip : kChips)
        if (chip.productId == id.product)
            return chip.interfaces;
    return 1;
}

// Counts from 0. bulkOut() and controlRequest() can pass 0 - 1, for endpoint 0 or an index such as
// 0x0100; that wraps to the largest size_t, fails the range test and gives null.
EmulatedFt232h::Channel *EmulatedFt232h::channelOf(size_t interface)
{
    return interface < m_channels.size() ? m_channels[interface].get() : nullptr;
}

bool EmulatedFt232h::bulkOut(uint8_t endpoint, std::span<const uint8_t> bytes)
{
    // Interface n has endpoints 0x02 + 2n (OUT) and 0x81 + 2n (IN).
    Channel *channel = endpoint % 2 == 0 ? channelOf(endpoint / 2 - 1) : nullptr;
    if (!channel)
        return false;
    ++channel->transfers;
    // Told before the engine runs the bytes, so the transfer comes ahead of the bus conditions it
    // causes. In MPSSE mode the engine has run each complete command when receive() returns, and
    // the answers wait for bulkIn().
    channel->bus.transferArrived();
    channel->engine.receive(bytes);
    return true;
}

std::optional<std::vector<uint8_t>> EmulatedFt232h::bulkIn(uint8_t endpoint, size_t max)
{
    // Integer division drops the odd bit: 0x81 gives 1 / 2 = 0, channel A, and 0x83 gives 3 / 2 =
    // 1, channel B.
    Channel *channel = endpoint % 2 == 1 ? channelOf((endpoint & 0x7F) / 2) : nullptr;
    if (!channel)
        return std::nullopt;
    // A packet with the modem status alone when there is nothing else; a
    // short packet ends the transfer.
    std::vector<uint8_t> transfer;
    // The condition keeps room for the status bytes, so the subtraction below cannot go under
    // zero; a max below 2 gives an empty transfer. With max 1024 and 600 answer bytes ready, the
    // packets carry 510 and 90 of them, 604 bytes in all.
    while (transfer.size() + sizeof kModemStatus <= max) {
        const size_t room = std::min(kPacketSize, max - transfer.size()) - sizeof kModemStatus;
        const std::vector<uint8_t> data = channel->engine.take(room);
        transfer.insert(transfer.end(), std::begin(kModemStatus), std::end(kModemStatus));
        transfer.insert(transfer.end(), data.begin(), data.end());
        // Exactly 510 bytes make a full packet, which does not end the transfer: if max allows, a
        // packet of status bytes alone follows.
        if (data.size() < kPacketSize - sizeof kModemStatus)
            break;
    }
    return transfer;
}

bool EmulatedFt232h::controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                    std::span<uint8_t> data, size_t &length)
{
    // Vendor requests name the channel in wIndex: 1 is A.
    Channel *channel = (requestType & 0x7F) == 0x40 && index >= 1 ? channelOf(size_t(index & 0xFF) - 1) : nullptr;
    if (!channel)
        return false;
    switch (request) {
    case kReset:
        if (value == 0)
            channel->engine.reset();
        else if (value == 1 || value == 2)
            (value == 1 ? channel->engine.purgeAnswer() : channel->engine.purgeCommands());
        else
            return false;
        return true;
    case kSetLatency:
        // Only the low byte counts, and 0 is raised to 1.
        channel->engine.setLatency(std::max(1u, unsigned(value & 0xFF)));
        return true;
    case kGetLatency:
        if (data.empty())
            return false;
        data[0] = uint8_t(channel->engine.latency());
        length = 1;
        return true;
    case kSetBitMode:
        channel->engine.setBitMode(uint8_t(value >> 8));
        return true;
    default:
        return std::find(std::begin(kSerialSettings), std::end(kSerialSettings), request) != std::end(kSerialSettings);
    }
}

void EmulatedFt232h::pluggedIn()
{
    // Replugging leaves MPSSE mode and drops pending commands, but the channel's count of
    // transfers goes on.
    for (auto &channel : m_channels) {
        channel->engine.reset();
        channel->bus.powerUp();
    }
}

QByteArray EmulatedFt232h::descriptorsOf(const UsbIdentity &id)
{
    const int interfaces = interfacesOf(id);
    // These 8 bytes, three words sent low byte first and four single bytes make up the 18 (0x12)
    // that the first byte announces.
    QByteArray device = QByteArray::fromHex("1201000200000040");
    for (uint16_t word : {uint16_t(kVendorId), id.product, id.release})
        device.append(char(word & 0xFF)).append(char(word >> 8));
    device
        .append(char(0))                                  // iManufacturer
        .append(char(id.productString.isEmpty() ? 0 : 2)) // iProduct
        .append(char(id.serialString.isEmpty() ? 0 : 3))  // iSerialNumber
        .append(char(1));                                 // configurations
    // Must match what the loop appends: 9 bytes for the configuration and 23 per interface, so 32
    // for one interface, 55 for two and 101 for four.
    const int total = 9 + interfaces * (9 + 7 + 7);
    QByteArray config = QByteArray::fromHex("0902");
    config.append(char(total & 0xFF)).append(char(total >> 8)).append(char(interfaces));
    config += QByteArray::fromHex("0100805a");
    for (int i = 0; i < interfaces; ++i) {
        config += QByteArray::fromHex("0904");
        config.append(char(i)).append('\0').append(char(2));
        config += QByteArray::fromHex("ffffff02");
        // IN 0x81 + 2i, OUT 0x02 + 2i, bulk, 512 bytes.
        config += QByteArray::fromHex("0705").append(char(0x81 + 2 * i)) + QByteArray::fromHex("02000200");
        config += QByteArray::fromHex("0705").append(char(0x02 + 2 * i)) + QByteArray::fromHex("02000200");
    }
    return device + config;
}

} // namespace tarvik::mpsse
