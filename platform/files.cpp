#include "platform/files.hpp"

#include "model/error.hpp"
#include "platform/text.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const fs::path& path, const std::string& problem) {
    throw model::Error("file", "Cannot write " + quoted_path(path) + ": " + problem);
}

// Temporary folders being written, for the signal handler: fixed storage, since a handler may
// not allocate. Each holds files named 0, 1, 2, … up to its count.
struct PendingFolder {
    std::array<char, PATH_MAX> path{};
    std::atomic<std::size_t> files{0};
};
constexpr std::size_t max_pending_folders = 16;
constexpr std::array<int, 3> cleanup_signals{SIGINT, SIGTERM, SIGHUP};

struct Pending {
    std::array<PendingFolder, max_pending_folders> folders;
    std::atomic<std::size_t> count{0};
    std::array<struct sigaction, cleanup_signals.size()> previous{};
};

// The one piece of process-wide state here: a signal handler can reach nothing else.
Pending& pending() {
    static Pending state;
    return state;
}

void remove_pending_files() noexcept {
    Pending& state = pending();
    const std::size_t folders = state.count.load();
    for (std::size_t k = 0; k < folders; ++k) {
        PendingFolder& folder = state.folders[k];
        const std::size_t files = folder.files.load();
        const std::size_t length = std::strlen(folder.path.data());
        std::array<char, PATH_MAX + 24> name{};
        std::memcpy(name.data(), folder.path.data(), length);
        name[length] = '/';
        for (std::size_t i = 0; i < files; ++i) {
            // The number's digits, written without the C library (async-signal-safe).
            std::array<char, 24> digits{};
            std::size_t n = 0;
            std::size_t v = i;
            do {
                digits[n++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v > 0);
            for (std::size_t d = 0; d < n; ++d) {
                name[length + 1 + d] = digits[n - 1 - d];
            }
            name[length + 1 + n] = '\0';
            ::unlink(name.data());
        }
        ::rmdir(folder.path.data());
    }
}

extern "C" void on_cleanup_signal(int signal) {
    remove_pending_files();
    Pending& state = pending();
    for (std::size_t i = 0; i < cleanup_signals.size(); ++i) {
        if (cleanup_signals[i] == signal) {
            ::sigaction(signal, &state.previous[i], nullptr);
        }
    }
    ::raise(signal);
}

// While it lives, the temporary folders it made are removed on a fatal signal; when it ends
// they are removed with whatever is left in them, and the signals get their old handlers back.
class TemporaryFolders {
public:
    TemporaryFolders() {
        Pending& state = pending();
        struct sigaction action {};
        action.sa_handler = on_cleanup_signal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < cleanup_signals.size(); ++i) {
            ::sigaction(cleanup_signals[i], nullptr, &state.previous[i]);
            if (state.previous[i].sa_handler != SIG_IGN) {
                ::sigaction(cleanup_signals[i], &action, nullptr);
            }
        }
    }
    ~TemporaryFolders() {
        remove_pending_files();
        Pending& state = pending();
        state.count.store(0);
        for (std::size_t i = 0; i < cleanup_signals.size(); ++i) {
            ::sigaction(cleanup_signals[i], &state.previous[i], nullptr);
        }
    }
    TemporaryFolders(const TemporaryFolders&) = delete;
    TemporaryFolders& operator=(const TemporaryFolders&) = delete;

    // A new temporary folder inside `folder`; returns its index.
    std::size_t make(const fs::path& folder, const fs::path& for_target) {
        Pending& state = pending();
        const std::size_t index = state.count.load();
        if (index == max_pending_folders) {
            fail(for_target, "a set of files may span at most " +
                                 std::to_string(max_pending_folders) + " folders");
        }
        std::string pattern = (folder / ".tmb-XXXXXX").string();
        if (pattern.size() >= PATH_MAX) {
            fail(for_target, std::strerror(ENAMETOOLONG));
        }
        if (::mkdtemp(pattern.data()) == nullptr) {
            fail(for_target, std::strerror(errno));
        }
        PendingFolder& entry = state.folders[index];
        std::memcpy(entry.path.data(), pattern.c_str(), pattern.size() + 1);
        entry.files.store(0);
        state.count.store(index + 1);
        return index;
    }

    // The next file name in a temporary folder, counted before it is created.
    [[nodiscard]] fs::path next_file(std::size_t index) {
        PendingFolder& entry = pending().folders[index];
        const std::size_t n = entry.files.fetch_add(1);
        return fs::path(entry.path.data()) / std::to_string(n);
    }
};

// Where a write really goes, and what it finds there.
struct Target {
    fs::path path; // symlinks followed
    bool exists = false;
    struct stat status {};
};

Target resolve(const fs::path& requested) {
    Target target;
    target.path = requested;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (::lstat(target.path.c_str(), &link) != 0) {
            if (errno != ENOENT) {
                fail(requested, std::strerror(errno));
            }
            break;
        }
        if (!S_ISLNK(link.st_mode)) {
            break;
        }
        if (hops == 40) {
            fail(requested, std::strerror(ELOOP));
        }
        std::error_code error;
        const fs::path to = fs::read_symlink(target.path, error);
        if (error) {
            fail(requested, error.message());
        }
        target.path = to.is_absolute() ? to : target.path.parent_path() / to;
    }
    if (::stat(target.path.c_str(), &target.status) == 0) {
        target.exists = true;
        if (!S_ISREG(target.status.st_mode)) {
            fail(requested, "it is not a regular file (a folder, device or pipe is never "
                            "replaced)");
        }
        if ((target.status.st_mode & 0222) == 0 || ::access(target.path.c_str(), W_OK) != 0) {
            fail(requested, "the file is read-only");
        }
    } else if (errno != ENOENT) {
        fail(requested, std::strerror(errno));
    }
    const fs::path folder = target.path.parent_path().empty() ? "." : target.path.parent_path();
    struct stat folder_status {};
    if (::stat(folder.c_str(), &folder_status) != 0) {
        fail(requested, "the folder " + quoted_path(folder) + " does not exist");
    }
    if (!S_ISDIR(folder_status.st_mode)) {
        fail(requested, quoted_path(folder) + " is not a folder");
    }
    return target;
}

void write_all(int fd, std::string_view bytes, const fs::path& target) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(target, std::strerror(errno));
        }
        written += static_cast<std::size_t>(n);
    }
}

// Writes one temporary file with the mode the target should end with.
void write_temporary(const fs::path& temp, const Target& target, const FileContent& file) {
    const fs::path& requested = file.path;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(requested, std::strerror(errno));
    }
    if (target.exists) {
        // Keep the replaced file's mode and, where allowed, its owner.
        (void)::fchmod(fd, target.status.st_mode & 07777);
        if (target.status.st_uid != ::geteuid() || target.status.st_gid != ::getegid()) {
            (void)::fchown(fd, target.status.st_uid, target.status.st_gid);
        }
    }
    try {
        if (file.source) {
            file.source([&](std::string_view piece) { write_all(fd, piece, requested); });
        } else {
            write_all(fd, file.bytes, requested);
        }
    } catch (...) {
        ::close(fd); // a failed write, or a source that failed
        throw;
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        fail(requested, std::strerror(error));
    }
    if (::close(fd) != 0) {
        fail(requested, std::strerror(errno));
    }
}

fs::path folder_of(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

} // namespace

std::string quoted_path(const fs::path& path) {
    return quoted_text(path.string(), no_limit);
}

void write_files(const std::vector<FileContent>& files) {
    // Every target checked before anything is written.
    std::vector<Target> targets;
    std::map<std::pair<dev_t, ino_t>, std::size_t> existing;
    std::map<fs::path, std::size_t> fresh;
    for (std::size_t i = 0; i < files.size(); ++i) {
        targets.push_back(resolve(files[i].path));
        const Target& t = targets.back();
        const auto clash = [&](std::size_t other) {
            fail(files[i].path,
                 "the set names this file twice (also as " + quoted_path(files[other].path) + ")");
        };
        if (t.exists) {
            if (const auto [it, added] =
                    existing.try_emplace({t.status.st_dev, t.status.st_ino}, i);
                !added) {
                clash(it->second);
            }
        } else if (const auto [it, added] = fresh.try_emplace(t.path.lexically_normal(), i);
                   !added) {
            clash(it->second);
        }
    }
    TemporaryFolders temporaries;
    std::map<fs::path, std::size_t> folder_index;
    std::vector<fs::path> temps;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path folder = folder_of(targets[i].path);
        auto it = folder_index.find(folder);
        if (it == folder_index.end()) {
            it = folder_index.emplace(folder, temporaries.make(folder, files[i].path)).first;
        }
        temps.push_back(temporaries.next_file(it->second));
        write_temporary(temps.back(), targets[i], files[i]);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::rename(temps[i].c_str(), targets[i].path.c_str()) != 0) {
            fail(files[i].path, std::strerror(errno));
        }
    }
    for (const auto& [folder, index] : folder_index) {
        // The renames themselves reach the disk.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
    }
}

void write_file(const fs::path& path, std::string_view bytes) {
    write_files({FileContent{path, std::string(bytes)}});
}

void write_file(const fs::path& path, const ByteSource& source) {
    write_files({FileContent{path, {}, source}});
}

std::string read_regular_file(const fs::path& path, std::size_t max_bytes, std::string_view what) {
    const auto refuse = [&](const std::string& problem) {
        throw model::Error("file", std::string(what) + " " + quoted_path(path) + ": " + problem);
    };
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        refuse("cannot be read: " + std::string(std::strerror(errno)));
    }
    const auto check = [&](const struct stat& s) {
        if (!S_ISREG(s.st_mode)) {
            refuse("not a regular file");
        }
        if (static_cast<std::size_t>(s.st_size) > max_bytes) {
            refuse("too large (" + std::to_string(s.st_size) + " bytes; at most " +
                   std::to_string(max_bytes) + ")");
        }
    };
    check(status);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        refuse("cannot be read: " + std::string(std::strerror(errno)));
    }
    // The path may have changed between the two looks: check what was opened.
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        refuse("cannot be read: " + std::string(std::strerror(error)));
    }
    try {
        check(status);
    } catch (...) {
        ::close(fd);
        throw;
    }
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            refuse("cannot be read: " + std::string(std::strerror(error)));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        if (bytes.size() > max_bytes) {
            ::close(fd);
            refuse("too large (more than " + std::to_string(max_bytes) + " bytes)");
        }
    }
    ::close(fd);
    return bytes;
}

} // namespace platform
