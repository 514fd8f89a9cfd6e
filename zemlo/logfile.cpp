// SPDX-License-Identifier: MIT
#include "logfile.h"

#include "filewriter.h"
#include "logtext.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdio>

namespace LogFile {

namespace {

constexpr std::string_view kMarker = "=== RER_";
constexpr std::size_t kNameOffset = kMarker.find("RER_"); // the name starts at "RER_"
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
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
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

// Finds the marker's name in the log read piece by piece, as saving reads
// it: the first "=== RER_" starts the name at its "RER_", the first "==="
// after that ends it one byte early. Matches may straddle pieces; of the
// name only its first kMarkerInputBytes are kept.
class MarkerScanner
{
public:
    // Takes the next piece; false once the name is complete and no later
    // piece can change it.
    bool feed(std::string_view piece)
    {
        while (!m_done && !piece.empty()) {
            const std::string_view needle = m_inName ? kClosing : kMarker;
            const std::size_t pieceStart = m_offset + m_carry.size();
            const std::size_t hit = findAcross(piece, needle);
            if (m_inName)
                keepName(piece.substr(0, hit == npos ? piece.size() : hit > pieceStart ? hit - pieceStart : 0));
            if (hit == npos) {
                keepTail(piece, needle);
                return true;
            }
            if (m_inName) {
                // The byte just before the closing "===" (the blank of
                // "name ===") is not part of the name.
                const std::size_t length = hit - 1 - m_nameStart;
                m_name.resize(std::min({length, m_name.size(), kMarkerInputBytes}));
                m_done = true;
                break;
            }
            // The name starts with the marker's own "RER_", which holds no
            // '=': the search for the closing "===" goes on after the marker.
            const std::size_t markerEnd = hit + needle.size();
            m_inName = true;
            m_nameStart = markerEnd - (kMarker.size() - kNameOffset);
            m_name = CString(kMarker.substr(kNameOffset));
            m_offset = markerEnd;
            m_carry.clear();
            piece.remove_prefix(markerEnd - pieceStart);
        }
        return !m_done;
    }

    // The sanitised name, if the log holds a closed marker.
    bool found() const { return m_done; }
    CString name() const { return sanitisedMarkerName(m_name); }

private:
    static constexpr std::size_t npos = std::string_view::npos;

    // Offset of the first `needle` that ends in `piece` (it may start in
    // the bytes kept from the pieces before), or npos.
    std::size_t findAcross(std::string_view piece, std::string_view needle) const
    {
        if (!m_carry.empty()) {
            const std::string joint = m_carry + std::string(piece.substr(0, needle.size() - 1));
            if (const std::size_t hit = joint.find(needle); hit != npos)
                return m_offset + hit;
        }
        const std::size_t hit = piece.find(needle);
        return hit == npos ? npos : m_offset + m_carry.size() + hit;
    }

    // Keeps the last bytes read that could begin a match going on into the
    // next piece.
    void keepTail(std::string_view piece, std::string_view needle)
    {
        const std::size_t keep = needle.size() - 1;
        const std::size_t end = m_offset + m_carry.size() + piece.size();
        if (piece.size() >= keep) {
            m_carry.assign(piece.substr(piece.size() - keep));
        } else {
            m_carry.append(piece);
            m_carry.erase(0, m_carry.size() > keep ? m_carry.size() - keep : 0);
        }
        m_offset = end - m_carry.size();
    }

    void keepName(std::string_view bytes)
    {
        if (m_name.size() < kMarkerInputBytes)
            m_name.append(bytes.substr(0, kMarkerInputBytes - m_name.size()));
    }

    bool m_inName = false;
    bool m_done = false;
    std::size_t m_offset = 0; // where m_carry starts in the log
    std::string m_carry;      // the last bytes read, too few for a match
    std::size_t m_nameStart = 0;
    CString m_name;
};

// The file name once the scanner has read the whole log.
CString nameFrom(const MarkerScanner &scanner, std::string_view timestamp)
{
    // No marker, or one never closed: named by time.
    CString name = scanner.found() ? scanner.name() : CString(timestamp);
    name += kExtension;
    return name;
}

// The pieces of a log held in memory, handed out as a source.
ChunkSource sourceOf(Chunks log)
{
    return [log](const ChunkVisitor &visit) {
        for (const QByteArrayView piece : log) {
            if (!visit(piece))
                return;
        }
    };
}

// Month names as the C locale's %b gives them, whatever the user's locale.
constexpr const char *kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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
    // The time of day and date as "%Hh%Mm%Ss  %b-%d-%Y" in the C locale:
    // the process locale is the user's (QApplication sets it), but the
    // timestamp always has English month names.
    std::tm local{};
#ifdef _WIN32
    _tzset();
    if (localtime_s(&local, &time) != 0)
        return {};
#else
    tzset(); // localtime_r need not notice a changed TZ by itself
    if (localtime_r(&time, &local) == nullptr)
        return {};
#endif
    if (local.tm_mon < 0 || local.tm_mon > 11)
        return {};
    char buffer[64];
    const int length =
        std::snprintf(buffer, sizeof buffer, "%02dh%02dm%02ds  %s-%02d-%lld", local.tm_hour, local.tm_min, local.tm_sec,
                      kMonths[local.tm_mon], local.tm_mday, static_cast<long long>(local.tm_year) + 1900);
    if (length < 0 || std::size_t(length) >= sizeof buffer)
        return {};
    return CString(buffer, std::size_t(length));
}

CString FileNameFor(const ChunkSource &log, std::string_view timestamp)
{
    MarkerScanner scanner;
    log([&](QByteArrayView piece) { return scanner.feed(std::string_view(piece.data(), std::size_t(piece.size()))); });
    return nameFrom(scanner, timestamp);
}

CString FileNameFor(Chunks log, std::string_view timestamp)
{
    return FileNameFor(sourceOf(log), timestamp);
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

SaveResult Save(const ChunkSource &log, std::time_t now)
{
    const CString timestamp = FormatTimestamp(now);
    const CString trailer = FileTrailer(timestamp);
    SaveResult result;

    // The log is read once: the marker is looked for in the pieces as they
    // are written, and the file is named once they all are. A read that
    // stopped early (a failed write), or a name needed before anything is
    // written, takes a read of its own.
    MarkerScanner scanner;
    bool named = false, scannedWhole = false, firstRead = true;
    const ChunkSource scanning = [&](const ChunkVisitor &write) {
        bool looking = firstRead && !named;
        const bool scans = looking;
        firstRead = false;
        bool more = true;
        log([&](QByteArrayView piece) {
            if (looking)
                looking = scanner.feed(std::string_view(piece.data(), std::size_t(piece.size())));
            return more = write(piece);
        });
        scannedWhole = scans && more;
    };
    const FileWriter::NameOfContent nameOf = [&] {
        named = true;
        result.fileName = scannedWhole || scanner.found() ? nameFrom(scanner, timestamp) : FileNameFor(log, timestamp);
        return result.fileName;
    };

    const FileWriter::Outcome outcome =
        FileWriter::WriteFile(nameOf, scanning, QByteArrayView(trailer.data(), qsizetype(trailer.size())));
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

SaveResult Save(Chunks log, std::time_t now)
{
    return Save(sourceOf(log), now);
}

SaveResult Save(QByteArrayView logText, std::time_t now)
{
    return Save(Chunks(&logText, 1), now);
}

} // namespace LogFile
