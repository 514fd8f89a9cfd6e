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

// How the new file `name` replaces what is there: EISDIR for a directory.
int policyFor(const CString &name, AtomicFile::Policy &policy)
{
    struct stat existing{};
    const bool exists = ::lstat(name.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return EISDIR;
    policy.createMode = kNewFileMode;
    // A regular file's permissions carry over to the file that replaces it.
    if (exists && S_ISREG(existing.st_mode))
        policy.exactMode = existing.st_mode & kKeptModeBits;
    policy.inPlaceWhereDirectoryRefuses = true;
    return 0;
}

Outcome outcomeOf(const AtomicFile::Outcome &outcome)
{
    if (outcome.ok)
        return {};
    return {false, outcome.failedAt == AtomicFile::Step::Create ? Step::Open : Step::Write, outcome.cause};
}

std::string_view textOf(QByteArrayView bytes)
{
    return std::string_view(bytes.data(), std::size_t(bytes.size()));
}

} // namespace

Outcome WriteFile(const CString &name, std::span<const QByteArrayView> pieces, QByteArrayView tail)
{
    AtomicFile::Policy policy;
    if (const int refused = policyFor(name, policy); refused != 0)
        return {false, Step::Open, refused};

    std::vector<std::string_view> content;
    content.reserve(pieces.size() + 1);
    for (const QByteArrayView piece : pieces)
        content.emplace_back(textOf(piece));
    content.emplace_back(textOf(tail));
    return outcomeOf(AtomicFile::Replace(name, content, policy));
}

Outcome WriteFile(const CString &name, const PieceSource &pieces, QByteArrayView tail)
{
    AtomicFile::Policy policy;
    if (const int refused = policyFor(name, policy); refused != 0)
        return {false, Step::Open, refused};

    const AtomicFile::PieceSource content = [&](const AtomicFile::PieceVisitor &write) {
        bool more = true;
        pieces([&](QByteArrayView piece) { return more = write(textOf(piece)); });
        if (more)
            write(textOf(tail));
    };
    return outcomeOf(AtomicFile::Replace(name, content, policy));
}

} // namespace FileWriter
