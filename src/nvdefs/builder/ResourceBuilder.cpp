/*
 * Turns the XML callbacks of one resource file into events of a state machine and runs the file
 * through it twice. During the first run there is no item builder, so just the strings part has an
 * effect and fills the dictionary. During the second, handleItem creates a builder for the kind of
 * item, and what lies inside the item goes to that builder. The builder answers through addItem
 * and then onItemBuildDone, which returns the machine to the list of items. The load sets mode and
 * state before each run and keeps the dictionary between them; an exception in a callback ends the
 * run and fails the load.
 */
#include "nvdefs/builder/ResourceBuilder.h"

#include "nvdefs/BaseType.h"
#include "nvdefs/ResourceFileSet.h"
#include "nvdefs/builder/EnumBuilder.h"
#include "nvdefs/builder/FpBuilder.h"
#include "nvdefs/builder/VarBuilder.h"

#include <exception>
#include <fstream>

namespace kest {
namespace nvdefs {
namespace builder {

using base::Logger;

namespace {

typedef ResourceBuilder R;

// A state and event without a row are ignored and the state stays. A dictionary entry runs ldrf to
// PS_Top, strings to PS_Strings, string to PS_InString where its id is kept, then its text is
// stored under that id, and the end tag leads back to PS_Strings. The end tags of the four item
// kinds share PE_item_end.
const Transition rows[] = {
    {R::PS_Begin, R::PE_ldrf, R::PS_Top, R::PA_none},
    {R::PS_Top, R::PE_control, R::PS_Control, R::PA_none},
    {R::PS_Top, R::PE_items, R::PS_Items, R::PA_none},
    {R::PS_Top, R::PE_strings, R::PS_Strings, R::PA_none},
    {R::PS_Top, R::PE_ldrf_end, R::PS_End, R::PA_verify},
    {R::PS_Control, R::PE_folder_value, R::PS_Control, R::PA_setFolderValue},
    {R::PS_Control, R::PE_control_end, R::PS_Top, R::PA_none},
    {R::PS_Items, R::PE_items_end, R::PS_Top, R::PA_none},
    {R::PS_Items, R::PE_enumt, R::PS_InItem, R::PA_handleEnum},
    {R::PS_Items, R::PE_nvt, R::PS_InItem, R::PA_handleNv},
    {R::PS_Items, R::PE_cpt, R::PS_InItem, R::PA_handleCp},
    {R::PS_Items, R::PE_fpt, R::PS_InItem, R::PA_handleFp},
    {R::PS_InItem, R::PE_item_end, R::PS_Items, R::PA_none},
    {R::PS_Strings, R::PE_string, R::PS_InString, R::PA_setActStringId},
    {R::PS_Strings, R::PE_strings_end, R::PS_Top, R::PA_none},
    {R::PS_InString, R::PE_string_value, R::PS_InString, R::PA_addToDictionary},
    {R::PS_InString, R::PE_string_end, R::PS_Strings, R::PA_none},
};

} // namespace

const std::string ResourceBuilder::typesNamespace = "urn:kest:nvdefs:types/";

std::string ResourceBuilder::stripTypesNamespace(const std::string& href)
{
    if (href.find(typesNamespace) == std::string::npos) return href;
    return href.substr(typesNamespace.size());
}

const char* ResourceBuilder::modeName(int32_t mode)
{
    static const char* const names[] = {"M_CollectStrings", "M_BuildResources"};
    return nameOf(names, mode, "(unknown)");
}

const char* ResourceBuilder::eventName(int32_t event)
{
    // Indexed by the value of PEvent, so a new event needs its name at the same position:
    // PE_item_end is 10 and names[10] is its text.
    static const char* const names[] = {"PE_None",      "PE_ldrf",         "PE_control",    "PE_folder_value",
                                        "PE_control_end", "PE_items",      "PE_enumt",      "PE_nvt",
                                        "PE_cpt",       "PE_fpt",          "PE_item_end",   "PE_items_end",
                                        "PE_strings",   "PE_string",       "PE_string_value", "PE_string_end",
                                        "PE_strings_end", "PE_ldrf_end"};
    return nameOf(names, event, "(unknown PEvent)");
}

const char* ResourceBuilder::stateName(int32_t state)
{
    static const char* const names[] = {"PS_Begin",  "PS_Top",     "PS_Control",  "PS_Items",
                                        "PS_InItem", "PS_Strings", "PS_InString", "PS_End"};
    return nameOf(names, state, "(unknown PState)");
}

ResourceBuilder::ResourceBuilder(ResourceFileSet& fileSet) : _fileSet(&fileSet) {}

ResourceBuilder::~ResourceBuilder() = default;

bool ResourceBuilder::load(const std::string& path, bool showWarnings)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ResourceBuilder::load] %s\n", path.c_str());
    reinit();
    _mode = M_CollectStrings;
    _state = PS_Begin;
    _itemKind = RT_Invalid;
    // With no builder, the first pass treats an item as opaque: its inner elements match no row in
    // PS_InItem, and its own end tag raises PE_item_end directly.
    _itemBuilder.reset();
    _dictionary.clear();
    // A failed first pass ends the load here, so no item is built against a partial dictionary.
    if (!readFile(path, showWarnings)) return false;
    // the dictionary is complete before any item is built
    reinit();
    _state = PS_Begin;
    _itemKind = RT_Invalid;
    _mode = M_BuildResources;
    return readFile(path, showWarnings);
}

// Runs one pass in the current _mode. Errors reach the result in two ways: guarded stores what a
// callback threw in _failure, and the catch clauses here take what parse itself throws. The
// showWarnings flag silences just the message about a file that cannot be opened; parse problems
// are logged at WARN regardless.
bool ResourceBuilder::readFile(const std::string& path, bool showWarnings)
{
    const char* mode = modeName(_mode);
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ResourceBuilder::load][%s] %s\n", mode, path.c_str());
    std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        _fileMissing = true;
        if (showWarnings && Logger::_logLevel >= Logger::WARN)
            Logger::warning("[ResourceBuilder][%s] cannot load '%s'\n", mode, path.c_str());
        return false;
    }
    // Cleared before parsing, because the callbacks do nothing while a failure is set.
    _failure = F_None;
    _failureText.clear();
    State result = Error;
    try {
        result = parse(in);
    } catch (const std::exception& e) {
        _failure = F_Std;
        _failureText = e.what();
    } catch (...) {
        _failure = F_Unknown;
    }
    if (Logger::_logLevel >= Logger::WARN) {
        switch (_failure) {
        case F_Std:
            Logger::warning("[ResourceBuilder][%s] std-exception while parsing file '%s': %s\n", mode, path.c_str(),
                            _failureText.c_str());
            break;
        case F_Text:
            Logger::warning("[ResourceBuilder][%s] exception while parsing file '%s': %s\n", mode, path.c_str(),
                            _failureText.c_str());
            break;
        case F_Unknown:
            Logger::warning("[ResourceBuilder][%s] unknown exception while parsing file '%s'\n", mode, path.c_str());
            break;
        case F_None:
            if (result != Done) Logger::warning("[ResourceBuilder][%s] could not parse file '%s'\n", mode, path.c_str());
            break;
        }
    }
    // Both are tested: a stored failure counts whatever parse returned, and malformed XML fails
    // without any stored failure.
    return _failure == F_None && result == Done;
}

template <typename Callback> void ResourceBuilder::guarded(Callback callback)
{
    // Expat's C frames lie between here and parse: nothing may be thrown through them.
    try {
        callback();
        return;
    } catch (const std::exception& e) {
        _failure = F_Std;
        _failureText = e.what();
    } catch (const char* text) {
        _failure = F_Text;
        // Building a std::string from a null pointer is undefined, so a thrown null becomes an
        // empty text.
        _failureText = text ? text : "";
    } catch (const std::string& text) {
        _failure = F_Text;
        _failureText = text;
    } catch (...) {
        _failure = F_Unknown;
    }
    stop(false);
}

void ResourceBuilder::onElement(const xml::QName& name, xml::AttributeMap& attributes)
{
    // Expat may still deliver a callback after it was told to stop. Ignoring it keeps the first
    // failure and leaves a half-built item untouched.
    if (_failure != F_None) return;
    guarded([&] { startElement(name, attributes); });
}

void ResourceBuilder::onElementEnd(const xml::QName& name)
{
    if (_failure != F_None) return;
    guarded([&] { endElement(name); });
}

void ResourceBuilder::onValue(const std::string& text)
{
    if (_failure != F_None) return;
    guarded([&] { value(text); });
}

void ResourceBuilder::startElement(const xml::QName& name, xml::AttributeMap& attributes)
{
    static const EventMap events = {
        {"ldrf", PE_ldrf}, {"control", PE_control}, {"items", PE_items},     {"enumt", PE_enumt}, {"nvt", PE_nvt},
        {"cpt", PE_cpt},   {"fpt", PE_fpt},         {"strings", PE_strings}, {"string", PE_string}};
    // The item's own start tag arrives while the state is still PS_Items, so it goes through the
    // table and reaches the builder by handleItem. Later tags come straight here, whatever their
    // names.
    const bool toItem = _state == PS_InItem && _itemBuilder;
    const int32_t event = toItem ? PE_None : eventOf(events, name.localName);
    if (!toItem && event == PE_None) return;
    _attributes.clear();
    // Keyed by local name, so two attributes that differ just in their namespace share one entry
    // and the later one wins. The map is reused for the next element; a builder must take what it
    // needs during the call.
    for (const auto& attribute : attributes) _attributes[attribute.first.localName] = attribute.second;
    if (toItem) {
        _itemBuilder->onElement(name.localName, _attributes);
        return;
    }
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("<%s>  ==> %s  (%s)\n", name.localName.c_str(), eventName(event), stateName(_state));
    processEvent(event, &_attributes, nullptr);
}

void ResourceBuilder::endElement(const xml::QName& name)
{
    static const EventMap events = {
        {"ldrf", PE_ldrf_end},   {"control", PE_control_end}, {"items", PE_items_end},     {"enumt", PE_item_end},
        {"nvt", PE_item_end},    {"cpt", PE_item_end},        {"fpt", PE_item_end},        {"strings", PE_strings_end},
        {"string", PE_string_end}};
    // In the second pass the item's end tag goes to the builder too, not to the table. The state
    // leaves PS_InItem when the builder calls onItemBuildDone; a builder that did not would keep
    // receiving the elements that follow.
    if (_state == PS_InItem && _itemBuilder) {
        _itemBuilder->onElementEnd(name.localName);
        return;
    }
    const int32_t event = eventOf(events, name.localName);
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("</%s>  ==> %s  (%s)\n", name.localName.c_str(), eventName(event), stateName(_state));
    processEvent(event, nullptr, nullptr);
}

void ResourceBuilder::value(const std::string& text)
{
    const xml::ElementStack& elements = getContext().getElements();
    if (elements.empty()) return;
    // The text callback brings no name, so the innermost open element tells whose text it is.
    const std::string& element = elements.top().name.localName;
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[ResourceBuilder::onValue] element=<%s> value='%s'\n", element.c_str(), text.c_str());
    if (_mode == M_BuildResources && _state == PS_InItem && _itemBuilder) {
        _itemBuilder->onValue(element, text);
        return;
    }
    // The state still decides whether the text counts: a folder matters inside control and a
    // string inside strings.
    const int32_t event = element == "folder" ? PE_folder_value : element == "string" ? PE_string_value : PE_None;
    processEvent(event, nullptr, &text);
}

void ResourceBuilder::processEvent(int32_t event, const Attributes* attributes, const std::string* value)
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[ResourceBuilder::processEvent] %s value=%s\n", eventName(event), value ? value->c_str() : "");
    if (event == PE_None) return;
    const Transition* row = findTransition(rows, sizeof(rows) / sizeof(rows[0]), _state, event);
    if (!row) return;
    // Set before the action runs, so that an action which raises a further event starts from the
    // new state.
    _state = row->next;
    if (row->action != PA_none) processAction(row->action, attributes, value);
}

void ResourceBuilder::processAction(int32_t action, const Attributes* attributes, const std::string* value)
{
    if (_mode == M_CollectStrings) {
        if (action == PA_setActStringId) {
            if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ResourceBuilder::setActStringId]\n");
            const std::string* id = findAttribute(attributes, "id");
            // A string without an id clears the remembered one, so its text cannot land under the
            // id of the string before.
            _actStringId = id ? *id : std::string();
        } else if (action == PA_addToDictionary && value) {
            if (Logger::_logLevel >= Logger::TRACE)
                Logger::trace("[ResourceBuilder::addToDictionary] '%s' -> '%s'\n", _actStringId.c_str(),
                              value->c_str());
            // A repeated id keeps the text that came last.
            _dictionary[_actStringId] = *value;
            _actStringId.clear();
        }
        return;
    }
    switch (action) {
    case PA_setFolderValue:
        if (Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[ResourceBuilder::setFolderValue] %s\n", value ? value->c_str() : "");
        break;
    case PA_verify:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ResourceBuilder::verify]\n");
        break;
    case PA_handleEnum:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ResourceBuilder::handleEnum]\n");
        handleItem(RT_Enum, "enumt", attributes);
        break;
    case PA_handleNv:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ResourceBuilder::handleNv]\n");
        handleItem(RT_NvType, "nvt", attributes);
        break;
    case PA_handleCp:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ResourceBuilder::handleCp]\n");
        handleItem(RT_CpType, "cpt", attributes);
        break;
    case PA_handleFp:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ResourceBuilder::handleFp]\n");
        handleItem(RT_FpType, "fpt", attributes);
        break;
    default: break;
    }
}

void ResourceBuilder::handleItem(ResourceType kind, const char* element, const Attributes* attributes)
{
    // One builder serves a run of items of the same kind and is replaced when the kind changes,
    // also between nvt and cpt, though both use VarBuilder. Replacing it here is possible because
    // the previous item is done and its builder is no longer running.
    if (_itemKind != kind || !_itemBuilder) {
        if (kind == RT_Enum) _itemBuilder.reset(new EnumBuilder(this));
        else if (kind == RT_FpType) _itemBuilder.reset(new FpBuilder(this));
        else _itemBuilder.reset(new VarBuilder(this));
        _itemKind = kind;
    }
    static const Attributes none;
    _itemBuilder->onElement(element, attributes ? *attributes : none);
}

void ResourceBuilder::addItem(BaseType* type)
{
    // The kind set by handleItem still belongs to the item being handed over, as no other item can
    // start before it ends.
    if (!_fileSet->addType(_itemKind, type) && Logger::_logLevel >= Logger::WARN)
        Logger::warning("[ResourceBuilder::onItemBuildDone]\n");
}

void ResourceBuilder::onItemBuildDone()
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ResourceBuilder::onItemBuildDone]\n");
    processEvent(PE_item_end, nullptr, nullptr);
}

const std::string* ResourceBuilder::lookupString(const std::string& id) const
{
    // The pointer refers into the dictionary. The second pass does not change it, so the pointer
    // holds until the next load clears the map.
    auto it = _dictionary.find(id);
    return it == _dictionary.end() ? nullptr : &it->second;
}

void ResourceBuilder::skipElement()
{
    // The qualified name reaches the parser's own method; a plain call would come back to this
    // override without end.
    XmlParser::skipElement();
}

} // namespace builder
} // namespace nvdefs
} // namespace kest
