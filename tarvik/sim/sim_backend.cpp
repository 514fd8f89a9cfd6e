// SPDX-License-Identifier: MIT
// The simulated bench: TARVIK_SIM_ADAPTERS adapters, each with one I2C
// channel and a 24C02 at 0xA0, optionally kept in a file across runs and
// with faults injected on request.

#include "backend.h"
#include "eeprom24c02.h"
#include "eeprom_file.h"
#include "environment.h"
#include "faults.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvik {

namespace {

constexpr int kDefaultAdapters = 1;
constexpr int kMaxAdapters = 16;

int adaptersFromEnvironment()
{
    const EnvironmentValue setting = environmentValue("TARVIK_SIM_ADAPTERS");
    if (!setting.isSet())
        return kDefaultAdapters;
    const std::optional<int64_t> value = wholeNumber(setting.text, 0, kMaxAdapters);
    if (!value) {
        diagnose(format("%s is not a number from 0 to %d; simulating %d", setting.quoted().c_str(), kMaxAdapters,
                        kDefaultAdapters));
        return kDefaultAdapters;
    }
    return int(*value);
}

Faults faultsFromEnvironment()
{
    const EnvironmentValue setting = environmentValue("TARVIK_SIM_FAULTS");
    std::string error;
    if (std::optional<Faults> faults = parseFaults(setting.raw, &error))
        return *faults;
    diagnose(format("%s refused: %s; no faults are injected", setting.quoted().c_str(), error.c_str()));
    return {};
}

class SimBackend final : public Backend
{
public:
    SimBackend() : m_chips(size_t(adaptersFromEnvironment())), m_faults(faultsFromEnvironment())
    {
        // A file name is taken as it is, blanks and all; only a value of
        // blanks alone counts as unset, as for every variable.
        const EnvironmentValue file = environmentValue("TARVIK_SIM_EEPROM");
        if (file.isSet())
            load(file.raw);
    }

    int32_t count() override { return m_faults.countResult.value_or(int32_t(m_chips.size())); }

    Status open(int index) override { return check(FaultOp::Open, index); }

    Status configure(int index, const I2CSettings &) override
    {
        // Any clock the front end lets through suits the simulated chip.
        return check(FaultOp::Configure, index);
    }

    Status postConfigure(int index, int32_t) override { return check(FaultOp::Post, index); }

    Status boardInfo(int index, QXI_BoardInfo &info) override
    {
        if (Status status = check(FaultOp::Query, index); !status.ok())
            return status;
        std::snprintf(info.productName, sizeof info.productName, "Tarvik USB-I2C adapter (simulated)");
        const uint8_t firmware[4] = {0, 1, 0, 3};
        const uint8_t hardware[4] = {0, 2, 1, 0};
        std::memcpy(info.firmwareVersion, firmware, sizeof firmware);
        std::memcpy(info.hardwareVersion, hardware, sizeof hardware);
        // 11 characters and the terminating zero fill the 12-byte field.
        char serial[sizeof info.serialNumber];
        std::snprintf(serial, sizeof serial, "SIM%08u", unsigned(index + 1) % 100000000u);
        std::memcpy(info.serialNumber, serial, sizeof serial);
        return Status::success();
    }

    Status write(int index, uint8_t devAddr, uint8_t memAddr, std::span<const uint8_t> data) override
    {
        if (Status status = check(FaultOp::Write, index); !status.ok())
            return status;
        // A refused file is never written, so no write may seem to stick.
        if (m_file && !m_file->refusal().empty())
            return Status::failure(m_file->refusal()
                                   + " (refused when the library started; "
                                     "nothing was written)");
        Eeprom24C02 &chip = m_chips[size_t(index)];
        Status status =
            forEachPage(memAddr, data, Eeprom24C02::kPageSize, [&](uint8_t address, std::span<const uint8_t> page) {
                if (!chip.write(devAddr, address, page))
                    return noAcknowledge(devAddr);
                return awaitWriteCycle(devAddr, address, [&](bool &acked) {
                    acked = chip.probe(devAddr);
                    return Status::success();
                });
            });
        // Save even after a partial write: the pages written are in the chip.
        if (m_file) {
            std::string error;
            if (!m_file->save(contents(), &error) && status.ok())
                return Status::failure("data written, but " + error);
        }
        return status;
    }

    Status read(int index, uint8_t devAddr, uint8_t memAddr, std::span<uint8_t> data) override
    {
        if (Status status = check(FaultOp::Read, index); !status.ok())
            return status;
        if (!m_chips[size_t(index)].read(devAddr, memAddr, data))
            return noAcknowledge(devAddr);
        return Status::success();
    }

private:
    Status check(FaultOp op, int index) const
    {
        if (index < 0 || size_t(index) >= m_chips.size())
            return Status::failure(format("no such adapter (TARVIK_SIM_ADAPTERS=%zu)", m_chips.size()));
        if (m_faults.fails(op, index))
            return Status::failure(format("fault injected by TARVIK_SIM_FAULTS (%s)", faultOpName(op)));
        return Status::success();
    }

    static Status noAcknowledge(uint8_t devAddr)
    {
        if (devAddr != Eeprom24C02::kDeviceAddress)
            return Status::failure(format("no acknowledge from device address 0x%02X (the EEPROM is at 0x%02X)",
                                          devAddr, Eeprom24C02::kDeviceAddress));
        return Status::failure(format("no acknowledge from device address 0x%02X (busy)", devAddr));
    }

    // The file holds 256 bytes per adapter, adapter 0 first.
    void load(std::string_view path)
    {
        m_file.emplace(std::string(path));
        const std::optional<std::vector<uint8_t>> bytes = m_file->load(m_chips.size() * Eeprom24C02::kSize);
        if (!bytes)
            return;
        for (size_t i = 0; i < m_chips.size(); ++i) {
            Eeprom24C02::Contents contents;
            std::memcpy(contents.data(), bytes->data() + i * contents.size(), contents.size());
            m_chips[i].setContents(contents);
        }
    }

    std::vector<uint8_t> contents() const
    {
        std::vector<uint8_t> bytes;
        bytes.reserve(m_chips.size() * Eeprom24C02::kSize);
        for (const Eeprom24C02 &chip : m_chips)
            bytes.insert(bytes.end(), chip.contents().begin(), chip.contents().end());
        return bytes;
    }

    std::vector<Eeprom24C02> m_chips;
    Faults m_faults;
    std::optional<EepromFile> m_file; // TARVIK_SIM_EEPROM, when set
};

} // namespace

std::unique_ptr<Backend> makeSimBackend()
{
    return std::make_unique<SimBackend>();
}

} // namespace tarvik
