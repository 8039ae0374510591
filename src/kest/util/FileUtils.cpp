/*
 * Searches a folder tree for the first file or folder with a given name. Both public methods
 * normalize the start folder with startFolder and hand walkFrom a visitor that tests each entry
 * and stores the match; walk does the recursion and stops as soon as the visitor returns true.
 * File system errors end in log lines and an empty result. With several matches, the directory
 * listing order decides which one is returned.
 */
#include "kest/util/FileUtils.h"

#include "kest/base/Logger.h"

#include <filesystem>
#include <functional>
#include <locale>
#include <system_error>

namespace kest {
namespace util {

using base::Logger;
namespace fs = std::filesystem;

namespace {

bool sameName(const std::string& a, const std::string& b, bool exactCase)
{
    // As paths, not as raw strings; the other branch compares character by character in the global
    // locale.
    if (exactCase) return fs::path(a) == fs::path(b);
    if (a.size() != b.size()) return false;
    std::locale locale;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(a[i], locale) != std::toupper(b[i], locale)) return false;
    return true;
}

// The result always ends in '/', which locateFolder needs to cut the start off a found path; an
// empty folder means the current one.
std::string startFolder(const std::string& folder)
{
    std::string start = folder.empty() ? std::string("./") : folder;
    if (start.back() != '/') start += '/';
    return start;
}

bool isDirectory(const std::string& start)
{
    // The error_code form keeps a missing folder from throwing; it simply counts as no directory.
    std::error_code ec;
    return fs::is_directory(fs::status(start, ec)) && !ec;
}

enum class Walk { NotFound, Found, Unreadable };

typedef std::function<bool(const fs::directory_entry&)> Visitor;

// Depth-first, entering each directory when it is met. A sub-folder that cannot be
// listed is skipped, so one bad folder does not hide the rest of the tree; only
// the folder walk starts in reports Unreadable. visit returns true to end the walk.
Walk walk(const fs::path& dir, const char* caller, const Visitor& visit)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    fs::directory_iterator end;
    if (ec) return Walk::Unreadable;
    while (it != end) {
        const fs::directory_entry& entry = *it;
        // The visitor sees a folder before its contents, so a matching folder wins over a match
        // inside it.
        if (visit(entry)) return Walk::Found;
        std::error_code kindEc;
        // Linked folders are not entered: a link back up would loop forever.
        if (entry.is_directory(kindEc) && !entry.is_symlink(kindEc)) {
            Walk below = walk(entry.path(), caller, visit);
            if (below == Walk::Found) return Walk::Found;
            // Logged but not passed up, so the loop goes on with the next entry.
            if (below == Walk::Unreadable && Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("[FileUtils::%s] cannot read folder: %s\n", caller, entry.path().string().c_str());
        }
        it.increment(ec);
        // A listing that breaks off loses the remaining entries of this folder only; NotFound lets
        // the caller continue with its own.
        if (ec) {
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("[FileUtils::%s] cannot read folder: %s (%s)\n", caller, dir.string().c_str(),
                              ec.message().c_str());
            return Walk::NotFound;
        }
    }
    return Walk::NotFound;
}

// A start folder that cannot be listed counts as no directory.
Walk walkFrom(const std::string& start, const char* caller, const Visitor& visit)
{
    // A missing start folder, or one that is a file, shares the message of an unreadable one.
    Walk result = isDirectory(start) ? walk(start, caller, visit) : Walk::Unreadable;
    if (result == Walk::Unreadable && Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[FileUtils::%s] invalid directory: %s\n", caller, start.c_str());
    return result;
}

} // namespace

std::string FileUtils::locateFile(const std::string& folder, const std::string& fileName, bool exactCase)
{
    std::string start = startFolder(folder);
    std::string result;
    walkFrom(start, "locateFile", [&](const fs::directory_entry& entry) {
        std::error_code ec;
        // is_directory follows links, so a link to a folder is passed over here as a folder,
        // though walk does not enter it.
        if (entry.is_directory(ec)) return false;
        if (entry.is_regular_file(ec)) {
            if (!sameName(entry.path().filename().string(), fileName, exactCase)) return false;
            result = entry.path().string();
            return true;
        }
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[FileUtils::locateFile] other type: %s\n", entry.path().filename().string().c_str());
        return false;
    });
    // Still empty without a match; otherwise the path includes the start folder, such as
    // "cfg/sub/a.txt" for a search in "cfg".
    return result;
}

std::string FileUtils::locateFolder(const std::string& folder, const std::string& folderName, bool exactCase)
{
    std::string start = startFolder(folder);
    std::string found;
    Walk result = walkFrom(start, "locateFolder", [&](const fs::directory_entry& entry) {
        std::error_code ec;
        // A linked folder can match by its name, even though its contents are not searched.
        if (entry.is_directory(ec)) {
            if (!sameName(entry.path().filename().string(), folderName, exactCase)) return false;
            found = entry.path().string();
            return true;
        }
        if (entry.is_regular_file(ec)) return false;
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[FileUtils::locateFolder] other type: %s\n", entry.path().filename().string().c_str());
        return false;
    });
    if (result != Walk::Found) return std::string();
    // The cut below goes by length alone, so the prefix has to be checked first.
    if (found.compare(0, start.size(), start) != 0) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[FileUtils::locateFolder] found path '%s' has not expected prefix '%s'\n", found.c_str(),
                            start.c_str());
        return std::string();
    }
    // Unlike locateFile, the result is relative to the start folder: a search in "cfg" that finds
    // "cfg/a/b" returns "a/b".
    return found.substr(start.size());
}

} // namespace util
} // namespace kest
