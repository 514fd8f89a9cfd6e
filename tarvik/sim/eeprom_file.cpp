// SPDX-License-Identifier: MIT
#include "eeprom_file.h"

#include "backend.h"
#include "environment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik {

namespace {

constexpr int kMaxLinks = 40; // as the kernel follows at most

const char* kindOf(mode_t mode)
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

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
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
        path = target.starts_with('/') ? target : directoryOf(path) + "/" + target;
    }
    errno = ELOOP;
    return std::nullopt;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Creates a new file "target.XXXXXX" beside target, as open() with O_CREAT
// would (so the umask applies to mode); its name goes to *name.
int createBeside(const std::string& target, mode_t mode, std::string* name)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = target + ".";
        for (int i = 0; i < 6; ++i)
            *name += kLetters[pick(random)];
        const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

std::string EepromFile::shownPath() const
{
    return printable(m_path);
}

void EepromFile::refuse(const std::string& why)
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
    const std::string linkNote =
        *target == m_path ? std::string() : "(a link to " + printable(*target) + ") ";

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
                        shownPath().c_str(), got == bytes.size() ? "more than " : "",
                        got == bytes.size() ? size : got, size, size / 256));
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

// Writes a temporary file beside the target and renames it over the target,
// so that a crash or a reader never sees half a file.
bool EepromFile::save(const std::vector<uint8_t>& bytes, std::string* error) const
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
        *error = format("cannot save %s: it is now %s, not a regular file", shownTarget.c_str(),
                        kindOf(info.st_mode));
        return false;
    }

    std::string temp;
    const int fd = createBeside(m_target, exists ? 0600 : 0666, &temp);
    if (fd < 0) {
        *error = format("cannot create a file beside %s: %s", shownTarget.c_str(), std::strerror(errno));
        return false;
    }
    // The file's owner and mode as they are now; the owner first, since a
    // change of owner clears set-user-ID bits. Another owner is kept only
    // where the process may set it.
    if (exists && (info.st_uid != ::geteuid() || info.st_gid != ::getegid()))
        (void)!::fchown(fd, info.st_uid, info.st_gid);
    bool ok = (!exists || ::fchmod(fd, info.st_mode & 07777) == 0) && writeAll(fd, bytes)
              && ::fsync(fd) == 0;
    int cause = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    if (ok && std::rename(temp.c_str(), m_target.c_str()) != 0) {
        ok = false;
        cause = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        *error = format("cannot save %s: %s", shownTarget.c_str(), std::strerror(cause));
    }
    return ok;
}

} // namespace tarvik
