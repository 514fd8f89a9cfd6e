// SPDX-License-Identifier: MIT
#pragma once
// The EEPROM transfers of an adapter that runs each I2C transaction as one
// batch of commands and reports the acknowledge of every byte it sends (the
// CH341A's stream packets, the MPSSE's command batches). Commands builds a
// batch: start() (also a repeated start), stop(), send(byte) and
// receive(count), the last byte received not acknowledged. exchange(batch,
// answer, what) runs it and fills answer with one byte per byte sent, read
// by acknowledged(byte), then the bytes received; what names the transfer
// in a failure, such as "writing 8 bytes at 0x00".

#include "backend.h"

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tarvik {

template<typename Commands>
class BatchedTransactions
{
public:
    using Exchange = std::function<Status(Commands &, std::vector<uint8_t> &, const std::string &)>;

    BatchedTransactions(Exchange exchange, bool (*acknowledged)(uint8_t))
        : m_exchange(std::move(exchange)), m_acknowledged(acknowledged)
    {
    }

    // A write in pieces of at most pieceSize bytes (a power of two) that
    // stay inside one EEPROM page each.
    Status write(uint8_t devAddr, uint8_t memAddr, std::span<const uint8_t> data, unsigned pieceSize) const
    {
        return forEachPage(memAddr, data, pieceSize, [&](uint8_t address, std::span<const uint8_t> bytes) {
            return writePage(devAddr, address, bytes);
        });
    }

    // A read in pieces of at most maxPiece bytes, split at 0xFF.
    Status read(uint8_t devAddr, uint8_t memAddr, std::span<uint8_t> data, size_t maxPiece) const
    {
        return forEachReadPiece(memAddr, data, maxPiece, [&](uint8_t address, std::span<uint8_t> bytes) {
            return readPiece(devAddr, address, bytes);
        });
    }

    // One piece of a write (forEachPage): START, the device address, the
    // memory address, the data, STOP; then acknowledge polling, since the
    // chip ignores its address until its write cycle is over.
    Status writePage(uint8_t devAddr, uint8_t address, std::span<const uint8_t> bytes) const
    {
        Commands commands;
        commands.start().send(devAddr).send(address);
        for (uint8_t byte : bytes)
            commands.send(byte);
        commands.stop();
        const std::string what = format("writing %zu bytes at 0x%02X", bytes.size(), address);
        std::vector<uint8_t> answer;
        if (Status result = m_exchange(commands, answer, what); !result.ok())
            return result;
        if (Status result = check(answer, devAddr, what); !result.ok())
            return result;
        return awaitWriteCycle(devAddr, address, [&](bool &acked) {
            Commands probe;
            probe.start().send(devAddr).stop();
            std::vector<uint8_t> reply;
            Status result =
                m_exchange(probe, reply, format("polling for the acknowledge after writing at 0x%02X", address));
            acked = result.ok() && m_acknowledged(reply[0]);
            return result;
        });
    }

    // One piece of a read (forEachReadPiece), a random read: the memory
    // address written, then a repeated start and the bytes read.
    Status readPiece(uint8_t devAddr, uint8_t address, std::span<uint8_t> bytes) const
    {
        Commands commands;
        commands.start().send(devAddr).send(address).start().send(uint8_t(devAddr | 1)).receive(bytes.size()).stop();
        const std::string what = format("reading %zu bytes at 0x%02X", bytes.size(), address);
        std::vector<uint8_t> answer;
        if (Status result = m_exchange(commands, answer, what); !result.ok())
            return result;
        if (Status result = check(std::span(answer).first(2), devAddr, what); !result.ok())
            return result;
        // The address again, for reading, after the repeated start: no data
        // byte, whatever its place in the answer.
        if (!m_acknowledged(answer[2]))
            return Status::failure(format("%s: device 0x%02X did not acknowledge its read address 0x%02X", what.c_str(),
                                          devAddr, unsigned(devAddr | 1)));
        std::copy(answer.begin() + 3, answer.end(), bytes.begin());
        return Status::success();
    }

private:
    Status check(std::span<const uint8_t> answer, uint8_t devAddr, const std::string &what) const
    {
        std::vector<bool> acked;
        for (uint8_t byte : answer)
            acked.push_back(m_acknowledged(byte));
        return checkAcknowledges(acked, devAddr, what);
    }

    Exchange m_exchange;
    bool (*m_acknowledged)(uint8_t);
};

} // namespace tarvik
