#pragma once

// What must hold for any input of the parsers of outside input. The seeded fuzz tests of
// the suite and the libFuzzer entries check the same properties: each function returns
// an empty text when the property holds, else what went wrong.

#include "kest/base/AddressIp4.h"
#include "kest/base/Buffer.h"
#include "kest/base/JsonSchema.h"
#include "kest/base/LogText.h"
#include "kest/base/ProgId.h"
#include "kest/base/Uri.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/JsonUtils.h"
#include "kest/util/RestUtils.h"
#include "kest/util/StringUtils.h"
#include "kest/util/UriUtils.h"
#include "kest/xml/XmlParser.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

namespace kest {
namespace fuzz {

inline json::Parser::State parseText(std::string_view text, json::Value& into)
{
    json::Parser parser(&into);
    return parser.parse(text.data(), text.size());
}

// A stream that hands out its text `window` bytes at a time, so that every window
// boundary of the stream parser is crossed.
class WindowBuf : public std::streambuf {
public:
    WindowBuf(std::string_view text, size_t window) : _text(text), _window(window < 1 ? 1 : window) {}

protected:
    int_type underflow() override
    {
        if (_at >= _text.size()) return traits_type::eof();
        const size_t n = std::min(_window, _text.size() - _at);
        _chunk.assign(_text.data() + _at, n);
        _at += n;
        setg(&_chunk[0], &_chunk[0], &_chunk[0] + n);
        return traits_type::to_int_type(_chunk[0]);
    }

private:
    std::string_view _text;
    size_t _window;
    size_t _at = 0;
    std::string _chunk;
};

// The text and the stream parser agree; what they accept is written as text that reads
// back to the same value, and settles after one round (invalid UTF-8 becomes \uFFFD).
inline std::string jsonFault(std::string_view text)
{
    json::Value fromText;
    const json::Parser::State state = parseText(text, fromText);
    const size_t window = 1 + (text.empty() ? 0u : static_cast<size_t>(static_cast<unsigned char>(text[0])) % 13);
    WindowBuf buffer(text, window);
    std::istream in(&buffer);
    json::Value fromStream;
    json::Parser streamParser(&fromStream);
    const json::Parser::State streamState = streamParser.parse(in);
    if (streamState != state) return "stream and text parse differ in state";
    if (state != json::Parser::Done) return std::string();
    if (!(fromStream == fromText)) return "stream and text parse differ in value";

    const std::string written = fromText.stringify(0);
    json::Value again;
    if (parseText(written, again) != json::Parser::Done) return "written text does not parse: " + written;
    json::Value pretty;
    if (parseText(fromText.stringify(3), pretty) != json::Parser::Done || !(pretty == again))
        return "multi-line text reads back otherwise: " + written;
    const std::string settled = again.stringify(0);
    json::Value third;
    if (parseText(settled, third) != json::Parser::Done || third.stringify(0) != settled)
        return "written text does not settle: " + settled;
    return std::string();
}

// A text the parser accepts keeps its shape when masked, and every secret value in it
// comes out as "***"; with bodies true, every "body" member's value too.
inline json::Value withSecretsMasked(const json::Value& value, bool bodies = false)
{
    json::Value out(value);
    if (out.getType() == json::JT_Object) {
        for (auto& member : out.getPropertyMap()) {
            if (base::LogText::isSecretKey(member.first) || (bodies && member.first == "body"))
                member.second = json::Value(std::string("***"));
            else
                member.second = withSecretsMasked(member.second, bodies);
        }
    } else if (out.getType() == json::JT_Array) {
        for (json::Value*& item : out.getArray())
            if (item != nullptr) *item = withSecretsMasked(*item, bodies);
    }
    return out;
}

inline std::string maskingFault(std::string_view text)
{
    json::Value original;
    if (parseText(text, original) != json::Parser::Done) {
        base::LogText::excerpt(text); // any text at all is masked without fault
        return std::string();
    }
    const std::string masked = base::LogText::masked(text);
    json::Value seen;
    if (parseText(masked, seen) != json::Parser::Done) return "masked text does not parse: " + masked;
    // A url that names a secret hides every body.
    const bool bodies = base::LogText::namesSecretUrl(text);
    if (!(seen == withSecretsMasked(original, bodies))) return "a secret is not masked or the text changed: " + masked;
    // A log line shows no byte that ends or forges a line.
    const std::string line = base::LogText::excerpt(text, text.size());
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "an excerpt holds a control byte: " + line;
    return std::string();
}

// Records the events of a parse as one text.
class XmlRecorder : public xml::XmlParser {
public:
    void onElement(const xml::QName& name, xml::AttributeMap& attributes) override
    {
        events += "<" + std::to_string(name.namespaceId) + ":" + name.localName;
        for (const auto& attribute : attributes)
            events += " " + std::to_string(attribute.first.namespaceId) + ":" + attribute.first.localName + "=" +
                      attribute.second;
        events += ">";
        // Some elements are skipped with what is inside them.
        if (!name.localName.empty() && name.localName[0] == 's') skipElement();
    }
    void onElementEnd(const xml::QName& name) override { events += "</" + name.localName + ">"; }
    void onValue(const std::string& value) override { events += "[" + value + "]"; }
    std::string events;
};

// The whole text and the text read as a stream give the same events and result.
inline std::string xmlFault(std::string_view text)
{
    XmlRecorder whole;
    const xml::XmlParser::State state = whole.parse(std::string(text));
    XmlRecorder streamed;
    std::istringstream in{std::string(text)};
    const xml::XmlParser::State streamState = streamed.parse(in);
    if (state != streamState) return "text and stream parse differ in result";
    if (whole.events != streamed.events) return "text and stream parse differ in events";
    // A reused parser starts afresh.
    whole.events.clear();
    whole.reinit();
    if (whole.parse(std::string(text)) != state || whole.events != streamed.events)
        return "a reinitialised parser reads otherwise";
    return std::string();
}

// Every classifier, getter and cutter of the URI grammar takes any URI; a URI's text reads
// back to the same segments; URL decoding never grows a text or lets a NUL through. The
// input is two texts split at the first line end.
inline std::string uriFault(std::string_view input)
{
    using util::UriUtils;
    const size_t cut = input.find('\n');
    const std::string a(input.substr(0, cut));
    const std::string b(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));

    base::Uri uri(a);
    const base::Uri back(uri.toString());
    if (back.getParts() != uri.getParts()) return "URI text does not read back: " + uri.toString();
    if (!uri.getParts().empty() && back.isAbsolute() != uri.isAbsolute()) return "URI text loses its flag";

    bool any = false;
    for (bool (*is)(const base::Uri&) :
         {&UriUtils::isCommand, &UriUtils::isState, &UriUtils::isService, &UriUtils::isStateOrService,
          &UriUtils::isCmdProcessingState, &UriUtils::isCmdLastUpdate, &UriUtils::isCmdArg, &UriUtils::isCmdResult,
          &UriUtils::isMeta, &UriUtils::isMetaId, &UriUtils::isMetaStatus, &UriUtils::isMetaTag,
          &UriUtils::isExtension, &UriUtils::isDelegate, &UriUtils::isAppDp, &UriUtils::isFb, &UriUtils::isFbList,
          &UriUtils::isFbMeta, &UriUtils::isFbMetaTag, &UriUtils::isDp, &UriUtils::isCp, &UriUtils::isDpList,
          &UriUtils::isCpList, &UriUtils::isDpDat, &UriUtils::isDpDatValue, &UriUtils::isDpCfg, &UriUtils::isDpCfgTag,
          &UriUtils::isRestDpRequest, &UriUtils::isWholeDocument, &UriUtils::isWholeMeta, &UriUtils::isWholeMetaStatus,
          &UriUtils::isWholeExtension, &UriUtils::isWholeFbColl, &UriUtils::isWholeFb, &UriUtils::isWholeFbMeta,
          &UriUtils::isWholeDpColl, &UriUtils::isWholeDp, &UriUtils::isWholeDpDat, &UriUtils::isWholeDpCfg,
          &UriUtils::isWholeDpDatValue, &UriUtils::isWholeState, &UriUtils::isWholeService,
          &UriUtils::isWholeStateOrService, &UriUtils::isWholeCmd, &UriUtils::isWholeCmdArg,
          &UriUtils::isWholeCmdResult, &UriUtils::isList, &UriUtils::isPostUri})
        any = is(uri) || any;
    (void)any;
    std::string got = UriUtils::getDocumentId(uri) + UriUtils::getCmdId(uri) + UriUtils::getFbId(uri) +
                      UriUtils::getAppDpId(uri) + UriUtils::getDpId(uri) + UriUtils::getRestDp(uri) +
                      UriUtils::getFbDp(uri);
    (void)got;
    for (unsigned pos = 0; pos < 9; ++pos) {
        UriUtils::getPart(uri, pos);
        UriUtils::getPart(uri, b, pos);
        UriUtils::isPart(uri, b, pos);
        UriUtils::isFinal(uri, pos);
        UriUtils::isList(uri, pos);
        base::Uri sub;
        if (UriUtils::getSubPath(uri, pos, sub) && sub.getParts().size() + pos != uri.getParts().size())
            return "sub path of the wrong length";
    }
    if (UriUtils::cutToDocumentId(uri).getParts().size() > 2 || UriUtils::cutToFbId(uri).getParts().size() > 4 ||
        UriUtils::cutToDpId(uri).getParts().size() > 6)
        return "a cut URI is too long";
    base::Uri rest;
    UriUtils::cutDocSubPath(uri, b, rest);
    base::Uri delegated(uri);
    UriUtils::clearDelegate(delegated);

    base::Uri request("/~");
    if (UriUtils::getTypeRequestByProgId(request, a, b)) {
        const std::string& segment = request.getLast();
        if (segment != a + "?programId=" + b + "&responseFormat=typeName" ||
            segment.find_first_of("#%") != std::string::npos ||
            segment.find('?') != a.size() || segment.find('&') != segment.rfind('&'))
            return "type request with a changed query: " + segment;
    }

    const std::string decoded = util::RestUtils::decodeUrl(a);
    if (decoded.size() > a.size()) return "decoded URL grew";
    if (decoded.find('\0') != std::string::npos && a.find('\0') == std::string::npos)
        return "decoded URL holds a NUL";
    return std::string();
}

// A REST body of any form becomes a typed object or nothing; what it becomes copies, compares
// and writes itself consistently. The input is a URI text, a line end and the body.
inline std::string factoryFault(std::string_view input)
{
    const size_t cut = input.find('\n');
    if (cut == std::string_view::npos) return std::string();
    json::Value body;
    if (parseText(input.substr(cut + 1), body) != json::Parser::Done) return std::string();
    const base::Uri uri{std::string(input.substr(0, cut))};
    std::unique_ptr<base::JsonSchema> object(util::JsonUtils::createSchemaObj(uri, body));
    const json::Value* meta = body.isObject() ? body.findProperty("meta") : nullptr;
    const json::Value* type = meta != nullptr && meta->isObject() ? meta->findProperty("type") : nullptr;
    if (type != nullptr && type->isString())
        std::unique_ptr<base::JsonSchema>(util::JsonUtils::createSchemaDoc(type->asString(), body));
    if (!object) return std::string();
    std::unique_ptr<base::JsonSchema> copy(object->clone());
    if (!copy || !copy->equals(*object) || !object->equals(*copy)) return "a clone is not equal";
    json::Value written;
    object->toJson(written);
    json::Value copyWritten;
    copy->toJson(copyWritten);
    if (!(written == copyWritten)) return "a clone writes otherwise";
    copy->assign(*object);
    if (!copy->equals(*object)) return "an assigned copy is not equal";
    base::JsonParsingStack stack;
    copy->fromJson(written, stack);
    util::JsonUtils::toLogString(*object);
    return std::string();
}

// The text conversions: strict ones succeed exactly for canonical texts; addresses, program
// ids and hexadecimal texts read back what they write.
inline std::string numberFault(std::string_view input)
{
    using util::StringUtils;
    const std::string text(input);
    int32_t i32 = 0;
    if (StringUtils::toInt32(text, i32) != (StringUtils::toString(i32) == text)) return "strict int32";
    int64_t i64 = 0;
    if (StringUtils::toInt64(text, i64) != (StringUtils::toString(i64) == text)) return "strict int64";
    uint32_t u32 = 0;
    if (StringUtils::toUInt32(text, u32) != (StringUtils::toString(u32) == text)) return "strict uint32";
    double d = 0;
    if (StringUtils::toDouble(text, d) != (StringUtils::toString(d) == text)) return "strict double";
    bool flag = false;
    if (StringUtils::toBool(text, flag) != (text == "true" || text == "false")) return "strict bool";
    if (StringUtils::isPositive(text) && StringUtils::isNegative(text)) return "both positive and negative";
    StringUtils::isNegNumber(text);
    const std::string trimmed = StringUtils::trim(text);
    if (trimmed.size() > text.size()) return "trim grew the text";
    if (StringUtils::encodeBase64(text).size() != (text.size() + 2) / 3 * 4) return "Base64 of the wrong length";

    base::AddressIp4 address;
    if (address.fromString(text)) {
        base::AddressIp4 again;
        if (!again.fromString(address.toString()) || !(again == address)) return "address does not read back";
    }
    base::ProgId id;
    if (id.set(text)) {
        base::ProgId again;
        if (!again.set(id.toString()) || !(again == id)) return "program id does not read back";
    }
    base::Buffer bytes;
    const uint32_t n = util::BinaryUtils::stringToBuffer(bytes, text, 0);
    if (n > text.size() / 2) return "more bytes than digit pairs";
    base::Buffer again;
    if (n > 0 && (util::BinaryUtils::stringToBuffer(again, util::BinaryUtils::toString(bytes, ":"), 0) != n ||
                  !(again == bytes)))
        return "hexadecimal text does not read back";
    return std::string();
}

// Any text makes a message or a refusal; a message writes a text that reads back to it.
inline std::string restFault(std::string_view input)
{
    rest::RestRequest request;
    const bool ok = request.parse(std::string(input), false);
    request.getDiscriminator();
    util::RestUtils::getMaxAge_ms(request);
    util::RestUtils::getValueType(request);
    std::unique_ptr<rest::RestRequest> answer(request.createResponse());
    request.toLogString();
    if (!ok) return std::string();
    rest::RestRequest again;
    if (!again.parse(request.toString(), false) && request.hasMsgId()) return "written message does not parse";
    if (again.getMsgId() != request.getMsgId() || again.getReqId() != request.getReqId() ||
        again.getMethod() != request.getMethod())
        return "written message reads back otherwise";
    return std::string();
}

} // namespace fuzz
} // namespace kest
