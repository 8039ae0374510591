#include "nvdefs/TypeManager.h"

#include "nvdefs/TypesScenarioTest.h"

#include <gtest/gtest.h>

#include <string>

using kest::base::Logger;
using kest::nvdefs::TypeId;
using kest::nvdefs::TypeManager;

namespace {

class ItemBuilderTest : public kest::testing::TypesScenarioTest {};

// Every builder logs each element start and end with the state it meets and the event
// the element is, and each value with its element.
TEST_F(ItemBuilderTest, TraceNamesStateAndEventOfEachElement)
{
    load(Logger::TRACE, [](TypeManager& types) {
        types.getType(TypeId(kest::nvdefs::RT_Enum, "", "mode_t"));
        types.getVarType("/SNVT_temp");
        return types.getFpType("/SFPT_node");
    });
    for (const char* line : {
             "[EnumBuilder::onElement] <enumt> ==> PS_Begin / PE_enum\n",
             "[EnumBuilder::onElementEnd] </enumt> ==> PS_Item / PE_enum_end\n",
             "[EnumBuilder::onValue] element=<value> value='0'\n",
             "[VarBuilder::onElement] <nvt> ==> PS_Begin / PE_nvt\n",
             "[VarBuilder::onElementEnd] </nvt> ==> PS_Item / PE_nvt_end\n",
             "[FpBuilder::onElement] <fpt> ==> PS_Begin / PE_fpt\n",
             "[FpBuilder::onElementEnd] </fpt> ==> PS_Item / PE_fpt_end\n",
         }) {
        EXPECT_NE(loadLog.find(line), std::string::npos) << line;
    }
}

} // namespace
