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
// - the bytes go to a temporary file with a short name in the target's folder, which is
//   synced and renamed onto the target; it is removed on every failure path and when the
//   process gets SIGINT, SIGTERM or SIGHUP while writing;
// - a new file gets mode 0666 & ~umask, a replaced file keeps its mode.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The same, with the bytes as `source` makes them.
void write_file(const std::filesystem::path& path, const ByteSource& source);

// Writes a set of files as a whole: every file goes to a temporary first, and the renames
// start only when all of them were written, so a full disk leaves every old file as it was.
// Two entries naming the same file are refused before anything is written.
void write_files(const std::vector<FileContent>& files);

// The contents of a regular file of at most `max_bytes`; `what` names it in messages
// ("Design file"). Anything else (a folder, FIFO, device, a file too large) is refused
// before it is read, so a FIFO never blocks the caller.
[[nodiscard]] std::string read_regular_file(const std::filesystem::path& path,
                                            std::size_t max_bytes, std::string_view what);

} // namespace platform
