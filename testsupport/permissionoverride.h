// SPDX-License-Identifier: MIT
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// For as long as it lives, the calling thread runs without the capabilities
// in `dropped` (bits of CAP_* numbers below 32) in its effective set; they are
// given back afterwards. A user without them loses nothing.
class CapabilitiesDropped
{
public:
    explicit CapabilitiesDropped(__u32 dropped)
    {
        ::syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3];
        for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i)
            held[i] = m_saved[i];
        held[0].effective &= ~dropped;
        ::syscall(SYS_capset, &m_header, held);
    }
    ~CapabilitiesDropped() { ::syscall(SYS_capset, &m_header, m_saved); }
    CapabilitiesDropped(const CapabilitiesDropped &) = delete;
    CapabilitiesDropped &operator=(const CapabilitiesDropped &) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3] = {};
};

// The thread held to file permissions as any user is: without the
// capabilities that let root ignore them (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH, CAP_FOWNER). Tests use it to try refused opens and
// unwritable directories when they run as root.
class PermissionOverrideDropped : public CapabilitiesDropped
{
public:
    PermissionOverrideDropped()
        : CapabilitiesDropped(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER)
    {
    }
};
