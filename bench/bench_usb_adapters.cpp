// SPDX-License-Identifier: MIT
// One "Write&Read Once" through each USB backend, on the emulated adapters
// of their tests (a CH341A, an FT232H, each with a 24C02): pomvale's
// command as a user presses it, after Scan Open Device and Init. Prints the
// median and the fastest of many presses for each, and how many USB
// transfers of commands one press took on the FT232H (one per I2C
// transaction: the write, each acknowledge poll, the read). The emulated
// EEPROM's write cycle takes at least two polls, as a real one does; the
// figures compare the backends, not the hardware.
//
//   bench_usb_adapters [PRESSES]   (default 200; runs itself under umockdev-wrapper)

#include "ch341/tests/ch341_bench.h"
#include "ft232h/tests/ft232h_bench.h"
#include "pomvaledlg.h"
#include "tarvik_testing.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

struct Figures
{
    double medianMs = 0;
    double fastestMs = 0;
};

// Presses Write&Read Once presses times on an adapter the bench has, with
// the driver started afresh for backend.
Figures measure(const char *backend, int presses)
{
    tarvik::testing::startBench({{"TARVIK_BACKEND", backend}});
    CpomvaleDlg dlg;
    dlg.show();
    dlg.Commands().OnScanOpenDevice();
    dlg.Commands().OnInitDevice();
    std::vector<double> ms;
    for (int i = 0; i < presses; ++i) {
        QElapsedTimer clock;
        clock.start();
        dlg.Commands().OnWriteReadOnce();
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

} // namespace

int main(int argc, char **argv)
{
    if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload")) {
        execvp(UMOCKDEV_WRAPPER, [&] {
            static std::vector<char *> args;
            args.push_back(const_cast<char *>(UMOCKDEV_WRAPPER));
            args.insert(args.end(), argv, argv + argc);
            args.push_back(nullptr);
            return args.data();
        }());
        std::perror("bench_usb_adapters: cannot start " UMOCKDEV_WRAPPER);
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    Figures ch341;
    {
        tarvik::ch341::Bench bench;
        bench.addAdapter(tarvik::ch341::kPort3);
        ch341 = measure("ch341", presses);
    }
    Figures ft232h;
    int transfers = 0;
    {
        tarvik::mpsse::Bench bench;
        auto &chip = bench.addAdapter(tarvik::mpsse::kFt232h);
        ft232h = measure("ft232h", presses);
        transfers = chip.withChannel(0, [](tarvik::mpsse::EmulatedFt232h::Channel &c) { return c.transfers; });
    }

    std::printf("Write&Read Once on emulated USB adapters (%d presses each, after Scan Open Device and Init):\n",
                presses);
    std::printf("  CH341A: median %.2f ms, fastest %.2f ms\n", ch341.medianMs, ch341.fastestMs);
    std::printf("  FT232H: median %.2f ms, fastest %.2f ms, %.1f command transfers a press\n", ft232h.medianMs,
                ft232h.fastestMs, double(transfers - 2) / presses); // less the scan's and Init's
    return 0;
}
