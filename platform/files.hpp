#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Every file the program writes goes through write_file or write_files; every file it reads
// through read_regular_file. Failures throw model::Error whose message names the path.

// A path as messages show it: quoted_text without a length limit, so that a name holding a
// line break or an escape sequence stays on the message's one line.
[[nodiscard]] std::string quoted_path(const std::filesystem::path& path);

// Hands the next piece of a file's bytes to the writer.
using ByteSink = std::function<void(std::string_view)>;
// Makes a file's bytes piece by piece, each piece written as soon as it is handed over, so a
// large file is never held whole in memory.
using ByteSource = std::function<void(const ByteSink&)>;

// One file of a set: where it goes and what it holds (`source`, when given, instead of
// `bytes`).
struct FileContent {
    std::filesystem::path path;
    std::string bytes;
    ByteSource source = {};
};

// Writes `bytes` to `path` so that the path holds either the old contents or the new ones,
// never a mixture:
// - a symlink is followed, and its target is what gets replaced;
// - a target that exists but is not a regular file (a folder, FIFO, device, socket), or that
//   the user may not write (no write permission bit, or access() refuses), is refused;
// - the bytes go to a temporary file in a folder ".tmb-<pid>-XXXXXX" in the target's folder,
//   which is synced and renamed onto the target; it is removed on every failure path and when
//   the process gets SIGINT, SIGTERM or SIGHUP while writing; such folders left by a writer
//   that no longer runs (killed with SIGKILL) are removed by the next write into their folder;
// - past the file size limit (ulimit -f) the write fails with "File too large";
// - the file renamed onto must be the one checked: one that took its place meanwhile (a FIFO
//   made there, say) is not replaced;
// - a new file gets mode 0666 & ~umask, a replaced file keeps its mode.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The same, with the bytes as `source` makes them.
void write_file(const std::filesystem::path& path, const ByteSource& source);

// Writes a set of files as a whole, so that the targets end all new or all as they were:
// - every target is checked, replaceability included (a sticky folder's file of another
//   user, an immutable file), before anything is written;
// - every file goes to a temporary first, and the renames start only when all were written,
//   so a full disk leaves every old file as it was;
// - the old files are kept aside until the last rename succeeded; a rename that fails puts
//   back those replaced before it;
// - SIGINT, SIGTERM and SIGHUP wait until the renames are done.
// Two entries naming the same file are refused before anything is written.
void write_files(const std::vector<FileContent>& files);
// The same, calling `before_rename(i)` just before the i-th rename: a test's way to act as
// another process would at that moment (make a FIFO at a target, send a signal, throw).
void write_files(const std::vector<FileContent>& files,
                 const std::function<void(std::size_t)>& before_rename);

// The contents of a regular file of at most `max_bytes`; `what` names it in messages
// ("Design file"). Anything else (a folder, FIFO, device, a file too large) is refused
// before it is read, so a FIFO never blocks the caller.
[[nodiscard]] std::string read_regular_file(const std::filesystem::path& path,
                                            std::size_t max_bytes, std::string_view what);

// The same for a text file: a leading UTF-8 byte-order mark (as some Windows editors write)
// is dropped, so that the text's first line reads as typed.
[[nodiscard]] std::string read_text_file(const std::filesystem::path& path, std::size_t max_bytes,
                                         std::string_view what);

} // namespace platform
