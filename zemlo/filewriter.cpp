// SPDX-License-Identifier: MIT
#include "filewriter.h"

#include "atomicfile.h"

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileWriter {

namespace {
constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file
constexpr mode_t kKeptModeBits = 0777; // never set-user-ID, set-group-ID or sticky

// How the new file `name` replaces what is there: EISDIR for a directory.
int policyFor(const CString &name, AtomicFile::Policy &policy)
{
    struct stat existing = {};
    const bool exists = ::lstat(name.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return EISDIR;
    if (exists && S_ISREG(existing.st_mode)) {
        // A file the user may not write (one made read-only to keep it) is
        // refused as an open for writing would refuse it, although the
        // directory would let a new file take its name.
        if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
            return errno;
        // A regular file's permissions carry over to the file that replaces it.
        policy.exactMode = existing.st_mode & kKeptModeBits;
    }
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

// The pieces, then the tail, as one source.
AtomicFile::PieceSource contentOf(const PieceSource &pieces, QByteArrayView tail)
{
    return [&pieces, tail](const AtomicFile::PieceVisitor &write) {
        bool more = true;
        pieces([&](QByteArrayView piece) { return more = write(textOf(piece)); });
        if (more)
            write(textOf(tail));
    };
}

} // namespace

Outcome WriteFile(const NameOfContent &nameOf, const PieceSource &pieces, QByteArrayView tail)
{
    AtomicFile::Policy policy;
    policy.createMode = kNewFileMode;
    policy.inPlaceWhereDirectoryRefuses = true;
    const AtomicFile::TargetFinder target = [&nameOf](AtomicFile::Policy &found) {
        AtomicFile::Target named{nameOf()};
        named.refused = policyFor(named.path, found);
        return named;
    };
    return outcomeOf(AtomicFile::Replace(".", contentOf(pieces, tail), policy, target));
}

} // namespace FileWriter
