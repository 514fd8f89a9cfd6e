// SPDX-License-Identifier: MIT
#pragma once

#include "cstring.h"

#include <QByteArrayView>

#include <functional>

// Writing one file, named by a plain file name, in the current directory.
//
// The entry of that name is what gets written, never what it points to: a
// symbolic link (dangling or not) or any other non-directory entry there is
// replaced by the new file, never followed; a regular file that the user may
// not write is refused (EACCES), as an open for writing would refuse it. The
// file is replaced atomically (AtomicFile::Replace), so an earlier file
// survives any failure, and a save that fails or is killed leaves nothing of
// the new one. A regular file's
// permission bits carry over, without set-user-ID, set-group-ID or sticky
// bits. Only where the directory refuses new entries is an existing regular
// file of the name (and nothing else) truncated and written in place, which a
// failed write leaves cut short.
namespace FileWriter {

enum class Step { Open, Write };

struct Outcome
{
    bool ok = true;
    Step failedAt = Step::Open; // with !ok: whether the file was never opened, or not written
    int cause = 0;              // with !ok: the errno value
};

// Content handed out piece by piece, for a store that makes its pieces as
// they are read (unpacking the log's blocks one by one): a source gives
// every piece, in order, to the visitor, and stops early once the visitor
// returns false. A piece need stay valid only during its visit; a source may
// be read more than once.
using PieceVisitor = std::function<bool(QByteArrayView)>;
using PieceSource = std::function<void(const PieceVisitor &)>;

// Writes the pieces, then `tail`, as the whole content of a file whose name
// the content decides, reading the source once: `nameOf` is called once,
// after everything has been written to a file that has no name yet, and says
// the file's name. Where no unnamed file can be made (a file system without
// them, a directory that refuses new files) it is called before anything is
// read, and the source is read as often as writing needs.
using NameOfContent = std::function<CString()>;
Outcome WriteFile(const NameOfContent &nameOf, const PieceSource &pieces, QByteArrayView tail);

} // namespace FileWriter
