/*
 * Keeps one LON driver with five devices for the whole process and turns an input into a sequence
 * of forward changes on it. lonBindingFault() is the way in: it parses the text, hands the array's
 * objects to lonBindingUpdate() one after another, then calls it again without targets to take the
 * forwards away. After that it reads the tables of the devices from lonBindingDevices() and
 * returns what was left behind as text, or an empty string. Since the driver outlives the input,
 * the tables are reset at the end, so a leftover is reported for the input that caused it and not
 * for the next one.
 */
#pragma once

// What must hold for any forward configurations the host gives LON outputs, with seeds and
// tokens: the input is a JSON array of target lists ("/dat/value" forwards), each bound on
// one of three outputs in turn as an update of the data point binds it; then every output's
// forward is removed, in an order the input picks. At the end no device holds an address or
// alias entry, no selector is held in the driver's range, and every data point is back on
// its unbound selector. The seeded fuzz test and the libFuzzer entry check the same. Needs
// the LON driver's code.

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/LonDriver.h"
#include "fuzz/FuzzDriver.h"
#include "fuzz/LonFuzzDriver.h"
#include "fuzz/FuzzSeeds.h"
#include "kest/base/JsonSchema.h"
#include "kest/driver/Fb.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/Forward.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kest {
namespace fuzz {

inline const FuzzInputs& lonBindingInputs()
{
    // Neighbouring raw strings without a comma between them are one seed: the long ones are cut at
    // a fixed width, even inside a word such as "propagate". A comma added at such a cut would
    // make two broken seeds out of one.
    static const FuzzInputs inputs{
        {R"([{"/~/32/fb/f/dp/a/dat/value":true}])",
         R"([{"/~/32/fb/f/dp/a/dat/value":true,"/~/32/fb/f/dp/b/dat/value":true}])",
         R"([{"/~/32/fb/f/dp/a/dat/value":true,"/~/33/fb/f/dp/a/dat/value":true,"/~/34/fb/f/dp/a/dat/value":true}])",
         R"([{"/~/31/fb/f/dp/i/dat/value":true},{"/~/32/fb/f/dp/a/dat/value":true},{"/~/32/fb/f/dp/a/dat/value":true}])",
         R"([{"/~/32/fb/f/dp/a/dat/value":{"propagate":"driver","connection":{"serviceType":"unacknowledged"}},)"
         R"("/~/33/fb/f/dp/a/dat/value":true},{"/~/32/fb/f/dp/b/dat/value":true}])",
         R"([{"/~/32/fb/f/dp/l/dat/value":true,"/~/35/fb/f/dp/a/dat/value":true,"/~/32/fb/f/dp/a":true}])",
         R"([{"/~/32/fb/f/dp/a/dat/value":true},{},{"/~/33/fb/f/dp/a/dat/value":true},{"/~/32/fb/f/dp/a/dat/value":true,)"
         R"("/~/33/fb/f/dp/a/dat/value":true}])",
         R"([null,{"x":1},{"/~/99/fb/f/dp/a/dat/value":true}])", R"({})", R"([])",
         // Found by the random lists: an output named as a target, a further target that holds
         // the source's selector, alias pairs a new entry or an update supersedes.
         R"([{"/~/34/fb/f/dp/a/dat/value":true,"/~/31/fb/f/dp/o1/dat/value":true},{"/~/32/fb/f/dp/b/dat/value":{)"
         R"("propagate":"driver","connection":{"serviceType":"repeated"}}},{"/~/31/fb/f/dp/o1/dat/value":{"propa)"
         R"(gate":"driver","connection":{"serviceType":"unacknowledged"}}},{"/~/32/fb/f/dp/a/dat/value":{"propag)"
         R"(ate":"driver","connection":{"serviceType":"repeated"}},"/~/32/fb/f/dp/b/dat/value":{"propagate":"dri)"
         R"(ver","connection":{"serviceType":"unacknowledged"}},"/~/31/fb/f/dp/j/dat/value":{"propagate":"driver)"
         R"(","connection":{"serviceType":"unacknowledged"}}},{"/~/35/fb/f/dp/a/dat/value":true,"/~/32/fb/f/dp/b)"
         R"(/dat/value":{"propagate":"driver","connection":{"serviceType":"repeated"}},"/~/34/fb/f/dp/a/dat/valu)"
         R"(e":true,"/~/31/fb/f/dp/i/dat/value":true}])",
         R"([{"/~/34/fb/f/dp/a/dat/value":{"propagate":"driver","connection":{"serviceType":"repeated"}},"/~/31/)"
         R"(fb/f/dp/i/dat/value":true},{"/~/31/fb/f/dp/j/dat/value":true,"/~/35/fb/f/dp/a/dat/value":true,"/~/31)"
         R"(/fb/f/dp/i/dat/value":{"propagate":"driver","connection":{"serviceType":"unacknowledged"}}},{},{},{")"
         R"(/~/31/fb/f/dp/j/dat/value":{"propagate":"driver","connection":{"serviceType":"unacknowledged"}},"/~/)"
         R"(32/fb/f/dp/a":{"propagate":"driver","connection":{"serviceType":"repeated"}},"/~/35/fb/f/dp/a/dat/va)"
         R"(lue":true,"/~/31/fb/f/dp/i/dat/value":{"propagate":"driver","connection":{"serviceType":"repeated"}})"
         R"(},{"/~/32/fb/f/dp/l/dat/value":true,"/~/32/fb/f/dp/a/dat/value":{"propagate":"driver","connection":{)"
         R"("serviceType":"repeated"}},"/~/32/fb/f/dp/l/dat/value":true}])",
         R"([{"/~/32/fb/f/dp/a":{"propagate":"driver","connection":{"serviceType":"repeated"}},"/~/31/fb/f/dp/i/)"
         R"(dat/value":{"propagate":"driver","connection":{"serviceType":"repeated"}}},{"/~/31/fb/f/dp/i/dat/val)"
         R"(ue":true,"/~/32/fb/f/dp/a/dat/value":true},{"/~/33/fb/f/dp/a/dat/value":{"propagate":"driver","conne)"
         R"(ction":{"serviceType":"unacknowledged"}},"/~/32/fb/f/dp/b/dat/value":true,"/~/33/fb/f/dp/a/dat/value)"
         R"(":{"propagate":"driver","connection":{"serviceType":"unacknowledged"}},"/~/32/fb/f/dp/a/dat/value":{)"
         R"("propagate":"driver","connection":{"serviceType":"repeated"}}},{},{"/~/31/fb/f/dp/i/dat/value":{"pro)"
         R"(pagate":"driver","connection":{"serviceType":"unacknowledged"}}},{"/~/32/fb/f/dp/a/dat/value":{"prop)"
         R"(agate":"driver","connection":{"serviceType":"repeated"}},"/~/32/fb/f/dp/b/dat/value":{"propagate":"d)"
         R"(river","connection":{"serviceType":"repeated"}},"/~/33/fb/f/dp/a/dat/value":{"propagate":"driver","c)"
         R"(onnection":{"serviceType":"repeated"}},"/~/32/fb/f/dp/a/dat/value":{"propagate":"driver","connection)"
         R"(":{"serviceType":"repeated"}}}])"},
        {"\"/~/31/fb/f/dp/i/dat/value\"", "\"/~/31/fb/f/dp/j/dat/value\"", "\"/~/32/fb/f/dp/a/dat/value\"",
         "\"/~/32/fb/f/dp/b/dat/value\"", "\"/~/32/fb/f/dp/l/dat/value\"", "\"/~/33/fb/f/dp/a/dat/value\"",
         "\"/~/34/fb/f/dp/a/dat/value\"", "\"/~/35/fb/f/dp/a/dat/value\"", "\"/~/31/fb/f/dp/o1/dat/value\"",
         "\"propagate\"", "\"driver\"", "\"connection\"", "\"serviceType\"", "\"unacknowledged\"", "\"repeated\"",
         "{", "}", "[", "]", ":", ",", "true", "null"},
        std::string("{}[]:,\"/~0123456789fbdpatvlue ")};
    return inputs;
}

// The devices: 31 (1/1) with outputs o0..o2 and inputs i, j; 32 (1/2) with inputs a, b and
// l of another type; 33 (1/3) and 34 (1/4) with input a; 35 (no address) with input a.
inline lon_driver::LonDriver& lonBindingDriver()
{
    // Built on the first call and kept for the rest of the process, so an input pays only for its
    // bindings and not for the setup.
    static lon_driver::LonDriver* driver = [] {
        lon_driver::LonDriver* d = newLonFuzzDriver("kest_lon_binding");
        // The channel comes first because each device below names "/~/20" in its link.
        run(*d, R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}}})");
        // Bare JSON members without braces, pasted into a point's "cfg" below. The two differ only
        // in the value type, which makes "l" the one input whose type does not match the outputs.
        const std::string percent = R"("length":2,"valueType":"/~/type/value/LON/0000000000000000-0/SNVT_lev_percent")";
        const std::string lux = R"("length":2,"valueType":"/~/type/value/LON/0000000000000000-0/SNVT_lux")";
        // Gives one member of the "dp" object: point("a", 0, "in", percent) becomes
        // "a":{"cfg":{"type":"/~/type/dpCfg","direction":"in","handle":0,"length":2,...}}. The
        // caller puts the commas between points.
        auto point = [](const std::string& name, int handle, const char* direction, const std::string& type) {
            return "\"" + name + R"(":{"cfg":{"type":"/~/type/dpCfg","direction":")" + direction + R"(","handle":)" +
                   std::to_string(handle) + "," + type + "}}";
        };
        auto device = [&](int id, int node, const std::string& points) {
            // The text begins with its own comma because it follows "uniqueId" directly. Node 2
            // gives subnet 1, nodeId 2; node 0 gives an empty string, so the device has no
            // "address" member at all.
            std::string address =
                node ? R"(,"address":{"domain":[{"subnet":1,"nodeId":)" + std::to_string(node) + "}]}" : "";
            // The id serves as URL, as meta id and as last byte of the unique id, so device 31
            // gets "0A 00 00 00 00 31" and no two devices share one. The five closing braces at
            // the end belong to "dp", "f", "fb", "body" and the message.
            run(*d, R"({"method":"PUT","url":"/~/)" + std::to_string(id) + R"(","body":{"meta":{"id":)" +
                        std::to_string(id) + R"(,"type":"/~/type/dev/LON/field","link":{"channel":"/~/20"},)" +
                        R"("uniqueId":"0A 00 00 00 00 )" + std::to_string(id) + "\"" + address +
                        R"(},"fb":{"f":{"meta":{"type":"/~/type/fb/test","handle":0},"dp":{)" + points + "}}}}}");
        };
        // Inputs i and j sit on the same device as the outputs, so a target list can also bind an
        // output to its own device.
        device(31, 1,
               point("o0", 0, "out", percent) + "," + point("o1", 1, "out", percent) + "," +
                   point("o2", 2, "out", percent) + "," + point("i", 3, "in", percent) + "," +
                   point("j", 4, "in", percent));
        device(32, 2, point("a", 0, "in", percent) + "," + point("b", 1, "in", percent) + "," + point("l", 2, "in", lux));
        device(33, 3, point("a", 0, "in", percent));
        device(34, 4, point("a", 0, "in", percent));
        device(35, 0, point("a", 0, "in", percent));
        drain(*d);
        d->onDriverInitialized();
        d->SetManagementService(true);
        drain(*d);
        // No interface files here: the tables take the sizes a small device has.
        for (int id : {31, 32, 33, 34, 35})
            if (auto* each = dynamic_cast<lon_driver::DriverDevice*>(d->getDevice(id))) each->addressTableSize = 15;
        return d;
    }();
    return *driver;
}

// Pointers in the order of the ids; the driver keeps the devices. An id that is missing or of
// another class is left out, which the caller notices by the count.
inline std::vector<lon_driver::DriverDevice*> lonBindingDevices(lon_driver::LonDriver& driver)
{
    std::vector<lon_driver::DriverDevice*> devices;
    for (int id : {31, 32, 33, 34, 35})
        if (auto* device = dynamic_cast<lon_driver::DriverDevice*>(driver.getDevice(id))) devices.push_back(device);
    return devices;
}

// The output's forward becomes the target list (none: no forward), as an update does it.
inline void lonBindingUpdate(lon_driver::DriverDp& output, const json::Value* targets)
{
    // The old forwards must be taken over before clear() below empties the map, as
    // resetOldBindings() is given the old and the new state side by side.
    lon_driver::DriverDp::ForwardMap previous;
    previous.assign(output.cfg()->getForward());
    lon_driver::DriverDp::ForwardMap& forward = output.cfgChangeable()->getForward();
    forward.clear();
    // An empty object is not the same as no targets: {} still stores a list under "/dat/value",
    // while nullptr leaves the map empty.
    if (targets) {
        auto* list = new schema::fragment::Forward();
        base::JsonParsingStack stack;
        list->fromJson(*targets, stack);
        forward["/dat/value"] = list;
    }
    // Both calls come after the map has its new content, because "forward" refers to the output's
    // own configuration and not to a copy.
    output.resetOldBindings(&previous, &forward);
    output.updateBinding();
}

// Returns an empty string when the input holds, else the text of what went wrong.
inline std::string lonBindingFault(std::string_view input)
{
    lon_driver::LonDriver& driver = lonBindingDriver();
    json::Value steps;
    json::Parser parser(&steps);
    // Text that is no JSON, or JSON that is no array such as the seed {}, counts as no fault.
    // These returns come before the first update, so there is nothing to reset.
    if (parser.parse(std::string(input)) != json::Parser::Done) return "";
    if (!steps.isArray()) return "";
    const std::vector<lon_driver::DriverDevice*> devices = lonBindingDevices(driver);
    if (devices.size() != 5) return "the rig's devices are missing";
    std::vector<lon_driver::DriverDp*> outputs;
    for (const char* name : {"o0", "o1", "o2"})
        outputs.push_back(dynamic_cast<lon_driver::DriverDp*>(driver.getDp(base::Uri(std::string("/~/31/fb/f/dp/") + name))));
    // Checked before the first update, since lonBindingUpdate() takes a reference and the loops
    // below dereference these pointers.
    for (auto* output : outputs)
        if (!output) return "the rig's outputs are missing";

    // Counts skipped elements too, so the position in the array alone picks the output. In
    // [null,{"x":1},{...}] the null passes over o0, the second element goes to o1 and the third to
    // o2; a fourth would replace the list of o0.
    size_t k = 0;
    for (const json::Value* step : steps.getArray()) {
        if (step && step->isObject()) lonBindingUpdate(*outputs[k % outputs.size()], step);
        ++k;
    }
    // The removals in an order of the input's own.
    const size_t first = input.size() % outputs.size();
    // Each output is cleared once, starting at the input's length modulo three: the two characters
    // of [] give 2 and so the order o2, o0, o1. Outputs that never got a list go through the same
    // call.
    for (size_t i = 0; i < outputs.size(); ++i) lonBindingUpdate(*outputs[(first + i) % outputs.size()], nullptr);

    // Collects every leftover instead of stopping at the first, so one message shows the whole
    // state.
    std::string fault;
    for (const lon_driver::DriverDevice* device : devices) {
        if (!device->addressEntries.empty()) fault += " device " + std::to_string(device->getId()) + " keeps address entries;";
        if (!device->aliasEntries.empty()) fault += " device " + std::to_string(device->getId()) + " keeps aliases;";
        for (const auto& block : device->getFbs())
            for (const auto& point : block.second->getDps()) {
                const auto* dp = dynamic_cast<const lon_driver::DriverDp*>(point.second);
                // The selector is compared with the point's own unbound one, as that value is
                // asked of each point and not shared by all.
                if (dp && dp->getNvIndex() != dp->unboundSelector())
                    fault += " " + dp->getUri().toString() + " keeps selector " + std::to_string(dp->getNvIndex()) + ";";
                if (dp && (dp->getAddressIndex() != -1))
                    fault += " " + dp->getUri().toString() + " keeps address index;";
            }
    }
    // begin() may be read only because the set is not empty here. With three selectors held, the
    // text names the first and says "2 more".
    if (!driver.getSelectorRange().getUsed().empty())
        fault += " the range holds selector " + std::to_string(*driver.getSelectorRange().getUsed().begin()) + " and " +
                 std::to_string(driver.getSelectorRange().getUsed().size() - 1) + " more;";
    // The next input starts from clean tables whatever this one left.
    for (lon_driver::DriverDevice* device : devices) {
        // Runs after the fault text is complete, so the reset cannot hide what was found. Entries,
        // indexes and selectors go back together; a point left with an old address index would
        // otherwise refer to a table that is now empty.
        device->addressEntries.clear();
        device->aliasEntries.clear();
        for (const auto& block : device->getFbs())
            for (const auto& point : block.second->getDps())
                if (auto* dp = dynamic_cast<lon_driver::DriverDp*>(point.second)) {
                    dp->setAddressIndex(-1);
                    dp->setSelector(dp->unboundSelector());
                }
    }
    // Goes through a copy of the used selectors, so that release() may change the set without
    // upsetting the loop.
    for (int32_t selector : std::vector<int32_t>(driver.getSelectorRange().getUsed().begin(),
                                                 driver.getSelectorRange().getUsed().end()))
        driver.getSelectorRange().release(selector);
    return fault;
}

} // namespace fuzz
} // namespace kest
