/*
 * Gives the records their memory handling and access by field number. text_rec owns one malloc
 * block, so its copy, move and destructor keep data, length and capacity in step. The network
 * config and hardware records map numbers counted from 1 onto separate members, and compile-time
 * checks stop a build in which a checked layout has shifted.
 */
#include "fileimport/XifRecords.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace kest {
namespace fileimport {

// The LON driver reads these headers as laid out here.
static_assert(std::is_standard_layout<nv_mt_header>::value, "nv_mt_header must stay a plain record");
static_assert(sizeof(nv_mt_header) == 20 + 20 * sizeof(uint32_t), "nv_mt_header must have no gaps");
static_assert(offsetof(nv_mt_header, index) == 20, "nv_mt_header index follows the name");
static_assert(sizeof(nv_field_info) == 5 * sizeof(uint32_t), "nv_field_info is five numbers");
// 26 words end at byte 104 and the 6 single bytes at 110; two bytes of padding bring the next word
// to 112.
static_assert(offsetof(xif_network_config, fields_33_43) == 112, "Network Config layout");
static_assert(sizeof(xif_hardware) == 14 * sizeof(uint32_t), "Hardware Properties layout");

namespace {

uint8_t* allocate(int32_t size)
{
    // malloc(0) may return null, which would look like a failed allocation, so at least one byte
    // is requested.
    return static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1u));
}

} // namespace

text_rec::text_rec(int32_t size) : data(allocate(size))
{
    if (data) capacity = size > 0 ? size : 1;
}

// data must be null first, because the assignment frees the old pointer.
text_rec::text_rec(const text_rec& other) : data(nullptr)
{
    *this = other;
}

text_rec::text_rec(text_rec&& other) noexcept : length(other.length), capacity(other.capacity), data(other.data)
{
    other.length = 0;
    other.capacity = 0;
    other.data = nullptr;
}

text_rec& text_rec::operator=(const text_rec& other)
{
    if (this == &other) return *this;
    std::free(data);
    length = 0;
    capacity = 0;
    data = nullptr;
    // An empty source, or a failed allocation, leaves this record with null data and both counts
    // 0.
    if (other.data) {
        data = allocate(other.capacity);
        if (data) {
            capacity = other.capacity > 0 ? other.capacity : 1;
            length = other.length;
            if (length > 0) std::memcpy(data, other.data, static_cast<size_t>(length));
        }
    }
    return *this;
}

text_rec& text_rec::operator=(text_rec&& other) noexcept
{
    if (this == &other) return *this;
    std::free(data);
    length = other.length;
    capacity = other.capacity;
    data = other.data;
    other.length = 0;
    other.capacity = 0;
    other.data = nullptr;
    return *this;
}

text_rec::~text_rec()
{
    std::free(data);
}

uint32_t xif_network_config::field(unsigned n) const
{
    if (n >= 1 && n <= 26) return fields_1_26[n - 1];
    if (n >= 27 && n <= 32) return fields_27_32[n - 27];
    if (n >= 33 && n <= 43) return fields_33_43[n - 33];
    return 0;
}

void xif_network_config::setField(unsigned n, uint32_t value)
{
    // Field 27 goes to element 0 of the byte group, where 0x1FF is kept as 0xFF; numbers outside
    // 1..43 change nothing.
    if (n >= 1 && n <= 26) fields_1_26[n - 1] = value;
    else if (n >= 27 && n <= 32) fields_27_32[n - 27] = static_cast<uint8_t>(value & 0xFF);
    else if (n >= 33 && n <= 43) fields_33_43[n - 33] = value;
}

uint32_t xif_hardware::field(unsigned n) const
{
    if (n == 1) return field1;
    if (n == 2) return field2;
    if (n >= 3 && n <= 12) return fields_3_12[n - 3];
    return 0;
}

void xif_hardware::setField(unsigned n, uint32_t value)
{
    if (n == 1) field1 = value;
    else if (n == 2) field2 = value;
    else if (n >= 3 && n <= 12) fields_3_12[n - 3] = value;
}

nv_def::~nv_def() = default;

snvt_def::~snvt_def() = default;

} // namespace fileimport
} // namespace kest
