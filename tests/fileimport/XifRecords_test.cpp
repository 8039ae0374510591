/*
 * Pins down two rules of the records that hold a device-interface file: text records own their
 * buffers, so copies never share bytes, and numbered fields reach their storage through setField
 * and field. Numbering starts at 1, and a number outside the range reads as 0.
 */
#include "fileimport/XifRecords.h"

#include "fileimport/XifTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using kest::fileimport::file_def;
using kest::fileimport::text_rec;
using kest::fileimport::xif_hardware;
using kest::fileimport::xif_network_config;
using kest::testing::textOf;
using kest::testing::textRec;

TEST(XifRecords, TextRecordsOwnTheirBytes)
{
    text_rec a = textRec("abc");
    text_rec copy(a);
    EXPECT_NE(a.data, copy.data);
    copy.data[0] = 'X';
    EXPECT_EQ("abc", textOf(a));
    EXPECT_EQ(a.capacity, copy.capacity);

    text_rec assigned = textRec("longer text");
    assigned = a;
    EXPECT_EQ("abc", textOf(assigned));
    assigned = assigned; // self-assignment keeps the bytes
    EXPECT_EQ("abc", textOf(assigned));

    text_rec moved(std::move(copy));
    EXPECT_EQ(nullptr, copy.data);
    EXPECT_EQ(0, copy.length);
    EXPECT_EQ("Xbc", textOf(moved));

    // Vectors of records and records holding them copy deeply and free once.
    file_def file;
    // Adding one record at a time makes the vector reallocate as it grows, so records of 1 to 50
    // bytes are relocated along the way.
    for (int i = 0; i < 50; ++i) file.data.push_back(textRec(std::string(static_cast<size_t>(i + 1), 'q')));
    file_def other = file;
    other.data[49].data[0] = 'r';
    EXPECT_EQ('q', file.data[49].data[0]);
    EXPECT_EQ(50u, other.data.size());

    text_rec empty;
    text_rec emptyCopy(empty);
    EXPECT_EQ(nullptr, emptyCopy.data);
    // A capacity of 0 still gives a non-null buffer, unlike the default constructor. textRec needs
    // this when it copies an empty text.
    text_rec zero(0);
    EXPECT_NE(nullptr, zero.data);
    EXPECT_EQ(0, zero.length);
}

TEST(XifRecords, NumberedFieldsMapToTheirStorage)
{
    xif_network_config config;
    // Each value is 1000 plus its field number, so a misplaced field shows. In a byte, field 27
    // keeps 1027 & 0xFF = 3 and field 32 keeps 8.
    for (unsigned k = 1; k <= 43; ++k) config.setField(k, 1000 + k);
    EXPECT_EQ(1001u, config.fields_1_26[0]);
    EXPECT_EQ(1026u, config.field(26));
    // Fields 27 to 32 hold a byte each.
    EXPECT_EQ((1000u + 27) & 0xFF, config.fields_27_32[0]);
    EXPECT_EQ((1000u + 32) & 0xFF, config.field(32));
    EXPECT_EQ(1033u, config.fields_33_43[0]);
    EXPECT_EQ(1043u, config.field(43));
    EXPECT_EQ(0u, config.field(0));
    EXPECT_EQ(0u, config.field(44));
    config.setField(44, 7); // outside: ignored

    xif_hardware hardware;
    for (unsigned k = 1; k <= 12; ++k) hardware.setField(k, k);
    EXPECT_EQ(2u, hardware.field2);
    // The unset member lies outside the numbering: it stays 0 although fields 1 to 12 have all
    // been written.
    EXPECT_EQ(0u, hardware.unset[0]);
    EXPECT_EQ(0u, hardware.unset[1]);
    EXPECT_EQ(3u, hardware.fields_3_12[0]);
    EXPECT_EQ(12u, hardware.field(12));
    EXPECT_EQ(0u, hardware.field(13));
}
