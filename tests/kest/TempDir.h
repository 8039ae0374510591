#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace kest {
namespace testing {

// A private folder below /tmp, removed with everything in it when this goes.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "kest")
    {
        std::string pattern = "/tmp/" + tag + "_XXXXXX";
        if (::mkdtemp(pattern.data())) _path = pattern;
        EXPECT_FALSE(_path.empty()) << "mkdtemp failed for " << pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!_path.empty()) std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }
    // Writes the text to the named file and gives its path.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string target = file(name);
        std::ofstream(target, std::ios::binary) << text;
        return target;
    }

private:
    std::string _path;
};

} // namespace testing
} // namespace kest
