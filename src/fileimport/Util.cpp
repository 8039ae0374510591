#include "fileimport/Util.h"

#include "kest/base/Logger.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace kest {
namespace fileimport {

using base::Logger;
namespace fs = std::filesystem;

std::map<base::ProgId, std::string> Util::_cache;

namespace {

const char* const str_xifFolder = "/type/dev/LON";
const std::string_view str_xifExtension = ".xif";
const size_t ReadBlock = 64 * 1024;

char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool hasXifExtension(const std::string& name)
{
    if (name.size() < str_xifExtension.size()) return false;
    const size_t at = name.size() - str_xifExtension.size();
    for (size_t i = 0; i < str_xifExtension.size(); ++i)
        if (asciiUpper(name[at + i]) != asciiUpper(str_xifExtension[i])) return false;
    return true;
}

// True when the file holds the upper-case needle in any letter case. Read in blocks
// that overlap by the needle's length, so a file of any size costs little memory; the
// block (ReadBlock plus the needle's length) is reused from file to file.
bool fileContains(const std::string& path, const std::string& needle, std::vector<char>& block)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    size_t kept = 0;
    bool found = false;
    for (;;) {
        const size_t got = std::fread(block.data() + kept, 1, ReadBlock, file);
        if (got == 0) break;
        const size_t n = kept + got;
        for (size_t i = kept; i < n; ++i) block[i] = asciiUpper(block[i]);
        if (std::string_view(block.data(), n).find(needle) != std::string_view::npos) {
            found = true;
            break;
        }
        kept = std::min(n, needle.size() - 1);
        std::copy(block.begin() + static_cast<std::ptrdiff_t>(n - kept), block.begin() + static_cast<std::ptrdiff_t>(n),
                  block.begin());
    }
    std::fclose(file);
    return found;
}

// The walk happens in-process and visits the candidates in sorted order; linked
// folders are not entered, unreadable ones are passed over.
std::string searchFolder(const std::string& folder, const std::string& needle)
{
    const std::string root = folder + str_xifFolder;
    std::vector<std::string> candidates;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code kindEc;
        if (!it->is_regular_file(kindEc)) continue;
        const std::string& full = it->path().native();
        if (full.size() <= root.size() + 1 || !hasXifExtension(it->path().filename().native())) continue;
        candidates.push_back(full.substr(root.size() + 1));
    }
    std::sort(candidates.begin(), candidates.end());
    std::vector<char> block(ReadBlock + needle.size());
    for (const std::string& relative : candidates) {
        std::string path = root + "/" + relative;
        if (fileContains(path, needle, block)) return path;
    }
    return std::string();
}

} // namespace

bool Util::findXifFile(const base::ProgId& progId, std::string& path, const char* resDir)
{
    auto hit = _cache.find(progId);
    if (hit != _cache.end()) {
        path = hit->second;
        return !path.empty();
    }
    const std::string folder = resDir && *resDir ? resDir : ".";
    std::string found = searchFolder(folder, progId.toString(":"));
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[fileimport::Util::getXIFFile] Found XIF file: '%s' for ProgramId: %s\n", found.c_str(),
                      progId.toString().c_str());
    path = found;
    _cache.emplace(progId, std::move(found));
    return !path.empty();
}

} // namespace fileimport
} // namespace kest
