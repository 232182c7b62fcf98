#pragma once

// The operating system's side of the program: CPUs, processes, and the few file calls the
// writer needs that the C++ library does not give (exclusive creation with a mode, sync,
// rename without replacing, swapping two names, signals). Everything here is implemented in
// os_posix.cpp; a port to another system replaces that one file. No Qt, no model types:
// failures come back as std::error_code in the C library's errno terms.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::os {

// The CPUs this process may run on (its affinity mask), at least 1.
[[nodiscard]] unsigned usable_cpus();

[[nodiscard]] long process_id();
// False only when no process `pid` exists; a process of another user counts as alive.
[[nodiscard]] bool process_alive(long pid);
// A temporary folder made by TemporaryFolders in process `pid` whose writer is surely gone:
// no such process here, and the lock its writer held on it is free (a process in another pid
// namespace or on another host sharing the folder still holds it).
[[nodiscard]] bool abandoned(const std::filesystem::path& folder, long pid);

// Which file a name leads to: the pair stays the same for as long as the file exists.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

enum class FileKind { missing, regular, symlink, folder, other };

struct FileStatus {
    FileKind kind = FileKind::missing;
    FileId id;
    std::uint32_t mode = 0; // permission bits
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t size = 0; // bytes
};

// What `path` names; symlinks followed when `follow`. A missing file is no error.
[[nodiscard]] FileStatus file_status(const std::filesystem::path& path, bool follow,
                                     std::error_code& error);

// This process may write the file (the permission bits and the system's own check agree).
[[nodiscard]] bool may_write(const std::filesystem::path& path, const FileStatus& status);

// Why a rename in the file's folder could not replace it, or "" when it could: a sticky folder
// lets only the owner of the file or of the folder replace it; an immutable or append-only
// file cannot be replaced by anyone.
[[nodiscard]] std::string why_not_replaceable(const std::filesystem::path& path,
                                              const FileStatus& status);

// Makes a file's bytes piece by piece, handing each to `write` as soon as it is formed.
using Pieces = std::function<void(const std::function<void(std::string_view)>& write)>;

// Creates `path` (it must not exist) with mode 0666 less the umask, or with the mode and, where
// allowed, the owner of `like` when given, writes what `pieces` makes, syncs and closes it. The
// file is left behind on failure; the caller removes it. An exception from `pieces` passes
// through with the file closed. `written` gets the new file's identity.
[[nodiscard]] std::error_code write_new_file(const std::filesystem::path& path,
                                             const Pieces& pieces, const FileStatus* like,
                                             FileId& written);

// Renames `from` onto `to`, which must not exist (EEXIST otherwise, checked by the system
// where it can, or just before the rename where it cannot).
[[nodiscard]] std::error_code rename_new(const std::filesystem::path& from,
                                         const std::filesystem::path& to);
// Swaps two existing names in one step; std::errc::not_supported where the file system or
// the system cannot.
[[nodiscard]] std::error_code exchange(const std::filesystem::path& a,
                                       const std::filesystem::path& b);
// Renames `from` onto `to`, replacing whatever is there.
[[nodiscard]] std::error_code replace(const std::filesystem::path& from,
                                      const std::filesystem::path& to);
// A second name for the file `from`.
[[nodiscard]] std::error_code hard_link(const std::filesystem::path& from,
                                        const std::filesystem::path& to);
// Makes the folder's entries (the renames in it) reach the disk; best effort.
void sync_folder(const std::filesystem::path& folder);

// The contents of a regular file of at most `max_bytes`, looked at through the opened file so
// that the check and the read concern the same file; a FIFO is never waited on.
struct ReadOutcome {
    enum class Problem { none, error, not_regular, too_large } problem = Problem::none;
    std::error_code error;
    std::uint64_t size = 0; // when too_large: the size found, or 0 when it grew while read
    std::string bytes;
};
[[nodiscard]] ReadOutcome read_regular(const std::filesystem::path& path, std::size_t max_bytes);

// Temporary folders of a write, named `<prefix><pid>-<random>` in the target's folder and
// locked while this process lives, that are removed with the files in them (named 0, 1, 2, … by
// next_file) when this object ends, and when the process gets SIGINT, SIGTERM or SIGHUP meanwhile.
// While it lives SIGXFSZ is ignored (unless the process handles it), so that a write past the file
// size limit fails with EFBIG ("File too large") instead of ending the process.
class TemporaryFolders {
public:
    TemporaryFolders();
    ~TemporaryFolders();
    TemporaryFolders(const TemporaryFolders&) = delete;
    TemporaryFolders& operator=(const TemporaryFolders&) = delete;

    static constexpr std::size_t max_folders = 16;

    // A new temporary folder inside `folder`; returns its index.
    [[nodiscard]] std::size_t make(const std::filesystem::path& folder, std::string_view prefix,
                                   std::error_code& error);
    // The next file name in temporary folder `index`, counted before it is created.
    [[nodiscard]] std::filesystem::path next_file(std::size_t index);

    // Between these two, the cleanup signals wait: a set's renames finish before the process
    // ends, so the signal finds either none or all of them done.
    void hold_signals();
    void release_signals();

private:
    bool holding_ = false;
};

} // namespace platform::os
