// A program of its own: one test changes the working directory, another runs a child that
// drops its user id.
#include "kest/util/FileUtils.h"

#include "kest/LogCapture.h"
#include "kest/TempDir.h"
#include "kest/base/Logger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using kest::testing::LogCapture;
using kest::base::Logger;
using kest::util::FileUtils;
namespace fs = std::filesystem;

namespace {

class FileUtilsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.path().empty());
        root = scratch.path();
        fs::permissions(root, fs::perms(0755));
        for (const char* d : {"types/x/abc", "types/x/dirname.xml", "types/y", "upper/ABC", "sub"})
            fs::create_directories(root + "/" + d);
        for (const char* f : {"types/x/abc/nvs.xml", "types/x/Data.XML", "types/y/readme", "types/file.txt",
                              "sub/a.xml"})
            std::ofstream(root + "/" + f) << "x";
        saved = Logger::_logLevel;
    }

    void TearDown() override
    {
        Logger::_logLevel = saved;
        std::error_code ec;
        // what the folder's removal needs
        fs::permissions(root + "/bad", fs::perms(0755), ec);
    }

    const kest::testing::TempDir scratch{"kest_fileutils"};
    std::string root;
    Logger::Level saved = Logger::INFO;
};

} // namespace

TEST_F(FileUtilsTest, FindsByNameBelowTheStartFolder)
{
    struct Case {
        bool folder;
        std::string start;
        const char* name;
        bool exactCase;
        std::string expected;
    } cases[] = {
        {true, root + "/types", "ABC", false, "x/abc"},
        {true, root + "/types/", "abc", true, "x/abc"},
        {true, root + "/types", "x", true, "x"},
        {true, root + "/upper", "abc", true, ""},
        {true, root + "/upper", "ABC", true, "ABC"},
        {true, root + "/types", "readme", false, ""},  // a file is no folder
        {true, root + "/types/x/abc", "abc", false, ""},  // the start folder itself is not below it
        {false, root + "/types", "NVS.XML", false, root + "/types/x/abc/nvs.xml"},
        {false, root + "/types/", "nvs.xml", true, root + "/types/x/abc/nvs.xml"},
        {false, root + "/types", "NVS.XML", true, ""},
        {false, root + "/types", "data.xml", false, root + "/types/x/Data.XML"},
        {false, root + "/types", "dirname.xml", false, ""},  // a folder is no file
        {false, root + "/types", "missing.xml", false, ""},
        {false, root + "/types/file.txt", "file.txt", false, ""},
        {true, root + "/types/file.txt", "x", false, ""},
        {false, root + "/nowhere", "a.xml", false, ""},
    };
    for (const auto& c : cases) {
        std::string got = c.folder ? FileUtils::locateFolder(c.start, c.name, c.exactCase)
                                   : FileUtils::locateFile(c.start, c.name, c.exactCase);
        EXPECT_EQ(got, c.expected) << (c.folder ? "folder " : "file ") << c.start << " " << c.name;
    }
}

TEST_F(FileUtilsTest, EmptyStartFolderIsTheCurrentOne)
{
    fs::path cwd = fs::current_path();
    fs::current_path(root);
    std::string file = FileUtils::locateFile("", "A.xml", false);
    std::string folder = FileUtils::locateFolder("", "SUB", false);
    fs::current_path(cwd);
    EXPECT_EQ(file, "./sub/a.xml");
    EXPECT_EQ(folder, "sub");
}

TEST_F(FileUtilsTest, DebugLinesForInvalidStartAndOddEntries)
{
    ASSERT_EQ(mkfifo((root + "/types/y/pipe").c_str(), 0644), 0);
    LogCapture capture(Logger::DEBUG);
    EXPECT_EQ(FileUtils::locateFile(root + "/types/file.txt", "a", false), "");
    EXPECT_EQ(FileUtils::locateFolder(root + "/nowhere", "a", false), "");
    EXPECT_EQ(FileUtils::locateFile(root + "/types/y", "none", false), "");
    EXPECT_EQ(FileUtils::locateFolder(root + "/types/y", "none", false), "");
    std::string out = capture.text();
    EXPECT_NE(out.find("[FileUtils::locateFile] invalid directory: " + root + "/types/file.txt/\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[FileUtils::locateFolder] invalid directory: " + root + "/nowhere/\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[FileUtils::locateFile] other type: pipe\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[FileUtils::locateFolder] other type: pipe\n"), std::string::npos) << out;

    LogCapture quiet(Logger::INFO);
    FileUtils::locateFile(root + "/nowhere", "a", false);
    EXPECT_EQ(quiet.text(), "");
}

// One folder that cannot be listed must not hide the rest of the tree. Root
// reads every folder, so the lookup runs in a child without privileges.
TEST_F(FileUtilsTest, UnreadableSubFolderIsSkipped)
{
    fs::create_directories(root + "/bad/inner");
    std::ofstream(root + "/bad/inner/nvs.xml") << "x";
    fs::permissions(root + "/bad", fs::perms::none);
    const std::string start = root;
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
            Logger::_logLevel = Logger::DEBUG;
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::string file = FileUtils::locateFile(start, "a.xml", false);
            std::string folder = FileUtils::locateFolder(start, "abc", false);
            std::string hidden = FileUtils::locateFile(start, "nvs.xml", true);
            // a miss walks the whole tree, the bad folder included
            std::string none = FileUtils::locateFile(start, "none.xml", false);
            none += FileUtils::locateFolder(start, "none", false);
            // a start folder that cannot be listed is no directory to search
            std::string inBad = FileUtils::locateFile(start + "/bad", "nvs.xml", false);
            inBad += FileUtils::locateFolder(start + "/bad", "inner", false);
            std::fprintf(stderr, "file=%s folder=%s hidden=%s\n", file.c_str(), folder.c_str(), hidden.c_str());
            bool ok = none.empty() && inBad.empty() && file == start + "/sub/a.xml" && folder == "types/x/abc" &&
                      hidden == start + "/types/x/abc/nvs.xml";
            std::fflush(stdout);
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "\\[FileUtils::locateFile\\] cannot read folder: .*/bad(.|\n)*\\[FileUtils::locateFolder\\] cannot read folder: .*/bad"
        "(.|\n)*\\[FileUtils::locateFile\\] invalid directory: .*/bad/\n"
        "(.|\n)*\\[FileUtils::locateFolder\\] invalid directory: .*/bad/\n");
}

// A linked folder is not entered: a link back up would walk the tree again and
// again, and a link out of the tree would find names that are not below it.
TEST_F(FileUtilsTest, LinkedFoldersAreNotEntered)
{
    const kest::testing::TempDir outsideDir("kest_fileutils_out");
    ASSERT_FALSE(outsideDir.path().empty());
    const std::string outside = outsideDir.path();
    std::ofstream(outside + "/only.xml") << "x";
    fs::create_directories(outside + "/onlydir");
    fs::create_directory_symlink(root, root + "/sub/up");
    fs::create_directory_symlink(outside, root + "/sub/out");

    EXPECT_EQ(FileUtils::locateFile(root, "only.xml", true), "");
    EXPECT_EQ(FileUtils::locateFolder(root, "onlydir", true), "");
    EXPECT_EQ(FileUtils::locateFile(root, "none.xml", false), "");
    // names below the link stay reachable the ordinary way
    EXPECT_EQ(FileUtils::locateFile(root, "nvs.xml", true), root + "/types/x/abc/nvs.xml");
}
