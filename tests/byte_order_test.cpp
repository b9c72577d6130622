// labels: unit;formats
#include <gtest/gtest.h>

#include "formats/byte_order.h"
#include "image/image.h"
#include "test_support.h"

// Checks that ReadWord and ReadDword assemble bytes low-first when the order flag is nonzero and
// high-first when it is zero, that bytes read past the end come back as 0xFF, and that WriteWord
// and WriteDword write only the low bits of a value in the chosen order.
TEST(ByteOrder, ReadsInBothOrders)
{
    Bytes bytes = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF};
    // Each pass reopens the bytes, so all three order flags read the same eight bytes from the
    // start.
    for (int little : {IMG_OK, 1, 0}) {
        FILE* file = OpenBytes(&bytes);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ReadWord(file, little), little ? 0x1234u : 0x3412u);
        EXPECT_EQ(ReadDword(file, little), little ? 0x12345678u : 0x78563412u);
        EXPECT_EQ(ReadWord(file, little), little ? 0xFFFEu : 0xFEFFu);
        fclose(file);
    }
}

TEST(ByteOrder, ReadingPastTheEndGivesFF)
{
    Bytes one = {0x12};
    FILE* file = OpenBytes(&one);
    EXPECT_EQ(ReadWord(file, IMG_OK), 0xFF12u);   // the byte that was there is kept
    EXPECT_EQ(ReadWord(file, IMG_OK), 0xFFFFu);
    // Once the end is reached, every byte reads as 0xFF, so the byte order no longer changes the
    // value.
    EXPECT_EQ(ReadDword(file, 0), 0xFFFFFFFFu);
    fclose(file);
}

TEST(ByteOrder, WritesLowBitsInEitherOrder)
{
    FILE* file = OpenScratchFile();
    ASSERT_NE(file, nullptr);
    // Only the low 16 bits, 0x1234, are written here, as the bytes 34 12.
    WriteWord(0xABCD1234u, file, IMG_OK);
    WriteWord(0x1234u, file, 0);
    // A flag of 2 counts as low-first, just as 1 does.
    WriteDword(0x12345678u, file, 2);
    WriteDword(0x12345678u, file, 0);
    const Bytes expected = {0x34, 0x12, 0x12, 0x34, 0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(CloseScratchFile(file), expected);
}
