// Every member of every class the schema-object factory builds, one at a time:
// a change in that member alone must make equals false, and must survive clone,
// assign and a toJson/fromJson round trip. A member that one of the four
// operations forgot fails here, whatever the class's own tests hold.
//
// Each case is a full document (or fragment) in which every member is present
// with a value that is not its default; each leaf of it is changed in turn. A
// check against the classes' member tables keeps the fixtures complete: a member
// added to a table but not to its fixture fails too.
#include "kest/base/JsonMember.h"
#include "kest/base/JsonSchema.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/json/Value.h"
#include "kest/schema/About.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Command.h"
#include "kest/schema/Device.h"
#include "kest/schema/Driver.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Manifest.h"
#include "kest/schema/Network.h"
#include "kest/schema/Niface.h"
#include "kest/schema/Service.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/schema/fragment/dp/Dat.h"
#include "kest/schema/fragment/forward/Target.h"
#include "kest/schema/fragment/portControl/Serial.h"
#include "kest/util/JsonUtils.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using kest::base::JsonParsingStack;
using kest::base::JsonSchema;
using kest::base::MemberList;
using kest::json::Value;
using kest::testing::parse;
namespace schema = kest::schema;
namespace fragment = kest::schema::fragment;

namespace {

// The steps from the top of a document to a node: a member name for an object, a decimal index for
// an array. They are kept apart in a vector because member names such as "/dat/value" contain
// slashes themselves.
typedef std::vector<std::string> Path;
// The signature of a class's static listMembers, which adds the entries of its member table to the
// list it is given.
typedef void (*ListFn)(MemberList&);

// A node of the fixture that holds the members of a class's table.
struct Root {
    // Leads from the top of the fixture to the node that the table describes; an empty path means
    // the whole document.
    Path path;
    ListFn list;
};

struct Case {
    const char* name;
    const char* uri; // what the factory gets; null: built by make
    std::string fixture;
    std::vector<Root> roots;
    // Subtrees whose changes equals leaves alone by design.
    std::vector<Path> notCompared;
    // Used only when uri is null. It returns a new, empty object that build() then owns and fills.
    std::function<JsonSchema*()> make;
};

// For messages only: the joined text cannot be split back into steps, since names may hold
// slashes. The empty path gives "/".
std::string text(const Path& path)
{
    std::string t;
    for (const std::string& p : path) t += "/" + p;
    return t.empty() ? "/" : t;
}

std::unique_ptr<JsonSchema> build(const Case& c, const Value& v)
{
    // The factory picks the class from the uri and the value and returns an object already filled
    // from v, so there is no fromJson call on this branch.
    if (c.uri) return std::unique_ptr<JsonSchema>(kest::util::JsonUtils::createSchemaObj(kest::base::Uri(c.uri), v));
    std::unique_ptr<JsonSchema> o(c.make());
    JsonParsingStack s;
    // The unique_ptr frees the half-read object, and the caller sees null, which the tests take as
    // a refused read on either branch.
    if (!o->fromJson(v, s)) return nullptr;
    return o;
}

// Every leaf (anything but a non-empty object or array), with its path.
void leaves(const Value& v, Path& at, std::vector<Path>& out)
{
    // An empty object is not entered but counted as a leaf; otherwise it would add no path and its
    // member would go untested.
    if (v.isObject() && !v.getPropertyMap().empty()) {
        for (const auto& entry : v.getPropertyMap()) {
            at.push_back(entry.first);
            leaves(entry.second, at, out);
            // The one path is shared by the whole walk, so each push needs its pop, or the next
            // sibling would be listed below this one.
            at.pop_back();
        }
    } else if (v.isArray() && !v.getArray().empty()) {
        for (size_t i = 0; i < v.getArray().size(); ++i) {
            at.push_back(std::to_string(i));
            leaves(*v.getArray()[i], at, out);
            at.pop_back();
        }
    } else {
        // The path is copied here, so later pushes and pops on the shared one do not alter the
        // stored result.
        out.push_back(at);
    }
}

// Every node but the root, parents before their members.
void nodes(const Value& v, Path& at, std::vector<Path>& out)
{
    // Unlike leaves(), this lists objects and arrays themselves as well as what they hold, so that
    // a whole part can be replaced. The root has an empty path and is skipped.
    if (!at.empty()) out.push_back(at);
    if (v.isObject()) {
        for (const auto& entry : v.getPropertyMap()) {
            at.push_back(entry.first);
            nodes(entry.second, at, out);
            at.pop_back();
        }
    } else if (v.isArray()) {
        for (size_t i = 0; i < v.getArray().size(); ++i) {
            at.push_back(std::to_string(i));
            nodes(*v.getArray()[i], at, out);
            at.pop_back();
        }
    }
}

// Goes one step down for writing. In an array the step must be a decimal index, since std::stoul
// throws on other text.
Value* child(Value& v, const std::string& step)
{
    if (v.isArray()) return &v[static_cast<size_t>(std::stoul(step))];
    return &v[step];
}

// Meant for paths that leaves() or nodes() took from an equal value, so each step exists. The
// pointer leads into v and lets the caller overwrite the node in place.
Value* find(Value& v, const Path& path)
{
    Value* at = &v;
    for (const std::string& step : path) at = child(*at, step);
    return at;
}

// The read-only form looks members up without adding them and gives null when one is missing, so a
// wrong root path shows as a failed assertion.
const Value* find(const Value& v, const Path& path)
{
    const Value* at = &v;
    for (const std::string& step : path) {
        if (at->isArray()) {
            at = at->getArray()[std::stoul(step)];
        } else {
            at = at->findProperty(step);
        }
        if (!at) return nullptr;
    }
    return at;
}

// The same kind with another value; a text that names an enumeration value
// becomes unknown, which reads as the default (the fixtures use others).
Value changed(const Value& leaf)
{
    // The kind is kept so that the reader accepts the new value: 3 becomes 4, 21.5 becomes 22,
    // true becomes false and "aa" becomes "aax". What is left, such as an empty object, has no
    // value to vary and becomes the integer 1.
    switch (leaf.getType()) {
    case kest::json::JT_Boolean: return Value(!leaf.asBool());
    case kest::json::JT_Integer: return Value(static_cast<long long>(leaf.asInt64() + 1));
    case kest::json::JT_Number: return Value(leaf.asDouble() + 0.5);
    case kest::json::JT_String: return Value(leaf.asString() + "x");
    default: return Value(1);
    }
}

Value withChange(const Value& fixture, const Path& path)
{
    // The change is made in a copy, because the caller uses the same fixture again for the next
    // path.
    Value v(fixture);
    Value* at = find(v, path);
    *at = changed(*at);
    return v;
}

bool isUnder(const Path& path, const std::vector<Path>& subtrees)
{
    // The size is tested first, since std::equal reads as many steps from path as p has. With p =
    // meta, protocol, the path meta, protocol, http, port is under it, and meta, host is not.
    for (const Path& p : subtrees)
        if (path.size() >= p.size() && std::equal(p.begin(), p.end(), path.begin())) return true;
    return false;
}

// The keys of the class's table (its base's first) must all stand in the node,
// and so on down through the members whose class has a table.
void expectListed(ListFn list, const Value& node, const std::string& where)
{
    // The table comes from the class and the node from the fixture, so this catches a member that
    // is in the table but was never put in the fixture.
    MemberList l;
    list(l);
    for (const MemberList::Entry& e : l.entries()) {
        if (e.key.empty()) continue; // the whole value
        const Value* m = node.findProperty(e.key);
        // A failed EXPECT does not end the function, so one run names every missing key of this
        // node.
        EXPECT_TRUE(m) << where << " lacks \"" << e.key << "\"";
        // A missing member has been reported already and has nothing to go down into; a member
        // without a table of its own ends the descent here.
        if (!m || !e.nested) continue;
        const std::string at = where + "/" + e.key;
        // The nested table describes either the member itself or each of its entries. For
        // perEntry, an array is walked by index and an object by key.
        if (!e.perEntry) {
            expectListed(e.nested, *m, at);
        } else if (m->isArray()) {
            for (size_t i = 0; i < m->getArray().size(); ++i)
                expectListed(e.nested, *m->getArray()[i], at + "/" + std::to_string(i));
        } else {
            // With an empty map the loop below would check nothing and pass unnoticed.
            EXPECT_FALSE(m->getPropertyMap().empty()) << at << " has no entry to check";
            for (const auto& entry : m->getPropertyMap()) expectListed(e.nested, entry.second, at + "/" + entry.first);
        }
    }
}

// ---- fixtures: every member present, none at its default ----

const std::string kMetaStart = R"({"id":3,"type":")";
// Begins with the quote that closes the type text left open by kMetaStart, and leaves the meta
// object open for the members of the class.
const std::string kMetaRest = R"(","description":"d","label":"l","eid":"e","tag":{"t":true,"g":{"u":true}},)"
                              R"("status":{"s":true},"hidden":true,"link":{"k":"/~/x"},"template":"tp",)"
                              R"("lastUpdate":"2024")";

// Builds a whole document around the common meta. Both meta and own are pasted after a finished
// member, so each must be empty or start with a comma; own goes to the top level, next to
// extension.
std::string doc(const std::string& type, const std::string& meta, const std::string& own = "")
{
    return R"({"meta":)" + kMetaStart + type + kMetaRest + meta + R"(},"extension":{"e":"v"})" + own + "}";
}

// The constants built from others must stay below them: within one source file they are
// initialized in the order they are written, so kDp would otherwise be joined from texts that are
// still empty.
const std::string kDat = R"({"status":{"online":true},"rawStatus":3,"valueType":"/~/type/nv/t",)"
                         R"("logtime":"2024-05-01","lastUpdate":"2024-05-02","value":{"temp":21.5}})";

// Gives the members that both kinds of configuration share and leaves the object open; the caller
// adds its own members and the closing brace. The forward member holds one target given as a plain
// true and one given as an object, so that both forms are read and written.
std::string cfg(const std::string& type)
{
    return R"({"type":")" + type +
           R"(","valueType":"vt","label":"l","eid":"e","description":"d","tag":{"t":true},"hidden":true,)"
           R"("forward":{"/dat/value":{"/~/dev2/fb/f/dp/x":true,"/~/dev2/fb/f/dp/y":{"propagate":"false",)"
           R"("connection":{"type":"/~/type/connection","error":"e","other":1}}}},)"
           R"("unit":"C","default":{"d":1},"isArray":true,"lastUpdate":"2024",)"
           R"("direction":"out","handle":4,"length":2,"address":7,"factor":1.5,"offset":0.5,"pollRate":0.5,)"
           R"("event":"PowerUp","readOnly":true,"useAuthentication":true,"dynamicType":"dynamic")";
}

// The type text selects the configuration class, so this one is checked against the table of
// DriverDpCfg and the next one against that of DriverCpCfg.
const std::string kDpCfg = cfg("/~/type/dpCfg") + R"(,"propagationHeartbeat":60.5,"propagationThrottle":1.5,)"
                                                  R"("maxRcvTime":120.25,"propagationThreshold":0.25,)"
                                                  R"("persistent":true})";
const std::string kCpCfg = cfg("/~/type/cpCfg") + R"(,"persistent":false,"constant":true,"deviceSpecific":true,)"
                                                  R"("manufacturerOnly":true,"disableFb":true,"offlineDevice":true,)"
                                                  R"("requireReset":true,"relatesTo":"p1"})";
const std::string kDp = R"({"dat":)" + kDat + R"(,"cfg":)" + kDpCfg + "}";
const std::string kCp = R"({"dat":)" + kDat + R"(,"cfg":)" + kCpCfg + "}";

// Holds one data point of each configuration kind, p1 and c1, and a rest entry. fbRoots() refers
// to p1 and c1 by name, so renaming them here means changing it too.
const std::string kFb = R"({"meta":{"type":"/~/type/fb","description":"d","label":"l","eid":"e","tag":{"t":true},)"
                        R"("status":{"s":true},"hidden":true,"handle":2,"dynamicType":"dynamic","lastUpdate":"2024"},)"
                        R"("dp":{"p1":)" +
                        kDp + R"(,"c1":)" + kCp + R"(},"rest":{"r1":{"dat":)" + kDat +
                        R"(,"cfg":{"methods":{"GET":true},"acceptStream":true}}}})";

// The address is pasted in as raw JSON without quotes, so a caller can pass an object or a number.
// The text starts with a comma, as doc() needs.
std::string deviceMeta(const std::string& address)
{
    return R"(,"enabled":false,"handle":1,"driver":"lon","interface":"lon0","interfaceSpeed":"9600",)"
           R"("hardwareType":"FTT","hardwareSubType":"x","hardwareId":"h","programId":"9F","uniqueId":"u1",)"
           R"("replacementId":"r","serialNumber":"sn","modelName":"m","location":"loc","endian":"big","address":)" +
           address +
           R"(,"credentials":{"user":"u","password":true},"tcpIp":{"ethernetBandwidth":"100","address":)"
           R"([{"usage":"u","address":"10.0.0.1","ipV":6,"netMask":"255.0.0.0","configMode":"static"}]},)"
           R"("maxDynamicFb":4,"maxDynamicDp":8)";
}

const std::string kCmd = R"({"processingState":"pending","lastUpdate":"2024","arg":{"a":"1"},"result":{"r":1}})";

const Path kDpCfgPath = {"cfg"};
// Three steps, not more: the second and third are single member names that contain slashes. It
// leads from a cfg node to the forward target written as an object.
const Path kComplex = {"forward", "/dat/value", "/~/dev2/fb/f/dp/y"};

// Takes a by value, so the shared path constants passed in stay as they are.
Path join(Path a, const Path& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The data-point classes below a function block at `at`.
std::vector<Root> fbRoots(const Path& at)
{
    // The same function block stands at different depths, fb/f1 in a device and the top of the
    // document in the DeviceFb case, so its paths are built from at.
    const Path p1 = join(at, {"dp", "p1", "cfg"});
    const Path c1 = join(at, {"dp", "c1", "cfg"});
    return {{at, &fragment::DeviceFb::listMembers},
            {p1, &fragment::dp::cfg::DriverDpCfg::listMembers},
            {c1, &fragment::dp::cfg::DriverCpCfg::listMembers},
            {join(p1, kComplex), &fragment::forward::target::Complex::listMembers},
            {join(c1, kComplex), &fragment::forward::target::Complex::listMembers}};
}

// Puts the roots of a function block after those of the document that contains it.
std::vector<Root> withRoots(std::vector<Root> a, const std::vector<Root>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each entry gives the name, the uri for the factory, the fixture, the roots with their tables,
// the subtrees left out of equality, and make. A new class needs a fixture with every member
// present and off its default, since a value equal to the default cannot show that a read lost it.
std::vector<Case> cases()
{
    // The timeout of 4000000000 is above 2147483647, the largest signed 32-bit value, so a member
    // held in such a type would not come back the same.
    const std::string channelMeta =
        R"(,"handle":0,"driver":"lon","portControl":{"type":"/~/type/schema/portControl/serial","mode":"binary",)"
        R"("baudrate":38400,"length":8,"parity":"odd","stop":1,"flow":"xonxoff"},"retryCount":3,)"
        R"("minOfflineTime":-5,"offlineDelay":2.5,"aggregationTime":100,"timeout":4000000000,"maxAge":60,)"
        R"("hardwareType":"FTT","maxMembers":64,"prioritySlots":2,"roundTrip":10,"numberOfSlots":8,"slotWidth":3,)"
        R"("mode":"optimizedProxyChain")";
    const std::string networkMeta =
        R"(,"handle":5,"driver":"lon","networkManagementService":"managed","networkManagementMode":"offnet",)"
        R"("address":[1,2],"authenticationKey":"k","useAuthenticationKey":true)";
    const std::string ifaceMeta =
        R"(,"class":"net","devPath":"/dev/x","hardwarePath":"/sys/x","hardwareType":"FTT","hardwareSubType":"s",)"
        R"("vendorId":5,"speed":9600,"serial":"sn","uniqueId":"u","programId":"p","driverType":"dt",)"
        R"("usb":{"port":"1-1","interface":"i","interfaceClass":1,"interfaceSubClass":2,"interfaceProtocol":3,)"
        R"("deviceClass":4,"deviceSubClass":5,"deviceProtocol":6,"productId":7,"manufacturer":"m","product":"p"})";
    // This inet belongs to the meta; the Niface case adds another one at the top level, so both
    // must be kept apart by the reader.
    const std::string nifaceMeta =
        R"(,"iface":"/~/i1","inet":{"method":"dhcp","hwaddr":"aa","static":{"address":"10.0.0.3","netmask":"m",)"
        R"("broadcast":"b","gateway":"g"}})";
    // The members protocol and credentials are still changed, copied and written like the others;
    // only the outcome expected of equals differs for them.
    const std::string serviceMeta =
        R"(,"serviceType":"mqtt","host":"h","path":"/p","aggregationTime":5,"retryCount":3,"retryTime":10,)"
        R"("timeout":30,"protocol":{"http":{"port":80,"status":{"up":true}}},)"
        R"("credentials":{"user":"u","password":"p"})";

    // Device appears twice because its address can be an object or an integer and one fixture can
    // hold only one form. GenericJson has no roots, as there is no table to compare it with, so
    // only the checks on its values apply.
    return {
        {"Channel", "/~/ch1", doc("/~/type/channel/lon", channelMeta),
         {{{}, &schema::Object::listMembers},
          {{"meta"}, &schema::Channel::Meta::listMembers},
          {{"meta", "portControl"}, &schema::fragment::portControl::Serial::listMembers}},
         {},
         nullptr},
        {"Network", "/~/net1", doc("/~/type/network/lon", networkMeta),
         {{{"meta"}, &schema::Network::Meta::listMembers}},
         {},
         nullptr},
        {"Device, object address", "/~/dev1", doc("/~/type/dev/lon", deviceMeta(R"({"a":1,"b":{"c":true}})"),
                                                  R"(,"fb":{"f1":)" + kFb + "}"),
         withRoots({{{}, &schema::Device::listMembers}, {{"meta"}, &schema::Device::Meta::listMembers}},
                   fbRoots({"fb", "f1"})),
         {},
         nullptr},
        {"Device, integer address", "/~/dev1", doc("/~/type/dev/lon", deviceMeta("7"), R"(,"fb":{"f1":)" + kFb + "}"),
         {{{"meta"}, &schema::Device::Meta::listMembers}},
         {},
         nullptr},
        {"Iface", "/~/i1", doc("/~/type/iface/lon", ifaceMeta), {{{"meta"}, &schema::Iface::Meta::listMembers}}, {},
         nullptr},
        {"Niface", "/~/n1",
         doc("/~/type/niface/lon", nifaceMeta,
             R"(,"inet":{"address":"a","netmask":"m","broadcast":"b","gateway":"g","hwaddr":"h"})"),
         {{{}, &schema::Niface::listMembers}, {{"meta"}, &schema::Niface::Meta::listMembers}},
         {},
         nullptr},
        {"Host", "/~/h1",
         doc("/~/type/host/lon", R"(,"hostType":"local","hostName":"h","domain":"d","niface":{"eth0":"/~/n1"},)"
                                 R"("address":"10.0.0.2")"),
         {{{"meta"}, &schema::Host::Meta::listMembers}},
         {},
         nullptr},
        // Protocols and login are copied but left out of equality.
        {"Service", "/~/s1", doc("/~/type/service/lon", serviceMeta), {{{"meta"}, &schema::Service::Meta::listMembers}},
         {{"meta", "protocol"}, {"meta", "credentials"}},
         nullptr},
        {"Driver", "/~/drv1",
         doc("/~/type/driver/lon", R"(,"host":"h")", R"(,"mode":"master","requiredHardware":"FTT")"),
         {{{}, &schema::Driver::listMembers}, {{"meta"}, &schema::Driver::Meta::listMembers}},
         {},
         nullptr},
        {"Command", "/~/cmd/c1", doc("/~/type/command/x", "", R"(,"state":{"s1":)" + kCmd + "}"),
         {{{}, &schema::Command::listMembers}},
         {},
         nullptr},
        {"Cmd", "/~/cmd/c1/state/s1", kCmd, {{{}, &fragment::Cmd::listMembers}}, {}, nullptr},
        {"DeviceFb", "/~/dev1/fb/f1", kFb, fbRoots({}), {}, nullptr},
        {"DeviceDp", "/~/dev1/fb/f1/dp/d1", kDp,
         {{{}, &fragment::DeviceDp::listMembers},
          {kDpCfgPath, &fragment::dp::cfg::DriverDpCfg::listMembers},
          {join(kDpCfgPath, kComplex), &fragment::forward::target::Complex::listMembers}},
         {},
         nullptr},
        {"DeviceDp, configuration property", "/~/dev1/fb/f1/dp/d1", kCp,
         {{kDpCfgPath, &fragment::dp::cfg::DriverCpCfg::listMembers}},
         {},
         nullptr},
        {"Dat", "/~/dev1/fb/f1/dp/d1/dat", kDat, {{{}, &fragment::dp::Dat::listMembers}}, {}, nullptr},
        {"GenericJson", "/~/a1", R"({"meta":{"type":"/~/type/about"},"x":[1,{"y":"z"}]})", {}, {}, nullptr},
        // Not built by the factory, but plain schema objects all the same.
        {"About", nullptr, R"({"version":"1.0","oxaVersion":2,"productName":"p"})", {{{}, &schema::About::listMembers}},
         {},
         [] { return new schema::About(); }},
        {"Manifest", nullptr,
         R"({"manifest":{"modelnumber":"m","revision":"r","serial":"s","hwaddr":"h","uniqueId":{"u":{"k":"v"}}}})",
         {{{}, &schema::Manifest::listMembers}},
         {},
         [] { return new schema::Manifest(); }},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it, a failed test would print the bytes of the parameter instead of its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EveryMember : public ::testing::TestWithParam<Case> {};

// The two tests below rely on this one: if the unchanged fixture did not come back as written, a
// difference found there could not be put down to the changed member.
TEST_P(EveryMember, FixtureIsCompleteAndReadsBackAsWritten)
{
    const Case& c = GetParam();
    const Value fixture = parse(c.fixture);
    std::unique_ptr<JsonSchema> held = build(c, fixture);
    ASSERT_TRUE(held) << c.name;
    // Both sides are compared as parsed values, so the spelling of the text, such as how a number
    // is written, does not count.
    EXPECT_TRUE(parse(held->stringify()) == fixture) << c.name << ": written\n" << held->stringify();
    for (const Root& r : c.roots) {
        const Value* node = find(fixture, r.path);
        // This must be an assertion that stops the test, since the node is dereferenced in the
        // next step.
        ASSERT_TRUE(node) << c.name << " " << text(r.path);
        expectListed(r.list, *node, std::string(c.name) + " " + text(r.path));
    }
}

// For each leaf, held is built from the fixture and other from a copy with that one leaf changed.
// The change must first show in the text, then in equals, and then survive clone, assign and a
// trip through toJson.
TEST_P(EveryMember, ChangeIsComparedCopiedAndWritten)
{
    const Case& c = GetParam();
    const Value fixture = parse(c.fixture);
    std::unique_ptr<JsonSchema> held = build(c, fixture);
    ASSERT_TRUE(held) << c.name;
    const std::string heldText = held->stringify();

    std::vector<Path> paths;
    Path at;
    leaves(fixture, at, paths);
    for (const Path& path : paths) {
        // Adds the case and path to any failure in this pass of the loop; without it the messages
        // would not tell which member is meant.
        SCOPED_TRACE(std::string(c.name) + " " + text(path));
        std::unique_ptr<JsonSchema> other = build(c, withChange(fixture, path));
        ASSERT_TRUE(other);
        const std::string otherText = other->stringify();
        // This comes first because it separates causes: if the texts are equal, the member was
        // lost on reading or writing, and the checks below say nothing about it.
        EXPECT_NE(heldText, otherText) << "the change is not read or not written";
        const bool compared = !isUnder(path, c.notCompared);
        // Works in both directions: a compared member must make the objects unequal, while a
        // change below a notCompared subtree must leave them equal. The next line asks the same
        // with the sides swapped, as equals could test a member on one side only.
        EXPECT_EQ(compared, !held->equals(*other)) << otherText;
        EXPECT_EQ(compared, !other->equals(*held));

        std::unique_ptr<JsonSchema> copy(other->clone());
        EXPECT_TRUE(copy->equals(*other)) << "clone";
        // The text is compared as well as equals, because equals would not notice a lost member
        // that it leaves out itself, such as the credentials of a service.
        EXPECT_EQ(otherText, copy->stringify()) << "clone";

        // The target starts from the unchanged fixture and not empty, so a member that assign
        // passes over keeps its old value and shows as a difference.
        std::unique_ptr<JsonSchema> assigned = build(c, fixture);
        assigned->assign(*other);
        EXPECT_TRUE(assigned->equals(*other)) << "assign";
        EXPECT_EQ(otherText, assigned->stringify()) << "assign";

        // Goes through a Value and not through text, so toJson and the reader are tested together
        // without the parser in between.
        Value written;
        other->toJson(written);
        std::unique_ptr<JsonSchema> again = build(c, written);
        ASSERT_TRUE(again) << "round trip";
        EXPECT_TRUE(again->equals(*other)) << "round trip";
        EXPECT_EQ(otherText, again->stringify()) << "round trip";
    }
}

// Every member, and every part of one, given a JSON kind of another sort (each
// in turn of null, a flag, an integer, a number, a text, an array, an object):
// the read may refuse it, but what it accepts is written in a form that reads
// back to the same form. (Equality is not asked: a part made by default and one
// read from its own written form may differ by design, such as an absent value
// that a read turns into a present null.)
TEST_P(EveryMember, OtherKindsReadBackAsWritten)
{
    const Case& c = GetParam();
    const Value fixture = parse(c.fixture);
    // Seven kinds, null to object. A node may by chance get the kind it already has, which does no
    // harm, as the test asks only for a stable written form.
    const Value kinds[] = {Value(), Value(true), Value(7), Value(2.5), Value(std::string("x")),
                           parse("[1]"), parse(R"({"k":1})")};
    std::vector<Path> paths;
    Path at;
    nodes(fixture, at, paths);
    // Many of these reads warn about the kinds they meet.
    const kest::base::Logger::Level level = kest::base::Logger::_logLevel;
    kest::base::Logger::_logLevel = kest::base::Logger::ERROR;
    // Moves one kind further with each path: the first node gets null, the second true, and the
    // eighth null again. Each node is thus tried with one kind only, and adding a member to a
    // fixture shifts the kinds of the nodes after it.
    size_t turn = 0;
    for (const Path& path : paths) {
        SCOPED_TRACE(std::string(c.name) + " " + text(path));
        Value v(fixture);
        *find(v, path) = kinds[turn++ % (sizeof kinds / sizeof kinds[0])];
        std::unique_ptr<JsonSchema> read = build(c, v);
        // A refused read is a valid outcome here; only what was accepted has to be stable.
        if (!read) continue;
        Value written;
        read->toJson(written);
        std::unique_ptr<JsonSchema> again = build(c, written);
        // The object's own output must be readable, even where the input was of an odd kind.
        ASSERT_TRUE(again) << written.stringify();
        EXPECT_EQ(written.stringify(), again->stringify());
    }
    kest::base::Logger::_logLevel = level;
}

// Each case becomes a test of its own for each TEST_P above, so one failing class does not hide
// the others.
INSTANTIATE_TEST_SUITE_P(Schema, EveryMember, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the rest is dropped: "Device, object address" becomes
                             // Deviceobjectaddress. Two cases must therefore still differ once
                             // spaces and commas are gone. The cast is needed because std::isalnum
                             // is undefined for negative values.
                             for (const char* p = param.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

} // namespace
