// libFuzzer entry for the LON resource files and their builders; not part of the default
// build. Each input is written as one resource file of the standard folder (its first
// byte picks which) and read through a type manager.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//       tests/fuzz/ResourceBuilderFuzz.cpp -Lbuild/<dir>/src/nvdefs -Lbuild/<dir>/src/kest
//       -lnvdefs -lkest -o resource_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/nvdefs:build/<dir>/src/kest ./resource_fuzz -max_len=16384
// Seed it with the files below tests/data/nvdefs (prefix each with a byte 0 to 3).
#include "kest/base/Logger.h"
#include "nvdefs/Member.h"
#include "nvdefs/ResourceFileSet.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string& baseDirectory()
{
    static const std::string base = [] {
        char pattern[] = "/tmp/nvdefs_libfuzzer_XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        std::filesystem::create_directories(std::string(pattern) + "/0000000000000000-0");
        return std::string(pattern);
    }();
    return base;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kest::nvdefs;
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    if (size == 0) return 0;
    const char* const names[] = {"enums", "nvs", "cps", "fps"};
    const std::string folder = baseDirectory() + "/0000000000000000-0/";
    for (const char* name : names) std::filesystem::remove(folder + name + ".xml");
    const int kind = data[0] % 4;
    std::ofstream(folder + names[kind] + ".xml", std::ios::binary)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    TypeManager manager("LON");
    manager.setBaseDir(baseDirectory());
    ResourceFileSet* set = manager.getResourceFileSet(TypeId::StdPrefix);
    manager.getTypeByIndex("", static_cast<ResourceType>(kind + 1), 1);
    for (int k = RT_Enum; k <= RT_FpType; ++k) {
        const ResourceGroup* group = set->findGroup(static_cast<ResourceType>(k));
        if (!group) continue;
        for (const auto& entry : group->getTypes()) {
            const VarType* var = dynamic_cast<const VarType*>(entry.second.get());
            if (!var || !var->getRoot()) continue;
            size_t visits = 0;
            var->getRoot()->traverse(
                manager, kest::base::BigEndian, [&visits](Member::Context&, const Member&) { return ++visits < 10000; },
                [](Member::Context&, const Member&) { return true; });
            var->getRoot()->getBitCount(manager);
        }
    }
    return 0;
}
