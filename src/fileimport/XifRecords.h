#pragma once

#include "fileimport/FileImportApi.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// The records of one read device-interface (XIF) file. The LON driver reads them field
// by field, so field order and widths are fixed: change neither without the readers.
// Numbered groups ("field n") count from 1, as the fields stand on their line.

namespace kest {
namespace fileimport {

// Size of the reader's line buffer: 1025 characters and the terminating NUL.
const uint32_t XIF_LINE_SIZE = 1026;

// One decoded line. Owns its buffer (C allocator): copies are deep, moves hand it
// over, the destructor frees it. Never free `data` yourself.
struct FILEIMPORT_API text_rec {
    int32_t length = 0;   // bytes decoded
    int32_t capacity = 0; // bytes allocated
    uint8_t* data = nullptr;

    text_rec() = default;
    // An empty record with room for `size` bytes (at least one is allocated).
    explicit text_rec(int32_t size);
    text_rec(const text_rec& other);
    text_rec(text_rec&& other) noexcept;
    text_rec& operator=(const text_rec& other);
    text_rec& operator=(text_rec&& other) noexcept;
    ~text_rec();
};

// A run of numbers of one header line, stored as read.
template <unsigned N>
struct xif_number_group {
    uint32_t fields[N] = {};

    static constexpr unsigned count = N;
    // Field n (from 1); 0 outside 1..N.
    uint32_t field(unsigned n) const { return n >= 1 && n <= N ? fields[n - 1] : 0; }
    void setField(unsigned n, uint32_t value)
    {
        if (n >= 1 && n <= N) fields[n - 1] = value;
    }
};

typedef xif_number_group<10> xif_channel_params;
typedef xif_number_group<12> xif_comm_mode_params;
typedef xif_number_group<15> xif_timing_params;

// The Network Config line: fields 27 to 32 are kept as single bytes (the low byte of
// the number read).
struct FILEIMPORT_API xif_network_config {
    uint32_t fields_1_26[26] = {};
    uint8_t fields_27_32[6] = {};
    uint32_t fields_33_43[11] = {};

    static constexpr unsigned count = 43;
    // Field n (from 1); 0 outside 1..43.
    uint32_t field(unsigned n) const;
    void setField(unsigned n, uint32_t value);
};

// The Hardware Properties line; two words between fields 2 and 3 are never set.
struct FILEIMPORT_API xif_hardware {
    uint32_t field1 = 0;
    uint32_t field2 = 0;
    uint32_t unset[2] = {};
    uint32_t fields_3_12[10] = {};

    static constexpr unsigned count = 12;
    // Field n (from 1); 0 outside 1..12.
    uint32_t field(unsigned n) const;
    void setField(unsigned n, uint32_t value);
};

struct FILEIMPORT_API xif_global_info {
    char version_line[XIF_LINE_SIZE] = {}; // as read, line end included when it fitted
    uint32_t major = 0;
    uint32_t minor = 0;
    char run_on[XIF_LINE_SIZE] = {}; // text after "Run on ", line end included
    uint8_t program_id[8] = {};
    uint32_t nv_element_count = 0; // sum of VAR array sizes, 1 for a plain VAR
    uint32_t tag_bind2_count = 0;  // TAG records with bind field 2 non-zero
    uint32_t input_nv_count = 0;   // VAR records with bind field 4 zero
    uint32_t output_nv_count = 0;  // VAR records with bind field 4 non-zero
    uint32_t tag_count = 0;
    uint32_t extended = 0; // 1 for version 4.4 and later 4.x
    xif_network_config network_config;
    xif_hardware hardware;
    xif_channel_params channel;
    xif_comm_mode_params comm_mode;
    xif_timing_params timing;
    std::vector<text_rec> self_doc; // device self-documentation, one record per line
};

// The header of one VAR or TAG record; no gaps between the fields.
struct FILEIMPORT_API nv_mt_header {
    char name[20] = {}; // at most 19 characters
    uint32_t index = 0;       // header field 3
    uint32_t array_size = 0;  // header field 6; 0: not an array
    uint32_t field_count = 0; // from the VAR type line; 0 for a TAG
    uint32_t byte_size = 0;   // from the VAR field lines; 0 for a TAG
    uint32_t header_field4 = 0;
    uint32_t header_field5 = 0;
    // The bind line's numbers; bind field 3 is not kept.
    uint32_t bind_field1 = 0;
    uint32_t bind_field2 = 0;
    uint32_t bind_field4 = 0; // direction: 0 input, else output
    uint32_t bind_field5 = 0;
    uint32_t bind_field6 = 0;
    uint32_t bind_field7 = 0;
    uint32_t bind_field8 = 0;
    uint32_t bind_field9 = 0;
    uint32_t bind_field10 = 0;
    uint32_t bind_field11 = 0;
    uint32_t bind_field12 = 0;
    uint32_t bind_field13 = 0; // non-zero: the NV carries a configuration value
    uint32_t is_var = 0;       // 1 for a VAR, 0 for a TAG
    uint32_t is_snvt = 0;      // 1 when the type line gave a standard type index
};

// One field line of a VAR record, numbers in the order of the line.
struct FILEIMPORT_API nv_field_info {
    uint32_t field_type = 0;
    uint32_t bit_offset = 0;
    uint32_t size = 0;
    uint32_t number4 = 0; // the line's fourth number, stored as read
    uint32_t element_count = 0;
};

// A VAR record whose type line gave standard type index 0.
struct FILEIMPORT_API nv_def {
    nv_mt_header header;
    std::vector<nv_field_info> field_list;
    std::vector<text_rec> self_doc;

    virtual ~nv_def();
};

// A VAR record of a standard type.
struct FILEIMPORT_API snvt_def : nv_def {
    uint32_t snvt_index = 0;

    ~snvt_def() override;
};

// A FILE record; the NVVAL record becomes "NvValueFile", index 65535, type 1.
struct FILEIMPORT_API file_def {
    char name[20] = {}; // at most 16 characters are read
    uint32_t index = 0;
    uint32_t type = 0;
    uint32_t size = 0;
    std::vector<text_rec> data; // decoded data lines
};

// Reader state for one file.
struct xif_cntrl_struct {
    FILE* file = nullptr;
    uint32_t line_no = 0; // lines read so far
    char line[XIF_LINE_SIZE] = {};
    uint32_t line_size = XIF_LINE_SIZE;
};

// How the next line is picked. Comment: first non-blank character "#"; blank: only
// white space.
enum xif_scan_mode {
    XIF_ANY_LINE = 0,
    XIF_SKIP_COMMENTS = 1,
    XIF_SKIP_COMMENTS_AND_BLANKS = 2,
    XIF_NEXT_BLANK = 3, // skips comment and non-blank lines
};

// Self-documentation is read as text, file contents as data.
enum xif_string_mode {
    XIF_TEXT_MODE = 0,
    XIF_DATA_MODE = 1,
};

} // namespace fileimport
} // namespace kest
