// SPDX-License-Identifier: MIT
#pragma once

#include "cstring.h"
#include "filewriter.h"

#include <QByteArrayView>

#include <cstddef>
#include <ctime>
#include <span>
#include <string_view>

// Saving the log to a file in the current directory. Widget-free: everything
// here works on the log's bytes, so the log window only reads its text, calls
// Save and reports the outcome.
//
// The file holds the log text byte for byte, a line feed, the timestamp and a
// zero byte. It is named after the first "=== RER_<name> ===" marker in the
// log, or after the timestamp when there is none, with ".txt" appended.
namespace LogFile {

// The log as the pieces its store holds, in order: their concatenation is the
// log text. The views are read only while the call runs; nothing is copied
// into one piece.
using Chunks = std::span<const QByteArrayView>;
// The log handed out piece by piece, for a store that makes its pieces as
// they are read (see FileWriter::PieceSource). Saving reads it once: the
// name is found in the bytes as they are written.
using ChunkVisitor = FileWriter::PieceVisitor;
using ChunkSource = FileWriter::PieceSource;

// A marker name is cut to this many bytes, so that the confirmation line
// "Successfully wrote to file: " + name + ".txt" fits in 255 characters.
inline constexpr std::size_t kMaxMarkerNameBytes = 223;

// `time` as local time in the form "09h05m07s  Jun-14-2023", with English
// month names whatever the process locale; empty if the time cannot be
// converted.
CString FormatTimestamp(std::time_t time);

// The file name, ".txt" included, for a log holding `logText` saved at
// `timestamp`. Always a plain file name: no directory part, no control
// characters, valid UTF-8, never "." or "..".
CString FileNameFor(const ChunkSource &log, std::string_view timestamp);
CString FileNameFor(Chunks log, std::string_view timestamp);
CString FileNameFor(std::string_view logText, std::string_view timestamp);

// What follows the log text in the file: a line feed, the timestamp and a
// zero byte.
CString FileTrailer(std::string_view timestamp);

struct SaveResult
{
    bool ok = false;  // every byte written and the file in place
    CString fileName; // the name the file has (or would have had)
};

// Writes the log + FileTrailer(FormatTimestamp(now)) to the file
// FileNameFor(...) in the current directory (the entry of that name, never
// where a link there points), replacing an earlier file of that name only once
// the new one is complete: on failure the earlier file is left untouched and
// nothing of the new one remains. Only in a directory that refuses new files
// is an existing regular file of the name written in place, which a failed
// write leaves cut short. A failure's diagnostic, naming the file and the
// system's reason, goes to the debug output.
SaveResult Save(const ChunkSource &log, std::time_t now);
SaveResult Save(Chunks log, std::time_t now);
// The same for a log held in one piece.
SaveResult Save(QByteArrayView logText, std::time_t now);

} // namespace LogFile
