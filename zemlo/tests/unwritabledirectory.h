// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// For as long as it lives (if active), the current directory has no write
// permission and the calling thread is held to it as any user is: root's
// capabilities to override file permissions are dropped from the thread's
// effective set (a user without them loses nothing). Afterwards the directory
// is the owner's to write and remove again.
class UnwritableCurrentDirectory
{
public:
    static constexpr const char *kNotRefused =
        "This process may create files in a directory without write permission (is CAP_DAC_OVERRIDE "
        "kept?): an unwritable directory cannot be tried here";

    explicit UnwritableCurrentDirectory(bool active = true) : m_active(active)
    {
        if (!m_active)
            return;
        ::chmod(".", 0555);
        ::syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3];
        for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i)
            held[i] = m_saved[i];
        held[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER);
        ::syscall(SYS_capset, &m_header, held);
    }
    ~UnwritableCurrentDirectory()
    {
        if (!m_active)
            return;
        ::syscall(SYS_capset, &m_header, m_saved);
        ::chmod(".", 0700);
    }
    UnwritableCurrentDirectory(const UnwritableCurrentDirectory &) = delete;
    UnwritableCurrentDirectory &operator=(const UnwritableCurrentDirectory &) = delete;

    // Whether creating a file in it really fails for this thread.
    static bool refusesNewFiles()
    {
        const int probe = ::open(".unwritable-probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (probe < 0)
            return true;
        ::close(probe);
        ::unlink(".unwritable-probe");
        return false;
    }

private:
    bool m_active;
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3] = {};
};
