// SPDX-License-Identifier: MIT
#include "filewriter.h"

#include "atomicfile.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace FileWriter {

namespace {
constexpr mode_t kNewFileMode = 0666;   // less the umask, as for any new file
constexpr mode_t kKeptModeBits = 0777;  // never set-user-ID, set-group-ID or sticky
} // namespace

Outcome WriteFile(const CString &name, std::span<const QByteArrayView> pieces, QByteArrayView tail)
{
    struct stat existing{};
    const bool exists = ::lstat(name.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return {false, Step::Open, EISDIR};

    AtomicFile::Policy policy;
    policy.createMode = kNewFileMode;
    // A regular file's permissions carry over to the file that replaces it.
    if (exists && S_ISREG(existing.st_mode))
        policy.exactMode = existing.st_mode & kKeptModeBits;
    policy.inPlaceWhereDirectoryRefuses = true;

    std::vector<std::string_view> content;
    content.reserve(pieces.size() + 1);
    for (const QByteArrayView piece : pieces)
        content.emplace_back(piece.data(), std::size_t(piece.size()));
    content.emplace_back(tail.data(), std::size_t(tail.size()));

    const AtomicFile::Outcome outcome = AtomicFile::Replace(name, content, policy);
    if (outcome.ok)
        return {};
    return {false, outcome.failedAt == AtomicFile::Step::Create ? Step::Open : Step::Write, outcome.cause};
}

} // namespace FileWriter
