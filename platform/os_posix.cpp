// platform/os.hpp on POSIX systems, with Linux's extras where they exist (the affinity mask,
// renameat2, the immutable flag); README.md's build section says what each call becomes
// elsewhere.

#include "platform/os.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

namespace platform::os {

namespace {

namespace fs = std::filesystem;

// Reads errno, so it has to run before any other call that may change it, such as close.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileKind::regular;
    }
    if (S_ISLNK(mode)) {
        return FileKind::symlink;
    }
    if (S_ISDIR(mode)) {
        return FileKind::folder;
    }
    return FileKind::other;
}

FileStatus status_of(const struct stat& s) {
    FileStatus out;
    out.kind = kind_of(s.st_mode);
    out.id = {static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
    // Keeps the permission, set-id and sticky bits and drops the file type, which kind already
    // holds.
    out.mode = static_cast<std::uint32_t>(s.st_mode & 07777);
    out.owner = s.st_uid;
    out.group = s.st_gid;
    out.size = static_cast<std::uint64_t>(s.st_size);
    return out;
}

// A bare file name has an empty parent path, which no system call accepts as a folder; "." stands
// in for it.
fs::path folder_of(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// Temporary folders being written, for the signal handler: fixed storage, since a handler may
// not allocate. Each holds files named 0, 1, 2, … up to its count.
struct PendingFolder {
    std::array<char, PATH_MAX> path{};
    // Counts the names handed out, not the files that exist, so some of them may be absent at
    // cleanup.
    std::atomic<std::size_t> files{0};
    int lock = -1; // holds the folder's lock while the writer lives
};
constexpr std::array<int, 3> cleanup_signals{SIGINT, SIGTERM, SIGHUP};

// Shared between normal code and the signal handler. An entry below count is complete, because
// make fills it before raising count. previous runs parallel to cleanup_signals, index by index.
struct Pending {
    std::array<PendingFolder, TemporaryFolders::max_folders> folders;
    std::atomic<std::size_t> count{0};
    std::array<struct sigaction, cleanup_signals.size()> previous{};
    struct sigaction previous_xfsz {};
    sigset_t held_previous{};
};

// The one piece of process-wide state here: a signal handler can reach nothing else.
Pending& pending() {
    // The TemporaryFolders constructor calls this before installing the handlers, so the handler
    // finds the object already built.
    static Pending state;
    return state;
}

// Called by the destructor and from the signal handler, hence no allocation and no std::string.
// Errors are ignored: a counted file may have been renamed away or not created yet. rmdir removes
// only an empty folder, so one that holds anything else stays.
void remove_pending_files() noexcept {
    Pending& state = pending();
    const std::size_t folders = state.count.load();
    for (std::size_t k = 0; k < folders; ++k) {
        PendingFolder& folder = state.folders[k];
        const std::size_t files = folder.files.load();
        const std::size_t length = std::strlen(folder.path.data());
        // The extra 24 characters hold the slash, the up to 20 digits of a 64-bit count and the
        // terminating NUL.
        std::array<char, PATH_MAX + 24> name{};
        std::memcpy(name.data(), folder.path.data(), length);
        name[length] = '/';
        for (std::size_t i = 0; i < files; ++i) {
            // The number's digits, written without the C library (async-signal-safe).
            std::array<char, 24> digits{};
            std::size_t n = 0;
            std::size_t v = i;
            // Runs at least once, so that file 0 gets the name "0".
            do {
                digits[n++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v > 0);
            // The digits were formed last one first: for file 12 the array holds '2', '1', and
            // this copies them back in reading order.
            for (std::size_t d = 0; d < n; ++d) {
                name[length + 1 + d] = digits[n - 1 - d];
            }
            name[length + 1 + n] = '\0';
            ::unlink(name.data());
        }
        ::rmdir(folder.path.data());
    }
}

// Cleans up, puts back the disposition the signal had before, and raises it again, so the process
// then ends or runs its earlier handler as it would have. The signal is blocked while its own
// handler runs, so the raised one takes effect after this function returns.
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

sigset_t cleanup_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : cleanup_signals) {
        sigaddset(&set, s);
    }
    return set;
}

} // namespace

unsigned usable_cpus() {
#ifdef __linux__
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // The call fails on a machine with more CPUs than cpu_set_t has room for; the count of online
    // CPUs below then serves instead.
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int n = CPU_COUNT(&mask);
        if (n > 0) {
            return static_cast<unsigned>(n);
        }
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

long process_id() {
    return static_cast<long>(::getpid());
}

bool process_alive(long pid) {
    // kill treats zero and negative numbers as process groups, and a larger number would change in
    // the cast to pid_t.
    if (pid <= 0 || pid > static_cast<long>(INT_MAX)) {
        return false;
    }
    // Signal 0 is not delivered, only checked. A refusal for lack of permission still proves that
    // the process exists, so ESRCH alone means it is gone.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool abandoned(const fs::path& folder, long pid) {
    if (pid == process_id() || process_alive(pid)) {
        return false;
    }
    // A folder that cannot be opened counts as not abandoned: in doubt it is kept. O_NOFOLLOW
    // refuses a symbolic link in its place.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // LOCK_NB gives the answer at once when another process holds the lock. A lock gained here
    // ends with the close that follows.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

FileStatus file_status(const fs::path& path, bool follow, std::error_code& error) {
    error.clear();
    struct stat s {};
    if ((follow ? ::stat(path.c_str(), &s) : ::lstat(path.c_str(), &s)) != 0) {
        // Only ENOENT counts as plainly missing. Other failures also return the kind missing, so
        // the caller has to look at error before trusting the status.
        if (errno != ENOENT) {
            error = last_error();
        }
        return {};
    }
    return status_of(s);
}

bool may_write(const fs::path& path, const FileStatus& status) {
    // access lets root write a file that has no write bits; the first test refuses such a file for
    // root as well.
    return (status.mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

std::string why_not_replaceable(const fs::path& path, const FileStatus& status) {
#ifdef __linux__
    // O_NONBLOCK keeps the open from waiting on a FIFO. If the file cannot be opened or its file
    // system has no such flags, this check is passed over.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        int flags = 0;
        const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        ::close(fd);
        if (known && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
            return "the file is immutable or append-only";
        }
    }
#endif
    struct stat folder {};
    const uid_t me = ::geteuid();
    // Root is exempt from the sticky rule. A folder that cannot be examined yields no objection.
    if (me != 0 && ::stat(folder_of(path).c_str(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX) != 0 && status.owner != me && folder.st_uid != me) {
        return "it belongs to another user in a folder where only owners may replace files";
    }
    return {};
}

std::error_code write_new_file(const fs::path& path, const Pieces& pieces, const FileStatus* like,
                               FileId& written) {
    // O_EXCL makes an existing name, even a dangling symbolic link, fail with EEXIST instead of
    // being written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return last_error();
    }
    // Takes the error before closing, since close may overwrite errno.
    const auto failed = [fd] {
        const std::error_code error = last_error();
        ::close(fd);
        return error;
    };
    // The mode passed to open is cut by the umask, so the exact bits are set afterwards. Both
    // calls are best effort: a file that cannot take the owner is still written.
    if (like != nullptr) {
        // Keep the replaced file's mode and, where allowed, its owner.
        (void)::fchmod(fd, static_cast<mode_t>(like->mode));
        if (like->owner != ::geteuid() || like->group != ::getegid()) {
            (void)::fchown(fd, like->owner, like->group);
        }
    }
    // A failed write stops the pieces through this, so that no more of them are made.
    struct WriteFailed {};
    const auto write = [fd](std::string_view bytes) {
        std::size_t done = 0;
        // write may accept fewer bytes than offered, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw WriteFailed{};
            }
            done += static_cast<std::size_t>(n);
        }
    };
    try {
        // WriteFailed is local to this function, so it cannot be confused with an exception of the
        // caller's: it becomes an error code, while anything else travels on.
        pieces(write);
    } catch (const WriteFailed&) {
        return failed();
    } catch (...) {
        ::close(fd);
        throw;
    }
    // The bytes have to reach the disk before the caller gives the file its final name, or a crash
    // could leave that name on incomplete contents. Delayed write errors also show up here.
    if (::fsync(fd) != 0) {
        return failed();
    }
    struct stat s {};
    if (::fstat(fd, &s) != 0) {
        return failed();
    }
    // Taken from the open descriptor, so it identifies the file just written, whatever the path
    // names by now.
    written = status_of(s).id;
    // close can still report a late write error. It does not go through failed, which would close
    // the descriptor a second time.
    if (::close(fd) != 0) {
        return last_error();
    }
    return {};
}

// Tries three ways in turn: a rename that refuses an existing target, a hard link followed by an
// unlink, and a look followed by a plain rename.
std::error_code rename_new(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // EINVAL and ENOSYS mean that the file system or the kernel lacks this form of rename, so the
    // next way is tried. Other errors, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS) {
        return last_error();
    }
#endif
    // A second name, made only if the target is free, then the first one dropped.
    if (::link(from.c_str(), to.c_str()) == 0) {
        (void)::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST) {
        return last_error();
    }
    struct stat s {};
    // Reached when hard links do not work here either. lstat makes a dangling symbolic link count
    // as a taken name.
    if (::lstat(to.c_str(), &s) == 0) {
        return std::make_error_code(std::errc::file_exists);
    }
    return replace(from, to);
}

std::error_code exchange(const fs::path& a, const fs::path& b) {
#ifdef RENAME_EXCHANGE
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return last_error();
    }
#endif
    (void)a;
    (void)b;
    // There is no fallback, because several renames in a row would leave moments in which one of
    // the names is missing.
    return std::make_error_code(std::errc::not_supported);
}

// rename swaps the target in one step, so a reader finds the old file or the new one. It works
// only within one file system and fails with EXDEV otherwise.
std::error_code replace(const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
}

// Unlike replace, this fails with EEXIST when `to` is already there.
std::error_code hard_link(const fs::path& from, const fs::path& to) {
    return ::link(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
}

void sync_folder(const fs::path& folder) {
    // Syncing a file does not cover its entry in the folder, so the folder itself is opened and
    // synced.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

ReadOutcome read_regular(const fs::path& path, std::size_t max_bytes) {
    ReadOutcome out;
    using Problem = ReadOutcome::Problem;
    const auto error = [&out] {
        out.problem = Problem::error;
        out.error = last_error();
        return out;
    };
    // Looked at before opening, so that opening cannot block on a FIFO or a device.
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0) {
        return error();
    }
    // Used for both looks at the file; besides answering, it records the reason in out.
    const auto refused = [&](const struct stat& st) {
        if (!S_ISREG(st.st_mode)) {
            out.problem = Problem::not_regular;
        } else if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
            out.problem = Problem::too_large;
            out.size = static_cast<std::uint64_t>(st.st_size);
        }
        return out.problem != Problem::none;
    };
    if (refused(s)) {
        return out;
    }
    // O_NONBLOCK matters if a FIFO has taken the path since the first look; it changes nothing for
    // a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return error();
    }
    // The path may have changed between the two looks: check what was opened.
    if (::fstat(fd, &s) != 0) {
        ::close(fd);
        return error();
    }
    if (refused(s)) {
        ::close(fd);
        return out;
    }
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // The outcome is copied while errno still belongs to the read. Its bytes may hold what
            // was read so far, so problem has to be checked first.
            const ReadOutcome failed = error();
            ::close(fd);
            return failed;
        }
        if (n == 0) {
            break;
        }
        out.bytes.append(buffer.data(), static_cast<std::size_t>(n));
        // The file can grow after its size was checked. Testing after each piece keeps the memory
        // used to max_bytes plus about one buffer.
        if (out.bytes.size() > max_bytes) {
            ::close(fd);
            out.bytes.clear();
            out.problem = Problem::too_large;
            return out;
        }
    }
    ::close(fd);
    return out;
}

// Records the current signal dispositions in the shared state and installs the cleanup handler.
// Only one such object may live at a time: a second would record this handler as the earlier one,
// and its end would remove the first one's folders.
TemporaryFolders::TemporaryFolders() {
    Pending& state = pending();
    struct sigaction action {};
    action.sa_handler = on_cleanup_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < cleanup_signals.size(); ++i) {
        ::sigaction(cleanup_signals[i], nullptr, &state.previous[i]);
        // A signal that was being ignored stays ignored, as SIGHUP is under nohup.
        if (state.previous[i].sa_handler != SIG_IGN) {
            ::sigaction(cleanup_signals[i], &action, nullptr);
        }
    }
    // Past the file size limit write() then fails with EFBIG and the write is refused.
    ::sigaction(SIGXFSZ, nullptr, &state.previous_xfsz);
    // The default action would end the process; a handler the process has set itself is left
    // alone.
    if (state.previous_xfsz.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    }
}

// The order matters. Held signals are let through while the handler and the folder list are still
// in place. The locks are closed only after the removal, so no other writer finds a free lock on a
// folder still being emptied. The old dispositions come back last, once nothing is left to clean.
TemporaryFolders::~TemporaryFolders() {
    release_signals();
    remove_pending_files();
    Pending& state = pending();
    for (std::size_t k = 0; k < state.count.load(); ++k) {
        if (state.folders[k].lock >= 0) {
            ::close(state.folders[k].lock);
            state.folders[k].lock = -1;
        }
    }
    state.count.store(0);
    for (std::size_t i = 0; i < cleanup_signals.size(); ++i) {
        ::sigaction(cleanup_signals[i], &state.previous[i], nullptr);
    }
    ::sigaction(SIGXFSZ, &state.previous_xfsz, nullptr);
}

// The index returned is usable only when error is clear; the failing paths return it without
// having made an entry.
std::size_t TemporaryFolders::make(const fs::path& folder, std::string_view prefix,
                                   std::error_code& error) {
    error.clear();
    Pending& state = pending();
    const std::size_t index = state.count.load();
    if (index == max_folders) {
        error = std::make_error_code(std::errc::too_many_files_open);
        return index;
    }
    std::string pattern =
        (folder / (std::string(prefix) + std::to_string(process_id()) + "-XXXXXX")).string();
    // The path and its terminating NUL have to fit the fixed array that the handler reads.
    if (pattern.size() >= PATH_MAX) {
        error = std::make_error_code(std::errc::filename_too_long);
        return index;
    }
    // mkdtemp replaces the six X in pattern itself and creates the folder for this user alone, so
    // pattern holds the real name from here on.
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = last_error();
        return index;
    }
    PendingFolder& entry = state.folders[index];
    std::memcpy(entry.path.data(), pattern.c_str(), pattern.size() + 1);
    // A slot may have served an earlier object, so its old count is cleared before the entry
    // becomes visible.
    entry.files.store(0);
    // The lock goes with the process, however it ends: another writer that can take it knows
    // this one is gone, whatever process ids it sees (another container, another host).
    entry.lock = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or lock the folder does not stop the write; a lock of -1 is skipped when the
    // object ends.
    if (entry.lock >= 0) {
        (void)::flock(entry.lock, LOCK_EX | LOCK_NB);
    }
    // Raised last: from here on the handler sees the entry, with its path and file count complete.
    state.count.store(index + 1);
    return index;
}

fs::path TemporaryFolders::next_file(std::size_t index) {
    PendingFolder& entry = pending().folders[index];
    // The count goes up before the caller can create the file, so a signal right after the
    // creation still finds it. fetch_add returns the old value, so the first name is 0.
    const std::size_t n = entry.files.fetch_add(1);
    return fs::path(entry.path.data()) / std::to_string(n);
}

void TemporaryFolders::hold_signals() {
    // A second call in a row must not save the mask again: it would record the signals as blocked,
    // and release_signals would leave them so.
    if (!holding_) {
        const sigset_t set = cleanup_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &pending().held_previous);
        holding_ = true;
    }
}

void TemporaryFolders::release_signals() {
    // Without a matching hold this does nothing, which lets the destructor call it regardless. The
    // whole earlier mask is restored, so a signal the caller had blocked beforehand stays blocked.
    if (holding_) {
        holding_ = false;
        // A signal that came meanwhile is delivered here, and its handler cleans up.
        ::pthread_sigmask(SIG_SETMASK, &pending().held_previous, nullptr);
    }
}

} // namespace platform::os
