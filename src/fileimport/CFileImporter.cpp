/*
 * Parses a line-based device description into global_info, nv_list, tag_list and file_list. One
 * xif_cntrl_struct carries the stream, the current line and its number through all steps, so a
 * step depends on the line the previous one left there. The header has to come first, because its
 * version decides which field counts are accepted and whether unknown records are skipped. After
 * it, a loop picks a handler by the start of each record's line. Text and data lines are decoded
 * into byte chunks, which process_data can join.
 */
#include "fileimport/CFileImporter.h"

#include "kest/base/Buffer.h"
#include "kest/base/Logger.h"
#include "kest/util/BinaryUtils.h"

#include <cctype>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kest {
namespace fileimport {

using base::Logger;

namespace {

// Names of the header groups and records in the field-count message.
const char* const str_networkConfig = "Network Config";
const char* const str_hardware = "Hardware Properties";
const char* const str_channel = "Channel Parameters";
const char* const str_commMode = "Comm Mode Specific Properties";
const char* const str_timing = "Channel Timing Parameters";
const char* const str_varTagHeader = "VAR/TAG Header";
const char* const str_bindInfo = "Bind Info:";
const char* const str_varTypeInfo = "VAR Type Info";
const char* const str_varFieldInfo = "VAR Field Info";
const char* const str_fileHeader = "FILE Header";
const char* const str_versionKey = "XIF Version";
const char* const str_runOn = "Run on ";
// The closing 0 is the declared size, which makes process_file take the size from the data lines
// that follow.
const char* const str_nvValueFileRecord = "FILE NvValueFile %d %d 0\n";

const unsigned long MaxFileSize = 4294967295UL;

// The cast matters: a negative char passed to std::isspace is undefined behaviour.
bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// A decoded line stops at its terminator or at either line-end character, since read_line keeps
// the newline and a lone CR.
bool endsDecoding(char c)
{
    return c == '\0' || c == '\r' || c == '\n';
}

// Reads up to max unsigned decimal numbers separated by white space, as a chain of
// "%u" conversions would; returns how many were converted (an empty text gives 0).
unsigned scanNumbers(const char* text, uint32_t* out, unsigned max)
{
    unsigned n = 0;
    while (n < max) {
        unsigned value = 0;
        int used = 0;
        // %n reports how many characters the conversion used, so the next round starts right
        // behind the number. Text that is no number ends the scan without an error: "4 7 x 9"
        // gives 2.
        if (std::sscanf(text, "%u%n", &value, &used) != 1) break;
        out[n++] = value;
        text += used;
    }
    return n;
}

// Fields are numbered from 1 and the array from 0, so values[0] goes to field 1.
template <class Group>
void storeNumbers(Group& group, const uint32_t* values, unsigned n)
{
    for (unsigned k = 1; k <= n; ++k) group.setField(k, values[k - 1]);
}

// Copies a C text into a fixed array, cut to fit and always terminated.
template <size_t N>
void copyText(char (&target)[N], const char* source)
{
    // strnlen stops at N - 1, which leaves room for the terminator even when the source is longer.
    const size_t n = strnlen(source, N - 1);
    std::memcpy(target, source, n);
    target[n] = '\0';
}

uint32_t keyLength(const char* key)
{
    return static_cast<uint32_t>(std::strlen(key));
}

bool startsWith(const char* line, const char* key)
{
    return std::strncmp(line, key, keyLength(key)) == 0;
}

} // namespace

CFileImporter::CFileImporter() = default;

// The result of the read is dropped here; a caller that has to know about a failure calls
// read_xif_file itself.
CFileImporter::CFileImporter(const char* path)
{
    read_xif_file(path);
}

CFileImporter::~CFileImporter() = default;

// Opens and closes the file around read_xif_stream. A null path is handled like a file that cannot
// be opened and gives -1.
int CFileImporter::read_xif_file(const char* path)
{
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) {
        if (Logger::_logLevel >= Logger::INFO)
            Logger::info("[CFileImporter::read_xif_file] Couldn't open input file: %s\n", path ? path : "");
        return -1;
    }
    int result = read_xif_stream(file);
    std::fclose(file);
    return result;
}

// Reads from the stream's current position and leaves closing it to the caller. Records are tried
// only after a complete header, as read_xif_recs relies on global_info.extended.
int CFileImporter::read_xif_stream(FILE* file)
{
    xif_cntrl_struct control;
    control.file = file;
    int result = read_xif_header(control);
    if (result == 0) result = read_xif_recs(control);
    return result;
}

// Fetches one line into control.line, newline included, and returns -1 both at the end of the file
// and on a read error. line_no advances only for a line that was delivered, so messages about a
// failed read add 1.
int CFileImporter::read_line(xif_cntrl_struct& control)
{
    // One byte is held back for the terminator.
    const uint32_t keep = (control.line_size < XIF_LINE_SIZE ? control.line_size : XIF_LINE_SIZE) - 1;
    uint32_t n = 0;
    // Tells an empty last read from a last line without a newline: the latter is still delivered.
    bool any = false;
    bool truncated = false;
    for (;;) {
        int c = std::getc(control.file);
        if (c == EOF) break;
        any = true;
        // CR LF reads as LF, as text mode does on the platforms these files come from.
        if (c == '\r') {
            int next = std::getc(control.file);
            if (next == '\n') c = '\n';
            else if (next != EOF) std::ungetc(next, control.file);
        }
        if (n < keep) {
            control.line[n++] = static_cast<char>(c);
            if (c == '\n') break;
        } else {
            truncated = true; // the rest of the line, its end included, is dropped
            if (c == '\n') break;
        }
    }
    // Also runs at the end of the file, so a caller that goes on after -1 sees an empty line and
    // not the previous one.
    control.line[n] = '\0';
    if (std::ferror(control.file)) {
        if (Logger::_logLevel >= Logger::INFO)
            Logger::info("Line %u:  unable to read line %d.\n", control.line_no + 1,
                         static_cast<int>(control.line_no + 1));
        control.line[0] = '\0';
        return -1;
    }
    if (!any) return -1;
    ++control.line_no;
    if (truncated && Logger::_logLevel >= Logger::INFO)
        Logger::info("Line %u:  Line too long - truncated.\n", control.line_no);
    return 0;
}

// Reads on until a line suits the mode. Lines whose first visible character is '#' are comments
// and are dropped in every mode but XIF_ANY_LINE.
int CFileImporter::get_xif_line(xif_cntrl_struct& control, xif_scan_mode mode)
{
    for (;;) {
        if (read_line(control) != 0) return -1;
        if (mode == XIF_ANY_LINE) return 0;
        const char first = first_non_blank_char(control.line);
        if (first == '#') continue;
        const bool blank = first == ' ';
        switch (mode) {
        case XIF_SKIP_COMMENTS:
            return 0;
        case XIF_SKIP_COMMENTS_AND_BLANKS:
            if (!blank) return 0;
            break;
        case XIF_NEXT_BLANK:
            if (blank) return 0;
            break;
        case XIF_ANY_LINE:
            return 0;
        }
    }
}

// Returns a space for a line of white space alone, which is how get_xif_line and read_string_list
// recognize a blank line.
char CFileImporter::first_non_blank_char(const char* text)
{
    while (*text != '\0' && isSpace(*text)) ++text;
    return *text != '\0' ? *text : ' ';
}

// A character that is no hexadecimal digit counts as 0, so callers test with isHex first.
int CFileImporter::toint(char c)
{
    const int value = util::BinaryUtils::hexValue(c);
    return value < 0 ? 0 : value;
}

// Compares and logs only. Record readers that have already failed call it for the message and
// ignore the result; their counts include the leading keyword or the fields that are skipped.
int CFileImporter::validate_num_fields(const xif_cntrl_struct& control, const char* what, uint32_t expected,
                                       uint32_t found)
{
    if (found == expected) return 0;
    if (Logger::_logLevel >= Logger::INFO)
        Logger::info("Line %u (%s):  Should have %u fields, but actually has %u.\n", control.line_no, what,
                     expected, found);
    return -1;
}

// Reads the fixed sequence version, run-on line, program id, network config, four parameter groups
// and self-documentation. The order of the get_xif_line calls is the file format: one call more or
// less shifts everything after it.
int CFileImporter::read_xif_header(xif_cntrl_struct& control)
{
    xif_global_info& info = global_info;
    info.minor = 0;

    if (get_xif_line(control, XIF_SKIP_COMMENTS) != 0) return -1;
    const char* version = std::strstr(control.line, str_versionKey);
    if (!version) return -1;
    unsigned major = 0;
    unsigned minor = 0;
    // The two skipped words are the key itself. A version without a minor part, such as "4",
    // converts one number and is taken as 4.0.
    const int versionFields = std::sscanf(version, "%*s %*s %u.%u", &major, &minor);
    if (versionFields < 1) return -1;
    info.major = major;
    info.minor = versionFields >= 2 ? minor : 0;
    if (info.major < 3 || info.major > 4) {
        if (Logger::_logLevel >= Logger::INFO) {
            Logger::info("XIF version is %u.%u\n", info.major, info.minor);
            Logger::info("This program does not support this XIF version.\n");
        }
        return -1;
    }
    // Set for 4.4 and later minors of 4; read_xif_recs then skips unknown blocks where it would
    // otherwise fail.
    info.extended = info.major == 4 && info.minor > 3 ? 1 : 0;
    copyText(info.version_line, control.line);

    // The line after the version is passed over; the run-on text is expected on the one after
    // that. Blank lines count here, only comments do not.
    if (get_xif_line(control, XIF_SKIP_COMMENTS) != 0) return -1;
    if (get_xif_line(control, XIF_SKIP_COMMENTS) != 0) return -1;
    const char* runOn = std::strstr(control.line, str_runOn);
    if (!runOn) return -1;
    copyText(info.run_on, runOn + keyLength(str_runOn));

    if (get_xif_line(control, XIF_SKIP_COMMENTS_AND_BLANKS) != 0) return -1;
    unsigned id[8];
    if (std::sscanf(control.line, "%2x:%2x:%2x:%2x:%2x:%2x:%2x:%2x", &id[0], &id[1], &id[2], &id[3], &id[4],
                    &id[5], &id[6], &id[7]) != 8)
        return -1;
    // %2x takes at most two digits, so each value fits a byte.
    for (unsigned i = 0; i < 8; ++i) info.program_id[i] = static_cast<uint8_t>(id[i]);

    // Network Config: the count accepted depends on the version and on what the line
    // holds; a file that ends here reads as an empty line.
    const bool version30 = info.major == 3 && info.minor == 0;
    uint32_t values[xif_network_config::count] = {};
    unsigned n = 0;
    if (get_xif_line(control, XIF_SKIP_COMMENTS) == 0) n = scanNumbers(control.line, values, xif_network_config::count);
    // The number found selects the nearest accepted layout at or below it, and the check further
    // down requires an exact match. 23 numbers pass with field 40 set to 1; 24 are measured
    // against 23 and fail. 22 or fewer are measured against 22.
    unsigned expected;
    if (version30) {
        expected = 18;
    } else if (n >= 43) {
        expected = 43;
    } else if (n == 42) {
        expected = 42;
        values[43 - 1] = 0;
    } else if (n == 41) {
        expected = 41;
    } else if (n >= 39) {
        expected = 39;
        values[40 - 1] = 1;
    } else if (n >= 23) {
        expected = 23;
        values[40 - 1] = 1;
    } else {
        expected = 22;
        values[40 - 1] = 1;
        values[23 - 1] = 0;
    }
    // All fields are stored, so those absent from a short layout get 0 or the default chosen
    // above.
    storeNumbers(info.network_config, values, xif_network_config::count);
    info.nv_element_count = 0;
    info.tag_bind2_count = 0;
    if (validate_num_fields(control, str_networkConfig, expected, n) != 0) return -1;

    // The four groups after it; a file that ends before one of them leaves it and the
    // following ones at 0.
    enum { Read, Ended, Failed };
    // Reads one line into a group and tells three outcomes apart, because a missing line is
    // acceptable while a wrong count is not. The array is sized by the group's own count, which
    // also bounds the scan.
    auto readGroup = [&](auto& group, const char* what, unsigned expectedCount) {
        if (get_xif_line(control, XIF_SKIP_COMMENTS) != 0) return Ended;
        uint32_t numbers[std::remove_reference<decltype(group)>::type::count] = {};
        const unsigned found = scanNumbers(control.line, numbers, group.count);
        storeNumbers(group, numbers, found);
        return validate_num_fields(control, what, expectedCount, found) == 0 ? Read : Failed;
    };
    int state = readGroup(info.hardware, str_hardware, version30 ? 11u : 12u);
    if (state == Read) state = readGroup(info.channel, str_channel, xif_channel_params::count);
    if (state == Read) state = readGroup(info.comm_mode, str_commMode, xif_comm_mode_params::count);
    if (state == Read) state = readGroup(info.timing, str_timing, xif_timing_params::count);
    if (state == Failed) return -1;
    if (state == Ended) return 0;

    // The device self-documentation follows the first line that starts with "*".
    do {
        if (get_xif_line(control, XIF_SKIP_COMMENTS) != 0) return 0;
    } while (first_non_blank_char(control.line) != '*');
    // The result is ignored, since a file may end right after this text. The line that ends the
    // list is consumed as well, so record reading starts with the one after it.
    read_string_list(control, info.self_doc, XIF_TEXT_MODE, nullptr);
    return 0;
}

// Dispatches records until the file ends, which counts as success. The first handler that returns
// non-zero stops the import, and what was collected before it stays in the lists.
int CFileImporter::read_xif_recs(xif_cntrl_struct& control)
{
    for (;;) {
        if (get_xif_line(control, XIF_SKIP_COMMENTS_AND_BLANKS) != 0) return 0;
        int result;
        if (startsWith(control.line, "VAR") || startsWith(control.line, "TAG")) {
            result = process_nv_mt(control);
        } else if (startsWith(control.line, "FILE")) {
            result = process_file(control);
        } else if (startsWith(control.line, "NVVAL")) {
            // The line is replaced in place by an equivalent FILE header, so value data takes the
            // same path as other files. Its data lines have not been read yet and follow as usual.
            std::snprintf(control.line, sizeof control.line, str_nvValueFileRecord,
                          static_cast<int>(NvValueFileIndex), static_cast<int>(NvValueFileType));
            result = process_file(control);
        } else if (global_info.extended == 1) {
            // Newer files may carry record kinds this reader does not know: a block
            // runs to the next blank line.
            if (get_xif_line(control, XIF_NEXT_BLANK) != 0) return 0;
            continue;
        } else {
            if (Logger::_logLevel >= Logger::INFO) {
                Logger::info("Line %u:  Unrecognized XIF line -\n%s\n", control.line_no, control.line);
                Logger::info("(Problem may also be due to previous lines.)\n");
            }
            return -1;
        }
        if (result != 0) return result;
    }
}

// Handles both VAR and TAG, which share the header and bind lines. A tag is complete after those
// two; a variable goes on with self-documentation, a type line and its field lines.
int CFileImporter::process_nv_mt(xif_cntrl_struct& control)
{
    // Has to be decided now, because the next line read overwrites control.line.
    const bool isVar = startsWith(control.line, "VAR");
    nv_mt_header header;
    if (!read_nv_header(control, header) || !read_nv_bind_info(control, header)) return -1;
    if (!isVar) {
        header.is_var = 0;
        header.is_snvt = 0;
        tag_list.push_back(header);
        ++global_info.tag_count;
        if (header.bind_field2 != 0) ++global_info.tag_bind2_count;
        return 0;
    }
    uint32_t fieldCount = 0;
    std::unique_ptr<nv_def> definition = read_nv_type(control, header, fieldCount);
    if (!definition) return -1;
    const int result = read_nv_fields(control, *definition, fieldCount, header);
    // Copied only after read_nv_fields, which fills in the field count and byte size.
    definition->header = header;
    // An array size of 0 means a plain variable and counts as one element; an array of 8 adds 8.
    global_info.nv_element_count += header.array_size != 0 ? header.array_size : 1;
    if (header.bind_field4 != 0) ++global_info.output_nv_count;
    else ++global_info.input_nv_count;
    nv_list.push_back(std::move(definition));
    return result;
}

// Needs the name and four numbers, five conversions in all. Messages speak of six fields because
// the leading VAR or TAG is counted too.
bool CFileImporter::read_nv_header(xif_cntrl_struct& control, nv_mt_header& header)
{
    // The name is read bounded; a longer one is refused, not cut, so that two long
    // names with the same beginning never pass as one.
    int nameEnd = 0;
    uint32_t conversions = std::sscanf(control.line, "%*s %19s%n", header.name, &nameEnd) == 1 ? 1u : 0u;
    if (conversions == 1) {
        // %19s stops after 19 characters, so anything but white space or the end at this place
        // means the name was longer.
        const char after = control.line[nameEnd];
        if (after != '\0' && !isSpace(after)) {
            validate_num_fields(control, str_varTagHeader, 6, 2);
            return false;
        }
        uint32_t numbers[4] = {};
        conversions += scanNumbers(control.line + nameEnd, numbers, 4);
        header.index = numbers[0];
        header.header_field4 = numbers[1];
        header.header_field5 = numbers[2];
        header.array_size = numbers[3];
    }
    if (conversions < 5) {
        validate_num_fields(control, str_varTagHeader, 6, conversions + 1);
        return false;
    }
    return true;
}

// Reads the line after the header, which must hold 13 numbers. The third is left out, so 13 found
// make 12 conversions.
bool CFileImporter::read_nv_bind_info(xif_cntrl_struct& control, nv_mt_header& header)
{
    if (get_xif_line(control, XIF_SKIP_COMMENTS) != 0) return false;
    uint32_t bind[13] = {};
    const unsigned bindFound = scanNumbers(control.line, bind, 13);
    const uint32_t bindConversions = bindFound <= 2 ? bindFound : bindFound - 1; // field 3 is not kept
    if (bindConversions != 12) {
        validate_num_fields(control, str_bindInfo, 13, bindConversions + 1);
        return false;
    }
    header.bind_field1 = bind[0];
    header.bind_field2 = bind[1];
    header.bind_field4 = bind[3];
    header.bind_field5 = bind[4];
    header.bind_field6 = bind[5];
    header.bind_field7 = bind[6];
    header.bind_field8 = bind[7];
    header.bind_field9 = bind[8];
    header.bind_field10 = bind[9];
    header.bind_field11 = bind[10];
    header.bind_field12 = bind[11];
    header.bind_field13 = bind[12];
    return true;
}

// Returns null when the type line is missing or malformed. On success fieldCount tells how many
// field lines follow.
std::unique_ptr<nv_def> CFileImporter::read_nv_type(xif_cntrl_struct& control, nv_mt_header& header,
                                                    uint32_t& fieldCount)
{
    std::vector<text_rec> selfDoc;
    // The list ends at the first line that is neither quoted nor starred, and that line stays in
    // control.line. It is the type line, so nothing may be read in between.
    if (read_string_list(control, selfDoc, XIF_TEXT_MODE, nullptr) != 0) return nullptr; // no type line
    unsigned snvtIndex = 0;
    unsigned fields = 0;
    const int typeFields = std::sscanf(control.line, "%u %*s %u", &snvtIndex, &fields);
    const uint32_t typeConversions = typeFields > 0 ? static_cast<uint32_t>(typeFields) : 0;
    if (typeConversions != 2) {
        validate_num_fields(control, str_varTypeInfo, 3, typeConversions + 1);
        return nullptr;
    }
    fieldCount = fields;
    header.is_var = 1;
    std::unique_ptr<nv_def> definition;
    // A non-zero index selects a snvt_def that remembers it; 0 gives a plain nv_def. Either way
    // the field lines are read next.
    if (snvtIndex != 0) {
        std::unique_ptr<snvt_def> standard(new snvt_def);
        standard->snvt_index = snvtIndex;
        definition = std::move(standard);
        header.is_snvt = 1;
    } else {
        definition.reset(new nv_def);
        header.is_snvt = 0;
    }
    definition->self_doc = std::move(selfDoc);
    return definition;
}

// Reads up to fieldCount field lines and adds up the size in bytes. If the file ends early the
// loop stops without an error, so field_list can hold fewer entries than header.field_count says.
int CFileImporter::read_nv_fields(xif_cntrl_struct& control, nv_def& definition, uint32_t fieldCount,
                                  nv_mt_header& header)
{
    int result = 0;
    uint32_t byteSize = 0;
    // Any value but 3 would do: it makes a leading bit field open a byte of its own.
    uint32_t previousType = 5;
    uint32_t nextFreeBit = 8;
    for (uint32_t i = 0; i < fieldCount; ++i) {
        if (get_xif_line(control, XIF_SKIP_COMMENTS_AND_BLANKS) != 0) break;
        uint32_t v[5] = {};
        const unsigned found = scanNumbers(control.line, v, 5);
        if (found != 5) {
            validate_num_fields(control, str_varFieldInfo, 5, found);
            result = -1;
            break;
        }
        const nv_field_info field{v[0], v[1], v[2], v[3], v[4]};
        definition.field_list.push_back(field);
        switch (field.field_type) {
        case 0:
        case 1:
            // An element count of 0 stands for a single element, here and for the two-byte type
            // below.
            byteSize += field.element_count != 0 ? field.element_count : 1;
            break;
        case 2:
            byteSize += field.element_count != 0 ? 2 * field.element_count : 2;
            break;
        case 3:
            // Bit fields share a byte while each starts at or after the last one's end.
            if (!(previousType == 3 && field.bit_offset != 0 && field.bit_offset >= nextFreeBit)) byteSize += 1;
            // With 4 bits at offset 0 this becomes 4, so a following bit field at offset 4 shares
            // the byte and the total stays 1. One at offset 0 opens a new byte.
            nextFreeBit = field.bit_offset + field.size;
            break;
        case 4:
            byteSize += field.size;
            break;
        default:
            // An unknown type discards the sum so far, though later fields are still added to it.
            byteSize = 0;
            break;
        }
        previousType = field.field_type;
    }
    header.field_count = fieldCount;
    header.byte_size = byteSize;
    return result;
}

// Takes the header from control.line, then the data lines up to a blank line or the end of the
// file. The size on the header line is optional; three fields leave it at 0.
int CFileImporter::process_file(xif_cntrl_struct& control)
{
    file_def file;
    unsigned index = 0;
    unsigned type = 0;
    unsigned long declared = 0;
    const int fields = std::sscanf(control.line, "%*s %16s %u %u %lu", file.name, &index, &type, &declared);
    if (fields != 3 && fields != 4) {
        validate_num_fields(control, str_fileHeader, 4, fields > 0 ? static_cast<uint32_t>(fields) + 1 : 1);
        return -1;
    }
    // Sizes are 32-bit: a larger number (or a negative one, which reads as huge) is
    // refused rather than cut to a size that does not match the data.
    if (fields == 4 && declared > MaxFileSize) {
        if (Logger::_logLevel >= Logger::INFO)
            Logger::info("Line %u (%s):  File size %lu is out of range.\n", control.line_no, str_fileHeader, declared);
        return -1;
    }
    file.index = index;
    file.type = type;

    uint32_t actual = 0;
    // A -1 from here only means that the file ended behind the data, so it is not treated as a
    // failure.
    read_string_list(control, file.data, XIF_DATA_MODE, &actual);
    if (declared == 0 && actual == 0) {
        if (Logger::_logLevel >= Logger::INFO)
            Logger::info("Line %u:  File index %u, no data or size\n", control.line_no, file.index);
        return -1;
    }
    // A contradiction between the two sizes drops this file but returns 0, so the import goes on
    // with the next record.
    if (declared != 0 && actual != 0 && actual != declared) {
        if (Logger::_logLevel >= Logger::INFO)
            Logger::info("Line %u:  File index %u: specified size of %lu does not match actual\n  size of %lu.\n",
                         control.line_no, file.index, declared, static_cast<unsigned long>(actual));
        return 0;
    }
    // Counted bytes win. Without data lines the declared size is kept, and the entry then has a
    // size but no data.
    file.size = actual != 0 ? actual : static_cast<uint32_t>(declared);
    return add_file_to_list(std::move(file));
}

// Keeps file_list ordered by type, then index. With entries (1,0), (1,2) and (2,0), a new (1,1)
// goes before (1,2). A duplicate is inserted behind its equal but gives -1, which ends the import.
int CFileImporter::add_file_to_list(file_def&& file)
{
    int result = 0;
    // The list size doubles as "no larger entry found yet" and, if it stays, as the position at
    // the end.
    size_t position = file_list.size();
    for (size_t i = 0; i < file_list.size(); ++i) {
        const file_def& entry = file_list[i];
        if (entry.type == file.type && entry.index == file.index) {
            if (Logger::_logLevel >= Logger::INFO) {
                if (file.index == NvValueFileIndex)
                    Logger::info("File index %u is reserved for NV value files.\n", file.index);
                else
                    Logger::info("File index %u, file type %u is a duplicate.\n", file.index, file.type);
            }
            result = -1;
        }
        const bool after = entry.type > file.type || (entry.type == file.type && entry.index > file.index);
        if (after && position == file_list.size()) position = i;
    }
    // The move has to be last, since the loop above still reads the file's type and index.
    file_list.insert(file_list.begin() + static_cast<std::ptrdiff_t>(position), std::move(file));
    return result;
}

// Decodes lines into records until one does not belong. In text mode that is the first line
// without a leading quote, lines starting with '*' being skipped; in data mode it is a blank line.
// Returns -1 only when no further line could be read, and the records gathered until then stay in
// the list.
int CFileImporter::read_string_list(xif_cntrl_struct& control, std::vector<text_rec>& list, xif_string_mode mode,
                                    uint32_t* total)
{
    uint32_t sum = 0;
    int result = 0;
    for (;;) {
        if (get_xif_line(control, XIF_SKIP_COMMENTS) != 0) {
            result = -1;
            break;
        }
        const char first = first_non_blank_char(control.line);
        if (mode == XIF_TEXT_MODE) {
            if (first == '*') continue;
            if (first != '"') break;
        } else if (first == ' ') {
            break;
        }
        // The line length is enough room, because text_to_binary uses up at least one character
        // for every byte it writes.
        text_rec record(static_cast<int32_t>(std::strlen(control.line)));
        if (!record.data) continue;
        record.length = text_to_binary(control.line, record.data, mode);
        sum += static_cast<uint32_t>(record.length);
        list.push_back(std::move(record));
    }
    if (total) *total = sum;
    return result;
}

// Decodes one line and returns the number of bytes written, without adding a terminator. A leading
// quote selects character copying; otherwise the line is read as hexadecimal digits. Backslash
// escapes work in both forms.
int32_t CFileImporter::text_to_binary(const char* source, uint8_t* target, xif_string_mode mode)
{
    const char* p = source;
    while (*p == ' ' || *p == '\t') ++p;
    const bool quoted = *p == '"';
    if (quoted) ++p;
    int32_t n = 0;
    while (!endsDecoding(*p)) {
        const char c = *p;
        if (c == '\\') {
            const char next = p[1];
            if (next == 'x') {
                // "\xHH" is one byte; a broken escape gives nothing, the character that
                // broke it included.
                if (!isHex(p[2])) {
                    if (endsDecoding(p[2])) break;
                    p += 3;
                    continue;
                }
                if (!isHex(p[3])) {
                    if (endsDecoding(p[3])) break;
                    p += 4;
                    continue;
                }
                // "\x41" becomes the single byte 65, and four characters are used up.
                target[n++] = static_cast<uint8_t>(toint(p[2]) << 4 | toint(p[3]));
                p += 4;
                continue;
            }
            // Other escapes are not interpreted: the backslash and the character after it are both
            // kept.
            target[n++] = '\\';
            if (endsDecoding(next)) break;
            target[n++] = static_cast<uint8_t>(next);
            p += 2;
            continue;
        }
        if (quoted) {
            // Only in data mode does a second quote end the text; in text mode it is copied like
            // any other character.
            if (mode == XIF_DATA_MODE && c == '"') break;
            target[n++] = static_cast<uint8_t>(c);
            ++p;
            continue;
        }
        // Bare: hexadecimal digits, in pairs where they stand together; "0x" before a
        // pair is a prefix; everything else separates.
        if (c == '0' && p[1] == 'x' && isHex(p[2]) && isHex(p[3])) {
            target[n++] = static_cast<uint8_t>(toint(p[2]) << 4 | toint(p[3]));
            p += 4;
        } else if (isHex(c)) {
            // Digits pair from the left, so "1FA" gives 0x1F and 0x0A.
            if (isHex(p[1])) {
                target[n++] = static_cast<uint8_t>(toint(c) << 4 | toint(p[1]));
                p += 2;
            } else {
                target[n++] = static_cast<uint8_t>(toint(c));
                ++p;
            }
        } else {
            ++p;
        }
    }
    return n;
}

void CFileImporter::process_data(const std::vector<text_rec>& chunks, base::Buffer& buffer)
{
    uint64_t sum = 0;
    for (const text_rec& chunk : chunks)
        if (chunk.data && chunk.length > 0) sum += static_cast<uint64_t>(chunk.length);
    // With nothing to join, the buffer keeps its earlier content.
    if (sum == 0) return;
    buffer.setData(nullptr, 0);
    for (const text_rec& chunk : chunks)
        if (chunk.data && chunk.length > 0) buffer.append(chunk.data, static_cast<uint32_t>(chunk.length));
}

// Works in two ways. With length set it only measures and never writes to buffer; with length null
// and a buffer it copies. The measured length includes the terminator, so chunks of 3 and 4 bytes
// give 8, while an empty list gives 0.
void CFileImporter::process_data(const std::vector<text_rec>& chunks, unsigned* length, char* buffer, unsigned size)
{
    const bool copying = length == nullptr && buffer != nullptr;
    uint64_t position = 0;
    bool allTaken = true;
    for (const text_rec& chunk : chunks) {
        // Tested before each chunk, so the total can pass the limit by part of one chunk. The
        // terminator is then not counted.
        if (position >= MaxJoinedText) {
            allTaken = false;
            break;
        }
        const uint64_t chunkLength = chunk.data && chunk.length > 0 ? static_cast<uint64_t>(chunk.length) : 0;
        if (copying) {
            // A chunk is copied whole or not at all, with room left for the terminator. For size 6
            // and chunks of 3 and 4 bytes, the first is copied and the second puts the terminator
            // at index 3. position still advances to 7, which keeps later chunks out.
            if (position + chunkLength < size) {
                if (chunkLength) std::memcpy(buffer + position, chunk.data, static_cast<size_t>(chunkLength));
            } else if (position < size) {
                buffer[position] = '\0';
            }
        }
        position += chunkLength;
    }
    if (allTaken && !chunks.empty()) {
        if (copying && position < size) buffer[position] = '\0';
        ++position;
    }
    if (length) *length = static_cast<unsigned>(position);
}

} // namespace fileimport
} // namespace kest
