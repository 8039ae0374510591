#pragma once

// A benchmark's scratch folder: made below /tmp, removed with everything in it when it goes.
// A benchmark that cannot make one cannot measure anything, so it ends there.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace kest {
namespace bench {

class TempFolder {
public:
    explicit TempFolder(const std::string& tag)
    {
        std::string pattern = "/tmp/" + tag + "_XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        _path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return _path; }

private:
    std::string _path;
};

} // namespace bench
} // namespace kest
