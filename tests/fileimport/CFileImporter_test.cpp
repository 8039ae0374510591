/*
 * Reads XIF fixtures and compares the return value, the log and the filled records with values
 * worked out by hand. Most tests pass a table to runScenarios, which gives each row a new importer
 * and log capture and runs the row's check even after a failed read, so the tables also fix what
 * remains from before a fault. The other tests mostly use the constructor that takes a path, which
 * returns no result, and judge by the records. Header numbers in the fixtures tell their place:
 * hardware counts from 101, channel from 201, comm mode from 301 and timing from 401, so hardware
 * field 12 is 112.
 */
#include "fileimport/CFileImporter.h"

#include "fileimport/XifTestSupport.h"
#include "kest/LogCapture.h"
#include "kest/base/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using kest::base::Buffer;
using kest::base::Logger;
using kest::fileimport::CFileImporter;
using kest::fileimport::file_def;
using kest::fileimport::nv_def;
using kest::fileimport::snvt_def;
using kest::testing::LogCapture;
using kest::testing::describe;
using kest::testing::textOf;
using kest::testing::textsOf;
using kest::testing::xifFixture;

namespace {

// Put before each expected text in the search, so a match has to begin where a message begins. A
// message that spans two lines has the prefix only once.
const char* const infoPrefix = "INFO  - ";

// One table row. An empty logged list demands an empty log, so a row with -1 and no lines states
// that the read fails silently. When lines are listed, others may appear beside them unnoticed. A
// row without a check passes nullptr.
struct Scenario {
    const char* file;
    int result;
    std::vector<std::string> logged; // each must appear as a whole log line (or lines)
    std::function<void(const CFileImporter&)> check;
};

// Reads each fixture, compares the result and the log, then runs the case's checks.
void runScenarios(const std::vector<Scenario>& scenarios)
{
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.file);
        // A new importer for each row keeps records and counts of one fixture out of the next.
        CFileImporter importer;
        LogCapture log(Logger::INFO);
        const int result = importer.read_xif_file(xifFixture(s.file).c_str());
        const std::string text = log.text();
        EXPECT_EQ(s.result, result);
        for (const std::string& line : s.logged)
            EXPECT_NE(text.find(infoPrefix + line), std::string::npos) << "missing: " << line << "\nlog:\n" << text;
        // The loop above has nothing to compare for an empty list; without this test an unexpected
        // message would pass.
        if (s.logged.empty()) {
            EXPECT_EQ("", text);
        }
        // Runs after a failed read as well. An ASSERT inside the check leaves only that function,
        // so the remaining rows are still read.
        if (s.check) s.check(importer);
    }
}

// Joins the chunks in order. The length comes from the buffer and not from a terminator, so zero
// bytes in file data survive the comparison.
std::string bytesOf(const std::vector<kest::fileimport::text_rec>& chunks)
{
    Buffer buffer;
    CFileImporter::process_data(chunks, buffer);
    return std::string(reinterpret_cast<const char*>(buffer.getData()), buffer.getSize());
}

// Shared check for fixtures with one variable and the full set of header groups. Hardware field 12
// and timing field 15 are the last of their groups, so 112 and 415 show that no number was lost or
// shifted, however many the network config line had.
void oneVarRead(const CFileImporter& importer)
{
    ASSERT_EQ(1u, importer.nv_list.size());
    EXPECT_STREQ("nviOne", importer.nv_list[0]->header.name);
    EXPECT_EQ(112u, importer.global_info.hardware.field(12));
    EXPECT_EQ(415u, importer.global_info.timing.field(15));
}

} // namespace

// The version settles whether the file is read at all, how many numbers the first groups need, and
// whether unknown records are tolerated. The minor number is compared as a whole number: 4 and 401
// both set extended, 3 does not.
TEST(CFileImporterHeader, VersionsAndTheirFieldCounts)
{
    runScenarios({
        {"version_2_9.xif",
         -1,
         {"XIF version is 2.9\n", "This program does not support this XIF version.\n"},
         [](const CFileImporter& i) { EXPECT_TRUE(i.nv_list.empty()); }},
        {"version_5_0.xif",
         -1,
         {"XIF version is 5.0\n", "This program does not support this XIF version.\n"},
         nullptr},
        // "XIF Version 3" has no minor number: it reads as 3.0, with 18 and 11 numbers.
        {"version_3.xif", 0, {}, [](const CFileImporter& i) {
             EXPECT_EQ(3u, i.global_info.major);
             EXPECT_EQ(0u, i.global_info.minor);
             EXPECT_EQ(0u, i.global_info.extended);
             EXPECT_EQ(18u, i.global_info.network_config.field(18));
             // In the 3.0 layout a missing field 40 stays 0; in the newer layout it becomes 1, as
             // the netcfg_22 and netcfg_39 rows show.
             EXPECT_EQ(0u, i.global_info.network_config.field(40));
             EXPECT_EQ(111u, i.global_info.hardware.field(11));
             // The old layout has one hardware number fewer, so the twelfth is never filled.
             EXPECT_EQ(0u, i.global_info.hardware.field(12));
             EXPECT_EQ(1u, i.nv_list.size());
         }},
        {"version_3_0.xif", 0, {}, [](const CFileImporter& i) {
             EXPECT_EQ(3u, i.global_info.major);
             EXPECT_EQ(111u, i.global_info.hardware.field(11));
             EXPECT_EQ(1u, i.nv_list.size());
         }},
        {"version_3_0_hardware_12.xif",
         -1,
         {"Line 6 (Hardware Properties):  Should have 11 fields, but actually has 12.\n"},
         nullptr},
        {"version_3_0_netcfg_19.xif",
         -1,
         {"Line 5 (Network Config):  Should have 18 fields, but actually has 19.\n"},
         nullptr},
        // Only 3.0 counts as the old layout.
        {"version_3_1.xif", 0, {}, oneVarRead},
        {"version_4_3.xif", 0, {}, [](const CFileImporter& i) {
             EXPECT_EQ(3u, i.global_info.minor);
             EXPECT_EQ(0u, i.global_info.extended);
         }},
        {"version_4_4.xif", 0, {}, [](const CFileImporter& i) { EXPECT_EQ(1u, i.global_info.extended); }},
        {"version_4_401_unknown_record.xif", 0, {}, [](const CFileImporter& i) {
             EXPECT_EQ(401u, i.global_info.minor);
             EXPECT_EQ(1u, i.global_info.extended);
             // With extended set, an unknown record does not end the reading and the second
             // variable still arrives. The 4.0 row below fails on such a record and keeps only
             // what came before it.
             ASSERT_EQ(2u, i.nv_list.size());
             EXPECT_STREQ("nviTwo", i.nv_list[1]->header.name);
         }},
        {"version_4_0_unknown_record.xif",
         -1,
         {"Line 19:  Unrecognized XIF line -\nBLOCK newKind 1 2 3\n\n",
          "(Problem may also be due to previous lines.)\n"},
         [](const CFileImporter& i) {
             ASSERT_EQ(1u, i.nv_list.size());
             EXPECT_STREQ("nviOne", i.nv_list[0]->header.name);
         }},
    });
}

// Accepted counts are 22, 23, 39, 41, 42 and 43. Below 22 the message asks for 22; between two
// accepted counts it names the lower one, so 38 numbers give "Should have 23" and 40 give "Should
// have 39". Fields without a number stay 0, except field 40, which becomes 1.
TEST(CFileImporterHeader, NetworkConfigCounts)
{
    // Builds a check for one field that also runs oneVarRead, because a shorter network config
    // line must not disturb the groups after it. The values are captured by copy, as the check
    // runs after this call has returned.
    auto field = [](unsigned k, uint32_t value) {
        return [k, value](const CFileImporter& i) {
            EXPECT_EQ(value, i.global_info.network_config.field(k)) << "field " << k;
            oneVarRead(i);
        };
    };
    // Joins two checks into one; nesting it joins three. oneVarRead then runs more than once,
    // which changes nothing because it only reads the importer.
    auto both = [](std::function<void(const CFileImporter&)> a, std::function<void(const CFileImporter&)> b) {
        return [a, b](const CFileImporter& i) {
            a(i);
            b(i);
        };
    };
    runScenarios({
        {"netcfg_21.xif", -1, {"Line 5 (Network Config):  Should have 22 fields, but actually has 21.\n"}, nullptr},
        {"netcfg_22.xif", 0, {}, both(field(22, 22), both(field(23, 0), field(40, 1)))},
        {"netcfg_23.xif", 0, {}, both(field(23, 23), field(40, 1))},
        {"netcfg_38.xif", -1, {"Line 5 (Network Config):  Should have 23 fields, but actually has 38.\n"}, nullptr},
        {"netcfg_39.xif", 0, {}, both(field(39, 39), both(field(40, 1), field(41, 0)))},
        {"netcfg_40.xif", -1, {"Line 5 (Network Config):  Should have 39 fields, but actually has 40.\n"}, nullptr},
        {"netcfg_41.xif", 0, {}, both(field(40, 40), field(41, 41))},
        {"netcfg_42.xif", 0, {}, both(field(42, 42), field(43, 0))},
        {"netcfg_43.xif", 0, {}, field(43, 43)},
        // At most 43 numbers are read: a 44th is not looked at.
        {"netcfg_44.xif", 0, {}, field(43, 43)},
    });
}

// A file may stop after a complete group and still read as good, with the later groups left at 0.
// A group that has begun must be complete: one number short ends the reading with -1 and names the
// line and the group.
TEST(CFileImporterHeader, GroupsAfterNetworkConfig)
{
    runScenarios({
        {"hardware_one_short.xif",
         -1,
         {"Line 6 (Hardware Properties):  Should have 12 fields, but actually has 11.\n"},
         nullptr},
        {"channel_one_short.xif",
         -1,
         {"Line 7 (Channel Parameters):  Should have 10 fields, but actually has 9.\n"},
         [](const CFileImporter& i) {
             // What was read before the fault stays.
             EXPECT_EQ(112u, i.global_info.hardware.field(12));
             // Numbers are stored as far as they go: the ninth is there although the missing tenth
             // makes the line fail.
             EXPECT_EQ(209u, i.global_info.channel.field(9));
         }},
        // Each group reads as many numbers as it has; more on the line are not looked at.
        {"channel_one_over.xif", 0, {}, [](const CFileImporter& i) {
             EXPECT_EQ(210u, i.global_info.channel.field(10));
             // The last timing number shows that the surplus channel number did not spill into the
             // groups that follow.
             EXPECT_EQ(415u, i.global_info.timing.field(15));
         }},
        {"comm_mode_one_short.xif",
         -1,
         {"Line 8 (Comm Mode Specific Properties):  Should have 12 fields, but actually has 11.\n"},
         nullptr},
        {"timing_one_short.xif",
         -1,
         {"Line 9 (Channel Timing Parameters):  Should have 15 fields, but actually has 14.\n"},
         nullptr},
        {"ends_after_netcfg.xif", 0, {}, [](const CFileImporter& i) {
             EXPECT_EQ(43u, i.global_info.network_config.field(43));
             EXPECT_EQ(0u, i.global_info.hardware.field(1));
             EXPECT_EQ(0u, i.global_info.timing.field(15));
             EXPECT_TRUE(i.global_info.self_doc.empty());
             EXPECT_TRUE(i.nv_list.empty());
             EXPECT_TRUE(i.file_list.empty());
         }},
        {"ends_after_channel.xif", 0, {}, [](const CFileImporter& i) {
             EXPECT_EQ(112u, i.global_info.hardware.field(12));
             EXPECT_EQ(210u, i.global_info.channel.field(10));
             // The first group after the end of the file is untouched, yet the result is 0.
             EXPECT_EQ(0u, i.global_info.comm_mode.field(1));
         }},
        // A missing key line ends the reading without a word.
        {"missing_version.xif", -1, {}, nullptr},
        {"missing_run_on.xif", -1, {}, nullptr},
        {"missing_program_id.xif", -1, {}, nullptr},
    });
}

// Covers order, sizes and refusals of file records. A declared size that differs from the data is
// only logged: 3 declared and 2 found gives size 2 and result 0. A size without data is kept as
// declared, while a record with neither is refused and not added.
TEST(CFileImporterRecords, FileRecords)
{
    // Builds a check that writes each record as "name type/index size". The expected list is
    // captured by copy because the check outlives this call.
    auto files = [](std::vector<std::string> expected) {
        return [expected](const CFileImporter& i) {
            std::vector<std::string> got;
            for (const file_def& f : i.file_list)
                got.push_back(std::string(f.name) + " " + std::to_string(f.type) + "/" + std::to_string(f.index) +
                              " " + std::to_string(f.size));
            // Comparing whole lists checks number and order too. Records are sorted by type and
            // then index, so 1/5 comes before 2/1, and files({}) demands an empty list.
            EXPECT_EQ(expected, got);
        };
    };
    runScenarios({
        {"nvval_first.xif", 0, {}, [&](const CFileImporter& i) {
             // Capturing files by reference works because runScenarios calls the check before this
             // test function ends.
             files({"NvValueFile 1/65535 3"})(i);
             ASSERT_EQ(1u, i.file_list.size());
             EXPECT_EQ(std::string("\x01\x02\x03", 3), bytesOf(i.file_list[0].data));
             EXPECT_EQ(1u, i.nv_list.size());
         }},
        {"nvval_twice.xif",
         -1,
         {"File index 65535 is reserved for NV value files.\n"},
         [&](const CFileImporter& i) {
             // Both value files are still in the list after the clash: the second is added before
             // the reading is given up, just as with the duplicate further down.
             files({"NvValueFile 1/65535 3", "NvValueFile 1/65535 2"})(i);
             EXPECT_TRUE(i.nv_list.empty());
         }},
        {"files_order.xif", 0, {}, files({"second 1/2 1", "fifth 1/5 1", "first 2/1 1", "third 2/3 1"})},
        {"file_size_mismatch.xif",
         0,
         {"Line 15:  File index 1: specified size of 3 does not match actual\n  size of 2.\n"},
         files({"rightSize 1/2 2"})},
        {"file_no_size_no_data.xif", -1, {"Line 14:  File index 1, no data or size\n"}, files({})},
        {"file_duplicate.xif",
         -1,
         {"File index 1, file type 1 is a duplicate.\n"},
         files({"one 1/1 1", "again 1/1 1"})},
        {"file_header_short.xif",
         -1,
         {"Line 13 (FILE Header):  Should have 4 fields, but actually has 3.\n"},
         files({})},
        // The largest 32-bit size is taken; one more is refused, not wrapped to 0.
        {"file_size_largest.xif", 0, {}, files({"declaredOnly 1/1 4294967295", "later 1/2 1"})},
        {"file_size_too_large.xif",
         -1,
         {"Line 13 (FILE Header):  File size 4294967296 is out of range.\n"},
         files({})},
    });
}

// Shows which faults keep a definition and which drop it. A variable enters the list only once its
// type line is good; a fault in a later field line leaves it there, incomplete.
TEST(CFileImporterRecords, VarAndTagRecords)
{
    runScenarios({
        // A name of 19 characters fits; one of 20 is refused, and reading ends there.
        {"var_name_length.xif",
         -1,
         {"Line 18 (VAR/TAG Header):  Should have 6 fields, but actually has 2.\n"},
         [](const CFileImporter& i) {
             // The variable before the refused one stays. Its 19 characters and the terminating
             // NUL are the most that the name can hold.
             ASSERT_EQ(1u, i.nv_list.size());
             EXPECT_STREQ("nviNameOf19Characte", i.nv_list[0]->header.name);
         }},
        // The tail of a long name never turns into the index.
        {"var_name_digits.xif",
         -1,
         {"Line 13 (VAR/TAG Header):  Should have 6 fields, but actually has 2.\n"},
         [](const CFileImporter& i) { EXPECT_TRUE(i.nv_list.empty()); }},
        {"var_header_short.xif",
         -1,
         {"Line 13 (VAR/TAG Header):  Should have 6 fields, but actually has 4.\n"},
         nullptr},
        {"bind_short.xif", -1, {"Line 14 (Bind Info:):  Should have 13 fields, but actually has 12.\n"}, nullptr},
        {"var_type_bad.xif",
         -1,
         {"Line 16 (VAR Type Info):  Should have 3 fields, but actually has 2.\n"},
         [](const CFileImporter& i) {
             EXPECT_TRUE(i.nv_list.empty());
             // The elements of a dropped variable are not counted either, so the total keeps
             // matching the list.
             EXPECT_EQ(0u, i.global_info.nv_element_count);
         }},
        {"var_ends_before_type.xif", -1, {}, [](const CFileImporter& i) { EXPECT_TRUE(i.nv_list.empty()); }},
        {"var_field_sizes.xif", 0, {}, [](const CFileImporter& i) {
             ASSERT_EQ(2u, i.nv_list.size());
             // 4 bytes, then three bit fields of which the second shares the first's byte.
             EXPECT_EQ(6u, i.nv_list[0]->header.byte_size);
             // The sum above is 4 + 1 + 0 + 1 = 6; the bit field that adds no byte still counts as
             // a field.
             EXPECT_EQ(4u, i.nv_list[0]->header.field_count);
             // A type above 4 starts the count again: 3 + 4 + 5 after it.
             EXPECT_EQ(12u, i.nv_list[1]->header.byte_size);
             // The restart affects the byte count alone; the field list still has five entries.
             EXPECT_EQ(5u, i.nv_list[1]->field_list.size());
             // The pointer form of dynamic_cast gives null on a mismatch, which shows that this
             // variable was stored as a plain nv_def.
             EXPECT_EQ(nullptr, dynamic_cast<const snvt_def*>(i.nv_list[1].get()));
         }},
        // A bad field line ends the reading but the definition is still added.
        {"var_bad_field_line.xif",
         -1,
         {"Line 17 (VAR Field Info):  Should have 5 fields, but actually has 4.\n"},
         [](const CFileImporter& i) {
             ASSERT_EQ(1u, i.nv_list.size());
             const nv_def& nv = *i.nv_list[0];
             // field_count is the number announced before the field lines, so after the fault it
             // is larger than the list: 3 against 1. byte_size covers only the field that was
             // read.
             EXPECT_EQ(3u, nv.header.field_count);
             EXPECT_EQ(1u, nv.field_list.size());
             EXPECT_EQ(2u, nv.header.byte_size);
             EXPECT_EQ(1u, i.global_info.nv_element_count);
         }},
        {"tags.xif", 0, {}, [](const CFileImporter& i) {
             ASSERT_EQ(3u, i.tag_list.size());
             EXPECT_STREQ("tagC", i.tag_list[2].name);
             EXPECT_EQ(2u, i.tag_list[2].index);
             EXPECT_EQ(0u, i.tag_list[2].is_var);
             EXPECT_EQ(3u, i.global_info.tag_count);
             // tag_count takes in all three tags, this one only two of them. Tags have their own
             // list, so the variable list stays empty.
             EXPECT_EQ(2u, i.global_info.tag_bind2_count);
             EXPECT_TRUE(i.nv_list.empty());
         }},
    });
}

// Runs the two string modes through whole records: self documentation is read as text and file
// data as bytes, so the same quotes and escapes give different results.
TEST(CFileImporterRecords, QuotedAndBareLines)
{
    runScenarios({{"quoting.xif", 0, {}, [](const CFileImporter& i) {
                       ASSERT_EQ(1u, i.nv_list.size());
                       // Text mode keeps the closing quote; "\x41" is a byte, "\n" two characters.
                       EXPECT_EQ((std::vector<std::string>{"@0#1 text with \"quotes\" kept\"",
                                                           "AJ and \\n stay, \\q too"}),
                                 textsOf(i.nv_list[0]->self_doc));
                       // The expected bytes are split into literals because a hex escape takes in
                       // every hex digit after it: "\x04" directly followed by "CD" would be one
                       // escape. The explicit length is needed because of the zero byte, which
                       // would otherwise end the string.
                       ASSERT_EQ(1u, i.file_list.size());
                       // Data mode stops at the closing quote; bare digits pair up.
                       EXPECT_EQ(std::string("quoted"
                                             "\x41\x42"
                                             "\x41\x42\x04"
                                             "\x41\x00\x04"
                                             "CD\\\"E",
                                             19),
                                 bytesOf(i.file_list[0].data));
                       // One literal above for each group of bytes: 6 + 2 + 3 + 3 + 5 = 19.
                       EXPECT_EQ(19u, i.file_list[0].size);
                   }}});
}

TEST(CFileImporterRecords, LongLines)
{
    runScenarios({{"long_lines.xif", 0, {"Line 12:  Line too long - truncated.\n"}, [](const CFileImporter& i) {
                       const auto& doc = i.global_info.self_doc;
                       ASSERT_EQ(3u, doc.size());
                       // 1024 characters and the line end fit; of 1500 only 1025 are kept.
                       EXPECT_EQ(std::string(1023, 'a'), textOf(doc[0]));
                       // The opening quote uses up one of the characters kept, so 1025 leave 1024
                       // here, just as 1024 leave 1023 in the chunk before.
                       EXPECT_EQ(std::string(1024, 'b'), textOf(doc[1]));
                       // The cut-off rest of the long line is thrown away; read as a line of its
                       // own, it would be a chunk before this one.
                       EXPECT_EQ("end", textOf(doc[2]));
                   }}});
}

// Follows one file with all kinds of records from its first line to its last, so a change in one
// reading step that shifts a later one shows up here.
TEST(CFileImporterFull, EveryRecordOfAFile)
{
    CFileImporter importer(xifFixture("full.xif").c_str());
    const auto& g = importer.global_info;
    // The version and run-on lines are kept whole, with their line end.
    EXPECT_STREQ("File: full.xif written by hand for the reader tests, XIF Version 4.401\n", g.version_line);
    EXPECT_STREQ("Mon Jan 15 10:00:00 2024\n", g.run_on);
    const uint8_t id[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x04, 0x01};
    EXPECT_EQ(0, std::memcmp(id, g.program_id, 8));
    EXPECT_EQ(4u, g.major);
    EXPECT_EQ(401u, g.minor);
    EXPECT_EQ(1u, g.extended);
    // Each number equals its position, so a swapped or skipped field shows at once. Field 27 is
    // the exception: it holds 300 to show the narrowing to a byte, 300 & 0xFF = 44.
    for (unsigned k = 1; k <= 43; ++k)
        if (k != 27) {
            EXPECT_EQ(k, g.network_config.field(k)) << k;
        }
    // Fields 27 to 32 keep the low byte only.
    EXPECT_EQ(300u & 0xFF, g.network_config.field(27));
    // field(k) counts from 1 over the whole group, the arrays from 0 over their own part: element
    // 0 here is field 27, and element 0 of fields_33_43 is field 33.
    EXPECT_EQ(300u & 0xFF, g.network_config.fields_27_32[0]);
    EXPECT_EQ(33u, g.network_config.fields_33_43[0]);
    for (unsigned k = 1; k <= 12; ++k) EXPECT_EQ(100 + k, g.hardware.field(k));
    EXPECT_EQ(103u, g.hardware.fields_3_12[0]);
    // No number of the line may land in the unset members; the OR is 0 only if both are.
    EXPECT_EQ(0u, g.hardware.unset[0] | g.hardware.unset[1]);
    EXPECT_EQ(210u, g.channel.field(10));
    EXPECT_EQ(301u, g.comm_mode.field(1));
    EXPECT_EQ(415u, g.timing.field(15));
    EXPECT_EQ((std::vector<std::string>{"&3.4@0NodeObject,3[2]Lamp;", "second line"}), textsOf(g.self_doc));

    ASSERT_EQ(3u, importer.nv_list.size());
    // The list holds pointers to the base type, so the standard type's index can be reached only
    // after this cast.
    const auto* lamp = dynamic_cast<const snvt_def*>(importer.nv_list[0].get());
    ASSERT_NE(nullptr, lamp);
    EXPECT_EQ(95u, lamp->snvt_index);
    EXPECT_STREQ("nviLamp", lamp->header.name);
    EXPECT_EQ(3u, lamp->header.array_size);
    EXPECT_EQ(1u, lamp->header.bind_field2);
    EXPECT_EQ(0u, lamp->header.bind_field4);
    EXPECT_EQ(1u, lamp->header.is_var);
    EXPECT_EQ(1u, lamp->header.is_snvt);
    // The array count is not multiplied in: byte_size is 1 although array_size is 3.
    EXPECT_EQ(1u, lamp->header.byte_size);
    EXPECT_EQ((std::vector<std::string>{"@0~1#1", "continued"}), textsOf(lamp->self_doc));

    const nv_def& state = *importer.nv_list[1];
    EXPECT_EQ(nullptr, dynamic_cast<const snvt_def*>(&state));
    EXPECT_EQ(3u, state.header.index);
    EXPECT_EQ(5u, state.header.header_field4);
    EXPECT_EQ(6u, state.header.header_field5);
    // 0 and not 1 for a variable that is no array; the element count below still takes it as one.
    EXPECT_EQ(0u, state.header.array_size);
    EXPECT_EQ(1u, state.header.bind_field1);
    EXPECT_EQ(1u, state.header.bind_field4);
    EXPECT_EQ(1u, state.header.bind_field12);
    EXPECT_EQ(0u, state.header.bind_field13);
    EXPECT_EQ(0u, state.header.is_snvt);
    EXPECT_EQ(2u, state.header.field_count);
    ASSERT_EQ(2u, state.field_list.size());
    EXPECT_EQ(3u, state.field_list[1].field_type);
    EXPECT_EQ(8u, state.field_list[1].size);
    EXPECT_EQ(3u, state.header.byte_size);

    const nv_def& config = *importer.nv_list[2];
    EXPECT_EQ(1u, config.header.bind_field13);
    EXPECT_EQ(4u, config.header.byte_size);
    EXPECT_EQ((std::vector<std::string>{"&1,1:0\x80,3"}), textsOf(config.self_doc));

    // The array gives 3 and the other two variables 1 each. The input and output counts go by
    // variable instead, so they add up to 3 and not to 5.
    EXPECT_EQ(5u, g.nv_element_count);
    EXPECT_EQ(2u, g.input_nv_count);
    EXPECT_EQ(1u, g.output_nv_count);
    ASSERT_EQ(2u, importer.tag_list.size());
    EXPECT_STREQ("tagOut", importer.tag_list[0].name);
    EXPECT_EQ(1u, importer.tag_list[1].index);
    EXPECT_EQ(2u, g.tag_count);
    EXPECT_EQ(1u, g.tag_bind2_count);

    // The order is that of the sort: the value file, with type 1 and index 65535, comes behind the
    // other type 1 file and before the template of type 2.
    ASSERT_EQ(3u, importer.file_list.size());
    EXPECT_STREQ("cpValues", importer.file_list[0].name);
    // The first byte is zero, so the expected string needs its length of 2 spelled out.
    EXPECT_EQ(std::string("\x00\x05", 2), bytesOf(importer.file_list[0].data));
    EXPECT_STREQ("NvValueFile", importer.file_list[1].name);
    EXPECT_EQ(CFileImporter::NvValueFileIndex, importer.file_list[1].index);
    EXPECT_EQ(CFileImporter::NvValueFileType, importer.file_list[1].type);
    EXPECT_EQ("\x0A\x0B\x0C\x0D", bytesOf(importer.file_list[1].data));
    EXPECT_STREQ("cpTemplate", importer.file_list[2].name);
    EXPECT_EQ(2u, importer.file_list[2].type);
    // The bytes are counted after decoding, so the one written here as \x80 counts once: 11 in
    // all.
    EXPECT_EQ(11u, importer.file_list[2].size);
    EXPECT_EQ("1,0:0\x80,3,2;", bytesOf(importer.file_list[2].data));
}

// The two fixtures must give the same description, so a carriage return kept anywhere in a
// described record makes them differ.
TEST(CFileImporterFull, CrLfLineEndsReadAsLf)
{
    CFileImporter lf(xifFixture("full.xif").c_str());
    CFileImporter crlf(xifFixture("crlf.xif").c_str());
    EXPECT_EQ(describe(lf), describe(crlf));
    // Two failed reads would also describe alike; the three variables prove that something was
    // read.
    EXPECT_EQ(3u, crlf.nv_list.size());
    EXPECT_EQ(nullptr, std::strchr(crlf.global_info.run_on, '\r'));
}

// Failures that do not depend on the XIF content: a path that cannot be opened, a null path, and a
// stream that opens but cannot be read. Each gives -1 and a log line.
TEST(CFileImporterFull, OpenAndReadFailures)
{
    {
        LogCapture log(Logger::INFO);
        CFileImporter importer;
        EXPECT_EQ(-1, importer.read_xif_file("/nonexistent/folder/x.xif"));
        // A null path is refused like a missing file, and the message then ends in an empty name.
        EXPECT_EQ(-1, importer.read_xif_file(nullptr));
        const std::string text = log.text();
        EXPECT_NE(text.find("[CFileImporter::read_xif_file] Couldn't open input file: /nonexistent/folder/x.xif\n"),
                  std::string::npos);
        EXPECT_NE(text.find("[CFileImporter::read_xif_file] Couldn't open input file: \n"), std::string::npos);
    }
    {
        // A folder opens as a stream but cannot be read.
        LogCapture log(Logger::INFO);
        CFileImporter importer;
        EXPECT_EQ(-1, importer.read_xif_file(kest::testing::xifFixtureFolder().c_str()));
        EXPECT_NE(log.text().find("Line 1:  unable to read line 1.\n"), std::string::npos);
    }
    {
        // Below INFO nothing is written.
        LogCapture log(Logger::WARN);
        // This fixture logs a field count message at INFO, as the network config test shows, so an
        // empty log proves that the level filtered it.
        CFileImporter importer(xifFixture("netcfg_40.xif").c_str());
        EXPECT_EQ("", log.text());
    }
}

TEST(CFileImporterFull, EveryFixtureReadsAndCopiesCleanly)
{
    // Under the sanitizers this reads every fixture, and copies and frees the records.
    const auto names = kest::testing::allXifFixtures();
    // A wrong or empty fixture folder would let the loop pass without reading anything.
    ASSERT_GE(names.size(), 40u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        LogCapture log(Logger::INFO);
        CFileImporter importer(xifFixture(name).c_str());
        // Copies of the records are made and destroyed while the importer still holds its own, so
        // a chunk owned by two records would be freed twice and be caught.
        std::vector<file_def> files = importer.file_list;
        auto doc = importer.global_info.self_doc;
        EXPECT_EQ(importer.file_list.size(), files.size());
        // Compares after the copy, so it also shows that copying left the source's text in place.
        EXPECT_EQ(textsOf(importer.global_info.self_doc), textsOf(doc));
        EXPECT_LE(importer.global_info.tag_count, importer.tag_list.size());
    }
}
