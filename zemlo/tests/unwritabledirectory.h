// SPDX-License-Identifier: MIT
#pragma once

#include "permissionoverride.h"

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// For as long as it lives (if active), the current directory has no write
// permission and the calling thread is held to it as any user is (see
// PermissionOverrideDropped). Afterwards the directory is the owner's to
// write and remove again.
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
        m_held = std::make_unique<PermissionOverrideDropped>();
    }
    ~UnwritableCurrentDirectory()
    {
        if (!m_active)
            return;
        m_held.reset();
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
    std::unique_ptr<PermissionOverrideDropped> m_held;
};
