/*
 * Exercises a byte packet with a current position and a byte order. Writes go in at the position,
 * overwrite what is there and grow the packet past its end; reads start at the same position and
 * fail without side effects when too few bytes are left. Numbers follow the packet's byte order,
 * while byte runs are reversed only on request. Most tests build a packet with packetOf(), which
 * starts at position 0, and compare its content through bytesOf().
 */
#include "kest/base/Packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <vector>

using kest::base::BigEndian;
using kest::base::Buffer;
using kest::base::Endianess;
using kest::base::LittleEndian;
using kest::base::Packet;

namespace {

std::vector<uint8_t> bytesOf(const Packet& p)
{
    const Buffer& b = p.getBuffer();
    return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}

// `bytes` is gone after the return, so the packet has to hold a copy.
Packet packetOf(std::vector<uint8_t> bytes, Endianess order = BigEndian)
{
    return Packet(order, bytes.data(), uint32_t(bytes.size()));
}

// Writes value in both orders, expecting bigEndian (and its reverse), then reads it back.
template <typename T>
void checkWidth(T value, std::vector<uint8_t> bigEndian)
{
    // Little-endian is the big-endian sequence read backwards, so one expected list serves both
    // orders.
    std::vector<uint8_t> littleEndian(bigEndian.rbegin(), bigEndian.rend());
    for (Endianess order : {BigEndian, LittleEndian}) {
        SCOPED_TRACE(testing::Message() << "width " << sizeof(T) << " order " << order);
        Packet writer(order);
        writer.add(value);
        EXPECT_EQ(bytesOf(writer), order == BigEndian ? bigEndian : littleEndian);
        EXPECT_EQ(writer.getPos(), sizeof(T));

        // A second packet over the written bytes starts at 0, whereas the writer stands at its
        // end.
        Packet reader(order, writer.getBuffer().getData(), writer.getSize());
        T peeked{}, got{};
        // Peeking must deliver the value and leave the position, so that the read after it finds
        // the same bytes.
        EXPECT_TRUE(reader.peek(peeked));
        EXPECT_EQ(reader.getPos(), 0u);
        EXPECT_TRUE(reader.read(got));
        EXPECT_EQ(peeked, value);
        EXPECT_EQ(got, value);
        EXPECT_TRUE(reader.isEnd());
    }
}

TEST(Packet, EveryWidthInBothOrders)
{
    checkWidth<int8_t>(-2, {0xFE});
    checkWidth<uint8_t>(0xA5, {0xA5});
    checkWidth<uint16_t>(0x1234, {0x12, 0x34});
    // Negative values show the two's complement form: -2 is FF FE in 16 bits, with FE last in
    // big-endian order.
    checkWidth<int16_t>(-2, {0xFF, 0xFE});
    checkWidth<uint32_t>(0x12345678u, {0x12, 0x34, 0x56, 0x78});
    checkWidth<int32_t>(-2, {0xFF, 0xFF, 0xFF, 0xFE});
    checkWidth<uint64_t>(0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7, 8});
    checkWidth<int64_t>(-2, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
    checkWidth<float>(1.0f, {0x3F, 0x80, 0x00, 0x00});
    // -2.5 is -1.25 * 2^1: sign bit 1, exponent 127 + 1 = 128 and fraction 0.25 make C0 20 00 00.
    checkWidth<float>(-2.5f, {0xC0, 0x20, 0x00, 0x00});
    checkWidth<double>(1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
    // Holds on little-endian hosts.
    EXPECT_EQ(Packet::getHostByteOrder(), LittleEndian);
    EXPECT_EQ(Packet().getEndianess(), BigEndian);
}

TEST(Packet, ReadsPastTheEndChangeNothing)
{
    Packet p = packetOf({1, 2, 3, 4, 5, 6, 7});
    // One byte is left, so even the two-byte read is one byte short.
    ASSERT_TRUE(p.setPos(6));
    // The starting values are markers: a failed read must not leave a partial or zeroed result in
    // them.
    uint16_t u16 = 0xBEEF;
    uint32_t u32 = 0xBEEF;
    uint64_t u64 = 0xBEEF;
    double d = 9.5;
    EXPECT_FALSE(p.peek(u16));
    EXPECT_FALSE(p.read(u16));
    EXPECT_FALSE(p.read(u32));
    EXPECT_FALSE(p.read(u64));
    EXPECT_FALSE(p.read(d));
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(u32, 0xBEEFu);
    EXPECT_EQ(u64, 0xBEEFu);
    EXPECT_EQ(d, 9.5);
    EXPECT_EQ(p.getPos(), 6u);
    // The refused reads used nothing up, so the last byte can still be read on its own.
    uint8_t last = 0;
    EXPECT_TRUE(p.read(last));
    EXPECT_EQ(last, 7);
    EXPECT_TRUE(p.isEnd());
    EXPECT_FALSE(p.read(last));
}

TEST(Packet, ByteRunReadsRefuseCountsThatWouldWrap)
{
    // From position 2 there are four bytes left, so 5 is just too many. The largest counts would
    // wrap in 32 bits: 2 + 0xFFFFFFFE is 0 and 2 + 0xFFFFFFFF is 1, which a plain comparison of
    // the sum with the size would accept.
    const uint32_t counts[] = {5, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    for (uint32_t n : counts) {
        Packet p = packetOf({1, 2, 3, 4, 5, 6});
        ASSERT_TRUE(p.setPos(2));
        // Far smaller than the counts, so the refusal has to come before anything is copied.
        uint8_t raw[8] = {};
        Buffer out;
        Packet target;
        EXPECT_FALSE(p.peekBytes(raw, n, false)) << n;
        EXPECT_FALSE(p.readBytes(raw, n, true)) << n;
        EXPECT_FALSE(p.readBytes(out, n, false)) << n;
        EXPECT_FALSE(p.readBytes(target, n, false)) << n;
        EXPECT_EQ(p.getPos(), 2u) << n;
        EXPECT_EQ(out.getSize(), 0u) << n;
        EXPECT_EQ(target.getSize(), 0u) << n;
        EXPECT_EQ(raw[0], 0) << n;
    }
}

TEST(Packet, WritesBeyondThirtyTwoBitsThrowAndChangeNothing)
{
    Packet p = packetOf({1, 2, 3, 4});
    ASSERT_TRUE(p.setPos(2));
    // The end would be 2 + 0xFFFFFFFF, beyond what 32 bits can express. With 0xFFFFFFFE in the
    // next call it is 0x100000000, one past the largest value.
    EXPECT_THROW(p.addFill(0xFF, 0xFFFFFFFF), std::bad_alloc);
    EXPECT_THROW(p.addBytes(nullptr, 0xFFFFFFFE, false), std::bad_alloc);
    EXPECT_THROW(p.add(Buffer(), 0xFFFFFFFF), std::bad_alloc);
    EXPECT_EQ(bytesOf(p), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(p.getPos(), 2u);
}

TEST(Packet, Positioning)
{
    Packet p = packetOf({1, 2, 3, 4});
    EXPECT_TRUE(p.setPos(4));
    EXPECT_TRUE(p.isEnd());
    // The end itself is a legal position, one past it is not, and a refused move leaves the
    // position alone.
    EXPECT_FALSE(p.setPos(5));
    EXPECT_EQ(p.getPos(), 4u);
    EXPECT_EQ(p.getRestSize(), 0u);

    ASSERT_TRUE(p.setPos(3));
    EXPECT_TRUE(p.movePos(-3));
    EXPECT_EQ(p.getPos(), 0u);
    EXPECT_FALSE(p.movePos(-1));
    EXPECT_FALSE(p.movePos(5));
    // INT32_MIN has no positive counterpart in 32 bits, so a check that negates the offset would
    // overflow.
    EXPECT_FALSE(p.movePos(INT32_MIN));
    EXPECT_EQ(p.getPos(), 0u);
    EXPECT_TRUE(p.movePos(4));
    p.rewind();
    EXPECT_EQ(p.getPos(), 0u);
    EXPECT_EQ(p.getRestSize(), 4u);
    p.moveToEnd();
    EXPECT_EQ(p.getPos(), 4u);

    Packet ordered = packetOf({1, 2}, LittleEndian);
    ordered.moveToEnd();
    // Without an argument, reset() drops bytes and position but keeps the byte order; with one it
    // sets the order too.
    ordered.reset();
    EXPECT_EQ(ordered.getSize(), 0u);
    EXPECT_EQ(ordered.getPos(), 0u);
    EXPECT_EQ(ordered.getEndianess(), LittleEndian);
    ordered.reset(BigEndian);
    EXPECT_EQ(ordered.getEndianess(), BigEndian);
}

TEST(Packet, WritesOverwriteInsideAndGrowAtTheEnd)
{
    Packet p = packetOf({1, 2, 3, 4});
    ASSERT_TRUE(p.setPos(0));
    p.add(uint8_t(9));
    EXPECT_EQ(bytesOf(p), (std::vector<uint8_t>{9, 2, 3, 4}));
    // The two-byte write straddles the end: 0xAB replaces the 4 and 0xCD is appended.
    ASSERT_TRUE(p.setPos(3));
    p.add(uint16_t(0xABCD));
    EXPECT_EQ(bytesOf(p), (std::vector<uint8_t>{9, 2, 3, 0xAB, 0xCD}));
    EXPECT_EQ(p.getPos(), 5u);
}

TEST(Packet, ByteRunWrites)
{
    const uint8_t abc[] = {1, 2, 3};
    Buffer two(abc, 2);
    // Lambdas without captures convert to plain function pointers, so the source bytes and the
    // two-byte buffer come in as arguments.
    struct Case {
        const char* name;
        void (*write)(Packet&, const uint8_t*, const Buffer&);
        // A null source writes zeros. With an explicit length a buffer is cut or padded with zeros
        // to fit: {1, 2} becomes {1} for 1 and {1, 2, 0, 0} for 4.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"addBytes", [](Packet& p, const uint8_t* s, const Buffer&) { p.addBytes(s, 3, false); }, {1, 2, 3}},
        {"addBytes reversed", [](Packet& p, const uint8_t* s, const Buffer&) { p.addBytes(s, 3, true); }, {3, 2, 1}},
        {"addBytes null", [](Packet& p, const uint8_t*, const Buffer&) { p.addBytes(nullptr, 2, true); }, {0, 0}},
        {"addFill", [](Packet& p, const uint8_t*, const Buffer&) { p.addFill(0xFF, 3); }, {0xFF, 0xFF, 0xFF}},
        {"add buffer", [](Packet& p, const uint8_t*, const Buffer& b) { p.add(b); }, {1, 2}},
        {"add buffer padded", [](Packet& p, const uint8_t*, const Buffer& b) { p.add(b, 4); }, {1, 2, 0, 0}},
        {"add buffer cut", [](Packet& p, const uint8_t*, const Buffer& b) { p.add(b, 1); }, {1}},
        {"add empty buffer", [](Packet& p, const uint8_t*, const Buffer&) { p.add(Buffer()); }, {}},
    };
    for (const auto& c : cases) {
        Packet p;
        c.write(p, abc, two);
        EXPECT_EQ(bytesOf(p), c.bytes) << c.name;
        // A write into an empty packet leaves the position right behind the bytes written.
        EXPECT_EQ(p.getPos(), c.bytes.size()) << c.name;
    }
}

TEST(Packet, WritesFromItsOwnBytes)
{
    Packet p = packetOf({1, 2, 3});
    p.moveToEnd();
    // The source is the packet's own storage, which may move as the packet grows, so the bytes
    // must survive that.
    p.add(p.getBuffer());
    EXPECT_EQ(bytesOf(p), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3}));
    p.addBytes(p.getBuffer().getData(), 3, true);
    EXPECT_EQ(bytesOf(p), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 3, 2, 1}));
}

TEST(Packet, ByteRunReads)
{
    Packet p = packetOf({3, 2, 1, 7});
    uint8_t raw[3] = {};
    EXPECT_TRUE(p.peekBytes(raw, 3, true));
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(p.getPos(), 0u);

    // Starts with one zero byte. Reading into a buffer appends, hence {0, 3, 2}.
    Buffer out(uint32_t(1));
    EXPECT_TRUE(p.peekBytes(out, 2, false));
    EXPECT_EQ(std::vector<uint8_t>(out.getData(), out.getData() + out.getSize()), (std::vector<uint8_t>{0, 3, 2}));

    Packet target = packetOf({9, 9, 9});
    // Reading into another packet writes at that packet's position. The reversed pair 2, 3
    // replaces the last 9 and adds one byte, and both positions move on by two.
    ASSERT_TRUE(target.setPos(2));
    EXPECT_TRUE(p.readBytes(target, 2, true));
    EXPECT_EQ(bytesOf(target), (std::vector<uint8_t>{9, 9, 2, 3}));
    EXPECT_EQ(target.getPos(), 4u);
    EXPECT_EQ(p.getPos(), 2u);

    // A packet cannot be its own target; the call is refused and the position stays.
    EXPECT_FALSE(p.readBytes(p, 1, false));
    EXPECT_EQ(p.getPos(), 2u);
    // A count of zero succeeds and moves nothing, so the next read still gets 1 and 7.
    EXPECT_TRUE(p.readBytes(raw, 0, false));
    EXPECT_TRUE(p.readBytes(raw, 2, false));
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1], 7);
    EXPECT_TRUE(p.isEnd());
}

TEST(Packet, CopiesAreIndependent)
{
    Packet a = packetOf({1, 2}, LittleEndian);
    // The copy inherits the position. At the end, the byte added to it becomes a third one instead
    // of overwriting the first.
    a.moveToEnd();
    Packet b(a);
    b.add(uint8_t(3));
    EXPECT_EQ(bytesOf(a), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{1, 2, 3}));
    Packet c;
    c = b;
    EXPECT_EQ(c.getPos(), 3u);
    EXPECT_EQ(c.getEndianess(), LittleEndian);
    EXPECT_EQ(bytesOf(c), bytesOf(b));
    // A buffer carries bytes but neither position nor order, so the packet starts at 0 with the
    // big-endian default.
    Packet fromBuffer(b.getBuffer());
    EXPECT_EQ(fromBuffer.getPos(), 0u);
    EXPECT_EQ(fromBuffer.getEndianess(), BigEndian);
}

} // namespace
