/*
 * Writes mutated resource files to a scratch folder and loads them, checking that whatever loads
 * is consistent. The XML texts of three fixture scenarios feed a mutator together with a list of
 * XML fragments. Each round puts one mutated text under one of four file names and lets a fresh
 * manager load and query it. The groups that did load are then gone through type by type, with
 * every member tree walked under a bound on visits.
 */
#include "nvdefs/FpType.h"
#include "nvdefs/Member.h"
#include "nvdefs/ResourceFileSet.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include "kest/QuietLog.h"
#include "kest/TempDir.h"
#include "nvdefs/Fixtures.h"
#include "nvdefs/TextMutator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using kest::nvdefs::Member;
using kest::nvdefs::ResourceType;
using kest::nvdefs::TypeManager;
using kest::nvdefs::TypeId;

namespace {

namespace fs = std::filesystem;

struct Seed {
    std::string file; // enums, nvs, cps or fps
    std::string text;
};

// A missing scenario folder makes the directory iterator throw, so a lost fixture cannot pass
// unnoticed as a smaller seed list.
std::vector<Seed> fixtureSeeds()
{
    std::vector<Seed> seeds;
    for (const char* scenario : {"types", "order", "broken"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kest::testing::nvdefsFixture(scenario))) {
            if (!entry.is_regular_file() || entry.path().extension() != ".xml") continue;
            seeds.push_back({entry.path().stem().string(), kest::testing::fileText(entry.path().string())});
        }
    }
    return seeds;
}

// Opening and closing tags are separate entries, so inserting one can unbalance the nesting.
// Others carry numbers outside a sensible range, such as a width of 200 or a minimum size of -5,
// or bare XML syntax such as a comment start without its end.
const std::vector<std::string> tokens = {
    "<nvt id=\"SNVT_f\" idx=\"1\">", "</nvt>", "<cpt id=\"SCPT_f\" idx=\"2\">", "</cpt>", "<enumt id=\"e\" idx=\"3\">",
    "<fpt id=\"SFPT_f\" idx=\"4\" key=\"4\">", "</fpt>", "<scalar/>", "<scalar>", "</scalar>", "<aggregate cat=\"union\">",
    "</aggregate>", "<members>", "</members>", "<member>", "</member>", "<bitfield>", "<offset>9</offset>",
    "<width>200</width>", "<array-size>100000</array-size>", "<array-min-size>-5</array-min-size>",
    "<ref href=\"0000000000000000-0/nvs.xml\">SNVT_f</ref>", "<ref href=\"x\">", "<p-name>a</p-name>",
    "<nc-type>float</nc-type>", "<min>-1</min>", "<scaling><a>1e9</a></scaling>", "<unit id=\"1-73\"/>",
    "<formats><format id=\"SNVT_f#k\">text((sel == 1) ? (\"%d\", a) : (\"%d\", b))</format></formats>",
    "<string id=\"1-73\">x</string>", "<strings>", "</strings>", "<items>", "</items>", "</ldrf>", "<!--", "-->",
    "&amp;", "&bogus;", "<![CDATA[", "]]>", "\"", "<", ">", "/>"};

// Ends any walk after a bounded number of visits: a mutated array size may be huge.
bool walkBounded(TypeManager& manager, const kest::nvdefs::VarType& type)
{
    // Counts over the whole walk, since the lambda holds it by reference: the 20000th visit is the
    // first to return false.
    size_t visits = 0;
    auto onMember = [&visits](Member::Context&, const Member&) { return ++visits < 20000; };
    auto onEnd = [](Member::Context&, const Member&) { return true; };
    Member::Context context(&manager, kest::base::BigEndian, false);
    context._varType = &type;
    // The root is dereferenced here, so the caller must have ruled out a type without one.
    return type.getRoot()->traverse(context, onMember, onEnd);
}

} // namespace

// Mutated resource files never crash, hang or leak; whatever loads is consistent: each
// type found by index is registered under its id, and every member tree can be walked.
TEST(ResourceBuilderFuzz, MutatedResourceFiles)
{
    kest::testing::QuietLog quiet;
    const std::vector<Seed> seeds = fixtureSeeds();
    ASSERT_FALSE(seeds.empty());
    std::vector<std::string> texts;
    for (const Seed& seed : seeds) texts.push_back(seed.text);
    kest::testing::TextMutator mutator(20260103u, texts, tokens, 16384);

    const kest::testing::TempDir scratch("nvdefs_fuzz");
    ASSERT_FALSE(scratch.path().empty());
    const fs::path base(scratch.path());
    const fs::path folder = base / TypeId::StdPrefix;
    fs::create_directories(folder);

    // Indexed by kind, which must stay within 1 to 4: entry 0 is null, and a std::string cannot be
    // built from it. The same number is cast to ResourceType below, so the order of the names
    // matters.
    const char* const names[] = {nullptr, "enums", "nvs", "cps", "fps"};
    size_t loaded = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t kind = 1 + mutator.random(4);
        // Only this round's file may exist when the manager loads. Removing a file that is not
        // there is no error.
        for (const char* name : {"enums", "nvs", "cps", "fps"}) fs::remove(folder / (std::string(name) + ".xml"));
        // The temporary stream is closed at the end of this statement, so the whole text is on
        // disk before the manager looks for it. Binary mode keeps the mutated bytes free of
        // line-end conversion.
        std::ofstream(folder / (std::string(names[kind]) + ".xml"), std::ios::binary) << mutator.next();

        TypeManager manager("LON");
        manager.setBaseDir(base.string());
        manager.setUseDynamicArrays(i % 2 == 0);
        kest::nvdefs::ResourceFileSet* set = manager.getResourceFileSet(TypeId::StdPrefix);
        // The results of these look-ups are ignored, as a mutated file may hold none of the types;
        // the calls only have to return.
        manager.getTypeByIndex("", static_cast<ResourceType>(kind), 1);
        manager.getType("/SNVT_temp");
        manager.searchDpRef("", kest::nvdefs::DpRef::DT_Nv, 3, 1, i % 3 == 0);
        for (int k = kest::nvdefs::RT_Enum; k <= kest::nvdefs::RT_FpType; ++k) {
            const kest::nvdefs::ResourceGroup* group = set->findGroup(static_cast<ResourceType>(k));
            if (!group) continue;
            // Counts groups rather than rounds, so one round can add more than one.
            ++loaded;
            for (const auto& entry : group->getTypes()) {
                const kest::nvdefs::BaseType* type = entry.second.get();
                ASSERT_EQ(type->getId(), entry.first);
                // Two types may carry the same index after a mutation, so the type found need not
                // be the one at hand. It must only be registered under its own id.
                const kest::nvdefs::BaseType* byIndex = group->getTypeByIndex(type->_index);
                if (byIndex) {
                    ASSERT_EQ(group->getTypeById(byIndex->getId()), byIndex);
                }
                if (const auto* var = dynamic_cast<const kest::nvdefs::VarType*>(type)) {
                    if (!var->getRoot()) continue;
                    walkBounded(manager, *var);
                    var->getRoot()->getBitCount(manager);
                    var->getRoot()->findMemberAtPath(manager, "a.b[1].c");
                } else if (const auto* fp = dynamic_cast<const kest::nvdefs::FpType*>(type)) {
                    fp->getDpRefByIndex(kest::nvdefs::DpRef::DT_Cp, 1);
                }
            }
        }
    }
    // enough of the mutated files must still load to reach the item builders
    EXPECT_GT(loaded, 250u);
}
