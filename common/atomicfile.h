// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

// Replacing a file's whole content at once: a reader, a crash or a kill at any
// moment finds the earlier file or the new one, never part of one.
//
// The new content goes into a file beside the one it replaces (in its
// directory), which gets a name only once every byte is written and on disk,
// and is then renamed over it. On Linux that file is created unnamed
// (O_TMPFILE), so a write that fails or is killed leaves nothing behind; it is
// named with a temporary name beside the file, and renamed over it at once: a
// kill in that instant leaves a complete file under the temporary name. Where
// the file system refuses unnamed files, the file is created under its
// temporary name instead, and removed on failure. rename() replaces the entry
// `path` itself: a symbolic link there is replaced, never followed.
//
// Callers say what the new file keeps of the one it replaces (Policy); Qt-free,
// so that the driver library can use it too.
namespace AtomicFile {

struct Policy
{
    // The new file's permission bits, less the umask, as for any new file.
    mode_t createMode = 0666;
    // Set on the new file as they are (the umask does not apply), such as
    // the bits of the file it replaces.
    std::optional<mode_t> exactMode;
    // The owner and group to give the new file, where the process may (the
    // group alone where it may not give the file away); a refusal is no
    // failure.
    std::optional<std::pair<uid_t, gid_t>> owner;
    // Where the directory refuses new files (EACCES) and `path` is a regular
    // file, truncate that file and write it in place instead: the content
    // gets there, but a failed write leaves it cut short.
    bool inPlaceWhereDirectoryRefuses = false;
};

enum class Step {
    Create,  // no file could be made (or opened, in place): nothing was written
    Write,   // writing or syncing the content, or closing the file, failed
    Replace, // the complete file could not be named or renamed over `path`
};

struct Outcome
{
    bool ok = true;
    Step failedAt = Step::Create; // with !ok
    int cause = 0;                // with !ok: the errno value
};

// The directory that `path` names its file in ("." for a plain name): where
// Replace puts the new file.
std::string DirectoryOf(const std::string &path);

// Writes the pieces, in order, as the whole new content of `path`. On failure
// `path` is as it was and nothing of the new content remains (except in
// place, see Policy).
Outcome Replace(const std::string &path, std::span<const std::string_view> pieces, const Policy &policy);

// Content handed out piece by piece, for a writer that makes its pieces as
// they are read: a source gives every piece, in order, to the visitor, and
// stops early once the visitor returns false. A piece need stay valid only
// during its visit. A source may be read more than once (a file system
// without unnamed files gets the content written again).
using PieceVisitor = std::function<bool(std::string_view)>;
using PieceSource = std::function<void(const PieceVisitor &)>;

// The same for content from a source.
Outcome Replace(const std::string &path, const PieceSource &content, const Policy &policy);

// The file to replace, for content that decides its own file's name: its
// path (in the directory given to Replace), or an errno value that refuses
// to replace anything there (EISDIR for a directory, say).
struct Target
{
    std::string path;
    int refused = 0;
};
// Says the target once the content is known; may set the policy's
// exactMode and owner for what it found there (the file is created with the
// createMode given to Replace).
using TargetFinder = std::function<Target(Policy &policy)>;

// The same for a file in `directory` whose name the content decides, so
// that a source is read only once: the content goes into the unnamed file
// first, and `target` is asked, exactly once, when every piece has been
// written (also when writing failed: a refusal then is the outcome). Where
// no unnamed file can be made, `target` is asked first and the source read
// as by the Replace above (more than once where it must be written again).
Outcome Replace(const std::string &directory, const PieceSource &content, const Policy &policy,
                const TargetFinder &target);

} // namespace AtomicFile
