// SPDX-License-Identifier: MIT
#include "eeprom_file.h"

#include "atomicfile.h"
#include "backend.h"
#include "environment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik {

namespace {

constexpr int kMaxLinks = 40; // as the kernel follows at most

const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// The path with every symbolic link on its last component followed, the way
// open() would; the links in the directories above are left to the kernel.
// Sets errno and returns nothing when it cannot be followed.
std::optional<std::string> followLinks(std::string path)
{
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            return errno == ENOENT ? std::optional(path) : std::nullopt;
        if (!S_ISLNK(info.st_mode))
            return path;
        std::string target(size_t(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        target.resize(size_t(n));
        path = target.starts_with('/') ? target : AtomicFile::DirectoryOf(path) + "/" + target;
    }
    errno = ELOOP;
    return std::nullopt;
}

} // namespace

std::string EepromFile::shownPath() const
{
    return printable(m_path);
}

void EepromFile::refuse(const std::string &why)
{
    m_target.clear();
    m_refusal = "TARVIK_SIM_EEPROM: " + shownPath() + " " + why;
    diagnose(m_refusal + "; refused: the EEPROMs start blank and every write fails");
}

std::optional<std::vector<uint8_t>> EepromFile::load(size_t size)
{
    const std::optional<std::string> target = followLinks(m_path);
    if (!target) {
        refuse(format("cannot be followed: %s", std::strerror(errno)));
        return std::nullopt;
    }
    const std::string linkNote = *target == m_path ? std::string() : "(a link to " + printable(*target) + ") ";

    struct stat info;
    if (::lstat(target->c_str(), &info) != 0) {
        if (errno != ENOENT) {
            refuse(linkNote + format("cannot be looked at: %s", std::strerror(errno)));
            return std::nullopt;
        }
        m_target = *target; // missing: the first save creates it
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        refuse(linkNote + "is " + kindOf(info.st_mode) + ", not a regular file");
        return std::nullopt;
    }

    // Never waits, even if a FIFO took the file's place since the look.
    const int fd = ::open(target->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        refuse(linkNote + format("cannot be read: %s", std::strerror(errno)));
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size + 1);
    size_t got = 0;
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        refuse(linkNote + "is " + kindOf(info.st_mode) + ", not a regular file");
        return std::nullopt;
    }
    while (!error && got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    if (error) {
        refuse(linkNote + format("cannot be read: %s", std::strerror(error)));
        return std::nullopt;
    }

    m_target = *target;
    if (got != size) {
        diagnose(format("TARVIK_SIM_EEPROM: %s holds %s%zu bytes, not %zu (256 per adapter for "
                        "TARVIK_SIM_ADAPTERS=%zu); starting blank",
                        shownPath().c_str(), got == bytes.size() ? "more than " : "", got == bytes.size() ? size : got,
                        size, size / 256));
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

// Replaces the target atomically (AtomicFile::Replace): a crash, a kill or a
// reader never sees half a file, and a failed save leaves nothing behind.
bool EepromFile::save(const std::vector<uint8_t> &bytes, std::string *error) const
{
    if (m_target.empty()) {
        *error = m_refusal;
        return false;
    }
    const std::string shownTarget = printable(m_target);
    // Whatever took the file's place since it was read is not replaced.
    struct stat info;
    const bool exists = ::lstat(m_target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        *error = format("cannot save %s: it is now %s, not a regular file", shownTarget.c_str(), kindOf(info.st_mode));
        return false;
    }

    // The file's owner and mode as they are now; another owner is kept only
    // where the process may set it. Until then, only the process may read it.
    AtomicFile::Policy policy;
    policy.createMode = exists ? 0600 : 0666;
    if (exists) {
        policy.exactMode = info.st_mode & 07777;
        if (info.st_uid != ::geteuid() || info.st_gid != ::getegid())
            policy.owner = std::pair(info.st_uid, info.st_gid);
    }
    const std::string_view content(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    const AtomicFile::Outcome outcome = AtomicFile::Replace(m_target, std::span(&content, 1), policy);
    if (outcome.ok)
        return true;
    if (outcome.failedAt == AtomicFile::Step::Create)
        *error = format("cannot create a file beside %s: %s", shownTarget.c_str(), std::strerror(outcome.cause));
    else
        *error = format("cannot save %s: %s", shownTarget.c_str(), std::strerror(outcome.cause));
    return false;
}

} // namespace tarvik
