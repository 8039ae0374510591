/*
 * Drives a command object through JSON reads, exact written texts, state names, copies and
 * comparison. A read merges into what the command holds: state, time and arguments stay when the
 * input lacks them, but the result is removed. Several tests therefore read into the same object
 * repeatedly, and the order of those reads is part of what they check. The last test captures the
 * log to see what comparing two different results writes at trace level.
 */
#include "kest/schema/fragment/Cmd.h"

#include "kest/base/Logger.h"
#include "kest/json/Value.h"

#include "kest/JsonTestText.h"
#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::base::Logger;
using kest::json::Value;
using kest::schema::fragment::Cmd;
using namespace kest::testing;

TEST(CmdTest, DefaultWritesStateAndEmptyTimeStampOnly)
{
    // An absent time stamp is still written, as an empty text, while absent arguments and an
    // absent result are left out.
    Cmd cmd;
    EXPECT_EQ(cmd.getProcessingState(), Cmd::PS_Request);
    EXPECT_FALSE(cmd.hasLastUpdate());
    EXPECT_FALSE(cmd.hasArg());
    EXPECT_FALSE(cmd.hasResult());
    EXPECT_EQ(cmd.stringify(), R"({"processingState":"request","lastUpdate":""})");
}

TEST(CmdTest, ReadsAndWritesBackInMemberOrder)
{
    // Members come out in a fixed order whatever the input order, but argument keys keep theirs:
    // "z" stays before "a". Arguments turn into texts, so 5 becomes "5", while a result keeps its
    // JSON kinds. A null result is present and written; empty arguments are not.
    struct Case {
        const char* input;
        const char* written;
    } cases[] = {
        // arguments are texts, whatever JSON kind they came as
        {R"({"processingState":"done","arg":{"n":5,"f":2.5,"b":false}})",
         R"({"processingState":"done","lastUpdate":"","arg":{"n":"5","f":"2.5","b":"false"}})"},
        {R"({"arg":{"z":"1","a":"2"},"lastUpdate":"2024-05-01T10:00:00.000+0200","processingState":"error"})",
         R"({"processingState":"error","lastUpdate":"2024-05-01T10:00:00.000+0200","arg":{"z":"1","a":"2"}})"},
        {R"({"processingState":"pending","result":{"v":[1,2.5,"x"]}})",
         R"({"processingState":"pending","lastUpdate":"","result":{"v":[1,2.5,"x"]}})"},
        {R"({"processingState":"cancel","result":null})", R"({"processingState":"cancel","lastUpdate":"","result":null})"},
        {R"({"processingState":"done","arg":{}})", R"({"processingState":"done","lastUpdate":""})"},
        // not one of the five texts exactly: a request
        {R"({"processingState":"DONE"})", R"({"processingState":"request","lastUpdate":""})"},
        {R"({"processingState":"done "})", R"({"processingState":"request","lastUpdate":""})"},
        // not an object: every member absent
        {R"([1,2])", R"({"processingState":"request","lastUpdate":""})"},
    };
    // A new command for each case, since a reused one would keep state, time and arguments from
    // the case before.
    for (const Case& c : cases) {
        Cmd cmd;
        EXPECT_TRUE(read(cmd, c.input).ok) << c.input;
        EXPECT_EQ(cmd.stringify(), c.written) << c.input;
    }

    Cmd cmd;
    ASSERT_TRUE(read(cmd, cases[0].input).ok);
    EXPECT_EQ(cmd.getProcessingState(), Cmd::PS_Done);
    EXPECT_EQ(cmd.getArg()["n"], "5");
    EXPECT_EQ(cmd.getArg()["f"], "2.5");
    EXPECT_EQ(cmd.getArg()["b"], "false");
}

TEST(CmdTest, WrongKindsFailWithoutFaultText)
{
    // A state or time of the wrong kind fails the read. That is stricter than an unknown state
    // text, which becomes a request, and than null, which keeps the old value.
    const char* cases[] = {
        R"({"processingState":3})",
        R"({"processingState":{}})",
        R"({"lastUpdate":5})",
        R"({"lastUpdate":true})",
        R"({"arg":{"a":null}})", // a null argument has no text
    };
    for (const char* input : cases) {
        Cmd cmd;
        const ReadResult r = read(cmd, input);
        EXPECT_FALSE(r.ok) << input;
        // The same text is reported where no fault was recorded, so only `ok` tells failure from
        // success.
        EXPECT_EQ(r.report, " : (no explicit fault message)") << input;
    }
}

TEST(CmdTest, AbsentMembersKeepStateTimeAndArgumentsButRemoveTheResult)
{
    Cmd cmd;
    // Fills all four members with values that differ from the defaults, so that keeping and
    // resetting look different in the reads below.
    ASSERT_TRUE(read(cmd, R"({"processingState":"done","lastUpdate":"t1","arg":{"a":"1"},"result":5})").ok);

    // only a null result: the result becomes a present null, the rest stays
    ASSERT_TRUE(read(cmd, R"({"result":null})").ok);
    EXPECT_EQ(cmd.stringify(), R"({"processingState":"done","lastUpdate":"t1","arg":{"a":"1"},"result":null})");

    // nulls keep too
    ASSERT_TRUE(read(cmd, R"({"processingState":null,"lastUpdate":null,"arg":null,"result":1})").ok);
    EXPECT_EQ(cmd.stringify(), R"({"processingState":"done","lastUpdate":"t1","arg":{"a":"1"},"result":1})");

    // no "result": removed
    ASSERT_TRUE(read(cmd, R"({})").ok);
    // Absent is not the same as the JSON null read earlier: that one counted as a result and was
    // written.
    EXPECT_FALSE(cmd.hasResult());
    EXPECT_EQ(cmd.stringify(), R"({"processingState":"done","lastUpdate":"t1","arg":{"a":"1"}})");

    // a given "arg" replaces all arguments
    ASSERT_TRUE(read(cmd, R"({"arg":{"b":"2"}})").ok);
    // A size of 1 shows that the earlier argument "a" is gone and was not merged with "b".
    EXPECT_EQ(cmd.getArg().size(), 1u);
    EXPECT_EQ(cmd.getArg()["b"], "2");
}

TEST(CmdTest, ProcessingStateTexts)
{
    // Each pair is checked in both directions, so a state that is written can be read back as the
    // same state.
    struct Case {
        Cmd::E_ProcessingState state;
        const char* text;
    } cases[] = {
        {Cmd::PS_Request, "request"}, {Cmd::PS_Pending, "pending"}, {Cmd::PS_Cancel, "cancel"},
        {Cmd::PS_Done, "done"},       {Cmd::PS_Error, "error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cmd::toString(c.state), c.text);
        EXPECT_EQ(Cmd::toProcessingState(c.text), c.state);
    }
    // Texts that match no state exactly, by case too, fall back to a request.
    EXPECT_EQ(Cmd::toProcessingState(""), Cmd::PS_Request);
    EXPECT_EQ(Cmd::toProcessingState("Error"), Cmd::PS_Request);
    // Numbers outside the named states give an empty text, not "request". Reading that empty text
    // back yields a request, so such a number does not survive a round trip.
    EXPECT_EQ(Cmd::toString(static_cast<Cmd::E_ProcessingState>(5)), "");
    EXPECT_EQ(Cmd::toString(static_cast<Cmd::E_ProcessingState>(-1)), "");
}

TEST(CmdTest, ResultAccessors)
{
    Cmd cmd;
    cmd.setResult(Value(7));
    ASSERT_TRUE(cmd.hasResult());
    EXPECT_EQ(*cmd.getResult(), Value(7));
    // This overload takes a heap value that the test never frees: it passes to the command, and
    // the previous result 7 is replaced.
    cmd.setResult(new Value("x"));
    EXPECT_EQ(*cmd.getResult(), Value("x"));
    cmd.clearResult();
    // After clearing, the getter returns null, so callers must check before they dereference it.
    EXPECT_EQ(cmd.getResult(), nullptr);
}

TEST(CmdTest, CopyAssignAndEquality)
{
    Cmd a;
    ASSERT_TRUE(read(a, R"({"processingState":"pending","lastUpdate":"t","arg":{"x":"1","y":"2"},"result":{"r":1}})").ok);

    Cmd copy(a);
    EXPECT_TRUE(copy.equals(a));
    // Changes the result inside the copy from 1 to 2. The unchanged text of `a` shows that the
    // result was copied and is not shared.
    copy.getResult()->operator[]("r").setValue(2);
    EXPECT_EQ(a.stringify(), R"({"processingState":"pending","lastUpdate":"t","arg":{"x":"1","y":"2"},"result":{"r":1}})");

    // assign from a command without result removes the own result
    Cmd b;
    b.assign(a);
    EXPECT_TRUE(b.equals(a));
    Cmd plain;
    b.assign(plain);
    EXPECT_TRUE(b.equals(plain));
    EXPECT_FALSE(b.hasResult());

    std::unique_ptr<Cmd> clone(a.clone());
    EXPECT_TRUE(clone->equals(a));

    // arguments in another insertion order still compare equal
    Cmd reordered;
    // Equality is thus looser than comparing written texts, which follow the insertion order of
    // the arguments.
    ASSERT_TRUE(read(reordered, R"({"processingState":"pending","lastUpdate":"t","arg":{"y":"2","x":"1"},"result":{"r":1}})").ok);
    EXPECT_TRUE(reordered.equals(a));

    // Each copy below differs from `a` in exactly one member, so an unequal outcome can be pinned
    // on that member.
    Cmd otherState(a);
    otherState.setProcessingState(Cmd::PS_Done);
    EXPECT_FALSE(otherState.equals(a));
    Cmd otherTime(a);
    otherTime.setLastUpdate("u");
    EXPECT_FALSE(otherTime.equals(a));
    Cmd otherArg(a);
    otherArg.getArg()["x"] = "9";
    EXPECT_FALSE(otherArg.equals(a));
}

TEST(CmdTest, DifferentResultsAreUnequalAndTracedAtTraceLevel)
{
    Cmd a;
    Cmd b;
    a.setResult(Value(1));

    {
        // This capture ends with its block, before the trace capture starts, so the two outputs
        // cannot mix.
        LogCapture quiet(Logger::_logLevel);
        EXPECT_FALSE(a.equals(b)); // INFO: nothing logged
        EXPECT_EQ(quiet.text(), "");
    }

    // The difference is logged by the comparison itself, so the capture must exist before `equals`
    // is called.
    LogCapture trace(Logger::TRACE);
    const bool equal = a.equals(b);
    const std::string out = trace.text();

    EXPECT_FALSE(equal);
    EXPECT_NE(out.find("[Cmd::equals]---------------\n1:1\n2:(null)\n---------------------\n"), std::string::npos)
        << out;
}
