// SPDX-License-Identifier: MIT
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// For as long as it lives, the calling thread is held to file permissions as
// any user is: the capabilities that let root ignore them (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH, CAP_FOWNER) are dropped from the thread's effective set,
// and given back afterwards. A user without them loses nothing. Tests use it to
// try refused opens and unwritable directories when they run as root.
class PermissionOverrideDropped
{
public:
    PermissionOverrideDropped()
    {
        ::syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3];
        for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i)
            held[i] = m_saved[i];
        held[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER);
        ::syscall(SYS_capset, &m_header, held);
    }
    ~PermissionOverrideDropped() { ::syscall(SYS_capset, &m_header, m_saved); }
    PermissionOverrideDropped(const PermissionOverrideDropped &) = delete;
    PermissionOverrideDropped &operator=(const PermissionOverrideDropped &) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3] = {};
};
