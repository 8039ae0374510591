/*
 * Checks how resource files are located, loaded and searched, and what remains after missing or
 * broken ones. Most tests create a manager over a fixture directory and look types up by prefix
 * and id; the look-up picks the file set of that prefix, which loads the file for the wanted kind
 * when it is first needed. Loading does not show in the result, so the tests count or search log
 * lines, and the capture has to be open before the look-up. Two tests fill a ResourceFileSet by
 * hand through addType and read its groups directly.
 */
#include "nvdefs/ResourceFileSet.h"

#include "nvdefs/MemAggregate.h"
#include "nvdefs/MemNumeric.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include "kest/LogCapture.h"
#include "kest/TempDir.h"
#include "nvdefs/Fixtures.h"
#include "nvdefs/MemberTrees.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using kest::base::Logger;
using kest::nvdefs::MemAggregate;
using kest::nvdefs::ResourceFileSet;
using kest::nvdefs::TypeId;
using kest::nvdefs::TypeManager;
using kest::nvdefs::VarType;
using kest::testing::LogCapture;
using kest::testing::managerFor;
using kest::testing::nvdefsFixture;

namespace {

// This start of the log line ends before the kind, so counting it covers loads of every kind.
// Tests that care about one kind spell out the line with nv or cp.
const char* const goingToLoad = "[ResourceFileSet::loadResources][";

TEST(ResourceFileSetTest, KindsLoadLazilyOncePerKind)
{
    std::unique_ptr<TypeManager> manager = managerFor("types");
    const std::string base = nvdefsFixture("types");
    LogCapture log(Logger::DEBUG);
    const kest::nvdefs::BaseType* temp = manager->getType("/SNVT_temp");
    // An empty prefix and the all-zero prefix with scope 0 name the same file set, so both
    // look-ups return the very same object.
    EXPECT_EQ(manager->getType("0000000000000000-0/SNVT_temp"), temp);
    EXPECT_NE(manager->getType("/SNVT_lux"), nullptr);
    const std::string text = log.text();
    ASSERT_NE(temp, nullptr);
    // Three look-ups of two types cause a single load, because the first one reads the whole file
    // for the kind.
    EXPECT_EQ(LogCapture::count(text, goingToLoad), 1u) << text;
    EXPECT_NE(text.find("[ResourceFileSet::loadResources][nv] going to load " + base + "/0000000000000000-0/nvs.xml"),
              std::string::npos)
        << text;
    // The manager existed before the capture began, so this line also shows that the file set is
    // created by the first look-up and not together with the manager.
    EXPECT_EQ(LogCapture::count(text, "[ResourceFileSet::ResourceFileSet] folder: 0000000000000000-0"), 1u);
}

TEST(ResourceFileSetTest, FoldersAreFoundInAnyCaseAtAnyDepth)
{
    std::unique_ptr<TypeManager> manager = managerFor("types");
    LogCapture log(Logger::DEBUG);
    // below vendor/, in lower case
    EXPECT_NE(manager->getType("9FFFFF0500000000-3/UNVT_abc"), nullptr);
    // scope 5 keeps byte 5 without its top bits; the folder has 0x40 set
    EXPECT_NE(manager->getType("9FFFFF0500000100-5/UNVT_b5"), nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("prefix='9FFFFF0000000000-3' ==> 'vendor/9fffff0000000000-3'"), std::string::npos) << text;
    EXPECT_NE(text.find("prefix='9FFFFF0500000100-5' ==> 'deep/er/9FFFFF0500400100-5'"), std::string::npos) << text;

    const std::string base = nvdefsFixture("types");
    struct Case {
        std::string prefix;
        std::string folder;
    };
    // The result is the path below the base directory, spelled as on disk. Counted from 0, byte 5
    // of the folder 9FFFFF0500400100-5 is 40, where the request has 00, and scope 5 still finds
    // it. Where no folder matches, the prefix itself comes back, as in the rows for scopes 3 and
    // 6.
    const std::vector<Case> cases = {
        {"9FFFFF0500000100-5", "deep/er/9FFFFF0500400100-5"},
        {"9ffFFf0000000000-3", "vendor/9fffff0000000000-3"},
        // only scopes 2, 5 and 6 try the byte-5 variants
        {"9FFFFF0500000100-3", "9FFFFF0500000100-3"},
        {"9FFFFF0500000100-6", "9FFFFF0500000100-6"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(ResourceFileSet::locateFolder(base, c.prefix), c.folder);
    }
}

TEST(ResourceFileSetTest, ItemOfAnotherKindDoesNotBlockItsOwnFile)
{
    std::unique_ptr<TypeManager> manager = managerFor("types");
    LogCapture log(Logger::DEBUG);
    // cps.xml brings an NV type along
    ASSERT_NE(manager->getType("/SCPT_maxSendTime"), nullptr);
    EXPECT_NE(manager->getType("/SNVT_from_cps"), nullptr);
    EXPECT_NE(manager->getType("/SNVT_temp"), nullptr);
    const std::string text = log.text();
    // One load for each kind shows that the NV group, which cps.xml had already started, was not
    // mistaken for a loaded nvs.xml, and that neither file was read twice.
    EXPECT_EQ(LogCapture::count(text, "[ResourceFileSet::loadResources][cp] going to load"), 1u);
    EXPECT_EQ(LogCapture::count(text, "[ResourceFileSet::loadResources][nv] going to load"), 1u);
    // the NV type of cps.xml was linked as well
    EXPECT_EQ(manager->getVarType("/SNVT_from_cps")->_size, 1u);
}

TEST(ResourceFileSetTest, AProfileWithoutAnIdIsDroppedAndNotFoundByItsKey)
{
    const kest::testing::TempDir dir("nvdefs_noid");
    // The file below is written into this subfolder, which bears the name of the standard prefix,
    // so the folder has to be made first.
    ASSERT_EQ(mkdir(dir.file("0000000000000000-0").c_str(), 0700), 0);
    // The second profile shows that an item without an id costs only itself: the rest of the file
    // is still loaded.
    dir.write("0000000000000000-0/fps.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<ldrf xmlns="urn:kest:nvdefs:resources" version="1">
  <items>
    <fpt idx="9" key="7"/>
    <fpt id="SFPT_kept" idx="8" key="8"/>
  </items>
</ldrf>
)");
    TypeManager manager("LON");
    manager.setBaseDir(dir.path());
    // The profile without an id is not kept: its key finds nothing (and
    // nothing freed).
    EXPECT_TRUE(manager.searchFpType("", 7) == TypeId::None);
    const TypeId kept = manager.searchFpType("", 8);
    // The file says SFPT_kept, but the id is stored without the letters for the kind, as _kept.
    EXPECT_EQ(kept.getId(), "_kept");
    // The first search for key 7 also had to load the file. This one runs on the loaded group and
    // must give the same answer.
    EXPECT_TRUE(manager.searchFpType("", 7) == TypeId::None);
}

TEST(ResourceFileSetTest, MissingFileIsReportedOnceAndNotSearchedAgain)
{
    std::unique_ptr<TypeManager> manager = managerFor("broken");
    const std::string path = nvdefsFixture("broken") + "/0000000000000000-0/fps.xml";
    const std::string warning = "[ResourceBuilder][M_CollectStrings] cannot load '" + path + "'";
    {
        // index look-ups and the profile search load without warnings
        LogCapture log(Logger::WARN);
        // This look-up is the first to meet the missing file, and it stays silent. The warning is
        // held back until a type is asked for by its id.
        EXPECT_EQ(manager->getTypeByIndex("", kest::nvdefs::RT_FpType, 3), nullptr);
        EXPECT_EQ(log.text(), "");
    }
    {
        LogCapture log(Logger::DEBUG);
        EXPECT_EQ(manager->getType("/SFPT_x"), nullptr);
        EXPECT_EQ(manager->getType("/SFPT_x"), nullptr);
        EXPECT_EQ(manager->getFpType("/SFPT_y"), nullptr);
        const std::string text = log.text();
        // Three look-ups by id give one warning and no new attempt to load, since the file set
        // remembers that the file is missing.
        EXPECT_EQ(LogCapture::count(text, warning), 1u) << text;
        EXPECT_EQ(LogCapture::count(text, goingToLoad), 0u) << text;
        EXPECT_NE(text.find("[TypeManager::getType] no resource-group 'fp' in file-set '0000000000000000-0'"),
                  std::string::npos);
    }
    // a manager that never asks for warnings gets none
    std::unique_ptr<TypeManager> quiet = managerFor("broken");
    quiet->showWarnings(false);
    LogCapture log(Logger::WARN);
    EXPECT_EQ(quiet->getType("/SFPT_x"), nullptr);
    EXPECT_EQ(quiet->getType("/SFPT_x"), nullptr);
    EXPECT_EQ(log.text().find("cannot load"), std::string::npos);
}

TEST(ResourceFileSetTest, BrokenFilesGiveTheirWarningAndNothing)
{
    std::unique_ptr<TypeManager> manager = managerFor("broken");
    const std::string folder = nvdefsFixture("broken") + "/0000000000000000-0/";
    struct Case {
        std::string text;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        // not well-formed: the first pass fails, nothing is built
        {"/SNVT_temp", {"[ResourceBuilder][M_CollectStrings] could not parse file '" + folder + "nvs.xml'"}},
        {"mode_t", {"[ResourceBuilder][M_CollectStrings] could not parse file '" + folder + "enums.xml'"}},
        // a second root member ends the whole file, the good item before it included
        {"/SCPT_two_roots",
         {"illegal xml while parsing type=_two_roots ix=2",
          "[ResourceBuilder][M_BuildResources] exception while parsing file '" + folder + "cps.xml': illegal state"}},
        {"/SCPT_good", {"[ResourceBuilder][M_BuildResources] exception while parsing file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Two rounds are needed because a broken file is treated differently from a missing one:
        // the second look-up must load and warn just like the first.
        for (int round = 0; round < 2; ++round) {
            LogCapture log(Logger::DEBUG);
            // The name mode_t carries no letters that tell its kind, so it is looked up through a
            // TypeId with the kind given. The empty text marks that case.
            const std::string text = c.text == "mode_t" ? std::string() : c.text;
            const kest::nvdefs::BaseType* type =
                text.empty() ? manager->getType(TypeId(kest::nvdefs::RT_Enum, "", "mode_t")) : manager->getType(text);
            const std::string logged = log.text();
            EXPECT_EQ(type, nullptr);
            // a broken file is read again on the next look-up
            EXPECT_EQ(LogCapture::count(logged, goingToLoad), 1u) << logged;
            for (const std::string& warning : c.warnings) EXPECT_NE(logged.find(warning), std::string::npos) << logged;
        }
    }
}

TEST(ResourceFileSetTest, DictionaryIsCompleteWhereverStringsStand)
{
    std::unique_ptr<TypeManager> manager = managerFor("order");
    for (const char* prefix : {"1111110000000000-3", "2222220000000000-3"}) {
        SCOPED_TRACE(prefix);
        const VarType* speed = manager->getVarType(std::string(prefix) + "/UNVT_speed");
        // The part after the hyphen names a variant of the type. It has its own unit and scaling,
        // while the base type keeps m/s.
        const VarType* kmh = manager->getVarType(std::string(prefix) + "/UNVT_speed-kmh");
        ASSERT_NE(speed, nullptr);
        ASSERT_NE(kmh, nullptr);
        EXPECT_EQ(speed->getRoot()->_unit, "m/s");
        EXPECT_EQ(kmh->getRoot()->_unit, "km/h");
        const auto* scalar = dynamic_cast<const kest::nvdefs::MemScalar*>(kmh->getRoot());
        ASSERT_NE(scalar, nullptr);
        const auto* scaling = scalar->findDisplayScaling();
        ASSERT_NE(scaling, nullptr);
        // The pair holds factor and offset: 1 m/s is 3.6 km/h, with nothing to add.
        EXPECT_EQ(*scaling, std::make_pair(3.6, 0.0));
    }
}

TEST(ResourceFileSetTest, UserVariantsAndBasesAreFoundInTheirOwnGroup)
{
    std::unique_ptr<TypeManager> manager = managerFor("types");
    LogCapture log(Logger::WARN);
    // the type's own format has no condition: the discriminator comes from its variant
    for (const char* id : {"UNVT_u", "UNVT_u-alt", "UNVT_u-plain"}) {
        SCOPED_TRACE(id);
        const VarType* type = manager->getVarType(std::string("9FFFFF0000000000-3/") + id);
        ASSERT_NE(type, nullptr);
        const auto* root = dynamic_cast<const MemAggregate*>(type->getRoot());
        ASSERT_NE(root, nullptr);
        // The discriminator belongs to the union member u and not to the root. It must be there
        // for the type and for both of its variants, whichever of them is looked up first.
        const auto* u = dynamic_cast<const MemAggregate*>(root->findMember("u"));
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->_discriminatorPath, "sel");
    }
    EXPECT_EQ(log.text().find("missing var type"), std::string::npos);
    // a user type may refer to a standard one
    const VarType* ref = manager->getVarType("9FFFFF0000000000-3/UNVT_std_ref");
    ASSERT_NE(ref, nullptr);
    // An unresolved reference would count as 0 bits, so 16 proves that the type was found in the
    // standard file set, outside the user prefix.
    EXPECT_EQ(ref->getRoot()->getBitCount(*manager), 16u);
}

TEST(ResourceFileSetTest, VariantFormatNeverChangesAReferencedType)
{
    std::unique_ptr<TypeManager> manager = managerFor("types");
    LogCapture log(Logger::WARN);
    // The variant's format addresses t.code, and t is a reference. The variant itself is still
    // returned, and only that part of its format is left out, with a warning.
    ASSERT_NE(manager->getType("/SNVT_ref_fmt-F"), nullptr);
    EXPECT_NE(log.text().find("[nvdefs] member at path t.code lies in a referenced type, left unchanged"),
              std::string::npos);
    // the member of the other type, which every user of that type shares, is as loaded
    const VarType* bits = manager->getVarType("/SNVT_state_bits");
    ASSERT_NE(bits, nullptr);
    const auto* root = dynamic_cast<const MemAggregate*>(bits->getRoot());
    ASSERT_NE(root, nullptr);
    const auto* code = dynamic_cast<const kest::nvdefs::MemScalar*>(root->findMember("code"));
    ASSERT_NE(code, nullptr);
    // Had the format been applied through the reference, its unit and scaling would show up here,
    // in a type that was not asked to change.
    EXPECT_EQ(code->_unit, "");
    EXPECT_EQ(code->findDisplayScaling(), nullptr);
}

TEST(ResourceFileSetTest, AddTypeChecksKindAndClass)
{
    ResourceFileSet set("folder");
    // Three ways to be refused: no object, an object whose class does not fit the kind, and a kind
    // that is not valid. The caller learns of it only through the result.
    EXPECT_FALSE(set.addType(kest::nvdefs::RT_NvType, nullptr));
    EXPECT_FALSE(set.addType(kest::nvdefs::RT_CpType, new kest::nvdefs::NvType()));
    EXPECT_FALSE(set.addType(kest::nvdefs::RT_Invalid, new kest::nvdefs::NvType()));
    // A refused type must not leave an empty group behind, so the look-up for this kind still
    // gives null.
    EXPECT_EQ(set.findGroup(kest::nvdefs::RT_CpType), nullptr);
    kest::nvdefs::NvType* nv = new kest::nvdefs::NvType();
    nv->_typeId.setId("_a");
    EXPECT_TRUE(set.addType(kest::nvdefs::RT_NvType, nv));
    EXPECT_EQ(set.findGroup(kest::nvdefs::RT_NvType)->getTypeById("_a"), nv);
    // a type without id is taken but not registered
    EXPECT_TRUE(set.addType(kest::nvdefs::RT_NvType, new kest::nvdefs::NvType()));
    // Only _a is counted. The type without an id was answered with true as well, so that result
    // does not mean that a type can be found.
    EXPECT_EQ(set.findGroup(kest::nvdefs::RT_NvType)->getTypes().size(), 1u);
}

TEST(ResourceFileSetTest, ReplacedProfileLeavesNoKeyOrIndexBehind)
{
    ResourceFileSet set("folder");
    // Both profiles have the id _p but differ in index and key, which makes entries left over from
    // the first one visible.
    kest::nvdefs::FpType* first = new kest::nvdefs::FpType();
    first->_typeId.setId("_p");
    first->_index = 1;
    first->setKey(10);
    ASSERT_TRUE(set.addType(kest::nvdefs::RT_FpType, first));
    kest::nvdefs::FpType* second = new kest::nvdefs::FpType();
    second->_typeId.setId("_p");
    second->_index = 2;
    second->setKey(20);
    ASSERT_TRUE(set.addType(kest::nvdefs::RT_FpType, second));
    // Only the group for profiles can be searched by key. The static_cast is not checked at run
    // time, so the kind asked for has to be RT_FpType.
    const auto* group = static_cast<const kest::nvdefs::ResourceGroupFp*>(set.findGroup(kest::nvdefs::RT_FpType));
    EXPECT_EQ(group->getTypeById("_p"), second);
    EXPECT_EQ(group->getTypeByIndex(1), nullptr);
    EXPECT_EQ(group->getTypeByIndex(2), second);
    // The second profile has taken the place of the first. An entry still kept under key 10 or
    // index 1 would lead to an object that is no longer in the group.
    EXPECT_EQ(group->getTypeByKey(10), nullptr);
    EXPECT_EQ(group->getTypeByKey(20), second);
}

TEST(ResourceFileSetTest, EmptyBaseDirectoryReadsBelowTheDefaultDirectory)
{
    // No base directory is set here, so the path in the log begins with the default res/nvdefs.
    // That path is relative, and the test relies on the working directory holding no such file.
    TypeManager manager("LON");
    LogCapture log(Logger::DEBUG);
    EXPECT_EQ(manager.getType("/SNVT_temp"), nullptr);
    EXPECT_NE(log.text().find("going to load res/nvdefs/0000000000000000-0/nvs.xml"), std::string::npos);
}

} // namespace
