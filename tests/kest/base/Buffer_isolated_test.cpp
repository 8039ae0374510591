// A program of its own: it replaces the global operator new.
#include "kest/base/Buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

using kest::base::Buffer;

// Array allocations can be made to fail on demand, to show that a failed
// growth leaves the buffer's content in place.
namespace {
// Works once: the next operator new[] clears it and throws, so later array allocations succeed
// again. A direct call of plain operator new does not look at it.
bool g_failNextArrayNew = false;
}

// The replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n)
{
    // malloc(0) may return null, which would pass for a failure here, so a request for no bytes
    // asks for one.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    if (g_failNextArrayNew) {
        g_failNextArrayNew = false;
        throw std::bad_alloc();
    }
    // Arrays get their memory from the replaced operator new, and so from malloc, which is why the
    // array forms of delete below can also use free.
    return operator new(n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::vector<uint8_t> bytesOf(const Buffer& b)
{
    // For a buffer without storage this is null plus 0, a valid empty range in C++.
    return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}

Buffer make(std::vector<uint8_t> bytes)
{
    return Buffer(bytes.data(), uint32_t(bytes.size()));
}

TEST(Buffer, ConstructorsSizeExactly)
{
    const uint8_t src[] = {1, 2, 3};
    struct Case {
        const char* name;
        Buffer buffer;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"default", Buffer(), {}},
        {"count", Buffer(4u), {0, 0, 0, 0}},
        {"zero count", Buffer(0u), {}},
        {"bytes", Buffer(src, 3), {1, 2, 3}},
        {"null bytes", Buffer(nullptr, 5), {0, 0, 0, 0, 0}},
        {"bytes, zero count", Buffer(src, 0), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytesOf(c.buffer), c.bytes) << c.name;
        EXPECT_EQ(c.buffer.getReserved(), c.bytes.size()) << c.name;
        // Storage exists only where there are bytes: a zero count leaves the pointer null, even
        // with a real source.
        EXPECT_EQ(c.buffer.getData() == nullptr, c.bytes.empty()) << c.name;
    }
}

TEST(Buffer, SetSizeGrowsByHalfAndZeroFills)
{
    Buffer b = make({7, 8, 9});
    b.setSize(10);
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{7, 8, 9, 0, 0, 0, 0, 0, 0, 0}));
    // Growth reserves half more than the size asked for: 10 + 10 / 2 = 15.
    EXPECT_EQ(b.getReserved(), 15u);
    // Leaves a non-zero byte beyond the coming cut to 2. Growing back to 4 stays within the
    // reserve, and must still zero bytes 2 and 3 rather than bring the old values back.
    b[3] = 0xAA;
    b.setSize(2);
    EXPECT_EQ(b.getReserved(), 15u);
    b.setSize(4);
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{7, 8, 0, 0}));
    b.setSize(0);
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(b.getReserved(), 15u);
}

TEST(Buffer, SetData)
{
    Buffer b = make({1, 2, 3, 4, 5});
    // from its own storage, overlapping
    b.setData(b.getData() + 1, b.getSize() - 1);
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{2, 3, 4, 5}));
    // Four bytes fit into the five reserved, so the storage stays. Source and target then share
    // three bytes, which a plain memcpy would not allow.
    EXPECT_EQ(b.getReserved(), 5u);

    const uint8_t longer[] = {9, 9, 9, 9, 9, 9, 9, 9};
    b.setData(longer, 8);
    EXPECT_EQ(bytesOf(b), std::vector<uint8_t>(8, 9));
    EXPECT_EQ(b.getReserved(), 12u);

    // A null source drops the storage and ignores the count, unlike the constructor and append(),
    // which add zero bytes for it.
    b.setData(nullptr, 5);
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(b.getReserved(), 0u);
    EXPECT_EQ(b.getData(), nullptr);
}

TEST(Buffer, CopiesAreDeepAndReuseStorage)
{
    Buffer ten(10u);
    ten[0] = 1;
    Buffer copy(ten);
    // The source reserves exactly 10, but the copy grows like setSize() and reserves 10 + 5 = 15.
    EXPECT_EQ(copy.getReserved(), 15u);
    EXPECT_NE(copy.getData(), ten.getData());
    EXPECT_EQ(copy, ten);

    Buffer assigned;
    assigned = ten;
    EXPECT_EQ(assigned.getReserved(), 15u);
    assigned = Buffer(4u);
    EXPECT_EQ(assigned.getSize(), 4u);
    // Assigning a smaller buffer writes into the storage already there. Taking over the
    // temporary's storage instead would show 4 here.
    EXPECT_EQ(assigned.getReserved(), 15u);

    const uint8_t* before = assigned.getData();
    Buffer& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.getData(), before);
    EXPECT_EQ(assigned.getSize(), 4u);
}

TEST(Buffer, ComparesBySizeFirst)
{
    // A shorter buffer is less whatever it holds, so {0xFF} comes before {0x00, 0x00}. The bytes
    // count only when the sizes are equal.
    struct Case {
        std::vector<uint8_t> a, b;
        bool equal, less;
    } cases[] = {
        {{0xFF}, {0x00, 0x00}, false, true},
        {{0x00, 0x00}, {0xFF}, false, false},
        {{0x01, 0x02}, {0x01, 0x03}, false, true},
        {{0x01, 0x03}, {0x01, 0x02}, false, false},
        {{0x80}, {0x7F}, false, false}, // unsigned bytes
        {{1, 2, 3}, {1, 2, 3}, true, false},
        {{}, {}, true, false},
    };
    for (const auto& c : cases) {
        Buffer a = make(c.a), b = make(c.b);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(a != b, !c.equal);
        EXPECT_EQ(a < b, c.less);
    }
    // Reserved room has no part in equality: size 0 with storage equals size 0 without.
    Buffer roomy(8u);
    roomy.setSize(0);
    EXPECT_EQ(roomy, Buffer());
}

TEST(Buffer, AppendAndConcatenate)
{
    Buffer a = make({1, 2});
    Buffer sum = a + make({3});
    EXPECT_EQ(bytesOf(sum), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(sum.getReserved(), 3u);

    a += a;
    EXPECT_EQ(bytesOf(a), (std::vector<uint8_t>{1, 2, 1, 2}));
    // The sum above is sized exactly, while += reserves for growth: 4 + 4 / 2 = 6. The next +=
    // needs 8 bytes and so has to move its own source.
    EXPECT_EQ(a.getReserved(), 6u);
    a += a; // does not fit: grows while reading itself
    EXPECT_EQ(bytesOf(a), (std::vector<uint8_t>{1, 2, 1, 2, 1, 2, 1, 2}));

    Buffer b;
    // Since C++17 the calls to the left run before the arguments of the last append, so getData()
    // points at the 5 already stored. Read earlier it would be null, and the last byte would be 0.
    b.append(uint8_t(5)).append(nullptr, 2).append(b.getData(), 1);
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{5, 0, 0, 5}));
    b += Buffer();
    EXPECT_EQ(b.getSize(), 4u);
}

TEST(Buffer, ZeroClearAndRelease)
{
    Buffer b(10u);
    for (uint32_t i = 0; i < 10; ++i) b[i] = 0xAA;
    b.setSize(2);
    b.setZero();
    EXPECT_EQ(b.getSize(), 2u);
    // Reads past the size on purpose: setZero() clears all 10 reserved bytes, not just the 2 in
    // use.
    EXPECT_EQ(std::vector<uint8_t>(b.getData(), b.getData() + b.getReserved()), std::vector<uint8_t>(10, 0));

    b.clear();
    EXPECT_EQ(b.getReserved(), 0u);
    EXPECT_EQ(b.getData(), nullptr);

    Buffer r = make({1, 2, 3});
    // The pointer has to be fetched before release(), which forgets the storage without freeing
    // it. From then on the caller owns the array and must free it with delete[].
    uint8_t* taken = r.getData();
    r.release();
    EXPECT_EQ(r.getSize(), 0u);
    EXPECT_EQ(r.getData(), nullptr);
    EXPECT_EQ(taken[2], 3);
    delete[] taken;
}

TEST(Buffer, FailedGrowthKeepsContent)
{
    const uint8_t longer[] = {9, 9, 9, 9, 9, 9};
    struct Case {
        const char* name;
        void (*grow)(Buffer&, const Buffer&);
    } cases[] = {
        {"setData", [](Buffer& b, const Buffer& s) { b.setData(s.getData(), s.getSize()); }},
        {"setSize", [](Buffer& b, const Buffer&) { b.setSize(100); }},
        {"operator+=", [](Buffer& b, const Buffer& s) { b += s; }},
        {"append", [](Buffer& b, const Buffer& s) { b.append(s.getData(), s.getSize()); }},
    };
    for (const auto& c : cases) {
        Buffer b = make({1, 2, 3});
        Buffer source(longer, 6);
        // Set only after both buffers are built, or their own allocations would use up the
        // failure. The target reserves exactly 3 bytes and the steps need 6, 100, 9 and 9, so each
        // one has to allocate.
        g_failNextArrayNew = true;
        EXPECT_THROW(c.grow(b, source), std::bad_alloc) << c.name;
        // Cleared here too, so that a step that did not allocate cannot make the next row fail.
        g_failNextArrayNew = false;
        EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{1, 2, 3})) << c.name;
        EXPECT_EQ(b.getReserved(), 3u) << c.name;
    }
}

} // namespace
