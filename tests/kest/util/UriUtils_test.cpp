/*
 * Pins down how UriUtils reads a URI by the number and text of its path segments. One table runs a
 * registry of named classifiers and the id getters over many paths, and demands a yes or no from
 * each classifier for each row. Further tests cover the generic segment helpers, the functions
 * that cut a path to a prefix or remainder, the removal of a delegate prefix and the building of a
 * type request. Several of these pass the same Uri as source and output, because callers may do
 * so. Getters that return references are also checked by address.
 */
#include "kest/util/UriUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "kest/LogCapture.h"

using kest::base::Uri;
using kest::util::UriUtils;
using kest::testing::LogCapture;

namespace {

using Classifier = std::function<bool(const Uri&)>;

// Pairs each classifier with the name used in the "holds" column of the grammar table. A
// classifier added here must also be added to the rows where it is true, since each row expects
// false from those it does not name.
const std::vector<std::pair<std::string, Classifier>>& classifiers()
{
    // Built on the first call and then shared by every row. The lambda around isList picks the
    // one-argument call: isList is also called with a position further down, so its bare name
    // would not fit Classifier.
    static const std::vector<std::pair<std::string, Classifier>> all = {
        {"isList", [](const Uri& u) { return UriUtils::isList(u); }},
        {"isPostUri", UriUtils::isPostUri},
        {"isCommand", UriUtils::isCommand},
        {"isState", UriUtils::isState},
        {"isService", UriUtils::isService},
        {"isStateOrService", UriUtils::isStateOrService},
        {"isCmdProcessingState", UriUtils::isCmdProcessingState},
        {"isCmdLastUpdate", UriUtils::isCmdLastUpdate},
        {"isCmdArg", UriUtils::isCmdArg},
        {"isCmdResult", UriUtils::isCmdResult},
        {"isMeta", UriUtils::isMeta},
        {"isMetaId", UriUtils::isMetaId},
        {"isMetaStatus", UriUtils::isMetaStatus},
        {"isMetaTag", UriUtils::isMetaTag},
        {"isExtension", UriUtils::isExtension},
        {"isDelegate", UriUtils::isDelegate},
        {"isAppDp", UriUtils::isAppDp},
        {"isFb", UriUtils::isFb},
        {"isFbList", UriUtils::isFbList},
        {"isFbMeta", UriUtils::isFbMeta},
        {"isFbMetaTag", UriUtils::isFbMetaTag},
        {"isDp", UriUtils::isDp},
        {"isCp", UriUtils::isCp},
        {"isDpList", UriUtils::isDpList},
        {"isCpList", UriUtils::isCpList},
        {"isDpDat", UriUtils::isDpDat},
        {"isDpDatValue", UriUtils::isDpDatValue},
        {"isDpCfg", UriUtils::isDpCfg},
        {"isDpCfgTag", UriUtils::isDpCfgTag},
        {"isRestDpRequest", UriUtils::isRestDpRequest},
        {"isWholeDocument", UriUtils::isWholeDocument},
        {"isWholeMeta", UriUtils::isWholeMeta},
        {"isWholeMetaStatus", UriUtils::isWholeMetaStatus},
        {"isWholeExtension", UriUtils::isWholeExtension},
        {"isWholeFbColl", UriUtils::isWholeFbColl},
        {"isWholeFb", UriUtils::isWholeFb},
        {"isWholeFbMeta", UriUtils::isWholeFbMeta},
        {"isWholeDpColl", UriUtils::isWholeDpColl},
        {"isWholeDp", UriUtils::isWholeDp},
        {"isWholeDpDat", UriUtils::isWholeDpDat},
        {"isWholeDpCfg", UriUtils::isWholeDpCfg},
        {"isWholeDpDatValue", UriUtils::isWholeDpDatValue},
        {"isWholeState", UriUtils::isWholeState},
        {"isWholeService", UriUtils::isWholeService},
        {"isWholeStateOrService", UriUtils::isWholeStateOrService},
        {"isWholeCmd", UriUtils::isWholeCmd},
        {"isWholeCmdArg", UriUtils::isWholeCmdArg},
        {"isWholeCmdResult", UriUtils::isWholeCmdResult},
    };
    return all;
}

// Splits a "holds" column at white space into a set. An empty text gives an empty set, which is
// how a row says that no classifier applies.
std::set<std::string> words(const char* text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    // Extraction skips runs of blanks and fails at the end of the text, which ends the loop
    // without adding an empty word.
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

} // namespace

// Every classifier and getter against every form of document URI: a row lists
// the classifiers that hold (all others must not) and the getters' answers.
TEST(UriUtils, DocumentUriGrammar)
{
    // One path with its expected answers; "" in a getter column means that the URI has no such id.
    // A trailing slash counts as one more, empty segment: "/~/dev1/fb/f1/dp/" has six segments
    // like "/~/dev1/fb/f1/dp/d1", so isWholeDp holds for both, while "/~/dev1/fb/f1/dp/d1/" has
    // seven and fails it.
    struct Row {
        const char* uri;
        const char* holds;
        const char* doc;
        const char* cmd;
        const char* fb;
        const char* appDp;
        const char* dp;
        const char* restDp;
        const char* fbDp;
    } rows[] = {
        // uri, classifiers that hold, documentId, cmdId, fbId, appDpId, dpId, restDp, fbDp
        {"", "", "", "", "", "", "", "", ""},
        {"/", "isList isPostUri", "", "", "", "", "", "", ""},
        {"/~", "isPostUri", "", "", "", "", "", "", ""},
        {"/~/dev1", "isWholeDocument", "dev1", "", "", "", "", "", ""},
        {"/~/-3", "isWholeDocument", "-3", "", "", "", "", "", ""},
        // the whole-document test looks at the count only
        {"/x/y", "isWholeDocument", "", "", "", "", "", "", ""},
        {"/~/dev1/meta", "isMeta isWholeMeta", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/meta/", "isList isMeta", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/meta/status", "isMeta isMetaStatus isWholeMetaStatus", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/meta/status/online", "isMeta isMetaStatus", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/meta/status/online/x", "isMeta", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/meta/id", "isMeta isMetaId", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/meta/tag/location", "isMeta isMetaTag", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/extension", "isExtension isWholeExtension", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/extension/vendor/x", "isExtension", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/delegate/~/dev2/meta", "isDelegate", "dev1", "", "", "", "", "", ""},
        {"/x/dev1/delegate/~/dev2", "", "", "", "", "", "", "", ""},
        {"/~/dev1/dp", "isAppDp", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/dp/temp", "isAppDp", "dev1", "", "", "temp", "", "", ""},
        {"/~/dev1/fb", "isFb isWholeFbColl", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/fb/", "isList isFb isFbList isWholeFb", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/fb/f1", "isFb isWholeFb", "dev1", "", "f1", "", "", "", ""},
        {"/~/dev1/fb/f1/meta", "isFb isFbMeta isWholeFbMeta", "dev1", "", "f1", "", "", "", ""},
        {"/~/dev1/fb/f1/meta/tag/x", "isFb isFbMeta isFbMetaTag", "dev1", "", "f1", "", "", "", ""},
        {"/~/dev1/fb/f1/dp", "isFb isDp isWholeDpColl", "dev1", "", "f1", "", "", "", ""},
        {"/~/dev1/fb/f1/dp/", "isList isFb isDp isDpList isWholeDp", "dev1", "", "f1", "", "", "", "f1/dp/"},
        {"/~/dev1/fb/f1/cp/", "isList isFb isDp isCp isCpList isWholeDp", "dev1", "", "f1", "", "", "", "f1/cp/"},
        {"/~/dev1/fb/f1/dp/d1", "isFb isDp isWholeDp", "dev1", "", "f1", "", "d1", "", "f1/dp/d1"},
        {"/~/dev1/fb/f1/cp/c1", "isFb isDp isCp isWholeDp", "dev1", "", "f1", "", "c1", "", "f1/cp/c1"},
        {"/~/dev1/fb/f1/dp/d1/", "isList isFb isDp", "dev1", "", "f1", "", "d1", "", "f1/dp/d1"},
        {"/~/dev1/fb/f1/dp/d1/dat", "isFb isDp isDpDat isWholeDpDat", "dev1", "", "f1", "", "d1", "", "f1/dp/d1"},
        {"/~/dev1/fb/f1/cp/c1/dat", "isFb isDp isCp isDpDat isWholeDpDat", "dev1", "", "f1", "", "c1", "",
         "f1/cp/c1"},
        {"/~/dev1/fb/f1/dp/d1/dat/value", "isFb isDp isDpDat isDpDatValue isWholeDpDatValue", "dev1", "", "f1", "",
         "d1", "", "f1/dp/d1"},
        {"/~/dev1/fb/f1/dp/d1/dat/value/x", "isFb isDp isDpDat isDpDatValue", "dev1", "", "f1", "", "d1", "",
         "f1/dp/d1"},
        {"/~/dev1/fb/f1/dp/d1/cfg", "isFb isDp isDpCfg isWholeDpCfg", "dev1", "", "f1", "", "d1", "", "f1/dp/d1"},
        {"/~/dev1/fb/f1/cp/c1/cfg/tag/unit", "isFb isDp isCp isDpCfg isDpCfgTag", "dev1", "", "f1", "", "c1", "",
         "f1/cp/c1"},
        {"/~/dev1/fb/f1/rest/r1/dat/value", "isFb isRestDpRequest", "dev1", "", "f1", "", "", "r1", ""},
        {"/~/dev1/fb/f1/rest/r1/dat/value/x", "isFb", "dev1", "", "f1", "", "", "", ""},
        {"/~/dev1/fb/f1/rest/r1/dat", "isFb", "dev1", "", "f1", "", "", "", ""},
        {"/~/cmd", "isCommand", "", "", "", "", "", "", ""},
        {"/~/cmd/dev1", "isCommand isWholeDocument", "dev1", "", "", "", "", "", ""},
        {"/~/cmd/dev1/state", "isCommand isState isStateOrService isWholeState isWholeStateOrService", "dev1", "", "",
         "", "", "", ""},
        {"/~/cmd/dev1/service", "isCommand isService isStateOrService isWholeService isWholeStateOrService", "dev1",
         "", "", "", "", "", ""},
        {"/~/cmd/dev1/state/reset", "isCommand isState isStateOrService isWholeCmd", "dev1", "reset", "", "", "", "",
         ""},
        {"/~/cmd/dev1/service/wink", "isCommand isService isStateOrService isWholeCmd", "dev1", "wink", "", "", "", "",
         ""},
        {"/~/cmd/dev1/state/reset/processingState", "isCommand isState isStateOrService isCmdProcessingState", "dev1",
         "reset", "", "", "", "", ""},
        {"/~/cmd/dev1/service/wink/lastUpdate", "isCommand isService isStateOrService isCmdLastUpdate", "dev1",
         "wink", "", "", "", "", ""},
        {"/~/cmd/dev1/service/wink/arg", "isCommand isService isStateOrService isCmdArg isWholeCmdArg", "dev1",
         "wink", "", "", "", "", ""},
        {"/~/cmd/dev1/state/reset/result", "isCommand isState isStateOrService isCmdResult isWholeCmdResult", "dev1",
         "reset", "", "", "", "", ""},
        {"/~/cmd/dev1/state/reset/result/x", "isCommand isState isStateOrService isCmdResult", "dev1", "reset", "", "",
         "", "", ""},
        {"/~/cmd/dev1/other/x", "isCommand", "dev1", "", "", "", "", "", ""},
        // a command id under "state" is found without the command keyword
        {"/~/dev1/x/state/reset", "", "dev1", "reset", "", "", "", "", ""},
        {"/~/dev1/x/service/reset", "", "dev1", "", "", "", "", "", ""},
        // keywords match exactly, case included
        {"/~/dev1/FB/f1", "", "dev1", "", "", "", "", "", ""},
        {"/~/dev1/Meta", "", "dev1", "", "", "", "", "", ""},
        {"/~/CMD/dev1/state/x", "", "CMD", "x", "", "", "", "", ""},
        // the grammar does not look at the absolute flag
        {"~/dev1/fb/f1/dp/d1", "isFb isDp isWholeDp", "dev1", "", "f1", "", "d1", "", "f1/dp/d1"},
    };
    for (const auto& row : rows) {
        Uri uri(row.uri);
        // A fresh copy for each row, because the loop below removes the names it has dealt with.
        std::set<std::string> holds = words(row.holds);
        for (const auto& c : classifiers()) {
            // Checks both directions at once: a listed classifier must return true and an unlisted
            // one false, so a classifier that accepts too much fails here as well.
            EXPECT_EQ(c.second(uri), holds.count(c.first) == 1) << c.first << " of '" << row.uri << "'";
            // What remains after the loop was not matched by a registry name, so a misspelt word
            // in a row shows up below instead of being ignored.
            holds.erase(c.first);
        }
        EXPECT_TRUE(holds.empty()) << "unknown classifier in row '" << row.uri << "'";
        // These compare text only. Whether a missing id is the shared empty value or some other
        // empty string is tested separately by address.
        EXPECT_EQ(UriUtils::getDocumentId(uri), row.doc) << row.uri;
        EXPECT_EQ(UriUtils::getCmdId(uri), row.cmd) << row.uri;
        EXPECT_EQ(UriUtils::getFbId(uri), row.fb) << row.uri;
        EXPECT_EQ(UriUtils::getAppDpId(uri), row.appDp) << row.uri;
        EXPECT_EQ(UriUtils::getDpId(uri), row.dp) << row.uri;
        EXPECT_EQ(UriUtils::getRestDp(uri), row.restDp) << row.uri;
        // The only getter here whose answer spans several segments: the three from the fbId on,
        // joined by slashes. It keeps "dp" or "cp" as written, and for a list path the last piece
        // is empty, as in "f1/dp/".
        EXPECT_EQ(UriUtils::getFbDp(uri), row.fbDp) << row.uri;
    }
}

// Getters return references, so a caller can tell "missing" from "present but empty" by comparing
// addresses. This test keeps that contract.
TEST(UriUtils, MissingPartsAreNoValue)
{
    // Two segments, and the first is not "~". The document id therefore counts as missing although
    // there is a segment at its position.
    Uri shortUri("/x/a");
    EXPECT_EQ(&UriUtils::getDocumentId(shortUri), &UriUtils::noValue);
    EXPECT_EQ(&UriUtils::getCmdId(shortUri), &UriUtils::noValue);
    EXPECT_EQ(&UriUtils::getFbId(shortUri), &UriUtils::noValue);
    EXPECT_EQ(&UriUtils::getAppDpId(shortUri), &UriUtils::noValue);
    EXPECT_EQ(&UriUtils::getDpId(shortUri), &UriUtils::noValue);
    // Position 5 lies past the two segments; the answer is the shared empty value, not an
    // out-of-range access.
    EXPECT_EQ(&UriUtils::getPart(shortUri, 5), &UriUtils::noValue);
    // the rest getter has an empty text of its own
    EXPECT_NE(&UriUtils::getRestDp(shortUri), &UriUtils::noValue);
    // Equal in text to the shared value although its address differs, so for this getter only a
    // test for emptiness tells that the id is missing.
    EXPECT_EQ(UriUtils::getRestDp(shortUri), "");
    // a present id refers into the URI itself
    Uri doc("/~/dev1");
    // The same address means nothing was copied. A caller must not keep the reference once the Uri
    // is changed or destroyed.
    EXPECT_EQ(&UriUtils::getDocumentId(doc), &doc.getParts()[1]);
}

// Covers the helpers that work on a position: getPart with and without a keyword, isPart, isFinal
// and the isList form that takes a position. Positions count from 0.
TEST(UriUtils, GenericSegmentTests)
{
    // Splits into four segments, "~", "dev1", "fb" and "", the last one coming from the trailing
    // slash. The positions in the cases below refer to these.
    Uri uri("/~/dev1/fb/");
    // The keyword is compared with the segment before the position: "~" at 1 checks segment 0 and
    // returns "dev1", while "cmd" at 1 fails and returns the empty text. With "fb" at 3 the
    // keyword does match, and the segment found is itself empty.
    struct PartCase { const char* keyword; unsigned pos; const char* expected; } parts[] = {
        {"", 0, ""},     // position 0 never has a keyword before it
        {"x", 0, ""},
        {"~", 1, "dev1"},
        {"", 1, "dev1"}, // an empty keyword always matches
        {"cmd", 1, ""},
        {"dev1", 2, "fb"},
        {"fb", 3, ""},
        {"", 4, ""},
    };
    for (const auto& c : parts)
        EXPECT_EQ(UriUtils::getPart(uri, c.keyword, c.pos), c.expected) << c.keyword << "@" << c.pos;
    // Position 0 has no predecessor to compare, so the result is the shared empty value even
    // though segment 0 exists. The form without a keyword, on the next line, does return it.
    EXPECT_EQ(&UriUtils::getPart(uri, "x", 0), &UriUtils::noValue);
    EXPECT_EQ(UriUtils::getPart(uri, 0), "~");
    EXPECT_EQ(UriUtils::getPart(uri, 9), "");

    // isPart compares the segment at the position itself. An empty keyword matches even at 9, past
    // the end, whereas a real keyword there gives false. The comparison is case-sensitive, so "Fb"
    // does not match "fb".
    struct IsCase { const char* keyword; unsigned pos; bool expected; } is[] = {
        {"~", 0, true}, {"fb", 2, true}, {"Fb", 2, false}, {"", 9, true}, {"x", 9, false}, {"", 3, true},
    };
    for (const auto& c : is) EXPECT_EQ(UriUtils::isPart(uri, c.keyword, c.pos), c.expected) << c.keyword << "@" << c.pos;

    // True just for the last index. With four segments that is 3; the position one past the end,
    // 4, is not final.
    EXPECT_TRUE(UriUtils::isFinal(uri, 3));
    EXPECT_FALSE(UriUtils::isFinal(uri, 2));
    EXPECT_FALSE(UriUtils::isFinal(uri, 4));
    // A list position has to be the last segment and also empty. Position 2 fails because another
    // segment follows it, and "dev1" in the URI further down is last but not empty.
    EXPECT_TRUE(UriUtils::isList(uri, 3));
    EXPECT_FALSE(UriUtils::isList(uri, 2));
    EXPECT_FALSE(UriUtils::isList(uri, 4));
    EXPECT_FALSE(UriUtils::isList(Uri("/~/dev1"), 1));
    // A default-constructed Uri is not a list, unlike "/" in the grammar table.
    EXPECT_FALSE(UriUtils::isList(Uri()));
}

// The three cuts keep at most the first two, four and six segments. A shorter path is kept whole:
// "/~/dev1/fb" has three segments, so cutting it to the fbId or dpId changes nothing.
TEST(UriUtils, CutsToLeadingIds)
{
    struct Case { const char* uri; const char* doc; const char* fb; const char* dp; } cases[] = {
        {"/~/dev1/fb/f1/dp/d1/dat/value", "/~/dev1", "/~/dev1/fb/f1", "/~/dev1/fb/f1/dp/d1"},
        {"~/dev1/fb/f1/cp/c1", "/~/dev1", "/~/dev1/fb/f1", "/~/dev1/fb/f1/cp/c1"},
        {"/~/dev1/fb", "/~/dev1", "/~/dev1/fb", "/~/dev1/fb"},
        {"/~", "/~", "/~", "/~"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        Uri uri(c.uri);
        // Cuts are absolute even when the source is relative, as in the second case. The flag is
        // checked on its own because the cut of an empty URI prints as "" in spite of it.
        for (const Uri& cut : {UriUtils::cutToDocumentId(uri), UriUtils::cutToFbId(uri), UriUtils::cutToDpId(uri)})
            EXPECT_TRUE(cut.isAbsolute()) << c.uri;
        EXPECT_EQ(UriUtils::cutToDocumentId(uri).toString(), c.doc) << c.uri;
        EXPECT_EQ(UriUtils::cutToFbId(uri).toString(), c.fb) << c.uri;
        EXPECT_EQ(UriUtils::cutToDpId(uri).toString(), c.dp) << c.uri;
    }
}

// Covers two ways to take the tail of a path: getSubPath by a start index, cutDocSubPath by a sub
// path to remove after the document id. They differ in the absolute flag of the result.
TEST(UriUtils, SubPaths)
{
    // The path used has three segments. Starting at 3 is still valid and leaves nothing; starting
    // at 4 is an error that also leaves the output empty, so only the return value tells the two
    // apart.
    struct SubCase { unsigned start; bool ok; const char* out; } subs[] = {
        {0, true, "~/a/b"}, {1, true, "a/b"}, {3, true, ""}, {4, false, ""},
    };
    for (const auto& c : subs) {
        // Begins absolute and filled, to show that old segments and the old flag are replaced even
        // when the call fails.
        Uri out("/stale/x");
        EXPECT_EQ(UriUtils::getSubPath(Uri("/~/a/b"), c.start, out), c.ok) << c.start;
        EXPECT_FALSE(out.isAbsolute()) << c.start;
        EXPECT_EQ(out.toString(), c.out) << c.start;
        // the source may be the output
        Uri inPlace("/~/a/b");
        // With one object as source and output, the function must not clear the output before it
        // has read the segments it needs.
        EXPECT_EQ(UriUtils::getSubPath(inPlace, c.start, inPlace), c.ok) << c.start;
        EXPECT_FALSE(inPlace.isAbsolute()) << c.start;
        EXPECT_EQ(inPlace.toString(), c.out) << c.start;
    }

    // The sub path is matched against the segments after "/~/dev1", and the rest goes to the
    // output. For "meta/status" on "/~/dev1/meta/status/online" that leaves "online". A leading
    // slash in the sub path makes no difference, and an empty one removes just the document part.
    // A relative source is refused, although the classifiers accept relative paths.
    struct DocCase { const char* uri; const char* sub; bool ok; Uri::Parts out; } docs[] = {
        {"/~/dev1/meta/status/online", "meta/status", true, {"online"}},
        {"/~/dev1/meta/status/online", "/meta/status", true, {"online"}},
        {"/~/dev1/meta/status/online", "meta/tag", false, {}},
        {"/~/dev1/meta/status/online", "", true, {"meta", "status", "online"}},
        {"/~/dev1/meta/status/online", "meta/status/online", true, {}},
        // only the overlap is compared
        {"/~/dev1/meta", "meta/status/online", true, {}},
        {"/~/dev1/a%2Fb/c", "a%2Fb", true, {"c"}},
        {"~/dev1/meta/status", "meta", false, {}},
        {"", "meta", false, {}},
    };
    for (const auto& c : docs) {
        Uri out("/stale");
        EXPECT_EQ(UriUtils::cutDocSubPath(Uri(c.uri), c.sub, out), c.ok) << c.uri << " - " << c.sub;
        // On a mismatch the expected list is empty, so a caller that ignores the return value gets
        // no segments rather than stale ones.
        EXPECT_EQ(out.getParts(), c.out) << c.uri << " - " << c.sub;
        // Holds for the refused cases too, and contrasts with getSubPath, whose result is
        // relative.
        EXPECT_TRUE(out.isAbsolute());
        // the source may be the output, and the sub path one of its segments
        Uri inPlace(c.uri);
        EXPECT_EQ(UriUtils::cutDocSubPath(inPlace, c.sub, inPlace), c.ok) << c.uri << " - " << c.sub;
        EXPECT_EQ(inPlace.getParts(), c.out) << c.uri << " - " << c.sub;
    }
    // The sub path passed below is a reference to a string owned by the output. If the function
    // dropped the old segments before comparing, it would read a destroyed string; the length
    // forces the text onto the heap, where memory checkers can notice that.
    Uri ownSegment("/~/dev1/a-segment-too-long-for-sso/rest");
    EXPECT_TRUE(UriUtils::cutDocSubPath(ownSegment, ownSegment.getParts()[2], ownSegment));
    EXPECT_EQ(ownSegment.getParts(), Uri::Parts{"rest"});
}

// A path with "~" first and "delegate" third loses its first three segments; other paths stay as
// they are. What follows the prefix need not be a document path, as "a/b" at the end shows.
TEST(UriUtils, ClearDelegateStripsOnlyDelegatedRequests)
{
    struct Case { const char* in; const char* out; } cases[] = {
        {"/~/dev1/delegate/~/dev2/meta", "/~/dev2/meta"},
        {"/~/dev1/delegate", "/"},
        {"/x/dev1/delegate/~/dev2", "/x/dev1/delegate/~/dev2"},
        {"/~/dev1/meta", "/~/dev1/meta"},
    };
    for (const auto& c : cases) {
        Uri uri(c.in);
        UriUtils::clearDelegate(uri);
        // Here "/" stands for an absolute URI without segments, which is checked by its two
        // properties instead of by its text.
        if (std::string(c.out) == "/") {
            EXPECT_TRUE(uri.isEmpty()) << c.in;
            EXPECT_TRUE(uri.isAbsolute()) << c.in;
        } else {
            EXPECT_EQ(uri.toString(), c.out) << c.in;
        }
    }
    // Removing the prefix does not turn a relative URI into an absolute one, so no leading slash
    // appears.
    Uri relative("~/dev1/delegate/a/b");
    UriUtils::clearDelegate(relative);
    EXPECT_EQ(relative.toString(), "a/b");
}

// The request is built from four fixed path positions and two query parameters, with the name as
// last segment and the id as the value of programId.
TEST(UriUtils, TypeRequestJoinsNameAndIdPlainly)
{
    // The slash in "a b/c" is printed as "%2F", so the name remains one segment. Blanks, colons
    // and UTF-8 bytes come out unchanged, and an empty id still leaves "programId=" in the query.
    struct Case { const char* name; const char* progId; const char* text; } cases[] = {
        {"lon", "9FFFFF0500000000", "/~/type/dev/lon?programId=9FFFFF0500000000&responseFormat=typeName"},
        // the id is not checked for hexadecimal digits; the escaping of the URI itself applies
        {"T", "9F:FF", "/~/type/dev/T?programId=9F:FF&responseFormat=typeName"},
        {"a b/c", "", "/~/type/dev/a b%2Fc?programId=&responseFormat=typeName"},
        {"\xC3\xA4", "x y", "/~/type/dev/\xC3\xA4?programId=x y&responseFormat=typeName"},
    };
    for (const auto& c : cases) {
        // Holds segments beforehand to prove that the path is replaced, not extended.
        Uri out("/stale/segments");
        ASSERT_TRUE(UriUtils::getTypeRequestByProgId(out, c.name, c.progId)) << c.name;
        // Asserted rather than expected, because the next line reads index 2 and would be out of
        // range on a shorter path.
        ASSERT_EQ(out.getParts().size(), 4u) << c.name;
        EXPECT_EQ(out.getParts()[2], "dev");
        EXPECT_EQ(out.toString(), c.text) << c.name;
    }

    // the type name may be a segment of the output itself
    Uri own("/~/type/dev/a-type-name-too-long-for-sso");
    // getLast refers into the object that is about to be overwritten, so the function has to take
    // the name before it replaces the segments.
    ASSERT_TRUE(UriUtils::getTypeRequestByProgId(own, own.getLast(), "1"));
    EXPECT_EQ(own.toString(), "/~/type/dev/a-type-name-too-long-for-sso?programId=1&responseFormat=typeName");

    // The function replaces path and query but leaves the absolute flag to the caller. The leading
    // slash in the texts above comes from outputs that were absolute from the start.
    Uri relative("a");
    relative.setAbsolute(false);
    ASSERT_TRUE(UriUtils::getTypeRequestByProgId(relative, "lon", "1"));
    EXPECT_FALSE(relative.isAbsolute());
}

// Name and id go into the request without being escaped for a query, so characters with a meaning
// there are refused in both: "&" would add a parameter, "?" and "#" would begin a query or
// fragment, and "%" could be read as an escape.
TEST(UriUtils, TypeRequestRefusesQuerySyntaxInNameOrId)
{
    struct Case { const char* name; const char* progId; } cases[] = {
        {"x&responseFormat=instance", "1"}, {"x?a=b", "1"}, {"x#y", "1"}, {"50%", "1"},
        {"lon", "1&a=b"},  {"lon", "1?"},     {"lon", "#"},  {"lon", "9F%3AFF"},
    };
    for (const auto& c : cases) {
        Uri out("/~/kept");
        // Has to exist before the call, otherwise the warning would not be captured.
        LogCapture log(kest::base::Logger::WARN);
        EXPECT_FALSE(UriUtils::getTypeRequestByProgId(out, c.name, c.progId)) << c.name << " " << c.progId;
        // A refusal leaves the output as it was, unlike getSubPath, which empties it on failure.
        EXPECT_EQ(out.toString(), "/~/kept") << c.name;
        // Searches for the start of the message only, so the wording after "refused" can change
        // freely. The two blanks after WARN belong to the log format and must match.
        EXPECT_NE(log.text().find("WARN  - [UriUtils::getTypeRequestByProgId] refused"), std::string::npos);
    }
}

// HTTP method names are case-sensitive, so the exact upper-case spelling matters.
TEST(UriUtils, MethodKeywords)
{
    EXPECT_EQ(UriUtils::str_GET, "GET");
    EXPECT_EQ(UriUtils::str_POST, "POST");
    EXPECT_EQ(UriUtils::str_PUT, "PUT");
    EXPECT_EQ(UriUtils::str_DELETE, "DELETE");
}
