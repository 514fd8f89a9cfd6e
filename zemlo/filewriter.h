// SPDX-License-Identifier: MIT
#pragma once

#include "cstring.h"

#include <QByteArrayView>

#include <span>

// Writing one file, named by a plain file name, in the current directory.
//
// The entry of that name is what gets written, never what it points to: a
// symbolic link (dangling or not) or any other non-directory entry there is
// replaced by the new file, never followed. The file is replaced atomically
// (AtomicFile::Replace), so an earlier file survives any failure, and a save
// that fails or is killed leaves nothing of the new one. A regular file's
// permission bits carry over, without set-user-ID, set-group-ID or sticky
// bits. Only where the directory refuses new entries is an existing regular
// file of the name (and nothing else) truncated and written in place, which a
// failed write leaves cut short.
namespace FileWriter {

enum class Step { Open, Write };

struct Outcome
{
    bool ok = true;
    Step failedAt = Step::Open;   // with !ok: whether the file was never opened, or not written
    int cause = 0;                // with !ok: the errno value
};

// Writes the pieces, then `tail`, as the whole content of the file `name`.
Outcome WriteFile(const CString &name, std::span<const QByteArrayView> pieces, QByteArrayView tail);

} // namespace FileWriter
