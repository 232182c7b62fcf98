#include "model/error.hpp"
#include "platform/csv.hpp"
#include "platform/files.hpp"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Runs `body` in a child process: its exit status (0 when body returns true), or 128 + the
// signal that ended it.
int in_child(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Sets or clears a file's immutable flag (root only); false when the system will not.
bool set_immutable(const fs::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

class FileWriter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tamblor-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        old_umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_umask);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(folder);
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static unsigned mode(const fs::path& path) {
        struct stat s {};
        EXPECT_EQ(::stat(path.c_str(), &s), 0);
        return s.st_mode & 07777;
    }
    // What the folder holds: no temporary may be left behind.
    [[nodiscard]] std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder;
    mode_t old_umask = 022;
};

TEST_F(FileWriter, ModesFollowTheUmaskOrTheReplacedFile) {
    const fs::path file = folder / "a.frd";
    platform::write_file(file, "one");
    EXPECT_EQ(mode(file), 0644u);
    ::umask(002);
    platform::write_file(folder / "b.frd", "one");
    EXPECT_EQ(mode(folder / "b.frd"), 0664u);
    ::umask(077);
    ::chmod(file.c_str(), 0664);
    platform::write_file(file, "two");
    EXPECT_EQ(mode(file), 0664u);
    EXPECT_EQ(read(file), "two");
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.frd", "b.frd"}));
}

TEST_F(FileWriter, WhatIsNotAWritableRegularFileIsRefused) {
    const fs::path fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path read_only = folder / "kept.csv";
    platform::write_file(read_only, "kept");
    ::chmod(read_only.c_str(), 0444);
    fs::create_directory(folder / "sub");
    struct Case {
        fs::path path;
        const char* problem;
    };
    std::vector<Case> cases{{fifo, "not a regular file"},
                            {folder / "sub", "not a regular file"},
                            {read_only, "read-only"},
                            {folder / "missing" / "a.csv", "does not exist"}};
    // A device like /dev/null, made here so that a fault cannot replace the real one.
    const fs::path device = folder / "null";
    const bool have_device = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (have_device) {
        cases.push_back({device, "not a regular file"});
    }
    for (const Case& c : cases) {
        EXPECT_THAT(
            [&] { platform::write_file(c.path, "new"); },
            ThrowsMessage<model::Error>(HasSubstr("Cannot write \"" + c.path.string() + "\": ")))
            << c.path;
        EXPECT_THAT([&] { platform::write_file(c.path, "new"); },
                    ThrowsMessage<model::Error>(HasSubstr(c.problem)))
            << c.path;
    }
    EXPECT_EQ(read(read_only), "kept");
    if (have_device) {
        EXPECT_TRUE(fs::is_character_file(device));
        fs::remove(device);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"kept.csv", "pipe", "sub"}));
}

TEST_F(FileWriter, SymlinksAreFollowedAndLongNamesFit) {
    fs::create_directory(folder / "real");
    platform::write_file(folder / "real" / "design.json", "old");
    fs::create_symlink("real/design.json", folder / "link.json");
    platform::write_file(folder / "link.json", "new");
    EXPECT_TRUE(fs::is_symlink(folder / "link.json"));
    EXPECT_EQ(read(folder / "real" / "design.json"), "new");

    const fs::path long_name = folder / (std::string(246, 'n') + ".frd"); // 250 characters
    platform::write_file(long_name, "fits");
    EXPECT_EQ(read(long_name), "fits");
}

// Below the file size limit the first file is written; the second one is not, so the set fails.
TEST_F(FileWriter, ASetIsRenamedOnlyWhenEveryFileWasWritten) {
    platform::write_files({{folder / "a.frd", "old a"}, {folder / "b.frd", "old b"}});
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THAT(
        [&] {
            platform::write_files(
                {{folder / "a.frd", "new a"}, {folder / "b.frd", std::string(5000, 'b')}});
        },
        ThrowsMessage<model::Error>(HasSubstr("b.frd")));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(read(folder / "a.frd"), "old a");
    EXPECT_EQ(read(folder / "b.frd"), "old b");
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.frd", "b.frd"}));

    EXPECT_THAT(
        [&] {
            platform::write_files({{folder / "c", "1"}, {folder / "./c", "2"}});
        },
        ThrowsMessage<model::Error>(HasSubstr("names this file twice")));
    EXPECT_THAT(
        [&] {
            platform::write_files({{folder / "a.frd", "1"},
                                   {folder / "b.frd", "2"},
                                   {folder / "../" / folder.filename() / "a.frd", "3"}});
        },
        ThrowsMessage<model::Error>(HasSubstr("names this file twice")));
    EXPECT_EQ(read(folder / "a.frd"), "old a");
}

// A process ended while it writes leaves no temporary behind: the file size limit stops the
// write half-way, and the child turns that into the SIGTERM a user's kill would send.
TEST_F(FileWriter, AnEndedProcessLeavesNoTemporary) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, [](int) { ::raise(SIGTERM); });
        struct rlimit small {};
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 100000;
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            platform::write_files({{folder / "x.frd", std::string(1000, 'x')},
                                   {folder / "y.frd", std::string(1 << 20, 'y')}});
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(entries().empty()) << entries().front();
}

TEST_F(FileWriter, ReadingRefusesWhatIsNotASmallRegularFile) {
    const fs::path fifo = folder / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    platform::write_file(folder / "big.json", std::string(2000, ' '));
    platform::write_file(folder / "ok.json", "{}");
    struct Case {
        fs::path path;
        const char* problem;
    };
    for (const Case& c :
         {Case{fifo, "not a regular file"}, Case{folder, "not a regular file"},
          Case{"/dev/zero", "not a regular file"}, Case{folder / "big.json", "too large"},
          Case{folder / "none.json", "No such file"}}) {
        EXPECT_THAT([&] { (void)platform::read_regular_file(c.path, 1000, "Design file"); },
                    ThrowsMessage<model::Error>(HasSubstr(c.problem)))
            << c.path;
    }
    EXPECT_EQ(platform::read_regular_file(folder / "ok.json", 1000, "Design file"), "{}");
}

// ulimit -f: without the writer's own handling SIGXFSZ ends the process (status 153 in a
// shell) and leaves the temporary behind; with it the write fails with a message.
TEST_F(FileWriter, AFileSizeLimitIsAWriteError) {
    platform::write_file(folder / "a.frd", "old a");
    const int status = in_child([&] {
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit small {};
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 1000;
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            platform::write_files(
                {{folder / "a.frd", "new a"}, {folder / "b.frd", std::string(5000, 'b')}});
        } catch (const model::Error& e) {
            return std::string(e.what()) ==
                   "Cannot write \"" + (folder / "b.frd").string() + "\": File too large";
        }
        return false;
    });
    EXPECT_EQ(status, 0) << "128 + SIGXFSZ is " << 128 + SIGXFSZ;
    EXPECT_EQ(read(folder / "a.frd"), "old a");
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.frd"}));
}

// A writer killed with SIGKILL cannot clean up: its temporary folder goes on the next write
// into that folder, but not while the writer is still running.
TEST_F(FileWriter, TemporariesOfAKilledWriterGoOnTheNextWrite) {
    std::array<int, 2> ready{};
    ASSERT_EQ(::pipe(ready.data()), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Stops just before its first rename, with its temporary written, until killed.
        platform::write_files({{folder / "x.frd", "x"}}, [&](std::size_t) {
            (void)::write(ready[1], "r", 1);
            for (;;) {
                ::pause();
            }
        });
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const std::string live = ".tmb-" + std::to_string(writer) + "-";
    const auto has_live = [&] {
        const std::vector<std::string> names = entries();
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& n) { return n.starts_with(live); });
    };
    // Not a writer's: a name without a pid, and a dead writer's folder holding something else.
    fs::create_directory(folder / ".tmb-AbC123");
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const fs::path foreign = folder / (".tmb-" + std::to_string(gone) + "-zzzzzz");
    fs::create_directory(foreign);
    std::ofstream(foreign / "notes.txt") << "mine";
    // A writer in another pid namespace (a container sharing the folder): its pid is not
    // alive here, but it holds its folder's lock, as this process does for it here.
    const fs::path elsewhere = folder / (".tmb-" + std::to_string(gone) + "-lockdd");
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "0") << "half";
    const int lock = ::open(elsewhere.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    platform::write_file(folder / "y.frd", "y");
    EXPECT_TRUE(has_live()) << "a running writer's folder was removed";
    EXPECT_TRUE(fs::exists(elsewhere / "0")) << "a locked folder was removed";
    ::close(lock);

    ::kill(writer, SIGKILL);
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
    ASSERT_TRUE(has_live());
    platform::write_file(folder / "y.frd", "y2");
    EXPECT_FALSE(has_live()) << "a killed writer's folder was left";
    EXPECT_EQ(read(foreign / "notes.txt"), "mine");
    EXPECT_EQ(entries(), (std::vector<std::string>{".tmb-" + std::to_string(gone) + "-zzzzzz",
                                                   ".tmb-AbC123", "y.frd"}));
}

// What another process (or the system) does between the check and the rename of the third
// file of five: the set must end as it was, every old file back and no new file left. The
// FIFO cases are what a racing process would do; the immutable flag makes the kernel refuse
// the rename itself (EPERM), as a sticky folder's file of another user would.
TEST_F(FileWriter, ASetThatFailsMidwayPutsBackWhatItReplaced) {
    struct Case {
        const char* name;
        std::size_t at; // the rename before which it happens
        std::function<bool(const fs::path&)> act;
        const char* problem;
    };
    const auto fifo = [](const fs::path& p) {
        fs::remove(p);
        return ::mkfifo(p.c_str(), 0644) == 0;
    };
    const std::vector<Case> cases{
        {"a FIFO in an old file's place", 2, fifo, "another file took its place"},
        {"a FIFO at a new file's name", 3, fifo, "another file took its place"},
        {"the old file made immutable", 2, [](const fs::path& p) { return set_immutable(p, true); },
         "Operation not permitted"},
        {"the old file removed", 2, [](const fs::path& p) { return fs::remove(p); }, "was removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(folder)) {
            set_immutable(entry.path(), false);
            fs::remove_all(entry.path());
        }
        std::vector<platform::FileContent> set;
        for (const char* name : {"0.frd", "1.frd", "2.frd", "3.frd", "4.frd"}) {
            set.push_back({folder / name, std::string("new ") + name});
        }
        for (const std::size_t i : {0u, 1u, 2u, 4u}) { // 3.frd is new
            platform::write_file(set[i].path, "old");
        }
        bool acted = false;
        EXPECT_THAT(
            [&] {
                platform::write_files(set, [&](std::size_t i) {
                    if (i == c.at) {
                        acted = c.act(set[i].path);
                    }
                });
            },
            ThrowsMessage<model::Error>(HasSubstr(c.problem)));
        if (!acted) {
            continue; // the system would not (no immutable flag here)
        }
        for (std::size_t i = 0; i < set.size(); ++i) {
            if (i == c.at) {
                continue;
            }
            EXPECT_EQ(fs::exists(set[i].path), i != 3) << i;
            if (i != 3) {
                EXPECT_EQ(read(set[i].path), "old") << i;
            }
        }
        const fs::path at = set[c.at].path;
        if (std::string_view(c.name).find("FIFO") != std::string_view::npos) {
            EXPECT_TRUE(fs::is_fifo(at)) << "the FIFO was replaced";
        } else if (fs::exists(at)) {
            EXPECT_EQ(read(at), "old");
        }
        // Nothing else: no temporary, no old file kept aside.
        std::vector<std::string> want{"0.frd", "1.frd", "2.frd", "4.frd"};
        std::erase(want, at.filename().string());
        if (fs::exists(fs::symlink_status(at))) {
            want.push_back(at.filename().string());
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(entries(), want);
        set_immutable(at, false);
    }
}

// The real kernel rule, in a child that drops root: in a sticky folder (like /tmp) only the
// owner of a file or of the folder may replace it, though anyone may write it.
TEST_F(FileWriter, ASetIsCheckedForReplaceabilityBeforeTheFirstRename) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make files of two other users";
    }
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    ::chmod(folder.c_str(), 0755);
    ::chmod(shared.c_str(), 01777);
    const uid_t me = 65534;
    const uid_t other = 65533;
    for (const auto& [name, owner] :
         {std::pair{"a.frd", me}, std::pair{"b.frd", me}, std::pair{"c.frd", other}}) {
        platform::write_file(shared / name, "old");
        ::chmod((shared / name).c_str(), 0666);
        ASSERT_EQ(::chown((shared / name).c_str(), owner, owner), 0);
    }
    std::string message;
    std::array<int, 2> out{};
    ASSERT_EQ(::pipe(out.data()), 0);
    const int status = in_child([&] {
        if (::setgid(me) != 0 || ::setuid(me) != 0) {
            return false;
        }
        try {
            platform::write_files({{shared / "a.frd", "new"},
                                   {shared / "b.frd", "new"},
                                   {shared / "c.frd", "new"},
                                   {shared / "d.frd", "new"}});
        } catch (const model::Error& e) {
            const std::string what = e.what();
            return ::write(out[1], what.data(), what.size()) > 0;
        }
        return false;
    });
    ::close(out[1]);
    std::array<char, 512> buffer{};
    const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
    ::close(out[0]);
    message.assign(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    EXPECT_EQ(status, 0);
    EXPECT_THAT(message, HasSubstr("c.frd\": it cannot be replaced: it belongs to another user"));
    for (const char* name : {"a.frd", "b.frd", "c.frd"}) {
        EXPECT_EQ(read(shared / name), "old") << name;
    }
    EXPECT_FALSE(fs::exists(shared / "d.frd"));
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 3);
}

// A SIGTERM that comes during a set's renames waits for them: the set ends all new, and the
// handler still removes the temporaries (the old files kept aside among them).
TEST_F(FileWriter, ASignalDuringTheRenamesWaitsForThem) {
    std::vector<platform::FileContent> set;
    for (int i = 0; i < 20; ++i) {
        set.push_back({folder / (std::to_string(i) + ".frd"), "new"});
        platform::write_file(set.back().path, "old");
    }
    const int status = in_child([&] {
        platform::write_files(set, [](std::size_t i) {
            if (i == 7) {
                ::raise(SIGTERM);
            }
        });
        return true;
    });
    EXPECT_EQ(status, 128 + SIGTERM);
    for (const platform::FileContent& file : set) {
        EXPECT_EQ(read(file.path), "new") << file.path;
    }
    EXPECT_EQ(entries().size(), set.size());
}

TEST_F(FileWriter, TextFilesLoseALeadingByteOrderMark) {
    platform::write_file(folder / "bom.txt", "\xEF\xBB\xBF"
                                             "100 60\n");
    platform::write_file(folder / "two.txt", "\xEF\xBB\xBF\xEF\xBB\xBF"
                                             "x");
    EXPECT_EQ(platform::read_text_file(folder / "bom.txt", 1000, "Target"), "100 60\n");
    EXPECT_EQ(platform::read_text_file(folder / "two.txt", 1000, "Target"), "\xEF\xBB\xBF"
                                                                            "x");
    EXPECT_EQ(platform::read_regular_file(folder / "bom.txt", 1000, "Drawn PDF").size(), 10u);
}

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe) {
    EXPECT_EQ(
        platform::csv_row({"frequency_hz", "strip 1, segment 6 dB", "say \"hi\"", "a\nb", ""}),
        "frequency_hz,\"strip 1, segment 6 dB\",\"say \"\"hi\"\"\",\"a\nb\",\r\n");
}

} // namespace
