// SPDX-License-Identifier: MIT
// The definitions below take the place of the C library's for this
// executable; fortified inline wrappers of them would clash.
#undef _FORTIFY_SOURCE

#include "systemcalls.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <map>
#include <mutex>
#include <optional>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace SystemCalls {

namespace {

struct Fault
{
    int error = 0; // 0: kill
    int from = 1;
};

struct State
{
    std::mutex mutex;
    bool recording = false;
    std::vector<Call> calls;
    std::map<std::string, Fault> faults;
    std::map<std::string, int> seen;
};

State &state()
{
    static State s;
    return s;
}

// What to do with a call that is about to be made: nothing (make it), or
// fail it with the error. Kills the process where asked to.
std::optional<int> enter(const char *name)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (!s.recording)
        return std::nullopt;
    const int count = ++s.seen[name];
    const auto fault = s.faults.find(name);
    if (fault == s.faults.end() || count < fault->second.from)
        return std::nullopt;
    if (fault->second.error == 0)
        ::kill(::getpid(), SIGKILL);
    return fault->second.error;
}

void record(Call call)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (s.recording)
        s.calls.push_back(std::move(call));
}

template<typename Function>
Function *real(const char *name)
{
    return reinterpret_cast<Function *>(::dlsym(RTLD_NEXT, name));
}

// The file descriptor behind a path of the form /proc/self/fd/N, else -1.
int descriptorOf(const char *path)
{
    static constexpr char kPrefix[] = "/proc/self/fd/";
    const std::string text = path;
    if (text.rfind(kPrefix, 0) != 0)
        return -1;
    try {
        return std::stoi(text.substr(sizeof kPrefix - 1));
    } catch (...) {
        return -1;
    }
}

int failWith(int error)
{
    errno = error;
    return -1;
}

} // namespace

Recorder::Recorder()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.recording = true;
}

Recorder::~Recorder()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.recording = false;
    s.calls.clear();
    s.faults.clear();
    s.seen.clear();
}

std::vector<Call> Recorder::calls() const
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

void Recorder::fail(const std::string &name, int error, int nth)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.faults[name] = {error, nth};
}

void Recorder::killAt(const std::string &name, int nth)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.faults[name] = {0, nth};
}

} // namespace SystemCalls

using SystemCalls::Call;

extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, unsigned));
        va_end(args);
    }
    const char *name = (flags & O_TMPFILE) == O_TMPFILE ? "open-unnamed" : "open";
    if (const auto error = SystemCalls::enter(name))
        return SystemCalls::failWith(*error);
    static const auto next = SystemCalls::real<int(const char *, int, ...)>("open");
    const int fd = next(path, flags, mode);
    SystemCalls::record({name, fd, path, {}, fd < 0 ? -1 : 0});
    return fd;
}

ssize_t write(int fd, const void *bytes, size_t count)
{
    if (const auto error = SystemCalls::enter("write"))
        return SystemCalls::failWith(*error);
    static const auto next = SystemCalls::real<ssize_t(int, const void *, size_t)>("write");
    const ssize_t written = next(fd, bytes, count);
    SystemCalls::record({"write", fd, {}, {}, written < 0 ? -1 : 0});
    return written;
}

ssize_t writev(int fd, const struct iovec *pieces, int count)
{
    if (const auto error = SystemCalls::enter("write"))
        return SystemCalls::failWith(*error);
    static const auto next = SystemCalls::real<ssize_t(int, const struct iovec *, int)>("writev");
    const ssize_t written = next(fd, pieces, count);
    SystemCalls::record({"write", fd, {}, {}, written < 0 ? -1 : 0});
    return written;
}

int fsync(int fd)
{
    if (const auto error = SystemCalls::enter("fsync"))
        return SystemCalls::failWith(*error);
    static const auto next = SystemCalls::real<int(int)>("fsync");
    const int result = next(fd);
    SystemCalls::record({"fsync", fd, {}, {}, result});
    return result;
}

int fchmod(int fd, mode_t mode)
{
    if (const auto error = SystemCalls::enter("fchmod"))
        return SystemCalls::failWith(*error);
    static const auto next = SystemCalls::real<int(int, mode_t)>("fchmod");
    const int result = next(fd, mode);
    SystemCalls::record({"fchmod", fd, {}, {}, result});
    return result;
}

int fdatasync(int fd)
{
    if (const auto error = SystemCalls::enter("fsync"))
        return SystemCalls::failWith(*error);
    static const auto next = SystemCalls::real<int(int)>("fdatasync");
    const int result = next(fd);
    SystemCalls::record({"fsync", fd, {}, {}, result});
    return result;
}

int linkat(int fromDirectory, const char *from, int toDirectory, const char *to, int flags)
{
    if (const auto error = SystemCalls::enter("linkat"))
        return SystemCalls::failWith(*error);
    static const auto next = SystemCalls::real<int(int, const char *, int, const char *, int)>("linkat");
    const int result = next(fromDirectory, from, toDirectory, to, flags);
    const int fd = (flags & AT_EMPTY_PATH) ? fromDirectory : SystemCalls::descriptorOf(from);
    SystemCalls::record({"linkat", fd, from, to, result});
    return result;
}

int rename(const char *from, const char *to)
{
    if (const auto error = SystemCalls::enter("rename"))
        return SystemCalls::failWith(*error);
    static const auto next = SystemCalls::real<int(const char *, const char *)>("rename");
    const int result = next(from, to);
    SystemCalls::record({"rename", -1, from, to, result});
    return result;
}

int unlink(const char *path)
{
    if (const auto error = SystemCalls::enter("unlink"))
        return SystemCalls::failWith(*error);
    static const auto next = SystemCalls::real<int(const char *)>("unlink");
    const int result = next(path);
    SystemCalls::record({"unlink", -1, path, {}, result});
    return result;
}

} // extern "C"
