// SPDX-License-Identifier: MIT
// The ch341 backend of a library built without libusb-1.0: it says so and
// reports no adapters, so that TARVIK_BACKEND=ch341 never falls back to
// another backend.

#include "backend.h"

namespace tarvik {

namespace {

constexpr char kWhy[] = "the ch341 backend is not part of this build: libusb-1.0 was not found when "
                        "the library was built (install libusb-1.0-0-dev and build again)";

class Ch341Unavailable final : public Backend {
public:
    int32_t count() override
    {
        if (!noneFoundIsCallers())
            diagnose(std::string(kWhy) + "; no CH341A adapters are reported");
        return 0;
    }
    std::string lookedFor() const override { return "no CH341A adapters (libusb-1.0 was missing when this library was built)"; }
    Status open(int) override { return Status::failure(kWhy); }
    Status configure(int, const I2CSettings&) override { return Status::failure(kWhy); }
    Status boardInfo(int, QXI_BoardInfo&) override { return Status::failure(kWhy); }
    Status write(int, uint8_t, uint8_t, std::span<const uint8_t>) override { return Status::failure(kWhy); }
    Status read(int, uint8_t, uint8_t, std::span<uint8_t>) override { return Status::failure(kWhy); }
    Status postConfigure(int, int32_t) override { return Status::failure(kWhy); }
};

} // namespace

std::unique_ptr<Backend> makeCh341Backend()
{
    return std::make_unique<Ch341Unavailable>();
}

} // namespace tarvik
