/*
 * Checks the search that maps a program id to the first .xif file naming it below type/dev/LON of
 * a given folder. The fixture builds a small folder tree for each test, which then calls
 * Util::findXifFile and compares both the returned flag and the path written. Answers stay in the
 * static Util::_cache, which outlives a single test, so the fixture empties it before and after
 * each one, and tests clear it wherever they need a fresh search.
 */
#include "fileimport/Util.h"

#include "kest/LogCapture.h"
#include "kest/TempDir.h"
#include "kest/base/ProgId.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using kest::base::Logger;
using kest::base::ProgId;
using kest::fileimport::Util;
using kest::testing::LogCapture;
namespace fs = std::filesystem;

namespace {

const ProgId idA("9F:FF:FF:05:00:04:04:AB");
const ProgId idB("80:00:01:01:02:81:04:01");
const ProgId idC("80:00:01:01:02:81:04:02");
// No file written by SetUp holds this id, so a test can add it later and see whether the search
// notices.
const ProgId idNone("80:00:01:01:02:81:04:7F");

class FindXifFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running. With an empty root, lon would
        // become /type/dev/LON at the top of the real file system.
        ASSERT_FALSE(scratch.path().empty());
        root = scratch.path();
        lon = root + "/type/dev/LON";
        fs::create_directories(lon + "/a");
        fs::create_directories(lon + "/b");
        // In sorted order a.xif, a/z.XIF, b/second.xif: the id of A is in the last two.
        write("a.xif", "header\n80:00:01:01:02:81:04:01\n");
        write("a/z.XIF", "header\n9F:FF:FF:05:00:04:04:AB\n");
        write("b/second.xif", "header\n9f:ff:ff:05:00:04:04:ab\n");
        write("b/other.txt", "80:00:01:01:02:81:04:02\n");
        // A link back up must not make the walk go round.
        fs::create_directory_symlink(root + "/type", lon + "/b/loop");
        Util::_cache.clear();
    }

    void TearDown() override
    {
        Util::_cache.clear();
    }

    void write(const std::string& relative, const std::string& text)
    {
        // The unnamed stream closes at the end of the statement, so the text is written out before
        // a search reads it. The folder must exist already, since ofstream creates none.
        std::ofstream(lon + "/" + relative, std::ios::binary) << text;
    }

    const kest::testing::TempDir scratch{"kest_findxif"};
    std::string root;
    std::string lon;
};

} // namespace

TEST_F(FindXifFileTest, FirstMatchInSortedPathOrder)
{
    struct Case {
        ProgId id;
        bool found;
        std::string relative;
    } cases[] = {
        {idA, true, "a/z.XIF"}, // upper-case extension, upper-case text
        {idB, true, "a.xif"},
        {idC, false, ""}, // only in a file that is not ".xif"
        {idNone, false, ""},
    };
    for (const Case& c : cases) {
        // A miss has to empty the caller's string, so it starts out non-empty.
        std::string path = "stale";
        EXPECT_EQ(c.found, Util::findXifFile(c.id, path, root.c_str())) << c.id.toString();
        EXPECT_EQ(c.found ? lon + "/" + c.relative : std::string(), path);
    }
}

TEST_F(FindXifFileTest, MatchIgnoresLetterCaseOfTheText)
{
    fs::remove(lon + "/a/z.XIF");
    std::string path;
    EXPECT_TRUE(Util::findXifFile(idA, path, root.c_str()));
    EXPECT_EQ(lon + "/b/second.xif", path);
}

TEST_F(FindXifFileTest, AnswersAreKeptMissesToo)
{
    std::string path;
    EXPECT_FALSE(Util::findXifFile(idNone, path, root.c_str()));
    // A fresh walk would now find the id, so the second miss can only come from the cache.
    write("later.xif", "80:00:01:01:02:81:04:7F\n");
    EXPECT_FALSE(Util::findXifFile(idNone, path, root.c_str()));
    EXPECT_TRUE(path.empty());
    ASSERT_EQ(1u, Util::_cache.count(idNone));

    EXPECT_TRUE(Util::findXifFile(idB, path, root.c_str()));
    fs::remove(lon + "/a.xif");
    path.clear();
    EXPECT_TRUE(Util::findXifFile(idB, path, root.c_str()));
    EXPECT_EQ(lon + "/a.xif", path);

    Util::_cache.clear();
    EXPECT_TRUE(Util::findXifFile(idNone, path, root.c_str()));
    EXPECT_EQ(lon + "/later.xif", path);
    // The earlier hit on B was forgotten too: a.xif is deleted, so the new search misses.
    EXPECT_FALSE(Util::findXifFile(idB, path, root.c_str()));
}

TEST_F(FindXifFileTest, IdAcrossTheReadBlocks)
{
    // The id straddles the 64 KiB block edge of the search.
    const std::string id = "80:00:01:01:02:81:04:7F";
    // 65526 filler bytes put the first 10 characters of the 23-character id before offset 65536
    // and the other 13 after it.
    write("big.xif", std::string(64 * 1024 - 10, 'x') + id + std::string(100, 'y'));
    std::string path;
    EXPECT_TRUE(Util::findXifFile(idNone, path, root.c_str()));
    EXPECT_EQ(lon + "/big.xif", path);
}

TEST_F(FindXifFileTest, FolderDefaultsAndFailures)
{
    std::string path;
    {
        LogCapture log(Logger::DEBUG);
        EXPECT_FALSE(Util::findXifFile(idA, path, (root + "/missing").c_str()));
        const std::string text = log.text();
        EXPECT_NE(
            text.find("DEBUG - [fileimport::Util::getXIFFile] Found XIF file: '' for ProgramId: 9FFFFF05000404AB\n"),
            std::string::npos)
            << text;
    }

    // No folder, or an empty one, is the working folder.
    const fs::path saved = fs::current_path();
    fs::current_path(root);
    for (const char* folder : {static_cast<const char*>(nullptr), ""}) {
        // Entries are keyed by id, not by folder, so without this the pass with "" would get the
        // answer kept from the null pass.
        Util::_cache.clear();
        EXPECT_TRUE(Util::findXifFile(idB, path, folder));
        EXPECT_EQ("./type/dev/LON/a.xif", path);
    }
    // The working folder belongs to the whole process, so later tests need the old one back.
    fs::current_path(saved);
}
