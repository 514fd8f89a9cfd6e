// SPDX-License-Identifier: MIT
// The auto backend, the default: at every count the adapters are the real
// ones that are present, as the backends of real adapters find them, in
// the order of realBackendKinds() (kBackendKinds in backend.cpp), each
// backend's adapters in its own order. Only when none of them has one is the simulated bench
// used, and stderr says so in one line with what was looked for, so that a
// simulated run is never taken for a real one. A real adapter that is
// present but cannot be opened is counted all the same: opening it fails
// with the reason.

#include "backend.h"

#include <vector>

namespace tarvik {

namespace {

class AutoBackend final : public Backend
{
public:
    AutoBackend()
    {
        const EachLineOnce once;
        for (const BackendKind &kind : realBackendKinds()) {
            m_parts.push_back(Part{kind.name, kind.make()});
            m_parts.back().backend->leaveNoneFoundToCaller();
        }
    }

    int32_t count() override
    {
        m_adapters.clear();
        m_simulated = false;
        bool refused = false;
        for (Part &part : m_parts) {
            const int32_t found = part.backend->count();
            refused = refused || part.backend->settingsRefused();
            for (int32_t i = 0; i < found; ++i)
                m_adapters.push_back(Adapter{&part, i});
        }
        if (refused) {
            // The refusal said that no adapters are reported; a guess at
            // what was meant could be the wrong bus.
            m_adapters.clear();
            return 0;
        }
        if (!m_adapters.empty())
            return int32_t(m_adapters.size());

        std::string looked;
        for (const Part &part : m_parts) {
            std::string what = part.backend->lookedFor();
            if (what.empty())
                what = format("the %s backend's adapters", part.name);
            looked += (looked.empty() ? "" : "; ") + what;
        }
        diagnose("no real adapter found (looked for " + looked
                 + "); using the simulated bench, whose board information says \"(simulated)\"");
        if (!m_sim)
            m_sim = makeSimBackend();
        m_simulated = true;
        return m_sim->count();
    }

    std::string adapterAt(int index) const override
    {
        if (m_simulated)
            return "sim " + m_sim->adapterAt(index);
        if (!known(index))
            return {};
        const Adapter &adapter = m_adapters[size_t(index)];
        return std::string(adapter.part->name) + " " + adapter.part->backend->adapterAt(adapter.index);
    }

    Status open(int index) override
    {
        return forward(index, [](Backend &backend, int at) { return backend.open(at); });
    }

    Status configure(int index, const I2CSettings &settings) override
    {
        return forward(index, [&](Backend &backend, int at) { return backend.configure(at, settings); });
    }

    Status boardInfo(int index, QXI_BoardInfo &info) override
    {
        return forward(index, [&](Backend &backend, int at) { return backend.boardInfo(at, info); });
    }

    Status write(int index, uint8_t devAddr, uint8_t memAddr, std::span<const uint8_t> data) override
    {
        return forward(index, [&](Backend &backend, int at) { return backend.write(at, devAddr, memAddr, data); });
    }

    Status read(int index, uint8_t devAddr, uint8_t memAddr, std::span<uint8_t> data) override
    {
        return forward(index, [&](Backend &backend, int at) { return backend.read(at, devAddr, memAddr, data); });
    }

    Status postConfigure(int index, int32_t value) override
    {
        return forward(index, [&](Backend &backend, int at) { return backend.postConfigure(at, value); });
    }

private:
    struct Part
    {
        const char *name;
        std::unique_ptr<Backend> backend;
    };
    // A real adapter: its backend and its index there.
    struct Adapter
    {
        Part *part;
        int index;
    };

    bool known(int index) const { return index >= 0 && size_t(index) < m_adapters.size(); }

    // Hands the call to the backend that has the adapter at index.
    template<typename Call>
    Status forward(int index, Call call)
    {
        if (m_simulated)
            return call(*m_sim, index);
        if (!known(index))
            return noSuchAdapter(m_adapters.size());
        const Adapter &adapter = m_adapters[size_t(index)];
        return call(*adapter.part->backend, adapter.index);
    }

    std::vector<Part> m_parts;       // in the order of realBackendKinds()
    std::vector<Adapter> m_adapters; // index -> real adapter, as last counted
    // Made when first needed, then kept with its EEPROMs' content.
    std::unique_ptr<Backend> m_sim;
    bool m_simulated = false; // the last count found no real adapter
};

} // namespace

std::unique_ptr<Backend> makeAutoBackend()
{
    return std::make_unique<AutoBackend>();
}

} // namespace tarvik
