// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>

#include <sys/resource.h>

// Limits the size of files this process writes (ulimit -f), for its
// lifetime. By default SIGXFSZ is ignored meanwhile, so that a write beyond
// the limit fails with EFBIG instead of killing the process; a test of a
// program that sets the signal up itself leaves it as the program set it.
// Works for root too. A limit of 0 bytes leaves the size as it was.
class FileSizeLimit
{
public:
    enum class Signal { Ignored, AsSet };

    explicit FileSizeLimit(rlim_t bytes, Signal signal = Signal::Ignored) : m_signal(signal)
    {
        if (m_signal == Signal::Ignored)
            m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_known = getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
        rlimit limited = m_previous;
        if (bytes > 0)
            limited.rlim_cur = bytes;
        m_set = m_known && setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_known)
            setrlimit(RLIMIT_FSIZE, &m_previous);
        if (m_signal == Signal::Ignored)
            std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return m_set; }

private:
    Signal m_signal;
    rlimit m_previous{};
    void (*m_previousHandler)(int) = SIG_DFL;
    bool m_known = false;
    bool m_set = false;
};
