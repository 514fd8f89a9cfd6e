// SPDX-License-Identifier: MIT
#pragma once

#include "cstring.h"

#include <QByteArrayView>

#include <functional>
#include <span>

// Writing one file, named by a plain file name, in the current directory.
//
// The entry of that name is what gets written, never what it points to: a
// symbolic link (dangling or not) or any other non-directory entry there is
// replaced by the new file, never followed. The new content goes into a
// temporary file beside it that is renamed over the name once every byte is
// on disk, so an earlier file survives any failure. Only where the directory
// refuses new entries is an existing regular file of the name (and nothing
// else) truncated and written in place, which a failed write leaves cut short.
namespace FileWriter {

enum class Step { Open, Write };

struct Outcome
{
    bool ok = true;
    Step failedAt = Step::Open;   // with !ok: whether the file was never opened, or not written
    int cause = 0;                // with !ok: the errno value
};

// Content handed out piece by piece: a source gives every piece, in order,
// to the visitor, and stops early once the visitor returns false. A piece
// need stay valid only during its visit, so a source may produce each one
// just in time (unpacking the log's blocks one by one).
using PieceVisitor = std::function<bool(QByteArrayView)>;
using PieceSource = std::function<void(const PieceVisitor &)>;

// Writes the pieces, then `tail`, as the whole content of the file `name`.
Outcome WriteFile(const CString &name, const PieceSource &pieces, QByteArrayView tail);
Outcome WriteFile(const CString &name, std::span<const QByteArrayView> pieces, QByteArrayView tail);

// The same for content that names its own file, read only once: the pieces
// go into a temporary file beside `provisional`, and `name` is asked for once
// all of them have been read. Only where the directory refuses new files
// is `name` asked for before anything is written (it must then read the
// content itself), to write the existing file of that name in place.
Outcome WriteFile(const CString &provisional, const std::function<CString()> &name, const PieceSource &pieces,
                  QByteArrayView tail);

} // namespace FileWriter
