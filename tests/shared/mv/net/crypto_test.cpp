/*
 * Checks the packet encryptors and key exchangers by setting their results against values obtained
 * another way: published Blowfish vectors, a plain reference cipher, OpenSSL's MD5, zlib's
 * Adler-32 and hand-computed modular powers. The encryptor tests push messages through a small
 * runner that lets the encryptor allocate its output block, then compare bytes and result codes.
 * The reference cipher is itself held to the published vectors at 16 rounds, which is what lets
 * its 4-round form judge the lite kind. The exchanger tests set a group, fetch the public key and
 * only then compute a shared key, and they also make these calls out of order to pin the error
 * codes. Result 0 means success throughout, and the other numbers are part of the tested contract.
 */
#include "shared/mv/net/encryptor.h"
#include "shared/mv/net/keyexchanger.h"

#include "loopback_peer.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Morvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes two digits per byte, so a trailing odd digit is dropped and an empty text gives no bytes.
// A pair that does not start with a hex digit makes std::stoul throw, which fails the test.
Bytes Hex(const char* text)
{
    Bytes out;
    for (std::size_t i = 0; text[i] && text[i + 1]; i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text + i, 2), nullptr, 16)));
    return out;
}

// Built from the iterator range, so zero bytes inside a binary key survive; a construction from a
// C string would stop at the first one.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Runs an encryptor operation into a growing block.
struct Output {
    std::int32_t result = -1;
    Bytes bytes;
};
// Starts from a null block of size 0 and passes true as the last argument, which permits growth,
// so the operation has to allocate and report the size itself. The bytes are copied out only on
// result 0; after a failure they stay empty and the test looks at the result alone.
template <class Op>
Output Run(Op op, const Bytes& input)
{
    std::uint8_t* block = nullptr;
    std::uint32_t size = 0;
    Output o;
    o.result = op(&block, &size, input.data(), static_cast<std::uint32_t>(input.size()), true);
    if (o.result == 0)
        o.bytes.assign(block, block + size);
    // The block comes back to the caller, who must release it with the array form. If the
    // operation failed before allocating, the pointer is still null and this does nothing.
    delete[] block;
    return o;
}
Output Encrypt(Encryptor& e, const Bytes& in)
{
    // The generic lambda forwards Run's five arguments, so one runner serves both directions.
    return Run([&](auto... a) { return e.Encrypt(a...); }, in);
}
Output Decrypt(Encryptor& e, const Bytes& in)
{
    return Run([&](auto... a) { return e.Decrypt(a...); }, in);
}

// An N-round Blowfish written from the published description, over the
// initial tables the product computes; with 16 rounds it must give the
// published vectors, which pins those tables too.
struct ReferenceBlowfish {
    // One subkey for each round and two more for the final step, hence n + 2: 18 words at 16
    // rounds, 6 at 4 rounds.
    std::vector<std::uint32_t> p;
    std::uint32_t s[4][256];
    int rounds;

    // Needs a key that is not empty, since the key index is taken modulo its size, and an even n
    // of at most 16, since subkeys are filled in pairs and the initial table holds 18 of them.
    ReferenceBlowfish(const Bytes& key, int n) : p(n + 2), rounds(n)
    {
        const std::uint32_t* init = BlowfishInitialTables();
        for (int i = 0; i < n + 2; ++i)
            p[i] = init[i];
        // The S-boxes always begin at word 18 of the initial tables, whatever the round count. A
        // 4-round cipher takes words 0 to 5 for its subkeys and skips 6 to 17.
        std::memcpy(s, init + 18, sizeof(s));
        std::size_t j = 0;
        // The key is read as big-endian words and starts over when it runs out. With an 8-byte
        // key, the 6 subkeys of the 4-round form use 24 bytes, three passes over the key; the 18
        // of the full form use 72, nine passes.
        for (auto& word : p) {
            std::uint32_t w = 0;
            for (int k = 0; k < 4; ++k) {
                w = (w << 8) | key[j];
                j = (j + 1) % key.size();
            }
            word ^= w;
        }
        // The same l and r run on through all subkeys and then all S-boxes, never reset. Each
        // encipherment already uses the entries replaced before it, so the order of filling is
        // part of the result: 9 + 512 encipherments at 16 rounds, 3 + 512 at 4.
        std::uint32_t l = 0, r = 0;
        for (std::size_t i = 0; i < p.size(); i += 2) {
            Encipher(l, r);
            p[i] = l;
            p[i + 1] = r;
        }
        for (auto& box : s)
            for (int i = 0; i < 256; i += 2) {
                Encipher(l, r);
                box[i] = l;
                box[i + 1] = r;
            }
    }
    // The additions must wrap modulo 2^32, which the unsigned type gives. The order add, xor, add
    // matters, as the two operations do not commute with each other.
    std::uint32_t F(std::uint32_t x) const
    {
        return ((s[0][x >> 24] + s[1][(x >> 16) & 255]) ^ s[2][(x >> 8) & 255]) + s[3][x & 255];
    }
    void Encipher(std::uint32_t& l, std::uint32_t& r) const
    {
        for (int i = 0; i < rounds; ++i) {
            l ^= p[i];
            r ^= F(l);
            std::swap(l, r);
        }
        // Undoes the swap made by the last round, so that the two final subkeys meet the halves
        // they belong to.
        std::swap(l, r);
        r ^= p[rounds];
        l ^= p[rounds + 1];
    }
    // The same network with the subkeys in reverse. At 4 rounds it uses 5, 4, 3, 2 in the loop and
    // then 1 and 0, so the round function needs no inverse.
    void Decipher(std::uint32_t& l, std::uint32_t& r) const
    {
        for (int i = rounds + 1; i > 1; --i) {
            l ^= p[i];
            r ^= F(l);
            std::swap(l, r);
        }
        std::swap(l, r);
        r ^= p[1];
        l ^= p[0];
    }
    // Big-endian. The top byte is widened to unsigned before the shift, because a byte of 0x80 or
    // more shifted by 24 would not fit a signed int.
    static std::uint32_t Word(const std::uint8_t* b) { return std::uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }
    static void Put(std::uint8_t* b, std::uint32_t v)
    {
        b[0] = std::uint8_t(v >> 24);
        b[1] = std::uint8_t(v >> 16);
        b[2] = std::uint8_t(v >> 8);
        b[3] = std::uint8_t(v);
    }
    // Handles one bare block without chaining or padding. The input must hold at least 8 bytes,
    // and anything after them is ignored.
    Bytes Block(const Bytes& in, bool encipher) const
    {
        std::uint32_t l = Word(in.data()), r = Word(in.data() + 4);
        encipher ? Encipher(l, r) : Decipher(l, r);
        Bytes out(8);
        Put(out.data(), l);
        Put(out.data() + 4, r);
        return out;
    }
};

Bytes Md5(const Bytes& data)
{
    Bytes out(16);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr);
    return out;
}

// The lite kind from the reference: key repeated to 8 bytes, 4 rounds, CBC
// with the first 8 bytes of MD5(key), the pad count leading the plain text.
Bytes LiteReferenceEncrypt(const std::string& key, const Bytes& message)
{
    // The key "abc" grows to "abcabcabc" and is cut to "abcabcab". An empty key must not be
    // passed, as the loop would never reach 8.
    std::string k = key;
    while (k.size() < 8)
        k += key;
    const ReferenceBlowfish bf(Bytes(k.begin(), k.begin() + 8), 4);
    const Bytes iv = Md5(Bytes(key.begin(), key.end()));
    // Rounds down to whole blocks and adds one, so there is always room for a pad count of 1 to 8.
    // A 13-byte message gives 8 + 8 = 16 with a pad of 3; an 8-byte one also gives 16, with a pad
    // of 8.
    const std::size_t c = (message.size() & ~std::size_t(7)) + 8;
    // The padding stands in front of the message: for 13 bytes it is 03 00 00, then the text.
    Bytes plain(c - message.size(), 0);
    plain[0] = std::uint8_t(c - message.size());
    plain.insert(plain.end(), message.begin(), message.end());
    Bytes out;
    // Each plain block is mixed with the cipher block before it, and the first with the leading
    // half of the MD5 value.
    Bytes prev(iv.begin(), iv.begin() + 8);
    for (std::size_t i = 0; i < c; i += 8) {
        Bytes block(plain.begin() + i, plain.begin() + i + 8);
        for (int j = 0; j < 8; ++j)
            block[j] ^= prev[j];
        prev = bf.Block(block, true);
        out.insert(out.end(), prev.begin(), prev.end());
    }
    return out;
}

// Three hex texts of 8 bytes each, turned into bytes by Hex where they are used.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};
// Published Blowfish ECB vectors.
const Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
};

TEST(BlowfishTables, ReferenceOverTheComputedTablesGivesThePublishedVectors)
{
    const std::uint32_t* t = BlowfishInitialTables();
    // These four words are the first and last of the subkey table (0 and 17) and of the S-boxes
    // (18 and 1041), so a shifted or cut table is reported directly and not only as a wrong cipher
    // text.
    EXPECT_EQ(t[0], 0x243F6A88u);
    EXPECT_EQ(t[17], 0x8979FB1Bu);
    EXPECT_EQ(t[18], 0xD1310BA6u);
    EXPECT_EQ(t[18 + 1023], 0x3AC372E6u);
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.key);
        const ReferenceBlowfish bf(Hex(v.key), 16);
        EXPECT_EQ(bf.Block(Hex(v.plain), true), Hex(v.cipher));
        EXPECT_EQ(bf.Block(Hex(v.cipher), false), Hex(v.plain));
    }
}

TEST(BlowfishEncryptor, PublishedVectorsWithTheDirectionSwap)
{
    // Key text K_a || K_b: the connecting side (0) enciphers with K_a and
    // deciphers with K_b, the accepting side (1) the other way round.
    const std::string key = Text(Hex("FEDCBA98765432101111111111111111"));
    // Seven bytes leave room for exactly one pad byte, so the enciphered block is 01 23 45 67 89
    // AB CD EF, the plain text of two published vectors, one under each key half.
    const Bytes seven = Hex("23456789ABCDEF");  // behind the pad count 01
    struct Case {
        int direction;
        const char* sent;
        const char* received;
    };
    // Direction 2 uses the first key half both ways, so sent and received are the same there.
    const Case cases[] = {{0, "0ACEAB0FC6A0A28D", "7D0CC630AFDA1EC7"},
                          {1, "7D0CC630AFDA1EC7", "0ACEAB0FC6A0A28D"},
                          {2, "0ACEAB0FC6A0A28D", "0ACEAB0FC6A0A28D"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        BlowfishEncryptor e;
        ASSERT_EQ(e.Init(key, c.direction), 0);
        Output o = Encrypt(e, seven);
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.bytes, Hex(c.sent));
        o = Decrypt(e, Hex(c.received));
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.bytes, seven);
    }
    BlowfishEncryptor bad;
    // A direction outside 0 to 2 is refused, here with code 3.
    EXPECT_EQ(bad.Init(key, 3), 3);
    // Vectors whose plain block starts with a pad count of 1 to 8 decrypt to
    // the block's last 8 - pad bytes.
    for (const Vector& v : kVectors) {
        // Only plain texts that happen to look padded can be used. 059B5E0851CF143A has a count of
        // 5 and must yield CF143A. The other pad bytes are not zero in these vectors, so
        // decryption has to accept any filler.
        const Bytes plain = Hex(v.plain);
        if (plain[0] < 1 || plain[0] > 8)
            continue;
        SCOPED_TRACE(v.key);
        BlowfishEncryptor e;
        // With a key text of only 8 bytes, the deciphering side of direction 0 must work with that
        // same key, otherwise the published cipher text would not open.
        ASSERT_EQ(e.Init(Text(Hex(v.key)), 0), 0);
        const Output o = Decrypt(e, Hex(v.cipher));
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.bytes, Bytes(plain.begin() + plain[0], plain.end()));
    }
}

TEST(Encryptors, SizesPaddingAndRoundTripsOfBothBlowfishKinds)
{
    const std::string key = "shared key text";
    struct Size {
        std::uint32_t n;
        std::uint32_t encrypted;
    };
    // Sizes on both sides of a block boundary. A message that already fills its blocks still gains
    // one: 8 becomes 16 and 480 becomes 488.
    const Size sizes[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {9, 16}, {15, 16}, {16, 24}, {479, 480}, {480, 488}};
    BlowfishEncryptor full;
    BlowfishLiteEncryptor lite;
    // Direction 2 lets one object open what it sealed itself; under 0 or 1 the full kind would
    // decipher with the other key half. The lite kind round-trips under direction 0 too.
    ASSERT_EQ(full.Init(key, 2), 0);
    ASSERT_EQ(lite.Init(key, 0), 0);
    for (Encryptor* e : {static_cast<Encryptor*>(&full), static_cast<Encryptor*>(&lite)}) {
        for (const Size& s : sizes) {
            SCOPED_TRACE(testing::Message() << (e == &full ? "full " : "lite ") << s.n);
            Bytes message(s.n);
            for (std::uint32_t i = 0; i < s.n; ++i)
                message[i] = std::uint8_t(i * 7 + 1);
            EXPECT_EQ(e->GetEncryptedSize(s.n), s.encrypted);
            const Output sealed = Encrypt(*e, message);
            ASSERT_EQ(sealed.result, 0);
            ASSERT_EQ(sealed.bytes.size(), s.encrypted);
            // Equal messages, equal cipher texts (no per-message vector).
            EXPECT_EQ(Encrypt(*e, message).bytes, sealed.bytes);
            const Output opened = Decrypt(*e, sealed.bytes);
            ASSERT_EQ(opened.result, 0);
            EXPECT_EQ(opened.bytes, message);
            if (e == &lite) {
                EXPECT_EQ(sealed.bytes, LiteReferenceEncrypt(key, message));
            }
        }
    }
    // The empty message's plain block: pad count 8, seven zeros.
    const Output empty = Encrypt(full, {});
    ASSERT_EQ(empty.result, 0);
    // The bare block decipherment yields the padded plain text directly, so nothing is mixed into
    // the full kind's first block.
    const ReferenceBlowfish k0(Bytes(key.begin(), key.begin() + 8), 16);
    EXPECT_EQ(k0.Block(empty.bytes, false), Hex("0800000000000000"));
    // A block too small and not allowed to grow.
    std::uint8_t small[4];
    // The block points into the stack array, so the encryptor must neither replace nor free it.
    // The final false forbids growth, and 4 bytes are too few for the 16 the Blowfish kinds need
    // or the 10 of the pass-through, which gives code 2.
    std::uint8_t* block = small;
    std::uint32_t capacity = sizeof(small);
    const std::uint8_t ten[10] = {};
    EXPECT_EQ(full.Encrypt(&block, &capacity, ten, 10, false), 2);
    EXPECT_EQ(lite.Encrypt(&block, &capacity, ten, 10, false), 2);
    PassThroughEncryptor pass;
    EXPECT_EQ(pass.Encrypt(&block, &capacity, ten, 10, false), 2);
    const Output grown = Encrypt(pass, Bytes(10, 3));
    EXPECT_EQ(grown.result, 0);
    EXPECT_EQ(grown.bytes, Bytes(10, 3));
}

TEST(Encryptors, LiteKindAgainstTheReferenceForShortAndLongKeys)
{
    // Keys shorter than, equal to and longer than the 8 cipher key bytes. For the long one the
    // bytes past the eighth still count, because the vector and the digest are taken over the
    // whole text.
    for (const std::string key : {"k", "abc", "exactly8", "a much longer key text than eight"}) {
        SCOPED_TRACE(key);
        BlowfishLiteEncryptor lite;
        ASSERT_EQ(lite.Init(key, 1), 0);
        // Thirteen bytes make two blocks, so the chaining between blocks is tested as well as the
        // first vector.
        const Bytes message = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        EXPECT_EQ(Encrypt(lite, message).bytes, LiteReferenceEncrypt(key, message));
        // The keyed digest: Adler-32 of MD5(MD5(key) || bytes).
        Bytes keyed = Md5(Bytes(key.begin(), key.end()));
        keyed.insert(keyed.end(), message.begin(), message.end());
        const Bytes m = Md5(keyed);
        // The 1 is Adler-32's starting value; the checksum runs over the 16 raw digest bytes, not
        // their hex form.
        EXPECT_EQ(lite.KeyedDigest(message.data(), 13), adler32(1, m.data(), 16));
    }
}

TEST(Encryptors, DecryptRejections)
{
    const std::string key = "rejections";
    BlowfishEncryptor full;
    BlowfishLiteEncryptor lite;
    BlowfishEncryptor fullUnset;
    BlowfishLiteEncryptor liteUnset;
    ASSERT_EQ(full.Init(key, 2), 0);
    ASSERT_EQ(lite.Init(key, 2), 0);
    for (Encryptor* e : {static_cast<Encryptor*>(&full), static_cast<Encryptor*>(&lite)}) {
        // Code 3 covers every length that is not a positive multiple of 8, the empty input
        // included.
        EXPECT_EQ(Decrypt(*e, Bytes(12)).result, 3);
        EXPECT_EQ(Decrypt(*e, Bytes(0)).result, 3);
        EXPECT_EQ(Decrypt(*e, Bytes(7)).result, 3);
    }
    // Without Init both kinds refuse either operation, even for a well-formed length.
    EXPECT_EQ(Decrypt(fullUnset, Bytes(8)).result, 3);
    EXPECT_EQ(Encrypt(fullUnset, Bytes(8)).result, 3);
    EXPECT_EQ(Decrypt(liteUnset, Bytes(8)).result, 3);
    EXPECT_EQ(Encrypt(liteUnset, Bytes(8)).result, 3);

    // Blocks whose plain first byte is chosen, enciphered by the references.
    std::string k = key;
    const ReferenceBlowfish full16(Bytes(k.begin(), k.begin() + 8), 16);
    const ReferenceBlowfish lite4(Bytes(k.begin(), k.begin() + 8), 4);
    const Bytes iv = Md5(Bytes(key.begin(), key.end()));
    // Applies the first chaining step before enciphering, so that the lite kind's own decryption
    // arrives at exactly the chosen plain block. The block is taken by value, so the caller's copy
    // stays intact for the later comparison.
    auto liteBlock = [&](Bytes plain) {
        for (int j = 0; j < 8; ++j)
            plain[j] ^= iv[j];
        return lite4.Block(plain, true);
    };
    struct Case {
        std::uint8_t first;
        std::int32_t full;  // result of the 16-round kind
        std::int32_t lite;  // the lite kind masks with 0x0F
        std::size_t liteSize;
    };
    // The full kind accepts counts 1 to 8 only. The lite kind looks at the low four bits and
    // accepts 0 to 8: 0x13 becomes 3 and leaves 5 bytes, 0x19 becomes 9 and is refused, and 0x00
    // drops nothing, so the count byte itself is returned as data.
    const Case cases[] = {{0x00, 3, 0, 8}, {0x09, 3, 3, 0}, {0x08, 0, 0, 0}, {0x19, 3, 3, 0}, {0x13, 3, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.first));
        // A filler other than zero shows that only the count byte decides, not the pad bytes
        // behind it.
        Bytes plain(8, 0x44);
        plain[0] = c.first;
        EXPECT_EQ(Decrypt(full, full16.Block(plain, true)).result, c.full);
        const Output o = Decrypt(lite, liteBlock(plain));
        EXPECT_EQ(o.result, c.lite);
        if (o.result == 0) {
            EXPECT_EQ(o.bytes.size(), c.liteSize);
            EXPECT_EQ(o.bytes, Bytes(plain.begin() + (c.first & 0x0F), plain.end()));
        }
    }
}

TEST(Encryptors, Digests)
{
    PassThroughEncryptor pass;
    BlowfishEncryptor full;
    ASSERT_EQ(full.Init("0123456789abcdefFEDCBA9876543210", 0), 0);
    const std::string wiki = "Wikipedia";
    const auto* w = reinterpret_cast<const std::uint8_t*>(wiki.data());
    for (Encryptor* e : {static_cast<Encryptor*>(&pass), static_cast<Encryptor*>(&full)}) {
        // A null input of length 0 gives 0, although Adler-32 over no bytes is 1.
        EXPECT_EQ(e->PlainDigest(nullptr, 0), 0u);
        // The letters sum to 919, and with the start value 1 the low half is 920, or 0x0398.
        EXPECT_EQ(e->PlainDigest(w, 9), 0x11E60398u);
    }
    // The pass-through kind has no key, so its keyed digest equals the plain one, and no Init is
    // needed.
    EXPECT_EQ(pass.KeyedDigest(w, 9), 0x11E60398u);
    // The full kind: the digest key is bytes 16-31 of the key text.
    const Bytes digestKey = {'F', 'E', 'D', 'C', 'B', 'A', '9', '8', '7', '6', '5', '4', '3', '2', '1', '0'};
    // The digest key goes in front twice: once before the text and once before the first MD5
    // value. The lite kind hashes with its key only once.
    Bytes first = digestKey;
    first.insert(first.end(), wiki.begin(), wiki.end());
    Bytes second = digestKey;
    const Bytes m1 = Md5(first);
    second.insert(second.end(), m1.begin(), m1.end());
    const Bytes m2 = Md5(second);
    EXPECT_EQ(full.KeyedDigest(w, 9), adler32(1, m2.data(), 16));
}

TEST(KeyExchangers, NullExchangerCodes)
{
    NullKeyExchanger x;
    std::string key;
    std::uint8_t out[16];
    std::uint32_t size = sizeof(out);
    // Before a group is set, both calls answer 4.
    EXPECT_EQ(x.ComputeSharedKey(nullptr, 0, key), 4);
    EXPECT_EQ(x.GetPublicKey(out, &size), 4);
    const std::uint8_t p[] = {23}, g[] = {5};
    // The failed attempts with an empty prime or generator must leave the exchanger unset, since
    // the valid call after them still succeeds. A second valid call then gives 6.
    EXPECT_EQ(x.SetPrimeAndGenerator(p, 0, g, 1), 1);
    EXPECT_EQ(x.SetPrimeAndGenerator(p, 1, g, 0), 2);
    EXPECT_EQ(x.SetPrimeAndGenerator(p, 1, g, 1), 0);
    EXPECT_EQ(x.SetPrimeAndGenerator(p, 1, g, 1), 6);
    // The size is the capacity on entry and the length on return, so it is set anew before each
    // call. The public key takes 8 bytes, and 7 are too few.
    size = 7;
    EXPECT_EQ(x.GetPublicKey(out, &size), 5);
    size = 8;
    EXPECT_EQ(x.GetPublicKey(out, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), "ZANOVI47");
    EXPECT_EQ(x.ComputeSharedKey(out, 8, key), 0);
    EXPECT_EQ(key, "GRISNOL!");
    size = sizeof(out);
    EXPECT_EQ(x.GetPrime(out, &size), 0);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(out[0], 23);
    // The copy carries the group along without a call of its own to set it.
    NullKeyExchanger copy(x);
    EXPECT_EQ(copy.GetGeneratorSize(), 1u);
}

// Gives the big-endian form without leading zeros; the number zero would give no bytes at all.
Bytes BnBytes(const BIGNUM* b)
{
    Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    return out;
}

Bytes Prime(int bits)
{
    BIGNUM* p = BN_new();
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one. The 0 asks for an ordinary prime, for which (p-1)/2 need not be
    // prime.
    EXPECT_EQ(BN_generate_prime_ex(p, bits, 0, nullptr, nullptr, nullptr), 1);
    Bytes out = BnBytes(p);
    BN_free(p);
    return out;
}

// Both sides over one group; returns whether their keys agree. The
// arithmetic's tests take groups below the client's floor.
bool Agree(const Bytes& p, const Bytes& g, std::string& key)
{
    // The argument is the smallest prime size accepted, in bits; 0 lifts that floor for both
    // sides.
    DHKeyExchanger server(0), client(0);
    if (server.SetPrimeAndGenerator(p.data(), std::uint32_t(p.size()), g.data(), std::uint32_t(g.size())) != 0 ||
        client.SetPrimeAndGenerator(p.data(), std::uint32_t(p.size()), g.data(), std::uint32_t(g.size())) != 0)
        return false;
    Bytes sp(server.GetPublicKeySize()), cp(client.GetPublicKeySize());
    std::uint32_t n = std::uint32_t(sp.size());
    if (server.GetPublicKey(sp.data(), &n) != 0)
        return false;
    n = std::uint32_t(cp.size());
    if (client.GetPublicKey(cp.data(), &n) != 0)
        return false;
    std::string a, b;
    // The public keys cross over: each side combines the other's with its own private key.
    if (client.ComputeSharedKey(sp.data(), std::uint32_t(sp.size()), a) != 0 ||
        server.ComputeSharedKey(cp.data(), std::uint32_t(cp.size()), b) != 0)
        return false;
    // Written even if the two keys differ, so the caller must judge by the return value. After an
    // earlier failure the key is left untouched.
    key = a;
    return a == b && !a.empty();
}

TEST(KeyExchangers, DiffieHellmanAgreesAtSmallAnd512BitPrimes)
{
    const Bytes g = {2};
    for (int bits : {64, 256, 512}) {
        SCOPED_TRACE(bits);
        const Bytes p = Prime(bits);
        std::string key;
        ASSERT_TRUE(Agree(p, g, key));
        // At most and not equal, because a secret with leading zero bytes comes out shorter than
        // the prime.
        EXPECT_LE(key.size(), p.size());
    }
    // In a group this small one private key in twenty gives the public key
    // p-1, which the other side refuses; agreement must hold every time.
    for (int run = 0; run < 200; ++run) {
        std::string key;
        ASSERT_TRUE(Agree({23}, {5}, key)) << run;
        EXPECT_EQ(key.size(), 1u);
        EXPECT_LT(std::uint8_t(key[0]), 23);
    }
}

TEST(KeyExchangers, SecretWithALeadingZeroByteTravelsShort)
{
    // About one secret in 256 is below 2^(8(len-1)); its key text is the
    // minimal form, one byte shorter, and both sides agree on it.
    const Bytes p = Prime(64);
    bool found = false;
    // One prime serves all runs, as only the private keys need to vary. At about one in 256, 6000
    // tries would bring some 23 short secrets, so finding none points to an error and not to
    // chance.
    for (int i = 0; i < 6000 && !found; ++i) {
        std::string key;
        ASSERT_TRUE(Agree(p, {2}, key));
        if (key.size() < p.size()) {
            found = true;
            EXPECT_NE(key[0], '\0');
        }
    }
    EXPECT_TRUE(found);
}

TEST(KeyExchangers, TheTestPeersGroupIsASafePrimeOf512Bits)
{
    const Bytes& prime = testnet::TestGroupPrime();
    ASSERT_EQ(prime.size(), 64u);
    BIGNUM* p = BN_bin2bn(prime.data(), int(prime.size()), nullptr);
    BIGNUM* q = BN_dup(p);
    BN_CTX* ctx = BN_CTX_new();
    ASSERT_TRUE(p && q && ctx);
    EXPECT_EQ(BN_num_bits(p), 512);
    EXPECT_EQ(BN_check_prime(p, ctx, nullptr), 1);
    // Since p is odd, p - 1 is even and the shift halves it exactly, leaving q = (p-1)/2.
    ASSERT_EQ(BN_sub_word(q, 1), 1);
    ASSERT_EQ(BN_rshift1(q, q), 1);
    EXPECT_EQ(BN_check_prime(q, ctx, nullptr), 1) << "(p-1)/2 is prime";
    BN_CTX_free(ctx);
    BN_free(q);
    BN_free(p);
}

TEST(KeyExchangers, GroupsBelow512BitsAreRefusedByDefault)
{
    struct Row {
        const char* name;
        Bytes prime;
        std::int32_t result;
    };
    // The 511-bit prime also takes 64 bytes, like the 512-bit one, so the floor must be measured
    // in bits and not in bytes.
    const Row rows[] = {
        {"11", {0x0B}, 7},
        {"2^64 - 59", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC5}, 7},
        {"a prime of 511 bits", Prime(511), 7},
        {"the test peers' 512-bit safe prime", testnet::TestGroupPrime(), 0},
        {"a prime of 768 bits", Prime(768), 0},
    };
    const std::uint8_t two = 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DHKeyExchanger x;
        EXPECT_EQ(x.SetPrimeAndGenerator(row.prime.data(), std::uint32_t(row.prime.size()), &two, 1), row.result);
        // A refused group must not be kept: the public key size stays 0 unless the call succeeded.
        EXPECT_EQ(x.GetPublicKeySize() != 0, row.result == 0);
    }
    EXPECT_EQ(DHKeyExchanger::kMinPrimeBits, 512u);
}

TEST(KeyExchangers, DiffieHellmanRefusesBadGroupsAndKeys)
{
    const Bytes p = {0x17};  // 23
    struct Group {
        Bytes prime, generator;
        std::int32_t result;
    };
    // With the floor lifted, size is not what refuses these. The generator must lie in 2 to p-2,
    // so for 23 the values 0, 1, 22 and 23 fail. For the prime 3 that range is empty, and 2 is
    // already p-1.
    const Group groups[] = {
        {{}, {2}, 1}, {{23}, {}, 2}, {{22}, {5}, 7}, {{3}, {2}, 7}, {{1}, {2}, 7},
        {{23}, {1}, 7}, {{23}, {22}, 7}, {{23}, {0}, 7}, {{23}, {23}, 7}, {{23}, {5}, 0},
        // Odd composites: 15, 561 (a Carmichael number), and 4294967291 * 4294967279.
        {{15}, {2}, 7}, {{0x02, 0x31}, {2}, 7},
        {{0xFF, 0xFF, 0xFF, 0xEA, 0x00, 0x00, 0x00, 0x55}, {2}, 7},
    };
    for (const Group& g : groups) {
        DHKeyExchanger x(0);
        EXPECT_EQ(x.SetPrimeAndGenerator(g.prime.data(), std::uint32_t(g.prime.size()), g.generator.data(),
                                         std::uint32_t(g.generator.size())),
                  g.result);
    }
    // A prime of more than 1024 bytes is refused before any arithmetic.
    Bytes huge(1025, 0xFF);
    DHKeyExchanger big(0);
    const std::uint8_t two = 2;
    EXPECT_EQ(big.SetPrimeAndGenerator(huge.data(), 1025, &two, 1), 7);
    DHKeyExchanger x(0);
    std::string key;
    EXPECT_EQ(x.ComputeSharedKey(p.data(), 1, key), 4);
    std::uint8_t out[8];
    std::uint32_t size = sizeof(out);
    EXPECT_EQ(x.GetPublicKey(out, &size), 4);
    const std::uint8_t five = 5;
    ASSERT_EQ(x.SetPrimeAndGenerator(p.data(), 1, &five, 1), 0);
    // Setting a group twice gives 7 here, where the null exchanger answers 6.
    EXPECT_EQ(x.SetPrimeAndGenerator(p.data(), 1, &five, 1), 7);
    size = 0;
    EXPECT_EQ(x.GetPublicKey(out, &size), 5);
    // Values from 2 to p-2 are the accepted ones. The two-byte entry is 256, which is above 23
    // although its last byte is 0, so the whole number must be compared.
    for (const Bytes& remote : {Bytes{0}, Bytes{1}, Bytes{22}, Bytes{23}, Bytes{0x01, 0x00}, Bytes{}}) {
        // The last byte labels the case; the empty entry has none, so it is shown as -1.
        SCOPED_TRACE(remote.size() ? int(remote.back()) : -1);
        EXPECT_EQ(x.ComputeSharedKey(remote.data(), std::uint32_t(remote.size()), key), 3);
    }
    // The refusals before this must leave the exchanger usable for a valid remote key.
    EXPECT_EQ(x.ComputeSharedKey(&five, 1, key), 0);
}

}  // namespace
}  // namespace Morvane

namespace Morvane {
namespace {

// The usual Adler-32 examples, and MD5 inside the keyed digests over the
// RFC 1321 test suite: the lite kind's digest key is MD5 of the key text
// (MD5("abc") = 900150983cd24fb0d6963f7d28e17f72, MD5("message digest") =
// f96b697d7cb7938d525a2f31aaf161d0). The keyed values were worked out apart
// from this code, with another MD5 and Adler-32 (python3 hashlib and zlib).
TEST(KnownAnswers, DigestsOverPublishedVectors)
{
    struct Plain {
        const char* text;
        std::uint32_t adler;
    };
    // For "abc" the low half is 1 + 97 + 98 + 99 = 295, or 0x0127, and the high half adds up the
    // running sums 98 + 196 + 295 = 589, or 0x024D.
    const Plain plains[] = {{"a", 0x00620062u},
                            {"abc", 0x024D0127u},
                            {"message digest", 0x29750586u},
                            {"abcdefghijklmnopqrstuvwxyz", 0x90860B20u},
                            {"Wikipedia", 0x11E60398u}};
    PassThroughEncryptor pass;
    BlowfishEncryptor full;
    BlowfishLiteEncryptor lite;
    // The two keyed kinds get different keys, yet the plain digest must be the same for all three,
    // so no key may enter it.
    ASSERT_EQ(full.Init("0123456789abcdefFEDCBA9876543210", 0), 0);
    ASSERT_EQ(lite.Init("abc", 0), 0);
    for (const Plain& c : plains) {
        SCOPED_TRACE(c.text);
        const auto* b = reinterpret_cast<const std::uint8_t*>(c.text);
        const auto n = static_cast<std::uint32_t>(std::strlen(c.text));
        for (Encryptor* e : {static_cast<Encryptor*>(&pass), static_cast<Encryptor*>(&full),
                             static_cast<Encryptor*>(&lite)})
            EXPECT_EQ(e->PlainDigest(b, n), c.adler);
        EXPECT_EQ(pass.KeyedDigest(b, n), c.adler);
    }

    struct Keyed {
        const char* key;
        bool liteKind;
        const char* text;
        std::uint32_t digest;
    };
    // Lite: Adler-32(MD5(MD5(key) || text)). Full: the digest key k is bytes
    // 16-31 of the key text, Adler-32(MD5(k || MD5(k || text))).
    const Keyed keyed[] = {
        {"abc", true, "message digest", 0x4ACE084Fu},
        {"abc", true, "", 0x547809EDu},
        {"message digest", true, "abc", 0x2B500674u},
        {"0123456789abcdefFEDCBA9876543210", false, "abc", 0x45A60872u},
        {"0123456789abcdefFEDCBA9876543210", false, "message digest", 0x4B640A93u},
        {"0123456789abcdefFEDCBA9876543210", false, "", 0x4BB00991u},
    };
    // The empty texts among these still give a full digest, as the key bytes are hashed in any
    // case.
    for (const Keyed& c : keyed) {
        SCOPED_TRACE(testing::Message() << c.key << " / " << c.text);
        std::unique_ptr<Encryptor> e;
        if (c.liteKind)
            e = std::make_unique<BlowfishLiteEncryptor>();
        else
            e = std::make_unique<BlowfishEncryptor>();
        ASSERT_EQ(e->Init(c.key, 0), 0);
        EXPECT_EQ(e->KeyedDigest(reinterpret_cast<const std::uint8_t*>(c.text),
                                 static_cast<std::uint32_t>(std::strlen(c.text))),
                  c.digest);
    }
}

using testnet::Minimal;
using testnet::PowMod;

TEST(KnownAnswers, DiffieHellmanSharedSecretFromAFixedPrivateKey)
{
    // The peer's side by hand over the prime 2^64 - 59 and generator 5, its
    // private key fixed. Its public key was worked out apart from this code
    // (python3: pow(5, 0x0123456789ABCDEF, 2**64 - 59)); the test's own
    // arithmetic must meet it before it judges the exchanger.
    constexpr std::uint64_t p = 0xFFFFFFFFFFFFFFC5u, peerPrivate = 0x0123456789ABCDEFu;
    constexpr std::uint64_t peerPublic = 0x445FEA74F4A7A181u;
    ASSERT_EQ(PowMod(5, peerPrivate, p), peerPublic);
    const Bytes prime = Minimal(p), generator = {5}, remote = Minimal(peerPublic);
    for (int run = 0; run < 16; ++run) {
        SCOPED_TRACE(run);
        // The prime has exactly 64 bits, so it just meets a floor of 64.
        DHKeyExchanger x(64);
        ASSERT_EQ(x.SetPrimeAndGenerator(prime.data(), 8, generator.data(), 1), 0);
        Bytes own(x.GetPublicKeySize());
        std::uint32_t n = static_cast<std::uint32_t>(own.size());
        ASSERT_EQ(x.GetPublicKey(own.data(), &n), 0);
        // Checked before the bytes are gathered below, so that they fit into 64 bits without
        // losing any.
        ASSERT_TRUE(n >= 1 && n <= 8);
        // Reads the exchanger's public key as a big-endian number. Its private key is not visible
        // to the test, but this value raised to the peer's known exponent gives the same secret.
        std::uint64_t a = 0;
        for (std::uint32_t i = 0; i < n; ++i)
            a = a << 8 | own[i];
        std::string key;
        ASSERT_EQ(x.ComputeSharedKey(remote.data(), 8, key), 0);
        // Both sides' secret: own^peerPrivate = peerPublic^ownPrivate.
        EXPECT_EQ(Bytes(key.begin(), key.end()), Minimal(PowMod(a, peerPrivate, p)));
    }
}

TEST(KeyTexts, WipingOverwritesTheBytesInPlace)
{
    // A short text lives inside the string, a long one on the heap.
    for (const char* text : {"GRISNOL!", "a shared key text long enough to live on the heap"}) {
        SCOPED_TRACE(text);
        std::string key = text;
        // Kept to show that wiping did not move the text to another buffer, which would leave the
        // old bytes behind.
        const char* before = key.data();
        WipeKeyText(key);
        // The length stays as it was; the bytes become zeros and the string is not emptied.
        EXPECT_EQ(key, std::string(std::strlen(text), '\0'));
        EXPECT_EQ(key.data(), before) << "wiped where it lay, not in a copy";
        std::string shared = text;
        {
            // Wipes when the inner block ends, so the string must outlive the wiper, and its
            // contents are gone after the brace.
            const KeyTextWiper wipe(shared);
        }
        EXPECT_EQ(shared, std::string(std::strlen(text), '\0'));
    }
}

}  // namespace
}  // namespace Morvane
