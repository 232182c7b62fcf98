#include "model/error.hpp"
#include "platform/csv.hpp"
#include "platform/files.hpp"

#include <csignal>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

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

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe) {
    EXPECT_EQ(
        platform::csv_row({"frequency_hz", "strip 1, segment 6 dB", "say \"hi\"", "a\nb", ""}),
        "frequency_hz,\"strip 1, segment 6 dB\",\"say \"\"hi\"\"\",\"a\nb\",\r\n");
}

} // namespace
