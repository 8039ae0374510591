#pragma once

#include "fileimport/FileImportApi.h"
#include "fileimport/XifRecords.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace kest {
namespace base {
class Buffer;
}
namespace fileimport {

// Reads one device-interface (XIF) file into plain records. Forgiving: a fault ends
// the reading and is logged at INFO; whatever was read before it stays. Nothing is
// thrown for bad input. Not thread-safe; holds no global state.
class FILEIMPORT_API CFileImporter {
public:
    // Text that is joined by the character form of process_data is cut after the
    // chunk that reaches this many bytes.
    static constexpr uint32_t MaxJoinedText = 11175;
    // Index and type of the NV value file that the NVVAL record becomes.
    static constexpr uint32_t NvValueFileIndex = 65535;
    static constexpr uint32_t NvValueFileType = 1;

    CFileImporter();
    // Reads the file; a failure shows only in the log and in what the lists hold.
    explicit CFileImporter(const char* path);
    virtual ~CFileImporter();
    // The NV definitions are owned: an importer is not copied.
    CFileImporter(const CFileImporter&) = delete;
    CFileImporter& operator=(const CFileImporter&) = delete;

    // 0 on success, -1 on any failure.
    int read_xif_file(const char* path);

    // Replaces the buffer's content by all chunks joined; leaves it alone when the
    // chunks hold no byte.
    static void process_data(const std::vector<text_rec>& chunks, base::Buffer& buffer);
    // With `length` set: stores the size to allocate (joined length + 1, 0 for no
    // chunks, the plain length when cut). With a null `length`: copies the joined text
    // and its NUL into `buffer`, never at or past `size`.
    static void process_data(const std::vector<text_rec>& chunks, unsigned* length, char* buffer, unsigned size);

    xif_global_info global_info;
    std::vector<std::unique_ptr<nv_def>> nv_list; // one per VAR record, file order
    std::vector<nv_mt_header> tag_list;           // one per TAG record, file order
    std::vector<file_def> file_list;              // by type, then index

protected:
    // Reads an open stream as read_xif_file reads a file; the stream stays open.
    int read_xif_stream(FILE* file);

    int read_xif_header(xif_cntrl_struct& control);
    int read_xif_recs(xif_cntrl_struct& control);
    // A VAR or TAG record: its header line, its binding line, and for a VAR
    // its self-documentation, its type and its fields.
    int process_nv_mt(xif_cntrl_struct& control);
    // The steps of process_nv_mt; false (the field-count line logged) for a
    // record that does not have what it must.
    bool read_nv_header(xif_cntrl_struct& control, nv_mt_header& header);
    bool read_nv_bind_info(xif_cntrl_struct& control, nv_mt_header& header);
    // The self-documentation and the type line; the definition, or null.
    std::unique_ptr<nv_def> read_nv_type(xif_cntrl_struct& control, nv_mt_header& header, uint32_t& fieldCount);
    // The field lines; header.byte_size from them. -1 for a line that is not
    // a field (those before it are kept).
    int read_nv_fields(xif_cntrl_struct& control, nv_def& definition, uint32_t fieldCount, nv_mt_header& header);
    int process_file(xif_cntrl_struct& control);
    int add_file_to_list(file_def&& file);
    // Reads the lines after the current one into `list`; the line that ended the list
    // stays current. -1 when the file ended instead. `total` (may be null) receives the
    // bytes decoded.
    static int read_string_list(xif_cntrl_struct& control, std::vector<text_rec>& list, xif_string_mode mode,
                                uint32_t* total);
    // Decodes one line into `target`, which must hold strlen(source) bytes; returns the
    // bytes written.
    static int32_t text_to_binary(const char* source, uint8_t* target, xif_string_mode mode);
    // 0 with the next line in control.line, -1 at the end of the file or on a read error.
    static int get_xif_line(xif_cntrl_struct& control, xif_scan_mode mode);
    // 0 when found equals expected, else logs the field-count line and gives -1.
    static int validate_num_fields(const xif_cntrl_struct& control, const char* what, uint32_t expected,
                                   uint32_t found);
    // The first character that is not white space; a blank when there is none.
    static char first_non_blank_char(const char* text);
    // Value of a hexadecimal digit; 0 for any other character.
    static int toint(char c);

private:
    static int read_line(xif_cntrl_struct& control);
};

} // namespace fileimport
} // namespace kest
