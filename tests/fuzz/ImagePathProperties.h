#pragma once

// What must hold for any application-image name the host gives: the path taken lies below
// the resource folder, or the name is refused with its error. The seeded fuzz test and the
// libFuzzer entry check the same, in a resource folder of their own with a link that leads
// out of it. Needs the LON driver's code.

#include "OXA_driver/DriverDevice.h"
#include "fuzz/FuzzSeeds.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kest {
namespace fuzz {

inline const FuzzInputs& imagePathInputs()
{
    static const FuzzInputs inputs{
        {"app.apb", "sub/app.apb", "./app.apb", "/etc/passwd", "../x.apb", "sub/../../x.apb", "out/passwd", "sub//a",
         ".", "a/./b"},
        {"..", "/", ".", "sub", "out", "app.apb", "//", "~"},
        std::string("ab./\\~\n\x01 -_\xc3\xa9")};
    return inputs;
}

// The folder "<tmp>/kest_image_path_XXXXXX/res/" with "sub/" and the link "out" to "/etc";
// made once for the process and removed when it ends.
struct ImagePathFolder {
    ImagePathFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kest_image_path_XXXXXX").string();
        if (!::mkdtemp(&pattern[0])) return;
        root = pattern;
        res = root + "/res/";
        std::error_code error;
        std::filesystem::create_directories(res + "sub", error);
        std::filesystem::create_symlink("/etc", res + "out", error);
    }
    ~ImagePathFolder()
    {
        std::error_code error;
        if (!root.empty()) std::filesystem::remove_all(root, error);
    }
    ImagePathFolder(const ImagePathFolder&) = delete;
    ImagePathFolder& operator=(const ImagePathFolder&) = delete;

    std::string root;
    std::string res;
};

inline const std::string& imagePathFolder()
{
    static const ImagePathFolder folder;
    return folder.res;
}

inline std::string imagePathFault(std::string_view input)
{
    const std::string name(input);
    const std::string& res = imagePathFolder();
    if (res.empty()) return "no resource folder";
    std::string error;
    const std::string path = lon_driver::DriverDevice::applicationImagePath(res, name, error);
    if (name.empty()) return path.empty() && error == "No application file given" ? "" : "an empty name was taken";
    if (path.empty())
        return error == "Application image outside the resource directory" ? "" : "refused with '" + error + "'";
    if (!error.empty()) return "a taken name has the error '" + error + "'";
    if (path != res + name) return "the path is not the folder and the name: " + path;
    std::error_code failed;
    const std::string base = std::filesystem::weakly_canonical(res, failed).string();
    const std::string target = std::filesystem::weakly_canonical(path, failed).string();
    if (failed) return "the taken path cannot be resolved";
    const std::string below = base.back() == '/' ? base : base + '/';
    if (target.compare(0, below.size(), below) != 0 || target.size() <= below.size())
        return "the path leads out of the folder: " + target;
    return "";
}

} // namespace fuzz
} // namespace kest
