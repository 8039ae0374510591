#pragma once

#include "kest/base/KestApi.h"

#include <string>

namespace kest {
namespace util {

// Finds files and folders by name anywhere below a start folder. With
// exactCase false, names compare after upper-casing both sides.
class KEST_API FileUtils {
public:
    FileUtils() = delete;

    // Full path (start folder included) of the first regular file named
    // fileName; empty when there is none or folder is not a directory.
    static std::string locateFile(const std::string& folder, const std::string& fileName, bool exactCase);
    // Path relative to folder of the first directory named folderName;
    // empty when there is none or folder is not a directory.
    static std::string locateFolder(const std::string& folder, const std::string& folderName, bool exactCase);
};

} // namespace util
} // namespace kest
