// SPDX-License-Identifier: MIT
#pragma once
// The file that keeps the simulated EEPROMs across runs (TARVIK_SIM_EEPROM).
//
// It never destroys what it should keep:
//  - A file that exists but cannot be read, or that is not a regular file
//    (a FIFO, a device, a directory, ...), is refused: the EEPROMs start
//    blank and every save fails with the reason, so nothing replaces it.
//  - Opening never blocks: the path is looked at before it is opened, and
//    opened without waiting (a FIFO put there meanwhile is still refused).
//  - A symbolic link is followed to its target, and the target is what a
//    save replaces (atomically, by a file in the target's own directory
//    renamed over it: AtomicFile::Replace); the link stays. A save keeps the
//    file's permission bits (and its owner and group where the process may
//    set them); a new file gets 0666 less the umask, as any created file
//    does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik {

class EepromFile
{
public:
    explicit EepromFile(std::string path) : m_path(std::move(path)) {}

    // Reads the file once. Its bytes when it holds exactly size bytes;
    // nothing when it is missing (the EEPROMs start blank and a save creates
    // it), of another size (a save replaces it) or refused. Prints a line on
    // stderr for every case but a missing file.
    std::optional<std::vector<uint8_t>> load(size_t size);

    // Writes bytes as the file's whole new content; false with *error saying
    // why, without a change to the file.
    bool save(const std::vector<uint8_t> &bytes, std::string *error) const;

    // Why the file was refused, as the line load() printed; "" if it was not.
    const std::string &refusal() const { return m_refusal; }

    // The path as given, escaped for a diagnostic.
    std::string shownPath() const;

private:
    void refuse(const std::string &why);

    std::string m_path;   // as given
    std::string m_target; // the file itself, links followed; "" when refused
    std::string m_refusal;
};

} // namespace tarvik
