/*
 * Turns a JSON text into an NssDatabase, refusing anything it does not recognise. The text is
 * parsed into a tree, then readRoot walks it from the top, with one reader for each kind of entry
 * and a Members object around each JSON object. Readers are joined with && so that the first
 * failure ends the whole walk, and its message, with the path of the offending value, is left in
 * the shared Reading. The same Reading carries the rule for authentication keys down to devices
 * and routers. The caller's database is replaced only after everything has been read.
 */
#include "platform/nss/NssDatabaseReader.h"

#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include "platform/lonstack/channel/LtNetworkDescription.h"

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <limits>

namespace nss {

namespace {

using kest::json::Value;

// The state of one reading: the first error and what became of keys.
struct Reading {
    bool keysAllowed = true;
    // Set when a key that is not empty was dropped because keysAllowed is false. Dropping a key is
    // not an error, so the reading goes on.
    bool keysIgnored = false;
    std::string error;

    // Returns false so that a reader can report and stop in one statement. Only the first message
    // is kept, so a later call cannot hide the original cause. The root's path is empty and is
    // shown as "/".
    bool fail(const std::string& where, const std::string& what)
    {
        if (error.empty()) error = (where.empty() ? "/" : where) + ": " + what;
        return false;
    }
};

// One JSON object of the database, read member by member. Each reader of a member leaves the
// target as it is when the member is absent.
class Members {
public:
    // Keeps references to the reading and the JSON value, so both must outlive this object; the
    // path is its own copy.
    Members(Reading& reading, const Value& value, std::string where)
        : _reading(reading), _value(value), _where(std::move(where))
    {
    }

    const std::string& where() const { return _where; }
    std::string at(const char* key) const { return _where + "/" + key; }
    bool fail(const std::string& where, const std::string& what) { return _reading.fail(where, what); }

    // An object whose members are all among keys: a misspelt member is an error, not a default.
    bool known(std::initializer_list<const char*> keys)
    {
        // The other member readers do not test that the value is an object, which is why the
        // readers below call known before they read a member.
        if (!_value.isObject()) return fail(_where, "must be an object");
        for (const auto& member : _value.getPropertyMap()) {
            bool found = false;
            for (const char* key : keys) found = found || member.first == key;
            if (!found) return fail(_where + "/" + member.first, "is not a member of this entry");
        }
        return true;
    }

    // The member, or null when it is absent. A JSON null is returned as it is.
    const Value* member(const char* key) const { return _value.findProperty(key); }

    bool flag(const char* key, bool& out)
    {
        const Value* v = member(key);
        if (v == nullptr) return true;
        if (!v->isBoolean()) return fail(at(key), "must be true or false");
        out = v->asBool();
        return true;
    }

    bool narrow(const char* key, std::string& out)
    {
        const Value* v = member(key);
        if (v == nullptr) return true;
        if (!v->isString()) return fail(at(key), "must be a text");
        out = v->asString();
        return true;
    }

    bool text(const char* key, NssText& out)
    {
        std::string utf8;
        // Tested before narrow, which also succeeds for an absent member; without this line the
        // empty utf8 would overwrite the target's default.
        if (member(key) == nullptr) return true;
        if (!narrow(key, utf8)) return false;
        out = nssText(utf8);
        return true;
    }

    // A key is read only where keys are allowed; elsewhere it is left empty.
    bool key(const char* name, NssText& out)
    {
        // Read into a local first, so a key of the wrong type is an error even where keys are not
        // allowed. An empty text counts as no key: it neither changes the target nor sets
        // keysIgnored.
        NssText value;
        if (!text(name, value)) return false;
        if (value.empty()) return true;
        if (_reading.keysAllowed)
            out = value;
        else
            _reading.keysIgnored = true;
        return true;
    }

    // The allowed range comes from the type of the target field, so widening a field widens what
    // the JSON may hold. For an int16_t handle, 32767 is taken and 40000 is refused with the range
    // in the message. The limits are held as int64_t, so T must be a type whose range fits there.
    template <class T>
    bool integer(const char* key, T& out)
    {
        const Value* v = member(key);
        if (v == nullptr) return true;
        const int64_t low = std::numeric_limits<T>::min();
        const int64_t high = std::numeric_limits<T>::max();
        if (!v->isInteger() || v->asInt64() < low || v->asInt64() > high)
            return fail(at(key), "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
        out = static_cast<T>(v->asInt64());
        return true;
    }

    // A list member: absent leaves out as it is, null makes it absent, else every element is
    // read by one.
    template <class T>
    bool list(const char* key, std::optional<std::vector<T>>& out,
              const std::function<bool(const Value&, const std::string&, T&)>& one)
    {
        const Value* v = member(key);
        if (v == nullptr) return true;
        if (v->isNull()) {
            out.reset();
            return true;
        }
        // Filled apart from the target, so a list that fails halfway leaves out unchanged.
        std::vector<T> items;
        if (!readList(*v, at(key), items, one)) return false;
        out = std::move(items);
        return true;
    }

    // For lists that cannot be absent: a JSON null is refused here as "must be a list". The
    // elements are read straight into out, which may be left partly filled on failure.
    template <class T>
    bool list(const char* key, std::vector<T>& out, const std::function<bool(const Value&, const std::string&, T&)>& one)
    {
        const Value* v = member(key);
        if (v == nullptr) return true;
        return readList(*v, at(key), out, one);
    }

private:
    template <class T>
    bool readList(const Value& v, const std::string& where, std::vector<T>& out,
                  const std::function<bool(const Value&, const std::string&, T&)>& one)
    {
        if (!v.isArray()) return fail(where, "must be a list");
        const Value::Array& elements = v.getArray();
        // Sizing first gives each element its defaults before its reader runs, which is what an
        // absent member falls back to. Elements already in out would survive the resize and show
        // through, so callers pass an empty vector.
        out.resize(elements.size());
        for (size_t i = 0; i < elements.size(); ++i) {
            // An empty pointer is read as JSON null. Most element readers then refuse it as not an
            // object, while sideReader takes it as an absent side.
            const Value& element = elements[i] != nullptr ? *elements[i] : Value::nullValue;
            if (!one(element, where + "/" + std::to_string(i), out[i])) return false;
        }
        return true;
    }

    Reading& _reading;
    const Value& _value;
    std::string _where;
};

// The readers are held in this exact type because Members::list deduces T from it; a bare lambda
// passed there would not compile.
template <class T>
using ReadOne = std::function<bool(const Value&, const std::string&, T&)>;

// Absent and null both mean no template. An empty object gives a template with two empty texts,
// which is not the same thing. The target is set only after both texts were read.
bool readTemplate(Reading& r, const Value* v, const std::string& where, std::optional<NssDeviceTemplate>& out)
{
    if (v == nullptr || v->isNull()) return true;
    Members m(r, *v, where);
    NssDeviceTemplate t;
    if (!m.known({"first", "second"}) || !m.text("first", t.first) || !m.text("second", t.second)) return false;
    out = t;
    return true;
}

// The returned function holds the Reading by reference, as those of the other reader factories do,
// so it must not be used after that Reading is gone.
ReadOne<NssDevice> deviceReader(Reading& r)
{
    return [&r](const Value& v, const std::string& where, NssDevice& d) {
        Members m(r, v, where);
        return m.known({"name", "handle", "node", "subnet", "neuronId", "programId", "template", "location",
                        "description", "authenticationKey"}) &&
               m.text("name", d.name) && m.integer("handle", d.handle) && m.integer("node", d.node) &&
               m.integer("subnet", d.subnet) && m.text("neuronId", d.neuronId) && m.text("programId", d.programId) &&
               readTemplate(r, m.member("template"), m.at("template"), d.deviceTemplate) &&
               m.text("location", d.location) && m.text("description", d.description) &&
               m.key("authenticationKey", d.authenticationKey);
    };
}

ReadOne<std::optional<NssRouterSide>> sideReader(Reading& r)
{
    return [&r](const Value& v, const std::string& where, std::optional<NssRouterSide>& out) {
        // The element was default-constructed by readList and so is already without a side;
        // returning true keeps its place in the list.
        if (v.isNull()) return true; // an absent side
        Members m(r, v, where);
        NssRouterSide s;
        if (!m.known({"channel", "node", "subnet", "neuronId", "programId"}) || !m.integer("channel", s.channel) ||
            !m.integer("node", s.node) || !m.integer("subnet", s.subnet) || !m.text("neuronId", s.neuronId) ||
            !m.text("programId", s.programId))
            return false;
        out = s;
        return true;
    };
}

ReadOne<NssRouter> routerReader(Reading& r)
{
    return [&r](const Value& v, const std::string& where, NssRouter& router) {
        Members m(r, v, where);
        // A list of optionals, because the position decides which side is meant: [null, {...}]
        // sets only the second side, and [{...}] only the first.
        std::vector<std::optional<NssRouterSide>> sides;
        if (!m.known({"name", "handle", "routerClass", "location", "description", "authenticationKey", "sides"}) ||
            !m.text("name", router.name) || !m.integer("handle", router.handle) ||
            !m.integer("routerClass", router.routerClass) || !m.text("location", router.location) ||
            !m.text("description", router.description) || !m.key("authenticationKey", router.authenticationKey) ||
            !m.list("sides", sides, sideReader(r)))
            return false;
        // Checked after the elements were read, so an error inside a third side is reported before
        // the excess itself.
        if (sides.size() > 2) return m.fail(m.at("sides"), "must list at most two sides");
        if (!sides.empty()) router.first = sides[0];
        if (sides.size() > 1) router.second = sides[1];
        return true;
    };
}

ReadOne<NssChannel> channelReader(Reading& r)
{
    return [&r](const Value& v, const std::string& where, NssChannel& c) {
        Members m(r, v, where);
        return m.known({"name", "transceiverId", "handle", "devices", "routers"}) && m.text("name", c.name) &&
               m.integer("transceiverId", c.transceiverId) && m.integer("handle", c.handle) &&
               m.list("devices", c.devices, deviceReader(r)) && m.list("routers", c.routers, routerReader(r));
    };
}

// A member of a subsystem: only its name and handle.
template <class T>
ReadOne<T> memberReader(Reading& r)
{
    // Handle limits follow T: 40000 is accepted for an application device, whose handle has 32
    // bits, and refused for a router, whose handle has 16.
    return [&r](const Value& v, const std::string& where, T& out) {
        Members m(r, v, where);
        return m.known({"name", "handle"}) && m.text("name", out.name) && m.integer("handle", out.handle);
    };
}

// A named function and not a factory like the others, because a subsystem holds subsystems and its
// reader has to call itself. The recursion goes as deep as the JSON is nested. The name sameAs is
// not among the known members, so a reference entry is made in code and not read from JSON.
bool readSubsystem(Reading& r, const Value& v, const std::string& where, NssSubsystem& s)
{
    Members m(r, v, where);
    const ReadOne<NssSubsystem> child = [&r](const Value& cv, const std::string& cw, NssSubsystem& c) {
        return readSubsystem(r, cv, cw, c);
    };
    return m.known({"name", "appDevices", "routers", "subsystems"}) && m.text("name", s.name) &&
           m.list("appDevices", s.appDevices, memberReader<NssDevice>(r)) &&
           m.list("routers", s.routers, memberReader<NssRouter>(r)) && m.list("subsystems", s.subsystems, child);
}

ReadOne<NssNetwork> networkReader(Reading& r)
{
    return [&r](const Value& v, const std::string& where, NssNetwork& n) {
        Members m(r, v, where);
        const ReadOne<NssSubsystem> subsystem = [&r](const Value& sv, const std::string& sw, NssSubsystem& s) {
            return readSubsystem(r, sv, sw, s);
        };
        // The readers of the inner entries are built inside the call and used before it returns;
        // this one keeps its own copy of the subsystem reader.
        const ReadOne<NssSystem> system = [&r, subsystem](const Value& sv, const std::string& sw, NssSystem& s) {
            Members sm(r, sv, sw);
            return sm.known({"domainId", "subsystems"}) && sm.text("domainId", s.domainId) &&
                   sm.list("subsystems", s.subsystems, subsystem);
        };
        const ReadOne<NssNiDevice> ni = [&r](const Value& nv, const std::string& nw, NssNiDevice& d) {
            Members nm(r, nv, nw);
            return nm.known({"deviceHandle", "otherKind"}) && nm.integer("deviceHandle", d.deviceHandle) &&
                   nm.flag("otherKind", d.otherKind);
        };
        return m.known({"name", "description", "databasePath", "openState", "handle", "systems", "niDevices",
                        "channels"}) &&
               m.text("name", n.name) && m.text("description", n.description) &&
               m.text("databasePath", n.databasePath) && m.integer("openState", n.openState) &&
               m.integer("handle", n.handle) && m.list("systems", n.systems, system) &&
               m.list("niDevices", n.niDevices, ni) && m.list("channels", n.channels, channelReader(r));
    };
}

bool readPlatform(Reading& r, const Value& v, const std::string& where, NssPlatformState& p)
{
    Members m(r, v, where);
    if (!m.known({"lcaRegistered", "registrationFixes", "registry"}) || !m.flag("lcaRegistered", p.lcaRegistered) ||
        !m.flag("registrationFixes", p.registrationFixes))
        return false;
    // Read by hand because the names of registry keys and values are free, so there is no list of
    // members for known to check. A registry key given as an empty object adds nothing to the map,
    // since entries are created only along with a value.
    const Value* registry = m.member("registry");
    if (registry == nullptr) return true;
    if (!registry->isObject()) return m.fail(m.at("registry"), "must be an object");
    for (const auto& key : registry->getPropertyMap()) {
        const std::string keyWhere = m.at("registry") + "/" + key.first;
        if (!key.second.isObject()) return m.fail(keyWhere, "must be an object of texts");
        for (const auto& value : key.second.getPropertyMap()) {
            if (!value.second.isString()) return m.fail(keyWhere + "/" + value.first, "must be a text");
            p.registry[key.first][value.first] = value.second.asString();
        }
    }
    return true;
}

bool readLocale(Reading& r, const Value& v, const std::string& where, NssLocale& locale)
{
    Members m(r, v, where);
    if (!m.known({"name", "settings"}) || !m.text("name", locale.name)) return false;
    const Value* settings = m.member("settings");
    if (settings == nullptr) return true;
    if (!settings->isObject()) return m.fail(m.at("settings"), "must be an object");
    for (const auto& setting : settings->getPropertyMap()) {
        const std::string settingWhere = m.at("settings") + "/" + setting.first;
        char* end = nullptr;
        // The member's name is the read position. The end pointer must reach the end of the name,
        // so "12" passes and "12x" does not; "13", "6" and "48" fail the parity and range tests. A
        // number too large for long is clamped by strtol and fails the range as well.
        const long position = std::strtol(setting.first.c_str(), &end, 10);
        if (setting.first.empty() || *end != 0 || position < 8 || position > 46 || position % 2 != 0)
            return m.fail(settingWhere, "must be named by an even position from 8 to 46");
        const Value& value = setting.second;
        // The JSON type picks the kind of value stored: "5" is kept as a text and 5 as a 32-bit
        // number. The range is tested before the cast, so 3000000000 is refused and not wrapped;
        // true, null and fractions are refused too.
        if (value.isString()) {
            locale.settings[static_cast<int>(position)] = nssText(value.asString());
        } else if (value.isInteger() && value.asInt64() >= std::numeric_limits<int32_t>::min() &&
                   value.asInt64() <= std::numeric_limits<int32_t>::max()) {
            locale.settings[static_cast<int>(position)] = static_cast<int32_t>(value.asInt64());
        } else {
            return m.fail(settingWhere, "must be a text or a 32-bit whole number");
        }
    }
    return true;
}

bool readObjectServer(Reading& r, const Value& v, const std::string& where, NssObjectServerState& s)
{
    Members m(r, v, where);
    const ReadOne<NssLocale> locale = [&r](const Value& lv, const std::string& lw, NssLocale& l) {
        return readLocale(r, lv, lw, l);
    };
    // A null for locales makes the collection absent, while leaving the member out gives an empty
    // one.
    return m.known({"alreadyOpen", "opens", "offersNetworks", "version", "locales"}) &&
           m.flag("alreadyOpen", s.alreadyOpen) && m.flag("opens", s.opens) &&
           m.flag("offersNetworks", s.offersNetworks) && m.text("version", s.version) &&
           m.list("locales", s.locales, locale);
}

bool readCatalog(Reading& r, const Value& v, const std::string& where, NssCatalogState& c)
{
    Members m(r, v, where);
    const ReadOne<NssResourceFile> file = [&r](const Value& fv, const std::string& fw, NssResourceFile& f) {
        Members fm(r, fv, fw);
        return fm.known({"programId", "scope", "index", "name"}) && fm.text("programId", f.programId) &&
               fm.integer("scope", f.scope) && fm.integer("index", f.index) && fm.text("name", f.name);
    };
    return m.known({"present", "expectFolder", "openResult", "handle", "files"}) && m.flag("present", c.present) &&
           m.text("expectFolder", c.expectFolder) && m.integer("openResult", c.openResult) &&
           m.integer("handle", c.handle) && m.list("files", c.files, file);
}

// A code as hexadecimal digits ("80004003", "0x80004003") or a whole number.
bool parseCode(const Value& v, uint32_t& out)
{
    // A number is taken by its plain value and not as hexadecimal digits: 16 gives 16, but the
    // text "16" gives 22. A code written as COM codes usually are therefore needs quotes.
    if (v.isInteger()) {
        if (v.asInt64() < 0 || v.asInt64() > 0xFFFFFFFFLL) return false;
        out = static_cast<uint32_t>(v.asInt64());
        return true;
    }
    if (!v.isString()) return false;
    std::string digits = v.asString();
    // The prefix is removed only when something follows it; a lone "0x" stays whole and fails in
    // the loop at its x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    // Eight digits fill 32 bits exactly, so the multiplication below cannot overflow.
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t value = 0;
    for (const char c : digits) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        // For "1F" the value goes from 1 to 1 * 16 + 15 = 31.
        value = value * 16 + digit;
    }
    out = value;
    return true;
}

ReadOne<NssFault> faultReader(Reading& r)
{
    return [&r](const Value& v, const std::string& where, NssFault& f) {
        Members m(r, v, where);
        if (!m.known({"at", "code", "call"}) || !m.narrow("at", f.at) || !m.integer("call", f.call)) return false;
        // The operation and the code have no usable default and must be given. The call number may
        // be left out and is then 0, which matches each call.
        if (f.at.empty()) return m.fail(m.at("at"), "must name an operation");
        if (f.call < 0) return m.fail(m.at("call"), "must not be negative");
        const Value* code = m.member("code");
        // parseCode only answers yes or no, so the message with the member's path is added here.
        // The null test has to come first, as the member may be absent.
        if (code == nullptr || !parseCode(*code, f.code))
            return m.fail(m.at("code"), "must be a 32-bit code in hexadecimal digits");
        return true;
    };
}

// The root's path is empty, so that a member's path starts with a single slash, as in
// "/networks/0/handle". The three states are optional and keep their defaults when left out, but a
// null for one of them is refused as not an object.
bool readRoot(Reading& r, const Value& root, NssDatabase& d)
{
    Members m(r, root, "");
    if (!m.known({"platform", "objectServer", "catalog", "networks", "faults"})) return false;
    if (const Value* p = m.member("platform"))
        if (!readPlatform(r, *p, "/platform", d.platform)) return false;
    if (const Value* s = m.member("objectServer"))
        if (!readObjectServer(r, *s, "/objectServer", d.objectServer)) return false;
    if (const Value* c = m.member("catalog"))
        if (!readCatalog(r, *c, "/catalog", d.catalog)) return false;
    return m.list("networks", d.networks, networkReader(r)) && m.list("faults", d.faults, faultReader(r));
}

} // namespace

NssDatabaseReader::Result NssDatabaseReader::readText(const std::string& json, NssDatabase& out, bool keysAllowed)
{
    Result result;
    Value root;
    kest::json::Parser parser(&root);
    const kest::json::Parser::State state = parser.parse(json);
    if (state != kest::json::Parser::Done) {
        // A text that stops too early gets its own message, which tells a truncated file from a
        // malformed one.
        result.error = state == kest::json::Parser::Incomplete ? "the text ends before its end" : "the text is not JSON";
        return result;
    }
    Reading reading;
    reading.keysAllowed = keysAllowed;
    // Reading starts from a fresh database and not from out, so members left out of the JSON get
    // the defaults and not what the caller had there before.
    NssDatabase database;
    if (!readRoot(reading, root, database)) {
        result.error = reading.error;
        return result;
    }
    // The only place that touches out; on the failure paths above, the caller's database stays as
    // it was.
    out = std::move(database);
    result.ok = true;
    result.keysIgnored = reading.keysIgnored;
    return result;
}

NssDatabaseReader::Result NssDatabaseReader::readFile(const std::string& path, NssDatabase& out)
{
    Result result;
    // Read as the virtual network's description is: the same size limit and the same rule for keys.
    lonstack::LtDescriptionSource source;
    // On failure the reason is left in result.error, and the path is put before it. On success,
    // source also tells whether this file may carry keys.
    if (!lonstack::LtNetworkDescription::readSource(path, source, result.error)) {
        result.error = path + ": " + result.error;
        return result;
    }
    // Replaces the whole result, so the file's path has to be added again for errors found in the
    // text, giving for example "db.json: /faults/0/at: must name an operation".
    result = readText(source.text, out, source.keysAllowed);
    if (!result.ok) result.error = path + ": " + result.error;
    return result;
}

} // namespace nss
