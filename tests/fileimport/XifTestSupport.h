/*
 * Gives the device-interface tests their fixtures, a way to run the reader on text in memory, and
 * conversions between records and strings. TestImporter makes inherited steps of CFileImporter
 * callable and feeds read_xif_stream from a memory stream. After a read, describe turns the
 * importer's contents into one string in a fixed order, so two reads can be compared with a single
 * equality check and a difference shows up as a line of text.
 */
#pragma once

#include "TestData.h"
#include "fileimport/CFileImporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kest {
namespace testing {

// The hand-written device-interface files live in tests/data/fileimport.
inline std::string xifFixtureFolder()
{
    return testData("fileimport");
}

inline std::string xifFixture(const std::string& name)
{
    return xifFixtureFolder() + "/" + name;
}

inline std::vector<std::string> allXifFixtures()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(xifFixtureFolder()))
        if (entry.path().extension() == ".xif") names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so sorting keeps the sequence of fixtures the same
    // from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Opens the reader's internal steps to the tests.
class TestImporter : public fileimport::CFileImporter {
public:
    using CFileImporter::first_non_blank_char;
    using CFileImporter::get_xif_line;
    using CFileImporter::read_xif_stream;
    using CFileImporter::text_to_binary;
    using CFileImporter::toint;

    // Reads a text held in memory as if it were a file.
    int readText(const std::string& text)
    {
        // A memory stream of no bytes cannot be opened; an empty device reads the same.
        FILE* file = text.empty() ? std::fopen("/dev/null", "r")
                                  : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        // Here -2 means that no stream could be opened and the reader never ran.
        if (!file) return -2;
        int result = read_xif_stream(file);
        // read_xif_stream leaves the stream open, so closing it is up to the caller, whatever the
        // result was.
        std::fclose(file);
        return result;
    }
};

// A record holding the given bytes.
inline fileimport::text_rec textRec(const std::string& bytes)
{
    fileimport::text_rec record(static_cast<int32_t>(bytes.size()));
    std::memcpy(record.data, bytes.data(), bytes.size());
    // The constructor argument sets only the capacity. Without this line the length would stay 0
    // and textOf would return an empty string.
    record.length = static_cast<int32_t>(bytes.size());
    return record;
}

inline std::string textOf(const fileimport::text_rec& record)
{
    // A default-made or moved-from record has null data. Otherwise the length decides where the
    // text ends, so zero bytes inside it are kept.
    return record.data ? std::string(reinterpret_cast<const char*>(record.data), static_cast<size_t>(record.length))
                       : std::string();
}

inline std::vector<std::string> textsOf(const std::vector<fileimport::text_rec>& records)
{
    std::vector<std::string> texts;
    for (const auto& r : records) texts.push_back(textOf(r));
    return texts;
}

// Everything an importer holds, as one text, so that two reads can be compared whole.
inline std::string describe(const fileimport::CFileImporter& importer)
{
    const fileimport::xif_global_info& g = importer.global_info;
    std::string out;
    auto add = [&out](const std::string& name, unsigned long value) {
        out += name + "=" + std::to_string(value) + "\n";
    };
    auto addTexts = [&out](const std::string& name, const std::vector<fileimport::text_rec>& records) {
        // The brackets make blanks at the ends visible and tell a record with empty text from no
        // record at all, which adds no line.
        for (const auto& t : records) out += name + "=[" + textOf(t) + "]\n";
    };
    out += "version_line=" + std::string(g.version_line) + "run_on=" + std::string(g.run_on);
    // The eight bytes share one name, and only their order tells them apart.
    for (unsigned i = 0; i < 8; ++i) add("program_id", g.program_id[i]);
    add("major", g.major);
    add("minor", g.minor);
    add("extended", g.extended);
    add("nv_element_count", g.nv_element_count);
    add("tag_bind2_count", g.tag_bind2_count);
    add("input_nv_count", g.input_nv_count);
    add("output_nv_count", g.output_nv_count);
    add("tag_count", g.tag_count);
    // Reading through field(k) prints byte-wide and wider members alike, without knowing which
    // array holds them. Numbering starts at 1, so the upper bound is included.
    for (unsigned k = 1; k <= 43; ++k) add("nc" + std::to_string(k), g.network_config.field(k));
    for (unsigned k = 1; k <= 12; ++k) add("hw" + std::to_string(k), g.hardware.field(k));
    for (unsigned k = 1; k <= 10; ++k) add("ch" + std::to_string(k), g.channel.field(k));
    for (unsigned k = 1; k <= 12; ++k) add("cm" + std::to_string(k), g.comm_mode.field(k));
    for (unsigned k = 1; k <= 15; ++k) add("ti" + std::to_string(k), g.timing.field(k));
    addTexts("self_doc", g.self_doc);
    auto addHeader = [&](const fileimport::nv_mt_header& h) {
        out += std::string("name=") + h.name + "\n";
        // Collecting the members as uint32_t lets one loop print them all. A member added to the
        // header must be added here too, or reads that differ only in it would compare equal.
        const uint32_t numbers[] = {h.index,       h.array_size,  h.field_count, h.byte_size,   h.header_field4,
                                    h.header_field5, h.bind_field1, h.bind_field2, h.bind_field4, h.bind_field5,
                                    h.bind_field6, h.bind_field7, h.bind_field8, h.bind_field9, h.bind_field10,
                                    h.bind_field11, h.bind_field12, h.bind_field13, h.is_var,     h.is_snvt};
        for (uint32_t n : numbers) out += std::to_string(n) + " ";
        out += "\n";
    };
    for (const auto& nv : importer.nv_list) {
        addHeader(nv->header);
        // The cast gives null for an entry that is not an snvt_def, so the presence of this line
        // also shows which kind the entry is.
        if (auto* s = dynamic_cast<const fileimport::snvt_def*>(nv.get())) add("snvt_index", s->snvt_index);
        for (const auto& f : nv->field_list)
            out += "field=" + std::to_string(f.field_type) + " " + std::to_string(f.bit_offset) + " " +
                   std::to_string(f.size) + " " + std::to_string(f.number4) + " " + std::to_string(f.element_count) +
                   "\n";
        addTexts("nv_self_doc", nv->self_doc);
    }
    // Tags are stored as bare headers, so unlike the network variables they have no field list or
    // documentation to add.
    for (const auto& tag : importer.tag_list) addHeader(tag);
    for (const auto& file : importer.file_list) {
        out += std::string("file=") + file.name + " " + std::to_string(file.index) + " " + std::to_string(file.type) +
               " " + std::to_string(file.size) + "\n";
        addTexts("data", file.data);
    }
    return out;
}

} // namespace testing
} // namespace kest
