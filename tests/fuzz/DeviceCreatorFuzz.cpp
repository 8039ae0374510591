// libFuzzer entry for the device template builder over what the reader makes of the
// input; not part of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//       tests/fuzz/DeviceCreatorFuzz.cpp -Lbuild/<dir>/src/fileimport -Lbuild/<dir>/src/nvdefs
//       -Lbuild/<dir>/src/kest -lfileimport -lnvdefs -lkest -o template_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/fileimport:build/<dir>/src/kest:build/<dir>/src/nvdefs
//       KEST_FUZZ_TYPES=tests/data/fileimport/res/nvdefs
//       ./template_fuzz -max_len=16384 tests/data/fileimport tests/data/fileimport/res/type/dev/LON
// Without KEST_FUZZ_TYPES the templates are built without types.
#include "MemoryImporter.h"
#include "fileimport/CFileImporter.h"
#include "fileimport/DeviceCreator.h"
#include "kest/base/Logger.h"
#include "kest/schema/Device.h"
#include "nvdefs/TypeManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class Creator : public kest::fileimport::DeviceCreator {
public:
    using DeviceCreator::DeviceCreator;
    using DeviceCreator::getDeviceFromImporter;
};

kest::nvdefs::TypeManager* types()
{
    static std::unique_ptr<kest::nvdefs::TypeManager> manager = [] {
        std::unique_ptr<kest::nvdefs::TypeManager> m;
        if (const char* folder = std::getenv("KEST_FUZZ_TYPES")) {
            m.reset(new kest::nvdefs::TypeManager("LON"));
            m->setBaseDir(folder);
        }
        return m;
    }();
    return manager.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    kest::fuzz::MemoryImporter importer;
    importer.readBytes(data, size);
    Creator creator(types(), nullptr, "fb", true);
    kest::schema::Device device;
    creator.getDeviceFromImporter(device, importer, "fuzz.xif");
    return 0;
}
