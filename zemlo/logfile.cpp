// SPDX-License-Identifier: MIT
#include "logfile.h"

#include "filewriter.h"
#include "logtext.h"

#include <QtGlobal>

#include <algorithm>
#include <clocale>
#include <locale.h>

namespace LogFile {

namespace {

constexpr std::string_view kMarker = "=== RER_";
constexpr std::size_t kNameOffset = kMarker.find("RER_");   // the name starts at "RER_"
constexpr std::string_view kClosing = "===";
constexpr std::string_view kExtension = ".txt";
constexpr char kReplacement = '_';

// The closing "===" is searched from the start of the name on. The marker's
// own "RER_" holds no '=', so the closing one lies at least four bytes after
// the name's start: the name, which drops the byte before the closing "===",
// is never of negative length and always keeps at least "RER".
static_assert(kMarker.substr(kNameOffset).find('=') == std::string_view::npos);
static_assert(kMarker.size() > kNameOffset);

bool isForbiddenInFileName(char32_t c)
{
    if (c < 0x20 || c == 0x7F || c == '/')
        return true;
    // C1 controls, the line and paragraph separators and the bidirectional
    // marks, embeddings, overrides and isolates: each can make a listed name
    // look like another one or break a terminal's line.
    if ((c >= 0x80 && c <= 0x9F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
        return true;
    if (c == 0x200E || c == 0x200F || c == 0x061C) // left-to-right, right-to-left, Arabic letter mark
        return true;
#ifdef _WIN32
    switch (c) {
    case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    default:
        break;
    }
#endif
    return false;
}

// The marker name comes from the log, which holds outside input (board
// information, typed text). Every character that could leave the current
// directory or upset a terminal, and every byte that would not survive the
// conversion to a Qt file name (which reads names as UTF-8), becomes one '_'.
CString sanitisedMarkerName(std::string_view name)
{
    CString result;
    result.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t codePoint;
        const auto length = std::size_t(LogText::utf8Sequence(name, i, codePoint));
        if (length == 0) {
            result += kReplacement;
            ++i;
        } else if (isForbiddenInFileName(codePoint)) {
            result += kReplacement;
            i += length;
        } else {
            result.append(name.substr(i, length));
            i += length;
        }
    }

    if (result.size() > kMaxMarkerNameBytes) {
        std::size_t cut = kMaxMarkerNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80)
            --cut;
        result.resize(cut);
    }
    return result;
}

// Every character of a name gives at least one byte of the sanitised name and
// is at most four bytes long, so this much of a marker name decides all that
// the cut to kMaxMarkerNameBytes keeps; the rest need not be copied.
constexpr std::size_t kMarkerInputBytes = 4 * (kMaxMarkerNameBytes + 1) + 4;

// The log's pieces read as one text, by offsets into their concatenation.
class ChunkedText
{
public:
    static constexpr std::size_t npos = std::string_view::npos;

    explicit ChunkedText(Chunks chunks) : m_chunks(chunks) {}

    // Offset of the first occurrence of `needle` at or after `from`, also
    // one that straddles pieces.
    std::size_t find(std::string_view needle, std::size_t from) const
    {
        std::size_t base = 0;
        for (std::size_t i = 0; i < m_chunks.size(); base += piece(i).size(), ++i) {
            const std::string_view bytes = piece(i);
            if (base + bytes.size() <= from)
                continue;
            const std::size_t start = from > base ? from - base : 0;
            if (const std::size_t hit = bytes.find(needle, start); hit != npos)
                return base + hit;
            // No match inside this piece: one may still start in its last
            // needle.size() - 1 bytes and go on into the next pieces.
            const std::size_t tail = bytes.size() >= needle.size() ? bytes.size() - needle.size() + 1 : 0;
            for (std::size_t at = std::max(start, tail); at < bytes.size(); ++at) {
                if (matchesAt(i, at, needle))
                    return base + at;
            }
        }
        return npos;
    }

    // `length` bytes from `offset` on, as far as the text goes.
    CString copy(std::size_t offset, std::size_t length) const
    {
        CString result;
        result.reserve(length);
        std::size_t base = 0;
        for (std::size_t i = 0; i < m_chunks.size() && result.size() < length; base += piece(i).size(), ++i) {
            const std::string_view bytes = piece(i);
            if (base + bytes.size() <= offset)
                continue;
            const std::size_t start = offset > base ? offset - base : 0;
            result.append(bytes.substr(start, length - result.size()));
        }
        return result;
    }

private:
    std::string_view piece(std::size_t i) const
    {
        return std::string_view(m_chunks[i].data(), std::size_t(m_chunks[i].size()));
    }

    bool matchesAt(std::size_t chunk, std::size_t at, std::string_view needle) const
    {
        for (char wanted : needle) {
            while (chunk < m_chunks.size() && at >= piece(chunk).size()) {
                ++chunk;
                at = 0;
            }
            if (chunk == m_chunks.size() || piece(chunk)[at] != wanted)
                return false;
            ++at;
        }
        return true;
    }

    Chunks m_chunks;
};

constexpr char kTimestampFormat[] = "%Hh%Mm%Ss  %b-%d-%Y";

#ifdef _WIN32
using CLocale = _locale_t;
CLocale makeCLocale() { return _create_locale(LC_ALL, "C"); }
#else
using CLocale = locale_t;
CLocale makeCLocale() { return newlocale(LC_ALL_MASK, "C", locale_t(0)); }
#endif

void logDiagnostic(const char *what, int cause)
{
    qWarning("%s %d", what, cause);
}

// The same with the file's name and the system's reason.
void logFailure(const char *what, const CString &fileName, int cause)
{
    qWarning("%s %s: %s (%d)", what, fileName.c_str(), qUtf8Printable(qt_error_string(cause)), cause);
}

} // namespace

CString FormatTimestamp(std::time_t time)
{
    // The process locale is the user's (QApplication sets it), but the
    // timestamp always has English month names.
    static const CLocale cLocale = makeCLocale();

    std::tm local{};
#ifdef _WIN32
    _tzset();
    if (localtime_s(&local, &time) != 0)
        return {};
    char buffer[128];
    const std::size_t length = _strftime_l(buffer, sizeof buffer, kTimestampFormat, &local, cLocale);
#else
    tzset();   // localtime_r need not notice a changed TZ by itself
    if (localtime_r(&time, &local) == nullptr)
        return {};
    char buffer[128];
    const std::size_t length = strftime_l(buffer, sizeof buffer, kTimestampFormat, &local, cLocale);
#endif
    return CString(buffer, length);   // 0 when it does not fit: empty
}

CString FileNameFor(Chunks log, std::string_view timestamp)
{
    const ChunkedText text(log);
    constexpr auto npos = ChunkedText::npos;
    CString name(timestamp);   // no marker, or one never closed: named by time
    if (const std::size_t marker = text.find(kMarker, 0); marker != npos) {
        const std::size_t nameStart = marker + kNameOffset;
        if (const std::size_t closing = text.find(kClosing, nameStart); closing != npos) {
            // The byte just before the closing "===" (the blank of
            // "name ===") is not part of the name.
            const std::size_t length = closing - 1 - nameStart;
            name = sanitisedMarkerName(text.copy(nameStart, std::min(length, kMarkerInputBytes)));
        }
    }
    name += kExtension;
    return name;
}

CString FileNameFor(std::string_view logText, std::string_view timestamp)
{
    const QByteArrayView piece(logText.data(), qsizetype(logText.size()));
    return FileNameFor(Chunks(&piece, 1), timestamp);
}

CString FileTrailer(std::string_view timestamp)
{
    CString trailer;
    trailer.reserve(timestamp.size() + 2);
    trailer += '\n';
    trailer += timestamp;
    trailer += '\0';
    return trailer;
}

SaveResult Save(Chunks log, std::time_t now)
{
    const CString timestamp = FormatTimestamp(now);
    SaveResult result;
    result.fileName = FileNameFor(log, timestamp);
    const CString trailer = FileTrailer(timestamp);

    const FileWriter::Outcome outcome
        = FileWriter::WriteFile(result.fileName, log, QByteArrayView(trailer.data(), qsizetype(trailer.size())));
    if (!outcome.ok) {
        if (outcome.failedAt == FileWriter::Step::Open) {
            logDiagnostic("File could not be opened", outcome.cause);
            logFailure("File could not be opened", result.fileName, outcome.cause);
        } else {
            logFailure("File could not be written", result.fileName, outcome.cause);
        }
        return result;
    }
    result.ok = true;
    return result;
}

SaveResult Save(QByteArrayView logText, std::time_t now)
{
    return Save(Chunks(&logText, 1), now);
}

} // namespace LogFile
