/*
 * Checks the event-driven XML parser through small subclasses that write each callback down as
 * text, which is then compared with an expected list. The cases cover event order, namespace
 * numbering, skipping and stopping from inside a handler, errors, reading from a stream in chunks,
 * and log output. A parser takes one document and must be reinitialised before the next, so table
 * cases create a new one each time. Several tests change the attribute map inside the handler, to
 * prove that this does not leak into later elements.
 */
#include "kest/xml/XmlParser.h"

#include "kest/base/Logger.h"

#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using kest::xml::AttributeMap;
using kest::xml::QName;
using kest::xml::XmlParser;
using kest::testing::LogCapture;

namespace {

// Writes the namespace as a number. In the expected texts, -1 stands for an element without a
// namespace or an attribute whose prefix is not bound, 0 for an attribute without a prefix, and
// declared URIs count from 1 in order of first appearance.
std::string nameText(const QName& name) { return std::to_string(name.namespaceId) + ":" + name.localName; }

// Records every event as a line: "<ns:name {ns:attr=value ...}", "=text", ">ns:name".
class Recorder : public XmlParser {
public:
    std::vector<std::string> events;
    // Empty by default, which matches no element in these documents; the same goes for stopAt.
    std::string skipAt;      // local name whose element is skipped
    std::string stopAt;      // local name at whose start stop(stopSuccess) is called
    bool stopSuccess = true;

    // Writes the event down before it asks for a skip or stop, so the element that triggers either
    // still appears in the list. Attributes appear in map order, by namespace number and then
    // name, not in document order.
    void onElement(const QName& name, AttributeMap& attributes) override
    {
        std::string line = "<" + nameText(name);
        if (!attributes.empty()) {
            line += " {";
            bool first = true;
            for (const auto& a : attributes) {
                line += (first ? "" : " ") + nameText(a.first) + "=" + a.second;
                first = false;
            }
            line += "}";
        }
        events.push_back(line);
        // Suppresses the children, the text and also the end event of this element; parsing goes
        // on with what follows it.
        if (name.localName == skipAt) skipElement();
        // The flag decides whether parse returns Done or Error after the early end.
        if (name.localName == stopAt) stop(stopSuccess);
    }
    void onElementEnd(const QName& name) override { events.push_back(">" + nameText(name)); }
    void onValue(const std::string& value) override { events.push_back("=" + value); }
};

typedef std::vector<std::string> Events;

// Hands out the input in reads of at most the requested size and notes each read.
class CountingBuf : public std::streambuf {
public:
    // Takes its own copy of the text, so a temporary may be passed in.
    explicit CountingBuf(const std::string& text) : _text(text) {}
    std::vector<std::streamsize> reads;

protected:
    // Serves std::istream::read. It returns fewer bytes than asked for at the end of the text and
    // 0 after it, and it notes the empty reads too, which the chunk test depends on.
    std::streamsize xsgetn(char* out, std::streamsize n) override
    {
        std::streamsize left = static_cast<std::streamsize>(_text.size() - _pos);
        std::streamsize k = n < left ? n : left;
        // A position equal to the size is allowed for std::string::copy and copies nothing, so
        // reading at the end does not throw.
        _text.copy(out, static_cast<size_t>(k), _pos);
        _pos += static_cast<size_t>(k);
        reads.push_back(k);
        return k;
    }
    // Lets the stream look at the next byte without consuming it. The position stays put and no
    // read is noted, so peeking does not disturb the recorded sizes.
    int_type underflow() override
    {
        return _pos < _text.size() ? traits_type::to_int_type(_text[_pos]) : traits_type::eof();
    }

private:
    std::string _text;
    size_t _pos = 0;
};

} // namespace

// Text is reported once, complete, just before the end of an element without children; text next
// to child elements is dropped. A URI keeps its number when another prefix is bound to it: with
// a='u' and b='v' numbered 1 and 2, a later c='u' gives 1 again. The rows that repeat element
// names with changing attributes check that nothing from an earlier element of the same name
// remains.
TEST(XmlParser, EventSequences)
{
    struct Case {
        const char* what;
        const char* xml;
        Events events;
    } cases[] = {
        {"leaf text", "<a>x</a>", {"<-1:a", "=x", ">-1:a"}},
        {"text of mixed content is dropped", "<a>t1<b>t2</b>t3</a>", {"<-1:a", "<-1:b", "=t2", ">-1:b", ">-1:a"}},
        {"white space only is still text", "<a>  </a>", {"<-1:a", "=  ", ">-1:a"}},
        {"empty element", "<a></a>", {"<-1:a", ">-1:a"}},
        {"self-closed element", "<a/>", {"<-1:a", ">-1:a"}},
        {"references in one piece", "<a>x&amp;y&#x41;&lt;</a>", {"<-1:a", "=x&yA<", ">-1:a"}},
        {"comments and CDATA", "<a>x<!-- note -->y<![CDATA[<z>&]]></a>", {"<-1:a", "=xy<z>&", ">-1:a"}},
        {"line ends kept", "<a>\n l1\n</a>", {"<-1:a", "=\n l1\n", ">-1:a"}},
        {"namespaces",
         "<r xmlns='u1' xmlns:p='u2'><p:e p:k='1' k='2'/><e xmlns='u2'/></r>",
         {"<1:r", "<2:e {0:k=2 2:k=1}", ">2:e", "<2:e", ">2:e", ">1:r"}},
        {"no declarations", "<r><e/></r>", {"<-1:r", "<-1:e", ">-1:e", ">-1:r"}},
        {"attribute prefix declared after its use", "<e p:k='v' xmlns:p='u'/>", {"<-1:e {1:k=v}", ">-1:e"}},
        {"unbound attribute prefix", "<e q:k='v' xml:lang='de'/>", {"<-1:e {-1:k=v -1:lang=de}", ">-1:e"}},
        {"known URI reuses its number",
         "<r xmlns:a='u' xmlns:b='v'><x xmlns:c='u'><c:y/></x></r>",
         {"<-1:r", "<-1:x", "<1:y", ">1:y", ">-1:x", ">-1:r"}},
        {"bindings end with their element",
         "<r xmlns:p='u'><x xmlns:p='v'><p:y/></x><p:z/></r>",
         {"<-1:r", "<-1:x", "<2:y", ">2:y", ">-1:x", "<1:z", ">1:z", ">-1:r"}},
        {"empty URI is numbered", "<r xmlns=''><e xmlns='u'/></r>", {"<1:r", "<2:e", ">2:e", ">1:r"}},
        {"second colon stays in the local name", "<a:b:c xmlns:a='u'/>", {"<1:b:c", ">1:b:c"}},
        {"same name through two prefixes: later value wins",
         "<e xmlns:p='u' xmlns:q='u' p:k='1' q:k='2'/>", {"<-1:e {1:k=2}", ">-1:e"}},
        {"elements of one name: each has its own attributes",
         "<r><f a='1' b='2'/><f a='3' b='4'/><f b='5' a='6'/><f a='7'/><f/><f a='8' b='9' c='0'/></r>",
         {"<-1:r", "<-1:f {0:a=1 0:b=2}", ">-1:f", "<-1:f {0:a=3 0:b=4}", ">-1:f", "<-1:f {0:a=6 0:b=5}", ">-1:f",
          "<-1:f {0:a=7}", ">-1:f", "<-1:f", ">-1:f", "<-1:f {0:a=8 0:b=9 0:c=0}", ">-1:f", ">-1:r"}},
        {"values that extend or shorten the last one",
         "<r><f a='ab'/><f a='a'/><f a='abc'/><f a=''/><f a='abc'/><f a='abd'/></r>",
         {"<-1:r", "<-1:f {0:a=ab}", ">-1:f", "<-1:f {0:a=a}", ">-1:f", "<-1:f {0:a=abc}", ">-1:f", "<-1:f {0:a=}",
          ">-1:f", "<-1:f {0:a=abc}", ">-1:f", "<-1:f {0:a=abd}", ">-1:f", ">-1:r"}},
        {"names alternating at one depth", "<r><f a='1'/><g a='2'/><f a='3'/><g b='4'/><f a='5'/></r>",
         {"<-1:r", "<-1:f {0:a=1}", ">-1:f", "<-1:g {0:a=2}", ">-1:g", "<-1:f {0:a=3}", ">-1:f", "<-1:g {0:b=4}",
          ">-1:g", "<-1:f {0:a=5}", ">-1:f", ">-1:r"}},
        {"elements of one name inside each other", "<f a='1'><f a='2'/><g/></f>",
         {"<-1:f {0:a=1}", "<-1:f {0:a=2}", ">-1:f", "<-1:g", ">-1:g", ">-1:f"}},
        {"the same attribute names bound to another namespace",
         "<r xmlns:p='u'><f p:k='1'/><x xmlns:p='v'><f p:k='2'/></x><f p:k='3'/><f q:k='4'/></r>",
         {"<-1:r", "<-1:f {1:k=1}", ">-1:f", "<-1:x", "<-1:f {2:k=2}", ">-1:f", ">-1:x", "<-1:f {1:k=3}", ">-1:f",
          "<-1:f {-1:k=4}", ">-1:f", ">-1:r"}},
    };
    for (const auto& c : cases) {
        // A new parser for each row, because a finished one refuses another document and the
        // numbering must start at 1.
        Recorder parser;
        EXPECT_EQ(parser.parse(std::string(c.xml)), XmlParser::Done) << c.what;
        EXPECT_EQ(parser.events, c.events) << c.what;
    }
}

// A skipped element has a start event but no end event. Its subtree is still followed for
// namespaces: the URI 'u' inside the skipped element takes number 1, so 'v' afterwards gets 2.
TEST(XmlParser, SkipAndStop)
{
    // An empty skipAt or stopAt switches that action off. Since a stop ends the parse at once, the
    // case with the unclosed document still returns Done: its missing end tags are not reached.
    struct Case {
        const char* what;
        const char* xml;
        const char* skipAt;
        const char* stopAt;
        bool stopSuccess;
        XmlParser::State result;
        Events events;
    } cases[] = {
        {"skip a subtree", "<r><e a='1'><f>t</f>x</e><g/></r>", "e", "", true, XmlParser::Done,
         {"<-1:r", "<-1:e {0:a=1}", "<-1:g", ">-1:g", ">-1:r"}},
        {"skip a leaf with text", "<r><e>t</e><g>u</g></r>", "e", "", true, XmlParser::Done,
         {"<-1:r", "<-1:e", "<-1:g", "=u", ">-1:g", ">-1:r"}},
        {"skip keeps namespace scopes", "<r><e xmlns:p='u'><p:f/></e><p:g xmlns:p='v'/></r>", "e", "", true,
         XmlParser::Done, {"<-1:r", "<-1:e", "<2:g", ">2:g", ">-1:r"}},
        {"stop with success", "<r><a/><b>t</b></r>", "", "r", true, XmlParser::Done, {"<-1:r"}},
        {"stop with failure", "<r><a/><b>t</b></r>", "", "r", false, XmlParser::Error, {"<-1:r"}},
        {"stop before the document is complete", "<r><a>t</a><b>", "", "a", true, XmlParser::Done,
         {"<-1:r", "<-1:a"}},
        // expat still reports the end of the empty element being started
        {"stop in an empty element", "<r><a/><b/></r>", "", "a", false, XmlParser::Error,
         {"<-1:r", "<-1:a", ">-1:a"}},
    };
    for (const auto& c : cases) {
        Recorder parser;
        parser.skipAt = c.skipAt;
        parser.stopAt = c.stopAt;
        parser.stopSuccess = c.stopSuccess;
        EXPECT_EQ(parser.parse(std::string(c.xml)), c.result) << c.what;
        EXPECT_EQ(parser.events, c.events) << c.what;
    }
}

// Events found before the error have already been delivered by the time parse returns Error. A
// handler must therefore treat what it has collected as provisional until it sees Done; with two
// roots, the first element even arrives complete.
TEST(XmlParser, FailuresGiveError)
{
    struct Case {
        const char* what;
        const char* xml;
        Events events;
    } cases[] = {
        {"mismatched tag", "<a><b></a>", {"<-1:a", "<-1:b"}},
        {"unclosed root", "<a><b>x</b>", {"<-1:a", "<-1:b", "=x", ">-1:b"}},
        {"empty input", "", {}},
        {"text only", "hello", {}},
        {"undefined entity", "<a>&nope;</a>", {"<-1:a"}},
        {"two roots", "<a/><b/>", {"<-1:a", ">-1:a"}},
    };
    for (const auto& c : cases) {
        Recorder parser;
        EXPECT_EQ(parser.parse(std::string(c.xml)), XmlParser::Error) << c.what;
        EXPECT_EQ(parser.events, c.events) << c.what;
    }

    Recorder failed;
    std::istringstream bad("<a/>");
    // The buffer holds valid XML, but the stream is already in a failed state. The parser has to
    // report this as Error rather than take it for an empty or finished document, and no event may
    // be sent.
    bad.setstate(std::ios::failbit);
    EXPECT_EQ(failed.parse(bad), XmlParser::Error);
    EXPECT_TRUE(failed.events.empty());
}

// Walks one object through success, refusal, failure and stop, with reinit between the documents.
// Only the parser's own state is reset; the fields of the Recorder survive and are cleared by
// hand.
TEST(XmlParser, OneDocumentPerParserUntilReinit)
{
    Recorder parser;
    ASSERT_EQ(parser.parse(std::string("<r xmlns='u1'><e xmlns='u2'/></r>")), XmlParser::Done);
    // u1 was numbered 1 and u2 2. The number can still be resolved after the element that declared
    // it has closed, so names kept from the events stay readable until reinit.
    EXPECT_EQ(parser.getContext().getNamespaces().getUri(2), "u2");
    EXPECT_TRUE(parser.getContext().getElements().empty());
    // The scopes opened by elements are closed again, and one level remains as the base.
    EXPECT_EQ(parser.getContext().getNamespaces().getLevelCount(), 1u);

    EXPECT_EQ(parser.parse(std::string("<x/>")), XmlParser::Error);  // finished parser refuses

    parser.reinit();
    parser.events.clear();
    EXPECT_EQ(parser.parse(std::string("<r xmlns='u2'/>")), XmlParser::Done);
    // The URI u2 had number 2 in the first document and has 1 now, so numbers must not be carried
    // from one document to the next. The parentheses keep the macro from splitting the list at its
    // commas.
    EXPECT_EQ(parser.events, (Events{"<1:r", ">1:r"}));  // numbering starts again

    // after a failure or a stop, reinit makes it usable again
    parser.reinit();
    // The root is left open on purpose, to put the parser into its failed state before the next
    // reinit.
    EXPECT_EQ(parser.parse(std::string("<r>")), XmlParser::Error);
    parser.reinit();
    parser.stopAt = "r";
    EXPECT_EQ(parser.parse(std::string("<r><a/></r>")), XmlParser::Done);
    parser.reinit();
    // reinit does not touch this field, and the last document is meant to run without a stop
    // condition.
    parser.stopAt = "";
    parser.events.clear();
    EXPECT_EQ(parser.parse(std::string("<q>v</q>")), XmlParser::Done);
    EXPECT_EQ(parser.events, (Events{"<-1:q", "=v", ">-1:q"}));
}

// Input is read 1024 bytes at a time, yet a text that spans several chunks must arrive as one
// value, even with a multi-byte character cut in two.
TEST(XmlParser, StreamsInChunksAndKeepsTextWhole)
{
    // The tags take 3 and 4 bytes and the last character 2, so the input is fill + 9 bytes long:
    // 1020 gives 1029 = 1024 + 5, and 3000 gives 3009 = 1024 + 1024 + 961. A short read marks the
    // end, so nothing is read after it. With 1015 the total is exactly 1024, and only a further
    // read that returns 0 shows that the input is over.
    struct Case {
        const char* what;
        size_t fill;  // 'x' characters before the two-byte character
        std::vector<std::streamsize> reads;
    } cases[] = {
        // "<a>" + fill + é + "</a>": the é starts at byte 1023 and ends at byte 1024
        {"character split across chunks", 1020, {1024, 5}},
        {"exactly one chunk, then a final empty one", 1015, {1024, 0}},
        {"several chunks", 3000, {1024, 1024, 961}},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(c.fill, 'x') + "\xC3\xA9";
        CountingBuf buffer("<a>" + text + "</a>");
        // The stream only points to the buffer, so the buffer is declared first and outlives it.
        std::istream in(&buffer);
        Recorder parser;
        EXPECT_EQ(parser.parse(in), XmlParser::Done) << c.what;
        EXPECT_EQ(parser.events, (Events{"<-1:a", "=" + text, ">-1:a"})) << c.what;
        EXPECT_EQ(buffer.reads, c.reads) << c.what;
    }
}

// An unbound prefix is no error: parsing succeeds and the attribute is delivered with namespace
// -1. The debug line is the only hint, so it must name the attribute as written.
TEST(XmlParser, UnresolvedAttributePrefixIsLoggedAtDebug)
{
    LogCapture log(kest::base::Logger::DEBUG);
    Recorder parser;
    EXPECT_EQ(parser.parse(std::string("<e xmlns:p='u' p:a='1' q:k='v'/>")), XmlParser::Done);
    const std::string out = log.text();
    EXPECT_NE(out.find("DEBUG - [XmlParserImpl::analyzeAttributes] unresolved namespace prefix in attribute 'q:k'\n"),
              std::string::npos) << out;
    // The attribute with a bound prefix must not be reported; otherwise the message would appear
    // for valid documents as well.
    EXPECT_EQ(out.find("'p:a'"), std::string::npos) << out;
}

// Handlers may take attribute values or change the map; the next element still gets
// exactly its own attributes.
TEST(XmlParser, HandlerMayConsumeTheAttributeMap)
{
    struct Taker : XmlParser {
        std::vector<std::string> seen;
        void onElement(const QName& name, AttributeMap& attributes) override
        {
            std::string line = name.localName + ":";
            // Moving leaves the value in the map valid but with unspecified content, so the parser
            // cannot rely on it when it prepares the next element.
            for (auto& a : attributes) line += " " + a.first.localName + "=" + std::move(a.second);
            seen.push_back(line);
            // Adds a key that no element in the document has. If the map were reused without being
            // reset, "added" would turn up in a later line.
            attributes[QName(7, "added")] = "x";
            // After the insertion the map has at least one entry, so an entry is removed for each
            // element; for "f" it is the one just added.
            if (!attributes.empty()) attributes.erase(attributes.begin());
        }
    } parser;
    ASSERT_EQ(parser.parse(std::string("<r a='1' b='2' c='3'><e b='4'/><f/><g c='5' a='6'/></r>")), XmlParser::Done);
    // The last element is written with c before a and comes out as a, c, since the map is ordered
    // by name. "f:" shows that an element without attributes gets an empty map, not the one before
    // it.
    EXPECT_EQ(parser.seen, (std::vector<std::string>{"r: a=1 b=2 c=3", "e: b=4", "f:", "g: a=6 c=5"}));
}

// A handler that changes the map of one element does not change what the next of the
// same name gets, nor does one that only takes the values.
TEST(XmlParser, HandlerChangesStayWithTheirElement)
{
    struct Changer : XmlParser {
        // False only moves the values out; true also replaces a key. The two modes leave the map
        // in different states, and both must be invisible to the next element.
        bool restructure = false;
        std::vector<std::string> seen;
        void onElement(const QName& name, AttributeMap& attributes) override
        {
            std::string line = name.localName + ":";
            for (auto& a : attributes) line += " " + a.first.localName + "=" + std::move(a.second);
            seen.push_back(line);
            if (!restructure || attributes.empty()) return;
            // One entry goes and one comes, so the size stays the same: a and b become b and zz.
            // Comparing sizes alone would not reveal the change.
            attributes.erase(attributes.begin());
            attributes[QName(0, "zz")] = "x";
        }
    };
    for (bool restructure : {false, true}) {
        Changer parser;
        parser.restructure = restructure;
        // Three elements with the same name and the same attribute names, so that only the values
        // differ and any leftover from the previous handler call would show.
        ASSERT_EQ(parser.parse(std::string("<r a='0'><e a='1' b='2'/><e a='3' b='4'/><e a='5' b='6'/></r>")),
                  XmlParser::Done);
        EXPECT_EQ(parser.seen, (std::vector<std::string>{"r: a=0", "e: a=1 b=2", "e: a=3 b=4", "e: a=5 b=6"}))
            << restructure;
        // A new document numbers its namespaces anew.
        parser.reinit();
        // The list belongs to this handler, and reinit does not clear it.
        parser.seen.clear();
        ASSERT_EQ(parser.parse(std::string("<r xmlns:p='u'><e p:a='7' b='8'/></r>")), XmlParser::Done);
        // The root shows no attributes because xmlns:p is a declaration and not an attribute. b
        // comes before a here, as namespace 0 sorts before the number of 'u'.
        EXPECT_EQ(parser.seen, (std::vector<std::string>{"r:", "e: b=8 a=7"}));
    }
}

// Past the names whose attributes are kept, elements still get their own.
TEST(XmlParser, ManyElementNamesEachGetTheirAttributes)
{
    // Builds a document with 100 different element names and goes through them twice, so each name
    // returns after 99 others.
    std::string xml = "<r>";
    Events expected = {"<-1:r"};
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 100; ++i) {
            const std::string name = "e" + std::to_string(i);
            // Differs between the rounds: e5 has 5 the first time and 1005 the second, so a value
            // kept from the first round would be noticed.
            const std::string value = std::to_string(round * 1000 + i);
            xml += "<" + name + " a='" + value + "'/>";
            expected.push_back("<-1:" + name + " {0:a=" + value + "}");
            expected.push_back(">-1:" + name);
        }
    }
    xml += "</r>";
    expected.push_back(">-1:r");
    Recorder parser;
    ASSERT_EQ(parser.parse(xml), XmlParser::Done);
    EXPECT_EQ(parser.events, expected);
}

// The attribute map depends on this order: the namespace number decides first, and the bytes of
// the local name only when the numbers are equal.
TEST(XmlParser, QNameOrder)
{
    struct Case { QName a; QName b; bool less; } cases[] = {
        {QName(-1, "z"), QName(0, "a"), true},  // signed namespace numbers
        {QName(2, "a"), QName(1, "z"), false},
        {QName(1, "ab"), QName(1, "abc"), true},  // a proper prefix is less
        {QName(1, "z"), QName(1, "\xC3\xA9"), true},  // bytes compare unsigned
        {QName(1, "k"), QName(1, "k"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less) << nameText(c.a) << " < " << nameText(c.b);
        // If a is less than b, the reverse must be false, as a sorted map requires. Rows that
        // expect false are not reversed, because there b may be less than a, as with numbers 2 and
        // 1.
        if (c.less) {
            EXPECT_FALSE(c.b < c.a) << nameText(c.b) << " < " << nameText(c.a);
        }
    }
}

// Fixes the trace output, including the lines for a skipped subtree. Each callback is traced
// before the parser decides to ignore it, so skipped elements appear in the log although the
// handler does not get them.
TEST(XmlParser, TraceLinesFollowTheEvents)
{
    LogCapture log(kest::base::Logger::TRACE);
    Recorder parser;
    parser.skipAt = "e";
    EXPECT_EQ(parser.parse(std::string("<r>a<e><f>t</f></e>b</r>")), XmlParser::Done);
    const std::string out = log.text();

    std::vector<std::string> lines;
    // Collects the text between each "TRACE - " and the end of its line, so whatever precedes the
    // level in a line does not matter.
    for (size_t at = 0; (at = out.find("TRACE - ", at)) != std::string::npos;) {
        size_t end = out.find('\n', at);
        // The marker is 8 characters long, hence the offset for the start and the same amount
        // taken off the length.
        lines.push_back(out.substr(at + 8, end - at - 8));
        at = end;
    }
    // The skip count includes the skipped element itself: <e> makes it 1 and <f> inside raises it
    // to 2. The text b is ignored because its parent already has a child element, the rule for
    // mixed content.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[XmlParserImpl::parse]",
                         "[XmlParserImpl::onStartElement] <r>",
                         "[XmlParserImpl::onCharData] text: >>>a<<<",
                         "[XmlParserImpl::onStartElement] <e>",
                         "[XmlParserImpl::onStartElement] <f>",
                         "[XmlParserImpl::onStartElement] <f> ignoring (skip=2)",
                         "[XmlParserImpl::onCharData] text: >>>t<<<",
                         "[XmlParserImpl::onEndElement] </f>",
                         "[XmlParserImpl::onEndElement] </e>",
                         "[XmlParserImpl::onCharData] text: >>>b<<<",
                         "[XmlParserImpl::onCharData] ignoring",
                         "[XmlParserImpl::onEndElement] </r>",
                     }))
        << out;
    // Neither a nor b is delivered, and <e> has no end event because it was skipped.
    EXPECT_EQ(parser.events, (Events{"<-1:r", "<-1:e", ">-1:r"}));
}
