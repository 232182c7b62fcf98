#include "platform/files.hpp"

#include "model/error.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace platform {

namespace {

namespace fs = std::filesystem;
using os::FileKind;
using os::FileStatus;

constexpr std::string_view temporary_prefix = ".tmb-";
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

[[noreturn]] void fail(const fs::path& path, const std::string& problem) {
    throw model::Error("file", "Cannot write " + quoted_path(path) + ": " + problem);
}

[[noreturn]] void fail(const fs::path& path, const std::error_code& error) {
    fail(path, error.message());
}

fs::path folder_of(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// Where a write really goes, and what it finds there.
struct Target {
    fs::path path; // symlinks followed
    FileStatus status;
    [[nodiscard]] bool exists() const { return status.kind != FileKind::missing; }
};

Target resolve(const fs::path& requested) {
    Target target;
    target.path = requested;
    std::error_code error;
    for (int hops = 0;; ++hops) {
        const FileStatus link = os::file_status(target.path, false, error);
        if (error) {
            fail(requested, error);
        }
        if (link.kind != FileKind::symlink) {
            target.status = link;
            break;
        }
        if (hops == 40) {
            fail(requested, std::make_error_code(std::errc::too_many_symbolic_link_levels));
        }
        const fs::path to = fs::read_symlink(target.path, error);
        if (error) {
            fail(requested, error.message());
        }
        target.path = to.is_absolute() ? to : target.path.parent_path() / to;
    }
    if (target.exists()) {
        if (target.status.kind != FileKind::regular) {
            fail(requested, "it is not a regular file (a folder, device or pipe is never "
                            "replaced)");
        }
        if (!os::may_write(target.path, target.status)) {
            fail(requested, "the file is read-only");
        }
    }
    const fs::path folder = folder_of(target.path);
    const FileStatus folder_status = os::file_status(folder, true, error);
    if (error || folder_status.kind == FileKind::missing) {
        fail(requested, "the folder " + quoted_path(folder) + " does not exist");
    }
    if (folder_status.kind != FileKind::folder) {
        fail(requested, quoted_path(folder) + " is not a folder");
    }
    return target;
}

// The writer that named a temporary folder ".tmb-<pid>-XXXXXX", or 0 for any other name.
long writer_of(std::string_view name) {
    if (!name.starts_with(temporary_prefix)) {
        return 0;
    }
    name.remove_prefix(temporary_prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() != dash + 7) {
        return 0;
    }
    long pid = 0;
    for (const char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Temporary folders whose writer was killed before it could remove them (SIGKILL, a power
// cut) go on the next write into their folder. A folder whose writer still runs is left, and
// so is anything inside that a writer does not make (the folder then stays).
void remove_stale_temporaries(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path stale = it->path();
        const long pid = writer_of(stale.filename().string());
        std::error_code ignored;
        if (pid == 0 || os::file_status(stale, false, ignored).kind != FileKind::folder ||
            !os::abandoned(stale, pid)) {
            continue;
        }
        for (fs::directory_iterator file(stale, ignored), last; !ignored && file != last;
             file.increment(ignored)) {
            const std::string name = file->path().filename().string();
            if (std::all_of(name.begin(), name.end(),
                            [](char c) { return c >= '0' && c <= '9'; }) &&
                os::file_status(file->path(), false, error).kind != FileKind::folder) {
                fs::remove(file->path(), error);
            }
        }
        fs::remove(stale, ignored);
    }
}

// One file of a set on its way: its temporary, and where the old file went meanwhile.
struct Move {
    fs::path temp;
    os::FileId written;
    enum class Undo { none, remove_new, exchange_back, put_back } undo = Undo::none;
    fs::path aside; // put_back: the old file's name meanwhile
};

[[nodiscard]] std::string changed(const Target& target, const std::error_code& error,
                                  const FileStatus& now) {
    if (error) {
        return error.message();
    }
    if (target.exists() && now.kind == FileKind::missing) {
        return "the file was removed while the new one was written";
    }
    return "another file took its place while the new one was written (nothing was replaced)";
}

// Renames one temporary onto its target, which must still be the file that was checked.
void rename_one(const Target& target, const fs::path& requested, Move& move,
                os::TemporaryFolders& temporaries, std::size_t folder, bool keep_old) {
    std::error_code error;
    const FileStatus now = os::file_status(target.path, false, error);
    const bool same = !error && now.kind == target.status.kind && now.id == target.status.id;
    if (!same) {
        fail(requested, changed(target, error, now));
    }
    if (!target.exists()) {
        // The system refuses if anything appeared at the name since the look above.
        if (const std::error_code e = os::rename_new(move.temp, target.path)) {
            fail(requested, e == std::errc::file_exists ? changed(target, {}, {}) : e.message());
        }
        move.undo = Move::Undo::remove_new;
        return;
    }
    // Swapped in one step, so the old file sits at the temporary's name; what was swapped out
    // is checked to be the file that was checked, and swapped back if it is not.
    const std::error_code swapped = os::exchange(move.temp, target.path);
    if (!swapped) {
        const FileStatus old = os::file_status(move.temp, false, error);
        if (error || old.id != target.status.id) {
            (void)os::exchange(move.temp, target.path);
            fail(requested, changed(target, error, old));
        }
        move.undo = Move::Undo::exchange_back;
        return;
    }
    if (swapped != std::errc::not_supported) {
        fail(requested, swapped);
    }
    if (!keep_old) {
        // A single file has nothing to put back: one rename replaces it.
        if (const std::error_code e = os::replace(move.temp, target.path)) {
            fail(requested, e);
        }
        return;
    }
    // Where names cannot be swapped, the old file gets a second name first (or is renamed
    // aside when it cannot have one) and goes back there on a failure.
    move.aside = temporaries.next_file(folder);
    bool linked = !os::hard_link(target.path, move.aside);
    if (!linked) {
        if (const std::error_code e = os::replace(target.path, move.aside)) {
            fail(requested, e);
        }
    }
    const FileStatus old = os::file_status(move.aside, false, error);
    if (error || old.id != target.status.id) {
        if (!linked) {
            (void)os::replace(move.aside, target.path);
        }
        fail(requested, changed(target, error, old));
    }
    move.undo = Move::Undo::put_back;
    if (const std::error_code e =
            linked ? os::replace(move.temp, target.path) : os::rename_new(move.temp, target.path)) {
        if (!linked) {
            (void)os::replace(move.aside, target.path);
        }
        move.undo = Move::Undo::none;
        fail(requested, e);
    }
}

// Puts back the old file (or removes the new one) of a target already renamed.
void undo_one(const Target& target, const Move& move) {
    std::error_code error;
    switch (move.undo) {
    case Move::Undo::none:
        break;
    case Move::Undo::remove_new:
        if (os::file_status(target.path, false, error).id == move.written) {
            (void)os::replace(target.path, move.temp);
        }
        break;
    case Move::Undo::exchange_back:
        (void)os::exchange(move.temp, target.path);
        break;
    case Move::Undo::put_back:
        (void)os::replace(move.aside, target.path);
        break;
    }
}

} // namespace

std::string quoted_path(const fs::path& path) {
    return quoted_text(path.string(), no_limit);
}

void write_files(const std::vector<FileContent>& files) {
    write_files(files, nullptr);
}

void write_files(const std::vector<FileContent>& files,
                 const std::function<void(std::size_t)>& before_rename) {
    // Every target checked before anything is written.
    std::vector<Target> targets;
    std::map<os::FileId, std::size_t> existing;
    std::map<fs::path, std::size_t> fresh;
    for (std::size_t i = 0; i < files.size(); ++i) {
        targets.push_back(resolve(files[i].path));
        const Target& t = targets.back();
        const auto clash = [&](std::size_t other) {
            fail(files[i].path,
                 "the set names this file twice (also as " + quoted_path(files[other].path) + ")");
        };
        if (t.exists()) {
            if (const auto [it, added] = existing.try_emplace(t.status.id, i); !added) {
                clash(it->second);
            }
            // A set whose third file cannot be replaced must not replace the first two.
            if (const std::string why = os::why_not_replaceable(t.path, t.status); !why.empty()) {
                fail(files[i].path, "it cannot be replaced: " + why);
            }
        } else if (const auto [it, added] = fresh.try_emplace(t.path.lexically_normal(), i);
                   !added) {
            clash(it->second);
        }
    }
    os::TemporaryFolders temporaries;
    std::map<fs::path, std::size_t> folder_index;
    std::vector<Move> moves(files.size());
    std::vector<std::size_t> folder_of_file(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path folder = folder_of(targets[i].path);
        auto it = folder_index.find(folder);
        if (it == folder_index.end()) {
            remove_stale_temporaries(folder);
            std::error_code error;
            const std::size_t index = temporaries.make(folder, temporary_prefix, error);
            if (error == std::errc::too_many_files_open) {
                fail(files[i].path, "a set of files may span at most " +
                                        std::to_string(os::TemporaryFolders::max_folders) +
                                        " folders");
            }
            if (error) {
                fail(files[i].path, error);
            }
            it = folder_index.emplace(folder, index).first;
        }
        folder_of_file[i] = it->second;
        moves[i].temp = temporaries.next_file(it->second);
        const FileContent& file = files[i];
        const os::Pieces pieces = [&file](const std::function<void(std::string_view)>& write) {
            if (file.source) {
                file.source(write);
            } else {
                write(file.bytes);
            }
        };
        if (const std::error_code error = os::write_new_file(
                moves[i].temp, pieces, targets[i].exists() ? &targets[i].status : nullptr,
                moves[i].written)) {
            fail(files[i].path, error);
        }
    }
    // All or nothing: a rename that fails puts back the files renamed before it, and a signal
    // waits until the renames are done.
    temporaries.hold_signals();
    std::size_t done = 0;
    try {
        for (; done < files.size(); ++done) {
            if (before_rename) {
                before_rename(done);
            }
            rename_one(targets[done], files[done].path, moves[done], temporaries,
                       folder_of_file[done], files.size() > 1);
        }
    } catch (...) {
        for (std::size_t i = done + 1; i-- > 0;) {
            undo_one(targets[i], moves[i]);
        }
        throw;
    }
    for (const auto& [folder, index] : folder_index) {
        os::sync_folder(folder);
    }
}

void write_file(const fs::path& path, std::string_view bytes) {
    write_files({FileContent{path, std::string(bytes)}});
}

void write_file(const fs::path& path, const ByteSource& source) {
    write_files({FileContent{path, {}, source}});
}

std::string read_regular_file(const fs::path& path, std::size_t max_bytes, std::string_view what) {
    os::ReadOutcome read = os::read_regular(path, max_bytes);
    using Problem = os::ReadOutcome::Problem;
    std::string problem;
    switch (read.problem) {
    case Problem::none:
        return std::move(read.bytes);
    case Problem::error:
        problem = "cannot be read: " + read.error.message();
        break;
    case Problem::not_regular:
        problem = "not a regular file";
        break;
    case Problem::too_large:
        problem = read.size > 0 ? "too large (" + std::to_string(read.size) + " bytes; at most " +
                                      std::to_string(max_bytes) + ")"
                                : "too large (more than " + std::to_string(max_bytes) + " bytes)";
        break;
    }
    throw model::Error("file", std::string(what) + " " + quoted_path(path) + ": " + problem);
}

std::string read_text_file(const fs::path& path, std::size_t max_bytes, std::string_view what) {
    std::string text = read_regular_file(path, max_bytes, what);
    if (std::string_view(text).starts_with(utf8_bom)) {
        text.erase(0, utf8_bom.size());
    }
    return text;
}

} // namespace platform
