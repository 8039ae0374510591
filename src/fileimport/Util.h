#pragma once

#include "fileimport/FileImportApi.h"
#include "kest/base/ProgId.h"

#include <map>
#include <string>

namespace kest {
namespace fileimport {

// Finds the device-interface file of a program id below a resource folder.
class FILEIMPORT_API Util {
public:
    Util() = delete;

    // Searches the folder's type/dev/LON subtree for a ".xif" file (any letter case)
    // whose text holds the program id as "XX:XX:XX:XX:XX:XX:XX:XX" (any letter case).
    // Files are tried in sorted path order, so the first match is always the same one.
    // A null or empty folder means ".". Every answer, a miss too, is kept in _cache
    // and given again without looking at the folder. True when a path was found.
    static bool findXifFile(const base::ProgId& progId, std::string& path, const char* resDir);

    // Path found per program id, empty for none; the system never clears it.
    static std::map<base::ProgId, std::string> _cache;
};

} // namespace fileimport
} // namespace kest
