// SPDX-License-Identifier: MIT
#pragma once
// What the backends of USB adapters driven over libusb that run each I2C
// transaction as one batch of commands (batched_transactions.h) share:
// libusb started with the backend, the page size, the adapters as last
// counted, and the calls that need no more than the adapter ready and its
// batches run. A backend adds how it finds, names, readies and configures
// its adapters, and exchange(), which runs one batch.

#include "backend.h"
#include "batched_transactions.h"
#include "usb/usb_device.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tarvik::usb {

template<typename Adapter, typename Commands>
class BatchedBackend : public Backend
{
public:
    Status open(int index) final
    {
        Adapter *adapter = nullptr;
        return ready(index, adapter);
    }

    Status write(int index, uint8_t devAddr, uint8_t memAddr, std::span<const uint8_t> data) final
    {
        Adapter *adapter = nullptr;
        if (Status status = ready(index, adapter); !status.ok())
            return status;
        return transactions(*adapter).write(devAddr, memAddr, data, std::min(m_pageSize, m_maxWritePiece));
    }

    Status read(int index, uint8_t devAddr, uint8_t memAddr, std::span<uint8_t> data) final
    {
        Adapter *adapter = nullptr;
        if (Status status = ready(index, adapter); !status.ok())
            return status;
        return transactions(*adapter).read(devAddr, memAddr, data, m_maxReadPiece);
    }

    Status postConfigure(int index, int32_t) final
    {
        // Nothing left to do once the clock is set.
        return known(index) ? Status::success() : noSuchAdapter(m_adapters.size());
    }

protected:
    // A write goes in pieces of at most maxWritePiece bytes (a power of two
    // for forEachPage; the page size may make them fewer), a read in pieces
    // of at most maxReadPiece; acknowledged(byte) reads the acknowledge of a
    // byte sent from its answer byte.
    BatchedBackend(unsigned maxWritePiece, size_t maxReadPiece, bool (*acknowledged)(uint8_t))
        : m_pageSize(pageSizeFromEnvironment())
        , m_maxWritePiece(maxWritePiece)
        , m_maxReadPiece(maxReadPiece)
        , m_acknowledged(acknowledged)
    {
        if (const int error = libusb_init(&m_context); error < 0) {
            m_initError = libusbError(error);
            m_context = nullptr;
        }
    }

    // The backend has let go of its adapters by now, in its own destructor.
    ~BatchedBackend() override
    {
        if (m_context)
            libusb_exit(m_context);
    }

    bool known(int index) const { return index >= 0 && size_t(index) < m_adapters.size(); }

    // The adapter at index, opened and set up if it is not yet (again).
    virtual Status ready(int index, Adapter *&adapter) = 0;
    // Runs the batch and fills answer (batched_transactions.h).
    virtual Status exchange(Adapter &adapter, Commands &commands, std::vector<uint8_t> &answer,
                            const std::string &what) = 0;

    libusb_context *m_context = nullptr; // null when libusb did not start, for m_initError
    std::string m_initError;
    std::vector<Adapter> m_adapters; // index -> adapter, as last counted

private:
    BatchedTransactions<Commands> transactions(Adapter &adapter)
    {
        return {[this, &adapter](Commands &commands, std::vector<uint8_t> &answer, const std::string &what) {
                    return exchange(adapter, commands, answer, what);
                },
                m_acknowledged};
    }

    const unsigned m_pageSize;
    const unsigned m_maxWritePiece;
    const size_t m_maxReadPiece;
    bool (*const m_acknowledged)(uint8_t);
};

} // namespace tarvik::usb
