// SPDX-License-Identifier: MIT
// Saving a large log: LogFile::Save next to one plain POSIX write of the
// same bytes, in the same run and the same directory.
//   bench_save [DIRECTORY]   (default: the system's temporary directory)

#include "logfile.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kLines = 1'000'000;
constexpr int kLineLength = 24;
constexpr int kRuns = 7;

CString makeLog()
{
    CString log;
    log.reserve(static_cast<std::size_t>(kLines) * (kLineLength + 2));
    char line[kLineLength + 1];
    for (int i = 0; i < kLines; ++i) {
        if (i > 0)
            log += "\r\n";
        std::snprintf(line, sizeof line, "%012d Write Data:", i); // kLineLength characters
        log.append(line, kLineLength);
    }
    return log;
}

bool writeAll(int fd, const CString &bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool plainWrite(const CString &bytes, bool sync)
{
    const int fd = ::open("plain.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes);
    if (sync)
        ok = ::fdatasync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

double milliseconds(const std::function<bool()> &step)
{
    const auto start = std::chrono::steady_clock::now();
    if (!step()) {
        std::fprintf(stderr, "bench_save: a write failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir(QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath())
                          .filePath(QStringLiteral("bench_save-XXXXXX")));
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "bench_save: cannot use a temporary directory\n");
        return 1;
    }

    const CString log = makeLog();
    const std::time_t now = std::time(nullptr);
    const CString content = log + LogFile::FileTrailer(LogFile::FormatTimestamp(now));

    std::vector<double> save, plain, plainSynced;
    for (int run = 0; run < kRuns; ++run) {
        save.push_back(milliseconds([&] { return LogFile::Save(log, now).ok; }));
        plain.push_back(milliseconds([&] { return plainWrite(content, false); }));
        plainSynced.push_back(milliseconds([&] { return plainWrite(content, true); }));
    }

    const double saveMs = median(save), plainMs = median(plain), syncedMs = median(plainSynced);
    std::printf("log: %d lines of %d characters, %zu bytes; median of %d runs in %s\n", kLines, kLineLength, log.size(),
                kRuns, qPrintable(dir.path()));
    std::printf("plain write (open, write, close):             %8.1f ms\n", plainMs);
    std::printf("LogFile::Save (temporary file, sync, rename): %8.1f ms\n", saveMs);
    std::printf("ratio save / plain write:                     %8.2f\n", saveMs / plainMs);
    std::printf("for reference, plain write + fdatasync:       %8.1f ms\n", syncedMs);
    return 0;
}
