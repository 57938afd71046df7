/*
 * Known-answer tests for the two login ciphers, DES and Blowfish. Fixed keys and blocks are run
 * through the single-block calls, which work in place, so the same buffer is compared after
 * enciphering and again after deciphering. Further tests pin how a key text is folded into eight
 * DES bytes, the byte order of the Blowfish halves, and that the key length counts. The last one
 * covers the buffer calls on data that is not a whole number of blocks.
 */
#include "vorrak/auth/AuthCiphers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(AuthDesCipher, PublishedVectors)
{
    struct Case {
        uint8_t key[8];
        uint8_t plain[8];
        uint8_t cipher[8];
    } cases[] = {
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74},  // "Now is t"
         {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15}},
        {{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1},
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0x8C, 0xA6, 0x4D, 0xE9, 0xC1, 0xB1, 0x23, 0xA7}},
    };
    // A new cipher object per case keeps one key schedule from reaching the next. DecipherBlock
    // gets the enciphered result, so the second comparison proves the round trip as well.
    for (const Case& c : cases) {
        AuthDesCipher des;
        ASSERT_TRUE(des.SetKeyBytes(c.key));
        uint8_t block[8];
        memcpy(block, c.plain, 8);
        des.EncipherBlock(block);
        EXPECT_EQ(Bytes(block, block + 8), Bytes(c.cipher, c.cipher + 8));
        des.DecipherBlock(block);
        EXPECT_EQ(Bytes(block, block + 8), Bytes(c.plain, c.plain + 8));
    }
}

// Folding XORs character i into key byte i % 8. In "ABCDEFGHI" the ninth character lands on byte 0
// again: 0x41 ^ 0x49 = 0x08, while the other seven bytes stay as typed.
TEST(AuthDesCipher, KeyFolding)
{
    struct Case {
        const char* text;
        uint8_t key[8];
    } cases[] = {
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"ABCDEFGH", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
        {"ABCDEFGHI", {'A' ^ 'I', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
        // 40 characters count; the 41st and later are ignored.
        {"aaaaaaaabbbbbbbbccccccccddddddddeeeeeeeeZZZZ",
         {'a' ^ 'b' ^ 'c' ^ 'd' ^ 'e', 'a' ^ 'b' ^ 'c' ^ 'd' ^ 'e', 'a' ^ 'b' ^ 'c' ^ 'd' ^ 'e',
          'a' ^ 'b' ^ 'c' ^ 'd' ^ 'e', 'a' ^ 'b' ^ 'c' ^ 'd' ^ 'e', 'a' ^ 'b' ^ 'c' ^ 'd' ^ 'e',
          'a' ^ 'b' ^ 'c' ^ 'd' ^ 'e', 'a' ^ 'b' ^ 'c' ^ 'd' ^ 'e'}},
    };
    // The 44-character case makes five full passes over the key, so each byte is 'a' ^ 'b' ^ 'c' ^
    // 'd' ^ 'e' = 0x61. If the four Z were counted too, the first four bytes would become 0x61 ^
    // 0x5A = 0x3B and the comparison would fail.
    for (const Case& c : cases) {
        uint8_t key[8];
        AuthDesCipher::FoldKey(c.text, key);
        EXPECT_EQ(Bytes(key, key + 8), Bytes(c.key, c.key + 8)) << c.text;
    }
    // The folded text keys the cipher exactly as its bytes do.
    AuthDesCipher byText, byBytes;
    ASSERT_TRUE(byText.SetKey("ABCDEFGHI"));
    const uint8_t folded[8] = {'A' ^ 'I', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    ASSERT_TRUE(byBytes.SetKeyBytes(folded));
    // Both blocks start out equal, so a difference after enciphering could come only from the
    // keys.
    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    byText.EncipherBlock(a);
    byBytes.EncipherBlock(b);
    EXPECT_EQ(Bytes(a, a + 8), Bytes(b, b + 8));
}

TEST(AuthBlowfishCipher, LittleEndianHalves)
{
    // Published: key 30 00 00 00 00 00 00 00, L = 0x10000000, R = 0x00000001
    // gives L = 0x7D856F9A, R = 0x613063F2. Here each half is stored low byte first.
    const uint8_t key[8] = {0x30, 0, 0, 0, 0, 0, 0, 0};
    AuthBlowfishCipher bf;
    ASSERT_TRUE(bf.SetKey(key, 8));
    uint8_t block[8] = {0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00};
    bf.EncipherBlock(block);
    // Each half is reversed on its own and the halves keep their places: 0x7D856F9A becomes 9A 6F
    // 85 7D in bytes 0 to 3, and R follows in bytes 4 to 7.
    EXPECT_EQ(Bytes(block, block + 8), (Bytes{0x9A, 0x6F, 0x85, 0x7D, 0xF2, 0x63, 0x30, 0x61}));
    bf.DecipherBlock(block);
    EXPECT_EQ(Bytes(block, block + 8), (Bytes{0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00}));
}

TEST(AuthBlowfishCipher, TwentyOneByteKey)
{
    // Published variable-length vector: the first 21 bytes of
    // F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677, plain FEDCBA9876543210,
    // cipher E6F51ED79B9DB21F (halves big-endian in the publication).
    const uint8_t key[21] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A,
                             0x4B, 0x3C, 0x2D, 0x1E, 0x0F, 0x00, 0x11, 0x22, 0x33, 0x44};
    AuthBlowfishCipher bf;
    ASSERT_TRUE(bf.SetKey(key, 21));
    // FEDCBA98 and 76543210 with the bytes of each half reversed, as this cipher stores them. The
    // expected result below is turned round in the same way.
    uint8_t block[8] = {0x98, 0xBA, 0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76};
    bf.EncipherBlock(block);
    EXPECT_EQ(Bytes(block, block + 8), (Bytes{0xD7, 0x1E, 0xF5, 0xE6, 0x1F, 0xB2, 0x9D, 0x9B}));

    // The login key is a 20-character text and its terminating zero: keying
    // with the 20 characters alone is another schedule.
    const char text[] = "Twenty character key";
    // sizeof counts the terminating zero, 20 + 1. The check ties the literal to the lengths 21 and
    // 20 used below, so an edited text cannot make SetKey read past the array.
    static_assert(sizeof text == 21);
    AuthBlowfishCipher withZero, without;
    ASSERT_TRUE(withZero.SetKey(reinterpret_cast<const uint8_t*>(text), 21));
    ASSERT_TRUE(without.SetKey(reinterpret_cast<const uint8_t*>(text), 20));
    uint8_t a[8] = {}, b[8] = {};
    withZero.EncipherBlock(a);
    without.EncipherBlock(b);
    EXPECT_NE(Bytes(a, a + 8), Bytes(b, b + 8));
}

TEST(AuthCiphers, BufferFormsLeaveAShortTail)
{
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    AuthDesCipher des;
    AuthBlowfishCipher bf;
    ASSERT_TRUE(des.SetKeyBytes(key));
    ASSERT_TRUE(bf.SetKey(key, 8));
    // 21 bytes are two whole blocks and a tail of five. The fill values run from 0 to 140 without
    // repeating, so a byte that changed or moved shows up.
    Bytes original(21);
    for (size_t i = 0; i < original.size(); ++i)
        original[i] = uint8_t(i * 7);
    // Pass 0 takes DES, pass 1 Blowfish, each on a fresh copy of the data.
    for (int which = 0; which < 2; ++which) {
        Bytes data = original;
        if (which == 0)
            des.Encipher(data.data(), uint32_t(data.size()));
        else
            bf.Encipher(data.data(), uint32_t(data.size()));
        EXPECT_NE(Bytes(data.begin(), data.begin() + 16), Bytes(original.begin(), original.begin() + 16));
        EXPECT_EQ(Bytes(data.begin() + 16, data.end()), Bytes(original.begin() + 16, original.end()));
        Bytes second(original.begin() + 8, original.begin() + 16);
        if (which == 0) {
            des.EncipherBlock(second.data());
            des.Decipher(data.data(), uint32_t(data.size()));
        } else {
            bf.EncipherBlock(second.data());
            bf.Decipher(data.data(), uint32_t(data.size()));
        }
        // Deciphering is given the full 21 bytes as well, so it must skip the same five-byte tail
        // for the data to come back equal.
        EXPECT_EQ(data, original);
        (void)second;
    }
}

}  // namespace
