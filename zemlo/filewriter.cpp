// SPDX-License-Identifier: MIT
#include "filewriter.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileWriter {

namespace {

constexpr mode_t kNewFileMode = 0666;   // less the umask, as for any new file
constexpr mode_t kKeptModeBits = 0777;  // never set-user-ID, set-group-ID or sticky
constexpr int kTemporaryNameAttempts = 100;

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int get() const { return m_fd; }

    // Closes now: 0, or the cause of a failed close (some file systems report
    // a failed write only here).
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Writes every byte of `bytes`: 0, or the cause of the failure. A short
// count is continued, so a write that stops part-way ends in the error that
// stopped it (EFBIG, ENOSPC).
int writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(fd, bytes.data(), std::size_t(bytes.size()));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        bytes = bytes.sliced(qsizetype(written));
    }
    return 0;
}

// Every piece, then `tail`: 0, or the cause of the first failure, after
// which nothing more is asked of the source.
int writeAll(int fd, const PieceSource &pieces, QByteArrayView tail)
{
    int cause = 0;
    pieces([&](QByteArrayView piece) {
        cause = writeAll(fd, piece);
        return cause == 0;
    });
    return cause != 0 ? cause : writeAll(fd, tail);
}

// The process's file mode creation mask, read without changing it.
mode_t currentUmask()
{
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return mode_t(mask);
    }
    const mode_t mask = ::umask(0);   // no /proc: read by setting it back at once
    ::umask(mask);
    return mask;
}

// Puts the content on disk and closes: 0, or the cause of the failure.
int syncAndClose(Descriptor &file, int cause)
{
    if (cause == 0 && ::fdatasync(file.get()) != 0)
        cause = errno;
    const int closed = file.close();
    return cause != 0 ? cause : closed;
}

// Writes and closes, with the content on disk before the call returns.
int writeAndClose(Descriptor &file, const PieceSource &pieces, QByteArrayView tail)
{
    return syncAndClose(file, writeAll(file.get(), pieces, tail));
}

// A new file beside `name`, under a name of its own: O_EXCL never opens an
// existing entry, nor one through a link. -1 with errno set on failure.
int createTemporary(const CString &name, mode_t mode, CString &temporaryName)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        temporaryName = name + '.';
        for (int k = 0; k < 6; ++k)
            temporaryName += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        const int fd = ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The file `name` itself, truncated and written. O_NOFOLLOW refuses a link
// put there meanwhile and O_NONBLOCK keeps a FIFO from blocking the open; the
// file is truncated only once it is known to be a regular file. `refused` is
// the cause reported for anything else there.
Outcome writeInPlace(const CString &name, const PieceSource &pieces, QByteArrayView tail,
                     int refused)
{
    Descriptor file(::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen())
        return {false, Step::Open, errno};
    struct stat opened{};
    if (::fstat(file.get(), &opened) != 0)
        return {false, Step::Open, errno};
    if (!S_ISREG(opened.st_mode))
        return {false, Step::Open, refused};
    // O_NONBLOCK has no effect on a regular file; it can stay.
    if (::ftruncate(file.get(), 0) != 0)
        return {false, Step::Open, errno};
    if (const int cause = writeAndClose(file, pieces, tail); cause != 0)
        return {false, Step::Write, cause};
    return {};
}

} // namespace

Outcome WriteFile(const CString &provisional, const std::function<CString()> &name, const PieceSource &pieces,
                  QByteArrayView tail)
{
    // Private while it is written: the file it replaces may be.
    CString temporaryName;
    Descriptor file(createTemporary(provisional, 0600, temporaryName));
    if (!file.isOpen()) {
        const int cause = errno;
        const CString target = name();
        struct stat existing{};
        const bool exists = ::lstat(target.c_str(), &existing) == 0;
        if (exists && S_ISDIR(existing.st_mode))
            return {false, Step::Open, EISDIR};
        // A directory the user may not add to can still hold a file of the
        // name that the user may write.
        if (cause == EACCES && exists && S_ISREG(existing.st_mode))
            return writeInPlace(target, pieces, tail, cause);
        return {false, Step::Open, cause};
    }

    int cause = writeAll(file.get(), pieces, tail);
    const CString target = name();
    if (cause == 0) {
        struct stat existing{};
        const bool exists = ::lstat(target.c_str(), &existing) == 0;
        if (exists && S_ISDIR(existing.st_mode)) {
            file.close();
            ::unlink(temporaryName.c_str());
            return {false, Step::Open, EISDIR};
        }
        // A regular file's permissions carry over to the file that replaces
        // it; a new file gets those of any new file.
        const mode_t mode = exists && S_ISREG(existing.st_mode) ? existing.st_mode & kKeptModeBits
                                                                : kNewFileMode & ~currentUmask();
        (void)::fchmod(file.get(), mode);   // a file system without modes keeps its own
    }
    cause = syncAndClose(file, cause);
    // rename() replaces the entry `target` itself, whatever it is or points to.
    if (cause == 0 && ::rename(temporaryName.c_str(), target.c_str()) != 0)
        cause = errno;
    if (cause != 0) {
        ::unlink(temporaryName.c_str());
        return {false, Step::Write, cause};
    }
    return {};
}

Outcome WriteFile(const CString &name, const PieceSource &pieces, QByteArrayView tail)
{
    return WriteFile(name, [&name] { return name; }, pieces, tail);
}

Outcome WriteFile(const CString &name, std::span<const QByteArrayView> pieces, QByteArrayView tail)
{
    return WriteFile(name, [pieces](const PieceVisitor &visit) {
        for (const QByteArrayView piece : pieces) {
            if (!visit(piece))
                return;
        }
    }, tail);
}

} // namespace FileWriter
