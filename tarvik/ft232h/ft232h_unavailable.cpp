// SPDX-License-Identifier: MIT
// The ft232h backend of a library built without libftdi1 (or libusb-1.0):
// it says so and reports no adapters, so that TARVIK_BACKEND=ft232h never
// falls back to another backend.

#include "backend.h"

namespace tarvik {

namespace {

constexpr char kWhy[] = "the ft232h backend is not part of this build: libftdi1 or libusb-1.0 was not found when "
                        "the library was built (install libftdi1-dev and libusb-1.0-0-dev and build again)";

class Ft232hUnavailable final : public Backend {
public:
    int32_t count() override
    {
        diagnose(std::string(kWhy) + "; no FT232H adapters are reported");
        return 0;
    }
    Status open(int) override { return Status::failure(kWhy); }
    Status configure(int, const I2CSettings&) override { return Status::failure(kWhy); }
    Status boardInfo(int, QXI_BoardInfo&) override { return Status::failure(kWhy); }
    Status write(int, uint8_t, uint8_t, std::span<const uint8_t>) override { return Status::failure(kWhy); }
    Status read(int, uint8_t, uint8_t, std::span<uint8_t>) override { return Status::failure(kWhy); }
    Status postConfigure(int, int32_t) override { return Status::failure(kWhy); }
};

} // namespace

std::unique_ptr<Backend> makeFt232hBackend()
{
    return std::make_unique<Ft232hUnavailable>();
}

} // namespace tarvik
