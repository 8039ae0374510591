/*
 * Fills two things on a device, once: the file transfer contexts, taken from the interface file
 * that matches its program id, and the special variable slots, taken from the types of its data
 * points. requestFileTransfer triggers the reading before it looks up a context, and
 * _interfaceFileRead turns later calls into an immediate return.
 */
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/LonDriver.h"
#include "fileimport/CFileImporter.h"
#include "fileimport/Util.h"
#include "kest/driver/Fb.h"

#include <array>
#include <utility>

namespace kest {
namespace lon_driver {

namespace {

// The type names that fill the special slots, in the order they are tried.
const std::array<std::pair<DriverDevice::SpecialNv, const char*>, 8> kSpecialTypes = {{
    {DriverDevice::nvFileRequest, "SNVT_file_req"},
    {DriverDevice::nvFileStatus, "SNVT_file_status"},
    {DriverDevice::nvFilePosition, "SNVT_file_pos"},
    {DriverDevice::nvAddress, "SNVT_address"},
    {DriverDevice::nvObjectRequest, "SNVT_obj_request"},
    {DriverDevice::nvObjectStatus, "SNVT_obj_status"},
    {DriverDevice::nvNetworkConfig, "SNVT_config_src"},
    {DriverDevice::nvNetworkConfig, "SCPTnwrkCnfg"},
}};

} // namespace

bool DriverDevice::readInterfaceFile()
{
    if (_interfaceFileRead) return true;
    const LonDriver* driver = getLonDriver();
    std::string path;
    // The order of the tests matters: driver is dereferenced only in the last one, and path is
    // used only if the search succeeds.
    if (driver && getProgId().isValid() && fileimport::Util::findXifFile(getProgId(), path, driver->getResDir().c_str())) {
        const fileimport::CFileImporter xif(path.c_str());
        for (const fileimport::file_def& file : xif.file_list) {
            _fileTransfers.emplace_back();
            FileTransferContext& context = _fileTransfers.back();
            // strnlen stops at the end of the array, so a name that fills it without a terminating
            // zero is still read within bounds.
            context.name = std::string(file.name, strnlen(file.name, sizeof(file.name)));
            context.fileIndex = static_cast<int32_t>(file.index);
            context.fileType = static_cast<int32_t>(file.type);
            fileimport::CFileImporter::process_data(file.data, context.data);
            // The size is that of the converted bytes, so process_data must run first.
            // requestFileTransfer uses it as the length when the offset is -1.
            context.size = static_cast<int32_t>(context.data.getSize());
            context.dataValid = true;
        }
    }
    // The special variables come from the data points' types, with or without a file.
    for (const auto& block : getFbs()) {
        for (const auto& point : block.second->getDps()) {
            const auto* dp = dynamic_cast<const DriverDp*>(point.second);
            if (!dp || !dp->getCfg()) continue;
            const std::string& type = dp->getValueType();
            for (const auto& special : kSpecialTypes) {
                // The first matching point keeps a slot, as a handle of 0 or more blocks later
                // ones. The last two type names share one slot, so whichever point comes first
                // takes it.
                if (_specialNv[special.first] >= 0 || type.find(special.second) == std::string::npos) continue;
                _specialNv[special.first] = dp->getHandle();
                break;
            }
        }
    }
    // Set even if no interface file was found, so the search is not repeated.
    _interfaceFileRead = true;
    return true;
}

} // namespace lon_driver
} // namespace kest
