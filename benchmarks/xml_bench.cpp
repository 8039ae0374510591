// XmlParser with do-nothing handlers against plain expat with do-nothing handlers,
// both reading the same generated 5 MB file in 1024-byte chunks (and expat in 64 KB ones).
// KEST_BENCH_ITERATIONS=N fixes the iteration counts, for instruction counts under
// callgrind (the difference of two runs).
#include "BenchSupport.h"

#include "kest/xml/XmlParser.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Resource-file-like content: namespaced items with attributes, leaf texts, comments.
std::string makeDocument(size_t targetSize)
{
    // Declares two namespaces, a prefixed and a default one, so that the items below carry both
    // prefixed and unprefixed names.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<res:resources xmlns:res=\"urn:kest:res\" xmlns=\"urn:kest:types\" version=\"4.1\">\n";
    // The size is checked before each item, so the text passes targetSize by less than one item
    // plus the closing tag. A target of 0 gives an empty root element.
    for (size_t item = 0; xml.size() < targetSize; ++item) {
        const std::string n = std::to_string(item);
        xml += "  <!-- item " + n + " -->\n";
        xml += "  <nvt id=\"SNVT_type_" + n + "\" idx=\"" + n + "\" res:scope=\"0\">\n";
        xml += "    <name>type_" + n + "</name>\n";
        // The literal is split after \xB0 because a hex escape takes every hex digit that follows,
        // and "C" is one.
        xml += "    <comment>Temperature in \xC2\xB0" "C, range &lt;-273.17 .. 327.66&gt; (" + n + ")</comment>\n";
        xml += "    <fields>\n";
        for (int f = 0; f < 4; ++f) {
            const std::string fn = std::to_string(f);
            xml += "      <field name=\"f" + fn + "\" base=\"unsigned\" size=\"2\" offset=\"" + fn +
                   "\"><scale a=\"1\" b=\"-2\" c=\"0\"/><range>0..65535</range></field>\n";
        }
        xml += "    </fields>\n  </nvt>\n";
    }
    xml += "</res:resources>\n";
    return xml;
}

// Owns the generated file on disk: the constructor writes it, the destructor removes it.
class File {
public:
    File()
    {
        // A writable array, since mkstemp replaces the X's in place with the name it chose.
        char name[] = "/tmp/kest_xml_bench_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        // mkstemp also opens the file. The descriptor is not needed, as the stream below opens the
        // file again by name.
        close(fd);
        path = name;
        const std::string xml = makeDocument(5u * 1024u * 1024u);
        size = xml.size();
        // The temporary stream is closed at the end of this statement, so the text is flushed
        // before a benchmark opens the file.
        std::ofstream(path, std::ios::binary) << xml;
    }
    ~File() { std::remove(path.c_str()); }
    std::string path;
    size_t size = 0;
};

// Built at the first call and shared by the benchmarks. They call it before their loops, so
// generating the text is not timed.
const File& file()
{
    static const File instance;
    return instance;
}

class NoOpParser : public kest::xml::XmlParser {
public:
    void onElement(const kest::xml::QName&, kest::xml::AttributeMap&) override {}
    void onElementEnd(const kest::xml::QName&) override {}
    void onValue(const std::string&) override {}
};

void BM_XmlParser(benchmark::State& state)
{
    const File& f = file();
    for (auto _ : state) {
        // Parser and stream are new in each iteration, so their set-up is part of the time, as it
        // is in plainExpat.
        NoOpParser parser;
        std::ifstream in(f.path, std::ios::binary);
        if (parser.parse(in) != kest::xml::XmlParser::Done) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size));
}

void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}
void XMLCALL noText(void*, const XML_Char*, int) {}

void plainExpat(benchmark::State& state, size_t chunkSize)
{
    const File& f = file();
    std::string chunk(chunkSize, '\0');
    for (auto _ : state) {
        // Created without namespace processing, so expat hands over names as written, such as
        // "res:resources".
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, noStart, noEnd);
        XML_SetCharacterDataHandler(parser, noText);
        FILE* in = std::fopen(f.path.c_str(), "rb");
        XML_Status status = XML_STATUS_OK;
        for (;;) {
            size_t n = std::fread(&chunk[0], 1, chunkSize, in);
            // A short read marks the last chunk. When the size is a multiple of chunkSize, one
            // more read returns 0 and expat gets an empty final chunk.
            const bool final = n < chunkSize;
            status = XML_Parse(parser, chunk.data(), static_cast<int>(n), final ? XML_TRUE : XML_FALSE);
            if (final || status != XML_STATUS_OK) break;
        }
        std::fclose(in);
        XML_ParserFree(parser);
        if (status != XML_STATUS_OK) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size));
}

void BM_Expat_1024(benchmark::State& state) { plainExpat(state, 1024); }
void BM_Expat_64K(benchmark::State& state) { plainExpat(state, 65536); }

} // namespace

KEST_BENCH(BM_XmlParser)->Unit(benchmark::kMillisecond);
KEST_BENCH(BM_Expat_1024)->Unit(benchmark::kMillisecond);
KEST_BENCH(BM_Expat_64K)->Unit(benchmark::kMillisecond);
