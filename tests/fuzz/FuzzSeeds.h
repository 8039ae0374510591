/*
 * Builds the start inputs of the fuzz tests, one accessor function for each parser or request
 * handler under test. Every accessor fills a function-local static on its first call and then
 * returns the same constant object, so no call order is needed between them. The plain accessors
 * list seeds, tokens and alphabet and leave the corpus empty, which means that the seeds serve as
 * the corpus. The device, scanner and driver accessors run a lambda instead, because their corpus
 * is computed from the finished seeds by putting a selector byte in front of each. Seeds therefore
 * never contain that byte themselves.
 */
#pragma once

// Seed texts, tokens and alphabets of each fuzzed parser: the seeded fuzz tests of the suite
// mutate them, and scripts/fuzz.sh gives them to libFuzzer as its corpus and dictionary.

#include <string>
#include <vector>

namespace kest {
namespace fuzz {

// An aggregate that the accessors fill by position: seeds, tokens, alphabet. The order of the
// members is thus part of its use, and since two neighbours have the same type, swapping them
// would still compile. The corpus comes last with a default, so a list of three initialisers is
// enough.
struct FuzzInputs {
    // Whole inputs, well-formed and malformed ones mixed. A plain literal becomes a std::string
    // only up to its first zero byte, so a seed with a zero byte inside must be built with an
    // explicit length.
    std::vector<std::string> seeds;
    // Fragments that random single bytes would rarely spell, such as a keyword, half a surrogate
    // pair or an opening delimiter without its partner. They needn't be valid on their own.
    std::vector<std::string> tokens;
    // Holds bytes, not characters: \xc3\xa9, the UTF-8 form of one letter, counts as two elements,
    // so either half can turn up alone. A byte such as \xff, which is never valid in UTF-8, is
    // there on purpose in several alphabets.
    std::string alphabet;
    // What libFuzzer starts from, when it is not the seeds themselves: an entry that reads a
    // selector byte first gets its seeds behind the bytes that select their use.
    std::vector<std::string> corpus = {};
};

// Every seed behind each of the selector bytes.
inline std::vector<std::string> behindSelectors(const std::vector<std::string>& seeds, const std::string& selectors)
{
    // Grouped by seed: seeds "a" and "b" with selectors 0 and 1 give 0a, 1a, 0b, 1b. The selector
    // is added through the count constructor, std::string(1, selector), which keeps a zero byte;
    // as a C string it would vanish.
    std::vector<std::string> corpus;
    for (const std::string& seed : seeds)
        for (const char selector : selectors) corpus.push_back(std::string(1, selector) + seed);
    // Holds seeds times selectors entries. With no selectors it is empty, which a user of
    // FuzzInputs reads as "start from the seeds themselves", without any selector byte.
    return corpus;
}

// A URI of `segments` segments "x" below `base`.
inline std::string deepUri(const std::string& base, size_t segments)
{
    // The base is taken as it stands, and zero segments return it unchanged. It should not end in
    // a slash, or the first segment added would follow an empty one.
    std::string uri = base;
    // Each segment "/x" takes two bytes, so one allocation covers the whole text, even for the
    // 20000 segments that the driver seeds ask for.
    uri.reserve(base.size() + 2 * segments);
    // For example, base "/~/5/extension/k" with 2 segments becomes "/~/5/extension/k/x/x".
    for (size_t i = 0; i < segments; ++i) uri += "/x";
    return uri;
}

inline const FuzzInputs& jsonInputs()
{
    static const FuzzInputs inputs{
        {R"({"a":1,"b":[true,false,null],"c":{"d":"e\n\u00e9\ud83d\ude00"},"f":-1.5e-3})",
         "[1,2,[3,[4,[5]]],{},[]]",
         R"({"meta":{"type":"/~/type/dev/LON/x","id":1,"tag":{"a":{"b":true}}},"fb":{"f1":{"dp":{}}}})",
         R"("\"\\\/\b\f\n\r\t\u0000")",
         "9223372036854775807",
         "-9223372036854775808",
         "1e308",
         "\r\n [\t1,\r\n\x0b 2 ]\n",
         R"({"a" : 1 , "b" : "x" })"},
        {"{", "}", "[", "]", ",", ":", "\"", "\\u", "\\ud800", "\\udc00", "null", "true", "false", "-", "0",
         "1e", "1.5", "9223372036854775808", "\"k\":", "\x01", "\x0b"},
        std::string("{}[]\":,.-+eE0123456789 \\/ubtnrfal~\x01\x0b\x7f\xc3\xa9\xff")};
    // The reference stays valid until the statics are destroyed at program end, so callers may
    // keep it instead of copying the lists.
    return inputs;
}

// JSON texts with secret-bearing members at different depths, with values of every JSON kind, and
// requests whose url rather than a member name tells that the body is a secret.
inline const FuzzInputs& maskingInputs()
{
    static const FuzzInputs inputs{
        {R"({"user":"bob","password":"s3cret","x":[1,{"authenticationKey":"k"}]})",
         R"({"credentials":{"password":{"a":[1,"}"]},"n":-1.5e3},"password":12,"t":true})",
         R"([{"password":null},{"authenticationKey":[true,false]},"password"])",
         R"({"pass\u0077ord":"\u0041\ud800\udc00","authenticationKey" : "00112233"})",
         R"({"password":1234",5x":1,"q":"a\"b\\"})",
         R"({"method":"PUT","url":"/~/cmd/1/service/authenticate/arg/password","body":"s3cret"})",
         R"({"body":{"k":"v"},"u\u0072l":"/~/5/meta/ipAuthKey","rniAuthKey":"00","x":"a\nb\u001b"})"},
        {"\"password\"", "\"authenticationKey\"", "\"ipAuthKey\"", "\"url\"", "\"body\"", "/password", ":", ",",
         "{", "}", "[", "]", "\"", "\\u", "\\uD800", "\\uDC00", "\\u0077", "1", "-", "e", "true", "null", "\x01",
         "\x08", "\n", "\x1b", "\xc3\xa9", " "},
        std::string("{}[]\":,.-+eE0123456789 \\/ubtnrfpaswordk\x01\x02\x07\x0b\x0d\xff")};
    return inputs;
}

// XML texts that exercise namespaces, character references, CDATA, trimming of blanks and elements
// a reader may skip.
inline const FuzzInputs& xmlInputs()
{
    // The fourth seed declares a prefix on the root and redeclares the default namespace on y,
    // which z inherits, while the prefix "unbound" is declared nowhere. &#x41; and &#66; are the
    // hexadecimal and decimal forms of A and B. The comment and CDATA delimiters are separate
    // tokens, so mutation can open a section that never closes.
    static const FuzzInputs inputs{
        {R"(<?xml version="1.0"?><a xmlns="urn:x" xmlns:p="urn:p"><p:b c="1" p:d="2">text</p:b><e/></a>)",
         "<root><s><inner>skipped</inner></s><v>  value &amp; more </v><v><![CDATA[<raw>]]></v></root>",
         "<a><b><c><d>deep</d></c></b></a>",
         R"(<t xmlns:q="urn:q"><q:x/><y xmlns="urn:y"><z/></y><unbound:w/></t>)",
         "<r>&#x41;&#66;&lt;&gt;</r>"},
        {"<", ">", "</", "/>", "=", "\"", "xmlns", "xmlns:p=\"urn:p\"", "p:", "<![CDATA[", "]]>", "&amp;", "&#",
         "<?xml version=\"1.0\"?>", "<!--", "-->", "<s>", "</s>"},
        std::string("<>/=\"' abcpqsxyz:&;#!?[]-\n\t\x01\xc3\xa9\xff")};
    return inputs;
}

// A URI text, a line end, a second text (a keyword, a sub path or a program id).
inline const FuzzInputs& uriInputs()
{
    // Seeds that end in the line end have an empty second text. %2F and %25 are an escaped slash
    // and percent sign, which must not be confused with a separator or the start of another
    // escape. The last seed goes from a valid escape through lower-case digits and the non-hex
    // "zz" to a percent sign with no digits before the line end.
    static const FuzzInputs inputs{
        {"/~/dev1/fb/f1/dp/d1/dat/value\nmeta/status",
         "/~/cmd/dev1/state/reset/result\nstate",
         "/~/dev1/meta/status/online\nmeta/status",
         "/~/dev1/delegate/~/dev2/fb/f1\n",
         "/~/dev1/fb/f1/rest/r1/dat/value\n9FFFFF0500000000",
         "a/b%2Fc%25d/\nx y",
         "/~/dev1/fb/\n",
         "%41%2f%zz%\n%2F"},
        {"/", "~", "%2F", "%25", "%", "\n", "dev1", "fb", "dp", "cp", "dat", "value", "cfg", "tag", "meta", "status",
         "cmd", "state", "service", "rest", "delegate", "extension", "?", "&", "#"},
        std::string("/~%2F5abcdefz09 ?&#\n\x01\xc3\xa9\xff")};
    return inputs;
}

// A URI text, a line end, a REST body.
inline const FuzzInputs& factoryInputs()
{
    // Adjacent literals join into one seed: the line end has to sit in the ordinary literal,
    // because in the raw one \n would stay a backslash and an n. Only a comma after the closing
    // quote starts the next seed, so a body may run over two raw pieces, as the first does. The
    // length 70000 does not fit in 16 bits, rawStatus 7.9 is no integer, and the token 1e999 is
    // beyond the range of a double.
    static const FuzzInputs inputs{
        {"/~/dev1\n" R"({"meta":{"type":"/~/type/dev/LON/x","id":1,"tag":{"a":{"b":true}},"status":{"dirty":true}},)"
         R"("fb":{"f1":{"meta":{"tag":{}},"dp":{"d1":{"dat":{"value":1.5,"rawStatus":7.9},"cfg":{"type":"/~/type/dpCfg","length":2}}}}}})",
         "/~/dev1/fb/f1/dp/d1/dat\n" R"({"value":[1,2,{"x":"y"}],"status":{"a":true},"lastUpdate":"t"})",
         "/~/dev1/fb/f1/cp/c1\n" R"({"cfg":{"type":"/~/type/cpCfg","length":70000,"address":null}})",
         "/~/dev1/fb/f1\n" R"({"meta":{"tag":{}},"dp":{}})",
         "/~/cmd/c1/state/s1\n" R"({"processingState":"x","arg":{"a":1},"result":null})",
         "/~/s1\n" R"({"meta":{"type":"/~/type/service/x"},"credentials":{"user":"u","password":"p"}})",
         "/~/h1\n" R"({"meta":{"type":"/~/type/host"}})",
         "/~/n1\n" R"({"meta":{"type":"/~/type/niface"},"inet":{"ipV4":{"address":"10.0.0.1"}}})",
         "/~/c1\n" R"({"meta":{"type":"/~/type/channel","forward":{"/~/a":true,"/~/b":{"propagate":"true"}}}})",
         "/~/net1\n" R"({"meta":{"type":"/~/type/network"}})",
         "/~/drv\n" R"({"meta":{"type":"/~/type/driver"}})",
         "/~/i1\n" R"({"meta":{"type":"/~/type/iface","portControl":{"serial":{"baud":9600}}}})",
         "/~/x\n" R"({"meta":{"type":"/~/type/unknown/kind"},"anything":[1]})"},
        {"\"meta\"", "\"type\"", "\"/~/type/dev\"", "\"/~/type/channel\"", "\"/~/type/cpCfg\"", "\"/~/type/dpCfg\"",
         "\"tag\"", "\"status\"", "\"dat\"", "\"cfg\"", "\"value\"", "\"fb\"", "\"dp\"", "\"forward\"", "\"length\"",
         "{", "}", "[", "]", ",", ":", "null", "true", "false", "-1", "1e999", "\n"},
        std::string("{}[]\":,.-+eE0123456789 /~abcdefmnpstvy\n\x01\xff")};
    return inputs;
}

// Short scalar texts for the converters to numbers, booleans, addresses and byte strings. One text
// can suit several of them or none, so each converter also meets the input meant for the others.
inline const FuzzInputs& numberInputs()
{
    static const FuzzInputs inputs{
        {"12", "-0", "2147483648", "4294967295", "-1", "1.5", "1.0", "1e+20", "true", "false", "  12 ", "10.0.0.1",
         "192.168.001.010x", "256.1.1.1", "9FFFFF0500000000", "9F:FF:FF:05:00:00:00:00", "80:00:zz:1", "NaN", "+Inf",
         "ON", "no"},
        {".", ":", "-", "+", "e", "E", "0", "9", "F", "255", "256", "0x", " ", "\t", "inf", "nan"},
        std::string("0123456789abcdefABCDEF.:-+eExn \t\x01\xff")};
    return inputs;
}

// Complete request and response documents, in contrast to the URI and body pairs of factoryInputs:
// here the url is a member of the JSON, next to method, headers and ids.
inline const FuzzInputs& restInputs()
{
    static const FuzzInputs inputs{
        {R"({"method":"PUT","url":"/~/dev1","msgID":5,"headers":{"X-discriminator":"standard","X-kest":{"maxAge":30}},)"
         R"("body":{"meta":{"type":"/~/type/dev/LON/x","id":1,"tag":{"a":{"b":true}},"status":{"dirty":true}},)"
         R"("fb":{"f1":{"dp":{"d1":{"dat":{"value":1.5}}}}}}})",
         R"({"method":"PUT","url":"/~/dev1/fb/f1/dp/d1/dat","body":{"value":[1,2,{"x":"y"}],"status":{"a":true}}})",
         R"({"method":"POST","url":"/~/dev1/fb/f1/cp/c1","body":{"cfg":{"type":"cp","length":2,"address":null}}})",
         R"({"method":"PUT","url":"/~/dev1/fb/f1","body":{"meta":{"tag":{}},"dp":{}}})",
         R"({"url":"/~/cmd/c1/state/s1","reqID":7,"Status":{"a":1},"body":{"processingState":"x"}})",
         R"({"method":"PUT","url":"/~/cmd/c1","body":{"meta":{"type":"/~/type/command"}}})",
         R"({"method":"POST","url":"/~/s1","body":{"meta":{"type":"/~/type/service/x"},"credentials":{"user":"u","password":true}}})",
         R"({"method":"PUT","url":"/~/h1","body":{"meta":{"type":"/~/type/host"}},"query":{"q":1},"queryString":"a=b"})",
         R"({"method":"PUT","url":"/~/n1","body":{"meta":{"type":"/~/type/niface"}}})",
         R"({"method":"PUT","url":"/~/c1","body":{"meta":{"type":"/~/type/channel"}}})",
         R"({"method":"PUT","url":"/~/net1","body":{"meta":{"type":"/~/type/network"}}})",
         R"({"method":"PUT","url":"/~/drv","body":{"meta":{"type":"/~/type/driver"}}})",
         R"({"method":"PUT","url":"/~/i1","body":{"meta":{"type":"/~/type/iface"}}})",
         R"({"method":"DELETE","url":"/rest/~/dev1","msgID":"5","reqID":1.5,"headers":{"X-discriminator":7}})",
         R"({"msgID":3,"result":{"ok":true},"headers":{"X-discriminator":"App"}})",
         R"([1,2])",
         R"("text")"},
        {"{", "}", "[", "]", ",", ":", "\"method\"", "\"url\"", "\"body\"", "\"meta\"", "\"type\"", "\"/~/type/dev\"",
         "\"/~/dev1/fb/f1/dp/d1\"", "null", "true", "false", "-1", "1e999", "9223372036854775808", "\"\\u0000\"",
         "\"\\ud800\"", "\"PUT\"", "\"msgID\"", "\"reqID\"", "\"headers\"", "\"X-kest\"", "\"maxAge\"", "0.5"},
        std::string("{}[]\":,.-+eE0123456789 \\/ubtnrfa~%\x01\xff")};
    return inputs;
}

// Requests below device 5 (function block "f" with data points "a" and "p") and a few
// beside it; the first one puts the device.
inline const FuzzInputs& deviceRestInputs()
{
    // The lambda runs once, during the first call, because the corpus can only be computed after
    // the seeds exist and the static is constant from then on.
    static const FuzzInputs inputs = [] {
        // The URIs walk down the device level by level: fb, a block, its meta and tags, dp, a data
        // point, its cfg and dat, the value, and even "x" below the value. PUT and DELETE meet at
        // several of these levels, so mutated sequences can write below something already removed.
        // The requests on /~/21 put, delete and link to a second channel. The last seed has no
        // method or url, only a msgID and a body.
        FuzzInputs in{
            {R"({"method":"PUT","url":"/~/5","body":{"meta":{"id":5,"type":"/~/type/dev/test/plain","link":{"channel":"/~/20"}},)"
             R"("fb":{"f":{"meta":{"type":"/~/type/fb/test"},"dp":{"a":{"cfg":{"type":"/~/type/dpCfg","valueType":"number"},)"
             R"("dat":{"value":1}},"p":{"cfg":{"type":"/~/type/cpCfg","length":2}}}}}}})",
             R"({"method":"PUT","url":"/~/5/fb","body":{"f":{"dp":{"a":{"cfg":{"type":"/~/type/dpCfg"}}}},"g":{}}})",
             R"({"method":"PUT","url":"/~/5/fb/f","body":{"meta":{"label":"x"},"dp":{"b":{"cfg":{"type":"/~/type/dpCfg"}}}}})",
             R"({"method":"PUT","url":"/~/5/fb/g/meta","body":{"type":"/~/type/fb/test","label":"g"}})",
             R"({"method":"PUT","url":"/~/5/fb/f/meta/tag/a","body":{}})",
             R"({"method":"DELETE","url":"/~/5/fb/f/meta/label"})",
             R"({"method":"PUT","url":"/~/5/fb/f/dp","body":{"a":{"cfg":{"type":"/~/type/cpCfg"}},"c":{}}})",
             R"({"method":"DELETE","url":"/~/5/fb/f/dp"})",
             R"({"method":"PUT","url":"/~/5/fb/f/dp/a","body":{"cfg":{"type":"/~/type/dpCfg","factor":2},"dat":{"value":3}}})",
             R"({"method":"PUT","url":"/~/5/fb/f/dp/a/cfg","body":{"type":"/~/type/dpCfg","label":"l","default":4}})",
             R"({"method":"PUT","url":"/~/5/fb/f/dp/a/cfg/tag/x","body":{}})",
             R"({"method":"PUT","url":"/~/5/fb/f/dp/a/dat","body":{"value":[1,2],"status":{"alarm":true}}})",
             R"({"method":"PUT","url":"/~/5/fb/f/dp/a/dat/value","body":5,"headers":{"X-kest":{"valueType":"/~/type/value/rawHex"}}})",
             R"({"method":"PUT","url":"/~/5/fb/f/dp/a/dat/value/x","body":1})",
             R"({"method":"DELETE","url":"/~/5/fb/f/dp/a/dat/value"})",
             R"({"method":"DELETE","url":"/~/5/fb/f/dp/a"})",
             R"({"method":"DELETE","url":"/~/5/fb/f/dp/a/cfg"})",
             R"({"method":"DELETE","url":"/~/5/fb/f"})",
             R"({"method":"DELETE","url":"/~/5/fb/f/meta"})",
             R"({"method":"DELETE","url":"/~/5/fb"})",
             R"({"method":"GET","url":"/~/5/fb/"})",
             R"({"method":"GET","url":"/~/5/fb/f/cp/"})",
             R"({"method":"GET","url":"/~/5/fb/f/dp/a","headers":{"X-kest":{"maxAge":1,"valueType":"integer"}}})",
             R"({"method":"GET","url":"/~/5/fb/f/meta"})",
             R"({"method":"PUT","url":"/~/cmd/5/service/addPollRate","body":{"arg":{"dp":"fb/f/dp/a","rate":"1"}}})",
             R"({"method":"PUT","url":"/~/cmd/5/service/removePollRate","body":{"arg":{"dp":"fb/f/dp/a","rate":"1"}}})",
             R"({"method":"PUT","url":"/~/5/meta/type","body":"/~/type/dev/test/other"})",
             R"({"method":"PUT","url":"/~/5/meta/link/channel","body":"/~/21"})",
             R"({"method":"DELETE","url":"/~/21"})",
             R"({"method":"PUT","url":"/~/21","body":{"meta":{"id":21,"type":"/~/type/channel/test"}}})",
             R"({"msgID":0,"body":{"meta":{"type":"/~/type/dev/test/t"},"fb":{"t":{"dp":{"x":{}}}}}})"},
            {"{", "}", "[", "]", ",", ":", "null", "true", "0", "-1", "\"\"", "\"fb\"", "\"dp\"", "\"cp\"", "\"dat\"",
             "\"cfg\"", "\"meta\"", "\"value\"", "/fb", "/dp", "/a", "/f", "\"DELETE\"", "\"PUT\"", "\"/~/type/cpCfg\"",
             "\"msgID\":1,"},
            std::string("{}[]\":,.-+eE0123456789 \\/~fbdpcatlvu")};
        // The selector byte picks the interface mode.
        in.corpus = behindSelectors(in.seeds, std::string("\x00\x01", 2));
        // The corpus now holds each seed twice, once behind byte 0 and once behind byte 1. The
        // length 2 given to the selector string matters: without it the literal would end at its
        // leading zero byte, leaving no selectors and an empty corpus.
        return in;
    }();
    return inputs;
}

// Host requests to a scanner function block "s" on the network-interface device 30 of
// channel 20, and device documents its bus code reports; the first seed puts the device.
inline const FuzzInputs& scannerInputs()
{
    // Unlike in deviceRestInputs, the selector here depends on the seed, so behindSelectors does
    // not fit and a loop picks one byte for each seed.
    static const FuzzInputs inputs = [] {
        // Values are mixed on purpose: "found" holds an entry that is the number 1, and
        // "installed" lists -4 beside real ids. One seed is an ordinary literal because a raw one
        // cannot express the byte \xEC. That byte is an "l" with its top bit set, which makes the
        // name invalid UTF-8 and different from "channel". A hex escape takes in all hex digits
        // after it, so the backslash that follows is what ends it.
        FuzzInputs in{
            {R"({"method":"PUT","url":"/~/30","body":{"meta":{"id":30,"type":"/~/type/dev/test/NI/local.json","link":{"channel":"/~/20"}},"fb":{"s":{"meta":{"type":"/~/type/fb/test/scanner"},"dp":{"scan":{"cfg":{"type":"/~/type/dpCfg","valueType":"boolean"},"dat":{"value":false}},"executing":{"cfg":{"type":"/~/type/dpCfg","valueType":"boolean"},"dat":{"value":false}},"ready":{"cfg":{"type":"/~/type/dpCfg","valueType":"boolean"},"dat":{"value":false}},"error":{"cfg":{"type":"/~/type/dpCfg","valueType":"boolean"},"dat":{"value":false}},"progress":{"cfg":{"type":"/~/type/dpCfg","valueType":"object"},"dat":{"value":{}}},"count":{"cfg":{"type":"/~/type/dpCfg","valueType":"integer"},"dat":{"value":0}},"population":{"cfg":{"type":"/~/type/dpCfg","valueType":"integer"},"dat":{"value":0}},"found":{"cfg":{"type":"/~/type/dpCfg","valueType":"object"},"dat":{"value":{}}},"blacklist":{"cfg":{"type":"/~/type/dpCfg","valueType":"object"},"dat":{"value":{}}},"existing":{"cfg":{"type":"/~/type/dpCfg","valueType":"object"},"dat":{"value":{}}},"autoMember":{"cfg":{"type":"/~/type/dpCfg","valueType":"string"},"dat":{"value":"false"}},"automode":{"cfg":{"type":"/~/type/dpCfg","valueType":"string"},"dat":{"value":"conservative"}}}}}}})",
             R"({"method":"PUT","url":"/~/30/fb/s/dp/scan/dat/value","body":true})",
             R"({"method":"PUT","url":"/~/30/fb/s/dp/autoMember/dat/value","body":"extended"})",
             R"({"method":"PUT","url":"/~/30/fb/s/dp/automode/dat/value","body":"recheck"})",
             R"({"method":"PUT","url":"/~/30/fb/s/dp/found/dat/value","body":{"a":{"meta":{"type":"/~/type/dev","link":{"channel":"/~/20"}}},"b":{"meta":{"enabled":false}},"c":1}})",
             R"({"method":"PUT","url":"/~/30/fb/s/dp/blacklist/dat/value","body":{"x":{"meta":{"type":"","enabled":true,"tag":{"sys":{"autoBlacklisted":true}}}}}})",
             R"({"method":"PUT","url":"/~/30/fb/s/dp/existing/dat/value","body":{"autoinstall":[1,"x"],"installed":[30,-4,99]}})",
             R"({"method":"PUT","url":"/~/-2","body":{"meta":{"id":40,"type":"/~/type/dev","link":{"channel":"/~/20"}}}})",
             R"({"method":"DELETE","url":"/~/30/fb/s"})",
             // Put a second time, it asks to move the device onto the id the channel holds.
             "{\"method\":\"PUT\",\"url\":\"/~/-2\",\"body\":{\"meta\":{\"id\":20,\"type\":\"/~/type/dev\","
             "\"link\":{\"channe\xEC\":\"/~/20\"}}}}",
             R"({"meta":{"type":"","programId":"9FFFFF0500000001","link":{"channel":"/~/20"}},"fb":{"x":{}}})",
             R"({"meta":{"id":40,"type":"/~/type/dev/test/x","tag":{"sys":{"autoinstall":true}}},"extension":{"k":"v"}})"},
            {"\"scan\"", "\"found\"", "\"blacklist\"", "\"existing\"", "\"meta\"", "\"enabled\"", "\"autoinstall\"",
             "\"installed\"", "\"autoBlacklisted\"", "\"extended\"", "\"recheck\"", "\"programId\"", "true", "false", "null",
             "/~/30/fb/s/dp/", "/dat/value", "{", "}", "[", "]", ":", ",", "-2"},
            std::string("{}[]\":,-0123456789 /~abcdefghilmnoprstuvxy")};
        // An even selector byte makes the rest a host request, an odd one a device document
        // that the bus code reports: each seed goes behind the byte of its kind.
        for (const std::string& seed : in.seeds)
            in.corpus.push_back(std::string(1, seed.compare(0, 10, "{\"method\":") == 0 ? '\x00' : '\x01') + seed);
        // The prefix compared is exactly the 10 characters {"method": so a request seed must start
        // with that member and no blanks. Written as { "method" it would be filed behind byte 1 as
        // a device document. Of the present 12 seeds, the last two, which start with "meta", get
        // byte 1.
        return in;
    }();
    return inputs;
}

// Host requests of every form over the documents of the driver fixture; the first byte of a
// libFuzzer input picks the interface mode and whether the driver counts as initialised.
inline const FuzzInputs& driverRestInputs()
{
    // Built in a lambda for the same reason as the device inputs, and also because two seeds are
    // too long to write out and are appended by code.
    static const FuzzInputs inputs = [] {
        // The URL and the id in the body disagree in some seeds: /~/5/meta carries id 6, and /~/-5
        // carries id 42. Documents refer to each other, as 7 links to iface 30 and 32 names host
        // 31, so deleting or replacing one touches the others. Commands under /~/cmd// have an
        // empty id segment. The last token is a whole headers object, so it can follow "headers"
        // and a colon.
        FuzzInputs in{
            {R"({"method":"PUT","url":"/~/7","body":{"meta":{"id":7,"type":"/~/type/network/x","link":{"iface":"/~/30"}}}})",
             R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/x","status":{"offline":true}}}})",
             R"({"method":"PUT","url":"/~/-5","msgID":3,"body":{"meta":{"id":42,"type":"/~/type/dev/x","link":{"channel":"/~/20"}}}})",
             R"({"method":"PUT","url":"/~/5/meta","body":{"id":6,"type":"/~/type/dev/x","tag":{"a":{}}}})",
             R"({"method":"PUT","url":"/~/5/meta/status/maintenance","body":true})",
             R"({"method":"DELETE","url":"/~/5/meta/status"})",
             R"({"method":"PUT","url":"/~/5/extension","body":{"k":"v"}})",
             R"({"method":"PUT","url":"/~/5/extension/k","body":"w"})",
             R"({"method":"DELETE","url":"/~/5/extension/k"})",
             R"({"method":"PUT","url":"/~/7/meta/link/iface","body":"/~/31"})",
             R"({"method":"PUT","url":"/~/30","body":{"meta":{"id":30,"type":"/~/type/iface/tty","hardwarePath":"/dev/x"}}})",
             R"({"method":"PUT","url":"/~/32","body":{"meta":{"id":32,"type":"/~/type/service/x","host":"/~/31"}}})",
             R"({"method":"PUT","url":"/~/31","body":{"meta":{"id":31,"type":"/~/type/host","hostType":"local"}}})",
             R"({"method":"DELETE","url":"/~/30"})",
             R"({"method":"GET","url":"/~/"})",
             R"({"method":"GET","url":"/~/about"})",
             R"({"method":"GET","url":"/~/5/meta","reqID":4})",
             R"({"method":"PUT","url":"/~/cmd/5/state/a","body":{"processingState":"pending","arg":{"x":"1"}}})",
             R"({"method":"PUT","url":"/~/cmd/5/state","body":{"b":{"processingState":"request"}}})",
             R"({"method":"PUT","url":"/~/cmd/5/service/authenticate","body":{"arg":{"user":"u","password":"p","persistent":"true"}}})",
             R"({"method":"DELETE","url":"/~/cmd/5/state/a"})",
             R"({"method":"GET","url":"/~/cmd/5/state"})",
             R"({"method":"PUT","url":"/~/1/meta","body":{"id":1,"type":"/~/type/driver/x","host":"/~/31"}})",
             R"({"method":"PUT","url":"/~/1/x","body":{"y":1}})",
             R"({"method":"DELETE","url":"/~/20"})",
             R"({"method":"POST","url":"/~/5","body":{}})",
             R"({"msgID":0,"body":{"meta":{}}})",
             R"({"method":"PUT","url":"/~/5/fb/f/rest/e/dat/value","body":1})",
             R"({"method":"GET","url":"/~/5/fb/f/rest/e/dat/value","reqID":9})",
             R"({"method":"PUT","url":"/~/cmd/5/state/a/processingState","body":"done"})",
             R"({"method":"PUT","url":"/~/cmd/5/state/a/lastUpdate","body":"2024"})",
             R"({"method":"PUT","url":"/~/cmd/5/state/a/arg","body":{"x":"1","y":2}})",
             R"({"method":"PUT","url":"/~/cmd/5/state/a/arg/x","body":null})",
             R"({"method":"PUT","url":"/~/cmd/5/state/a/result/p/0/q","body":{"r":[1]}})",
             R"({"method":"PUT","url":"/~/cmd//service/getDoc","body":{"arg":{"id":"5"}}})",
             R"({"method":"PUT","url":"/~/cmd//service/getStateCmd","body":{"arg":{"id":"5","cmd":"a"}}})",
             R"({"method":"PUT","url":"/~/cmd//service/getRelated","body":{"arg":{"id":"30"}}})",
             R"({"method":"PUT","url":"/~/cmd//service/debugMem","body":{"arg":{"enable":"true"}}})",
             R"({"method":"PUT","url":"/~/cmd//service/driverInited","body":{"processingState":"cancel"}})",
             R"({"method":"PUT","url":"/~/cmd//service/ping","body":{}})"},
            {"{", "}", "[", "]", ",", ":", "\"url\"", "\"/~/5\"", "\"/~/cmd/5\"", "\"meta\"", "\"status\"", "\"link\"",
             "\"id\"", "-2", "0", "null", "true", "\"/~/-2\"", "\"DELETE\"", "\"GET\"", "\"PUT\"", "\"extension\"",
             "\"type\"", "\"/~/type/dev/x\"", "\"msgID\"", "\"headers\"", "{\"X-discriminator\":\"command\"}"},
            std::string("{}[]\":,.-0123456789 /~abcdefghilmnoprstuvxy")};
        // URIs around the nesting bound and far beyond it, below a document and below a value.
        in.seeds.push_back(R"({"method":"PUT","url":")" + deepUri("/~/5/extension/k", 600) + R"(","body":1})");
        // The first raw piece ends inside the open quote of the url, and the piece after deepUri
        // starts with the quote that closes it. With 20000 segments the URI has 26 + 40000 = 40026
        // characters; the seed before it has 16 + 1200 = 1216.
        in.seeds.push_back(R"({"method":"PUT","url":")" + deepUri("/~/5/fb/f/rest/e/dat/value", 20000) +
                           R"(","body":{"a":[1]}})");
        // Eight segments in one token let a single insertion deepen a URI by eight levels, where
        // single characters would need many steps.
        in.tokens.push_back("/x/x/x/x/x/x/x/x");
        // Has to come after both long seeds are appended, since behindSelectors copies the list as
        // it is at this moment; a seed added later would be missing from the corpus. Each of the
        // 42 seeds appears behind the bytes 0 to 3, which makes 168 entries. The length 4 keeps
        // the leading zero byte.
        in.corpus = behindSelectors(in.seeds, std::string("\x00\x01\x02\x03", 4));
        return in;
    }();
    return inputs;
}

} // namespace fuzz
} // namespace kest
