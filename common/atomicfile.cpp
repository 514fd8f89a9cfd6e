// SPDX-License-Identifier: MIT
#include "atomicfile.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

constexpr int kTemporaryNameAttempts = 100;

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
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

Outcome failure(Step step, int cause)
{
    return {false, step, cause};
}

// Has the system start writing each few megabytes of a new file to the disk
// as soon as they are handed over, so that the sync that ends the write
// waits for the last of them only: a large file is on disk in about the time
// the disk needs, rather than that time after the time to hand it over.
class Writeback
{
public:
    explicit Writeback(int fd) : m_fd(fd) {}

    // How many bytes the next write may hand over, up to the next start.
    std::size_t room() const { return kBytes - (m_written - m_started); }

    void wrote(std::size_t bytes)
    {
        m_written += bytes;
        if (m_written - m_started < kBytes)
            return;
#ifdef __linux__
        // Only a hint: the sync at the end is what counts, so a file system
        // that refuses it changes nothing.
        (void)::sync_file_range(m_fd, off64_t(m_started), off64_t(m_written - m_started), SYNC_FILE_RANGE_WRITE);
#endif
        m_started = m_written;
    }

private:
    static constexpr std::size_t kBytes = std::size_t(4) << 20;

    int m_fd;
    std::size_t m_written = 0;
    std::size_t m_started = 0; // the bytes before this are on their way to the disk
};

// Writes every byte of the pieces, in as few calls as the system allows: 0,
// or the cause of the failure. A short count is continued, so a write that
// stops part-way ends in the error that stopped it (EFBIG, ENOSPC).
int writeAll(int fd, std::span<const std::string_view> pieces, Writeback &writeback)
{
    std::size_t index = 0; // the first byte not yet written: pieces[index][offset]
    std::size_t offset = 0;
    iovec batch[IOV_MAX];
    for (;;) {
        int used = 0;
        for (std::size_t i = index, room = writeback.room(); i < pieces.size() && used < IOV_MAX && room > 0; ++i) {
            const std::string_view bytes = pieces[i].substr(i == index ? offset : 0).substr(0, room);
            if (!bytes.empty())
                batch[used++] = {const_cast<char *>(bytes.data()), bytes.size()};
            room -= bytes.size();
        }
        if (used == 0)
            return 0;
        const ssize_t written = ::writev(fd, batch, used);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        writeback.wrote(std::size_t(written));
        for (auto left = std::size_t(written); left > 0;) {
            const std::size_t rest = pieces[index].size() - offset;
            if (left < rest) {
                offset += left;
                left = 0;
            } else {
                left -= rest;
                ++index;
                offset = 0;
            }
        }
    }
}

// A new file's content: pieces all at hand, written in as few calls as the
// system allows, or a source that hands them out one at a time.
struct Content
{
    std::span<const std::string_view> pieces;
    const PieceSource *source = nullptr;
};

// Writes every byte of the content: 0, or the cause of the first failure,
// after which nothing more is asked of a source.
int writeAll(int fd, const Content &content)
{
    Writeback writeback(fd);
    if (!content.source)
        return writeAll(fd, content.pieces, writeback);
    int cause = 0;
    (*content.source)([&](std::string_view piece) {
        cause = writeAll(fd, std::span<const std::string_view>(&piece, 1), writeback);
        return cause == 0;
    });
    return cause;
}

// The policy's owner and mode on the file: 0, or the cause of the failure.
int applyPolicy(int fd, const Policy &policy)
{
    // The owner first: a change of owner clears set-user-ID bits. A process
    // that may not give the file away may still give it a group it is in.
    if (policy.owner && ::fchown(fd, policy.owner->first, policy.owner->second) != 0)
        (void)!::fchown(fd, uid_t(-1), policy.owner->second);
    if (policy.exactMode && ::fchmod(fd, *policy.exactMode) != 0)
        return errno;
    return 0;
}

int sync(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

// The content, the policy's owner and mode, and all of it on disk: 0, or the
// cause of the failure. The mode after the content, because a write by a
// process without CAP_FSETID clears the set-user-ID and set-group-ID bits.
int fill(int fd, const Content &pieces, const Policy &policy)
{
    if (const int cause = writeAll(fd, pieces); cause != 0)
        return cause;
    if (const int cause = applyPolicy(fd, policy); cause != 0)
        return cause;
    return sync(fd);
}

std::string temporaryNameFor(const std::string &path)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string name = path + '.';
    for (int k = 0; k < 6; ++k)
        name += kLetters[pick(random)];
    return name;
}

// Gives the unnamed file `fd` a new temporary name beside `path`: 0, or the
// cause of the failure (EEXIST never: another name is tried).
int nameUnnamed(int fd, const std::string &path, std::string &temporaryName)
{
    // Through /proc, which any process may do; a process that may look up
    // any file (CAP_DAC_READ_SEARCH) can do without /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        temporaryName = temporaryNameFor(path);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporaryName.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno == EEXIST)
            continue;
        if (::linkat(fd, "", AT_FDCWD, temporaryName.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// A new file under a temporary name beside `path`: O_EXCL never opens an
// existing entry, nor one through a link. -1 with errno set on failure.
int createNamed(const std::string &path, mode_t mode, std::string &temporaryName)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        temporaryName = temporaryNameFor(path);
        const int fd = ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The complete file under `temporaryName` renamed over `path`; removed if
// that fails.
Outcome renameOver(const std::string &temporaryName, const std::string &path)
{
    if (::rename(temporaryName.c_str(), path.c_str()) != 0) {
        const int cause = errno;
        ::unlink(temporaryName.c_str());
        return failure(Step::Replace, cause);
    }
    return {};
}

// The content in a file under a temporary name from the start.
Outcome replaceByNamed(const std::string &path, const Content &pieces, const Policy &policy)
{
    std::string temporaryName;
    Descriptor file(createNamed(path, policy.createMode, temporaryName));
    if (!file.isOpen())
        return failure(Step::Create, errno);
    int cause = fill(file.get(), pieces, policy);
    if (const int closed = file.close(); cause == 0)
        cause = closed;
    if (cause != 0) {
        ::unlink(temporaryName.c_str());
        return failure(Step::Write, cause);
    }
    return renameOver(temporaryName, path);
}

// The file `path` itself, truncated and written. O_NOFOLLOW refuses a link
// put there meanwhile and O_NONBLOCK keeps a FIFO from blocking the open; the
// file is truncated only once it is known to be a regular file. `refused` is
// the cause reported for anything else there.
Outcome writeInPlace(const std::string &path, const Content &pieces, int refused)
{
    Descriptor file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen())
        return failure(Step::Create, errno);
    struct stat opened = {};
    if (::fstat(file.get(), &opened) != 0)
        return failure(Step::Create, errno);
    if (!S_ISREG(opened.st_mode))
        return failure(Step::Create, refused);
    // O_NONBLOCK has no effect on a regular file; it can stay.
    if (::ftruncate(file.get(), 0) != 0)
        return failure(Step::Create, errno);
    int cause = writeAll(file.get(), pieces);
    if (cause == 0)
        cause = sync(file.get());
    if (const int closed = file.close(); cause == 0)
        cause = closed;
    return cause == 0 ? Outcome{} : failure(Step::Write, cause);
}

// The complete unnamed file named beside `path` and renamed over it; where
// it cannot be named (no /proc, say), the content is written again under a
// temporary name.
Outcome nameAndRename(Descriptor &file, const std::string &path, const Content &pieces, const Policy &policy)
{
    std::string temporaryName;
    if (nameUnnamed(file.get(), path, temporaryName) == 0) {
        if (const int closed = file.close(); closed != 0) {
            ::unlink(temporaryName.c_str());
            return failure(Step::Write, closed);
        }
        return renameOver(temporaryName, path);
    }
    file.close();
    return replaceByNamed(path, pieces, policy);
}

// A directory the user may not add to can still hold a file of the name that
// the user may write: where the policy allows it, that file is written in
// place instead.
Outcome orInPlace(const Outcome &outcome, const std::string &path, const Content &pieces, const Policy &policy)
{
    if (!outcome.ok && outcome.failedAt == Step::Create && outcome.cause == EACCES
        && policy.inPlaceWhereDirectoryRefuses) {
        struct stat existing = {};
        if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
            return writeInPlace(path, pieces, outcome.cause);
    }
    return outcome;
}

int openUnnamed(const std::string &directory, const Policy &policy)
{
    return ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, policy.createMode);
}

// A file system (or a kernel) without unnamed files.
bool lacksUnnamedFiles(int cause)
{
    return cause == EOPNOTSUPP || cause == EISDIR;
}

// The content first, into an unnamed file in `directory`, and the target
// once it is written; where no unnamed file can be made, the target first,
// then the content under a temporary name.
Outcome replaceIn(const std::string &directory, const Content &pieces, Policy policy, const TargetFinder &findTarget)
{
    Descriptor file(openUnnamed(directory, policy));
    if (!file.isOpen()) {
        const int cause = errno;
        const Target target = findTarget(policy);
        if (target.refused != 0)
            return failure(Step::Create, target.refused);
        const Outcome outcome =
            lacksUnnamedFiles(cause) ? replaceByNamed(target.path, pieces, policy) : failure(Step::Create, cause);
        return orInPlace(outcome, target.path, pieces, policy);
    }
    const int written = writeAll(file.get(), pieces);
    const Target target = findTarget(policy);
    if (target.refused != 0)
        return failure(Step::Create, target.refused); // closing drops the unnamed file
    if (written != 0)
        return failure(Step::Write, written);
    // The policy after the content: the unnamed file is seen by no one
    // meanwhile, and the finder may only now have set it.
    if (const int cause = applyPolicy(file.get(), policy); cause != 0)
        return failure(Step::Write, cause);
    if (const int cause = sync(file.get()); cause != 0)
        return failure(Step::Write, cause);
    return orInPlace(nameAndRename(file, target.path, pieces, policy), target.path, pieces, policy);
}

Outcome replace(const std::string &path, const Content &pieces, const Policy &policy)
{
    return replaceIn(DirectoryOf(path), pieces, policy, [&path](Policy &) { return Target{path}; });
}

} // namespace

std::string DirectoryOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Outcome Replace(const std::string &path, std::span<const std::string_view> pieces, const Policy &policy)
{
    return replace(path, Content{pieces}, policy);
}

Outcome Replace(const std::string &path, const PieceSource &content, const Policy &policy)
{
    return replace(path, Content{{}, &content}, policy);
}

Outcome Replace(const std::string &directory, const PieceSource &content, const Policy &policy,
                const TargetFinder &target)
{
    return replaceIn(directory, Content{{}, &content}, policy, target);
}

} // namespace AtomicFile
