/*
 * Encrypts, decrypts and digests byte buffers in three ways: a plain copy, a 4-round Blowfish
 * worked out here with chained blocks, and 16-round Blowfish through OpenSSL in ECB mode. Both
 * Blowfish forms put the padding in front of the text, so decryption has to decode the first block
 * before it knows the output size. They need a successful Init first, which builds a complete new
 * state and only then replaces the old one, so a failed Init leaves the previous key working. All
 * three get their output space from one helper, and on success store the output's length in the
 * capacity.
 */
#include "shared/mv/net/encryptor.h"

#include "shared/mv/util/errorreport.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace Morvane {

namespace {

std::uint32_t Adler(const std::uint8_t* bytes, std::uint32_t n)
{
    // zlib's Adler-32 of no bytes is 1; here an empty input gives 0.
    if (n == 0)
        return 0;
    return static_cast<std::uint32_t>(adler32(adler32(0L, Z_NULL, 0), bytes, n));
}

// MD5 of the two parts one after the other.
bool Md5(const std::uint8_t* a, std::size_t an, const std::uint8_t* b, std::size_t bn, std::uint8_t out[16])
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int length = 0;
    // The second part may be a null pointer with length 0, so it is skipped when empty.
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 && EVP_DigestUpdate(ctx, a, an) == 1 &&
                    (bn == 0 || EVP_DigestUpdate(ctx, b, bn) == 1) && EVP_DigestFinal_ex(ctx, out, &length) == 1 &&
                    length == 16;
    EVP_MD_CTX_free(ctx);
    // Gives out a defined content even for callers that don't look at the result.
    if (!ok)
        std::memset(out, 0, 16);
    return ok;
}

// Makes room for n output bytes: 0 or OUTPUT_TOO_SMALL.
std::int32_t Room(std::uint8_t** output, std::uint32_t* capacity, std::uint32_t n, bool mayGrow)
{
    if (!output || !capacity)
        return Encryptor::FAILED;
    // A buffer that is large enough is kept. The ciphers later lower the capacity to the length
    // written, so a caller reusing the buffer must restore its real size first.
    if (*output && *capacity >= n)
        return Encryptor::OK;
    if (!mayGrow)
        return Encryptor::OUTPUT_TOO_SMALL;
    *output = new std::uint8_t[n ? n : 1];
    *capacity = n;
    return Encryptor::OK;
}

// Grows in place only (one buffer, reserved first), so the caller's wipe
// reaches every copy of the key.
std::string Repeated(const std::string& key, std::size_t atLeast)
{
    std::string k;
    // Reserves room for the final length. A 3-byte key and atLeast 8 reserve (8 / 3 + 1) * 3 = 9
    // bytes, and the loop grows the text from 3 to 6 to 9. An empty key stays empty.
    k.reserve(key.empty() ? 0 : (atLeast / key.size() + 1) * key.size());
    k = key;
    while (!key.empty() && k.size() < atLeast)
        k += key;
    return k;
}

// The fractional hexadecimal digits of pi, from Machin's formula
// pi = 16 atan(1/5) - 4 atan(1/239) in fixed point.
std::vector<std::uint32_t> PiWords(std::size_t words)
{
    const int fractionBits = static_cast<int>(words * 32);
    // Each division below cuts off a fraction; the 64 extra low bits take up these errors and are
    // shifted out at the end.
    const int guard = 64;
    const int bits = fractionBits + guard;
    std::vector<std::uint32_t> out(words, 0);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* scale = BN_new();
    BIGNUM* sum = BN_new();
    BIGNUM* term = BN_new();
    BIGNUM* part = BN_new();
    BIGNUM* pi = BN_new();
    // BN_div_word returns the remainder, so a result of 0 is no failure; only this value is.
    const BN_ULONG kBnError = static_cast<BN_ULONG>(-1);
    // In this fixed-point form scale stands for 1.0, that is 2 to the power of bits.
    bool ok = ctx && scale && sum && term && part && pi && BN_one(scale) && BN_lshift(scale, scale, bits);
    if (ok)
        BN_zero(pi);
    struct Arc {
        BN_ULONG x;
        BN_ULONG factor;
        bool negative;
    };
    const Arc arcs[] = {{5, 16, false}, {239, 4, true}};
    // Term holds 1/x^(2k+1) and shrinks by x * x each time round. The series ends when term is cut
    // down to 0, since further terms would add nothing.
    for (const Arc& arc : arcs) {
        // atan(1/x) = sum (-1)^k / ((2k+1) x^(2k+1))
        ok = ok && BN_copy(term, scale) && BN_div_word(term, arc.x) != kBnError;
        if (ok)
            BN_zero(sum);
        for (BN_ULONG k = 0; ok && !BN_is_zero(term); ++k) {
            ok = BN_copy(part, term) && BN_div_word(part, 2 * k + 1) != kBnError &&
                 ((k & 1) ? BN_sub(sum, sum, part) : BN_add(sum, sum, part)) &&
                 BN_div_word(term, arc.x * arc.x) != kBnError;
        }
        ok = ok && BN_mul_word(sum, arc.factor) && (arc.negative ? BN_sub(pi, pi, sum) : BN_add(pi, pi, sum));
    }
    // Drop the integer part 3 and the guard bits.
    ok = ok && BN_copy(part, scale) && BN_mul_word(part, 3) && BN_sub(pi, pi, part) && BN_rshift(pi, pi, guard);
    std::vector<unsigned char> bytes(words * 4);
    // Pads with leading zero bytes to the full width, so that the first word always begins right
    // after the binary point.
    ok = ok && BN_bn2binpad(pi, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    if (ok)
        for (std::size_t i = 0; i < words; ++i)
            out[i] = std::uint32_t(bytes[4 * i]) << 24 | std::uint32_t(bytes[4 * i + 1]) << 16 |
                     std::uint32_t(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
    BN_free(pi);
    BN_free(part);
    BN_free(term);
    BN_free(sum);
    BN_free(scale);
    BN_CTX_free(ctx);
    return out;
}

}  // namespace

// Gives 18 P words followed by four S boxes of 256 words, 1042 in all. They are computed on the
// first call and kept; the pointer stays valid until static objects are destroyed.
const std::uint32_t* BlowfishInitialTables()
{
    static const std::vector<std::uint32_t> tables = PiWords(18 + 4 * 256);
    return tables.data();
}

namespace {

OSSL_PROVIDER* g_legacy = nullptr;
OSSL_PROVIDER* g_standard = nullptr;
// Cipher contexts still alive at exit (static encryptors) keep the providers.
std::atomic<int> g_liveContexts{0};

void UnloadProviders()
{
    // Contexts in static encryptors may be freed after this handler runs, and they still need the
    // provider's code then. The providers stay loaded in that case.
    if (g_liveContexts.load() != 0)
        return;
    if (g_legacy)
        OSSL_PROVIDER_unload(g_legacy);
    if (g_standard)
        OSSL_PROVIDER_unload(g_standard);
    g_legacy = g_standard = nullptr;
}

}  // namespace

// Overwrites the characters but keeps the length. OPENSSL_cleanse is used because a plain memset
// on memory about to be freed may be optimized away.
void WipeKeyText(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
}

// The work is done once per process. Later calls return the stored outcome, so a failed load is
// not tried again.
bool LoadBlowfishProvider(std::string* error)
{
    static std::once_flag once;
    static bool loaded = false;
    static std::string reason;
    std::call_once(once, [] {
        // Loading one provider by hand stops the default one loading by
        // itself, so both are asked for.
        OSSL_PROVIDER* legacy = g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER* standard = g_standard = OSSL_PROVIDER_load(nullptr, "default");
        std::atexit(UnloadProviders);
        // A trial fetch shows that the cipher can really be had, not merely that the provider
        // loaded.
        EVP_CIPHER* cipher = legacy ? EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr) : nullptr;
        loaded = legacy && standard && cipher;
        if (!loaded) {
            char text[256] = "";
            ERR_error_string_n(ERR_get_error(), text, sizeof(text));
            reason = std::string("Blowfish needs the OpenSSL legacy provider, which could not be loaded (") + text +
                     ")";
        }
        EVP_CIPHER_free(cipher);
        // Has to follow the reading of the error text above. It keeps errors from this trial out
        // of later OpenSSL calls on the thread.
        ERR_clear_error();
    });
    if (!loaded && error)
        *error = reason;
    return loaded;
}

std::uint32_t Encryptor::PlainDigest(const std::uint8_t* bytes, std::uint32_t n) const { return Adler(bytes, n); }

// --- pass-through -----------------------------------------------------------

std::int32_t PassThroughEncryptor::Init(const std::string&, std::int32_t)
{
    m_initialised = true;
    return OK;
}

std::int32_t PassThroughEncryptor::Encrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input,
                                           std::uint32_t n, bool mayGrow)
{
    const std::int32_t r = Room(output, capacity, n, mayGrow);
    if (r != OK)
        return r;
    // memmove allows input and output to overlap, even to be the same buffer. With n 0 the input
    // is not touched and may be null.
    if (n)
        std::memmove(*output, input, n);
    *capacity = n;
    return OK;
}

std::int32_t PassThroughEncryptor::Decrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input,
                                           std::uint32_t n, bool mayGrow)
{
    // A copy is its own inverse.
    return Encrypt(output, capacity, input, n, mayGrow);
}

std::uint32_t PassThroughEncryptor::KeyedDigest(const std::uint8_t* bytes, std::uint32_t n) const
{
    // There is no key to mix in, so both digests agree.
    return PlainDigest(bytes, n);
}

// --- 4-round Blowfish ---------------------------------------------------------

struct BlowfishLiteEncryptor::State {
    // One entry for each of the four rounds and two for the final whitening.
    std::uint32_t p[6];
    std::uint32_t s[4][256];
    // MD5 of the whole key. It starts the keyed digest, and its first 8 bytes serve as the block
    // before the first in the chain.
    std::uint8_t digestKey[16];

    std::uint32_t F(std::uint32_t x) const
    {
        // The additions wrap at 32 bits and the order of add, xor, add matters: it is Blowfish's
        // round function.
        return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
    }
    // The four rounds; deciphering takes the P entries in reverse order.
    void Rounds(std::uint32_t& l, std::uint32_t& r, bool forward) const
    {
        // Backwards, step 0 takes p[5] and step 5 takes p[0].
        auto P = [&](int i) { return p[forward ? i : 5 - i]; };
        std::uint32_t L = l, R = r;
        L ^= P(0);
        R ^= F(L) ^ P(1);
        L ^= F(R) ^ P(2);
        R ^= F(L) ^ P(3);
        L ^= F(R) ^ P(4);
        R ^= P(5);
        // The halves leave crossed over. That is what lets the same steps with reversed P entries
        // undo the cipher, so the exchange must stay.
        l = R;
        r = L;
    }
    void Encipher(std::uint32_t& l, std::uint32_t& r) const { Rounds(l, r, true); }
    void Decipher(std::uint32_t& l, std::uint32_t& r) const { Rounds(l, r, false); }
    // The tables are the key in another form.
    ~State()
    {
        OPENSSL_cleanse(p, sizeof(p));
        OPENSSL_cleanse(s, sizeof(s));
        OPENSSL_cleanse(digestKey, sizeof(digestKey));
    }
};

namespace {

// Blocks are treated as two big-endian words, which makes the cipher text the same on any host.
std::uint32_t LoadBig(const std::uint8_t* b)
{
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

void StoreBig(std::uint8_t* b, std::uint32_t v)
{
    b[0] = std::uint8_t(v >> 24);
    b[1] = std::uint8_t(v >> 16);
    b[2] = std::uint8_t(v >> 8);
    b[3] = std::uint8_t(v);
}

// Writes the padded plain text's first block for n message bytes: the pad
// count, zeros and the first 8 - pad bytes. Returns the pad count.
std::uint32_t FirstBlock(std::uint8_t block[8], const std::uint8_t* input, std::uint32_t n)
{
    // Ranges from 1 to 8. For n = 13 it is 16 - 13 = 3, so the block holds 3, two zeros and 5 text
    // bytes. For n = 8 it is 8, and the block holds no text.
    const std::uint32_t pad = ((n & ~7u) + 8) - n;
    std::memset(block, 0, 8);
    block[0] = static_cast<std::uint8_t>(pad);
    if (pad < 8)
        std::memcpy(block + pad, input, 8 - pad);
    return pad;
}

}  // namespace

BlowfishLiteEncryptor::BlowfishLiteEncryptor() = default;
BlowfishLiteEncryptor::~BlowfishLiteEncryptor() { delete m_state; }

// Follows Blowfish's key schedule with six P entries: the key is mixed into P, then P and the S
// boxes are replaced by the cipher's own output.
std::int32_t BlowfishLiteEncryptor::Init(const std::string& key, std::int32_t)
{
    if (key.empty())
        return BAD_KEY;
    const std::uint32_t* init = BlowfishInitialTables();
    auto* st = new State;
    std::memcpy(st->p, init, sizeof(st->p));
    // The S boxes start after all 18 P words of the full cipher, although only 6 of those are used
    // here.
    std::memcpy(st->s, init + 18, sizeof(st->s));
    std::string k = Repeated(key, 8);
    // Declared after k, so it is destroyed first and k's characters still exist when they are
    // wiped.
    const KeyTextWiper wipe(k);
    const auto* kb = reinterpret_cast<const std::uint8_t*>(k.data());
    std::size_t j = 0;
    for (std::uint32_t& word : st->p) {
        std::uint32_t w = 0;
        // The index wraps at 8, so only the first 8 bytes of the repeated key reach the tables.
        // The key \"abc\" is used as \"abcabcab\", three times over for the 24 bytes of P.
        for (int i = 0; i < 4; ++i, j = (j + 1) % 8)
            w = (w << 8) | kb[j];
        word ^= w;
    }
    // These two words run on through both loops. Each step enciphers the previous result with the
    // tables as replaced so far, so P must be finished before the S boxes and the order can't
    // change.
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 6; i += 2) {
        st->Encipher(l, r);
        st->p[i] = l;
        st->p[i + 1] = r;
    }
    for (auto& box : st->s)
        for (int i = 0; i < 256; i += 2) {
            st->Encipher(l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    if (!Md5(reinterpret_cast<const std::uint8_t*>(key.data()), key.size(), nullptr, 0, st->digestKey)) {
        delete st;
        return FAILED;
    }
    // From here on nothing can fail, so the old state may go.
    delete m_state;
    m_state = st;
    return OK;
}

std::int32_t BlowfishLiteEncryptor::Encrypt(std::uint8_t** output, std::uint32_t* capacity,
                                            const std::uint8_t* input, std::uint32_t n, bool mayGrow)
{
    // Keeps the padded size, (n & ~7) + 8, within 32 bits: at the limit it is 0xFFFFFFF8.
    if (!m_state || n > 0xFFFFFFF0u)
        return FAILED;
    const std::uint32_t c = GetEncryptedSize(n);
    const std::int32_t r = Room(output, capacity, c, mayGrow);
    if (r != OK)
        return r;
    std::uint8_t* out = *output;
    std::uint8_t first[8];
    const std::uint32_t pad = FirstBlock(first, input, n);
    std::uint32_t prevL = LoadBig(m_state->digestKey), prevR = LoadBig(m_state->digestKey + 4);
    // Skips the text bytes already in the first block. With n = 13 and pad 3 that is 5, which
    // leaves one whole block of 8. The output must not share memory with the input, since each
    // block is written before the next text is read.
    const std::uint8_t* rest = input + (8 - pad);
    for (std::uint32_t offset = 0; offset < c; offset += 8) {
        const std::uint8_t* plain = offset == 0 ? first : rest + (offset - 8);
        std::uint32_t L = LoadBig(plain) ^ prevL, R = LoadBig(plain + 4) ^ prevR;
        m_state->Encipher(L, R);
        StoreBig(out + offset, L);
        StoreBig(out + offset + 4, R);
        // Each cipher block is mixed into the next plain block, so equal plain blocks don't give
        // equal cipher blocks.
        prevL = L;
        prevR = R;
    }
    *capacity = c;
    return OK;
}

std::int32_t BlowfishLiteEncryptor::Decrypt(std::uint8_t** output, std::uint32_t* capacity,
                                            const std::uint8_t* input, std::uint32_t n, bool mayGrow)
{
    if (!m_state || n < 8 || (n & 7))
        return FAILED;
    std::uint32_t prevL = LoadBig(m_state->digestKey), prevR = LoadBig(m_state->digestKey + 4);
    // The first block tells the pad, and so the output's size.
    std::uint32_t L = LoadBig(input), R = LoadBig(input + 4);
    m_state->Decipher(L, R);
    std::uint8_t first[8];
    StoreBig(first, L ^ prevL);
    StoreBig(first + 4, R ^ prevR);
    // Only the low four bits of the first byte count as the pad; the upper four are ignored.
    const std::uint32_t pad = first[0] & 0x0F;
    if (pad > 8)
        return FAILED;
    // For n = 16 and pad 3 the output is 13 bytes: 5 from the first block and 8 from the second.
    const std::uint32_t size = n - pad;
    const std::int32_t r = Room(output, capacity, size, mayGrow);
    if (r != OK)
        return r;
    std::uint8_t* out = *output;
    // Plain bytes from offset pad: the first block's tail, then whole blocks.
    std::uint32_t written = 0;
    if (pad < 8) {
        std::memcpy(out, first + pad, 8 - pad);
        written = 8 - pad;
    }
    // Read from the input again, because L and R were overwritten by deciphering. The output must
    // therefore not overlap the input.
    prevL = LoadBig(input);
    prevR = LoadBig(input + 4);
    for (std::uint32_t offset = 8; offset < n; offset += 8) {
        // The cipher words are kept apart from L and R, as they are needed to unmix the next
        // block.
        const std::uint32_t cl = LoadBig(input + offset), cr = LoadBig(input + offset + 4);
        L = cl;
        R = cr;
        m_state->Decipher(L, R);
        std::uint8_t block[8];
        StoreBig(block, L ^ prevL);
        StoreBig(block + 4, R ^ prevR);
        std::memcpy(out + written, block, 8);
        written += 8;
        prevL = cl;
        prevR = cr;
    }
    *capacity = size;
    return OK;
}

std::uint32_t BlowfishLiteEncryptor::KeyedDigest(const std::uint8_t* bytes, std::uint32_t n) const
{
    if (!m_state)
        return 0;
    std::uint8_t m[16];
    // Hashes the digest key followed by the data; Adler-32 then reduces the 16 bytes to one 32-bit
    // value.
    Md5(m_state->digestKey, 16, bytes, n, m);
    return Adler(m, 16);
}

// --- 16-round Blowfish --------------------------------------------------------

struct BlowfishEncryptor::State {
    // Each direction has its own context because the two may use different keys.
    EVP_CIPHER_CTX* encrypt = nullptr;
    EVP_CIPHER_CTX* decrypt = nullptr;
    std::uint8_t digestKey[16] = {};

    // Counted so that UnloadProviders can tell whether a context may still be alive.
    State() { ++g_liveContexts; }
    ~State()
    {
        // Freeing a context wipes its key schedule.
        EVP_CIPHER_CTX_free(encrypt);
        EVP_CIPHER_CTX_free(decrypt);
        OPENSSL_cleanse(digestKey, sizeof(digestKey));
        // Lowered last, when both contexts are already freed.
        --g_liveContexts;
    }
};

BlowfishEncryptor::BlowfishEncryptor() = default;
BlowfishEncryptor::~BlowfishEncryptor() { delete m_state; }

std::int32_t BlowfishEncryptor::Init(const std::string& key, std::int32_t direction)
{
    std::string reason;
    if (!LoadBlowfishProvider(&reason)) {
        static std::once_flag reported;
        // The report is made once per process, while each call still returns FAILED.
        std::call_once(reported, [&] {
            ReportErrorOrAbort(LEVEL_ERROR, "Morvane::BlowfishEncryptor::Init", reason.c_str(),
                               "src/shared/mv/net/encryptor", __LINE__);
        });
        return FAILED;
    }
    if (key.empty())
        return BAD_KEY;
    if (direction < 0 || direction > 2)
        return FAILED;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
    auto* st = new State;
    st->encrypt = EVP_CIPHER_CTX_new();
    st->decrypt = EVP_CIPHER_CTX_new();
    std::int32_t result = OK;
    // This first call only selects the cipher. The key follows in a second call, since its length
    // has to be set to 8 before OpenSSL reads it.
    if (!cipher || !st->encrypt || !st->decrypt ||
        EVP_CipherInit_ex(st->encrypt, cipher, nullptr, nullptr, nullptr, 1) != 1 ||
        EVP_CipherInit_ex(st->decrypt, cipher, nullptr, nullptr, nullptr, 0) != 1)
        result = FAILED;
    // Bytes 0 to 7 and 8 to 15 are the two cipher keys and 16 to 31 the digest key. A key of 8
    // characters or fewer whose length divides 8 makes both cipher keys equal.
    std::string k = Repeated(key, 32);
    const KeyTextWiper wipe(k);
    const auto* kb = reinterpret_cast<const std::uint8_t*>(k.data());
    const std::uint8_t* k0 = kb;
    const std::uint8_t* k1 = kb + 8;
    // Direction 0 encrypts with k0 and decrypts with k1, and direction 1 does the reverse, so the
    // two ends of a connection must use one each. Direction 2 uses k0 both ways.
    const std::uint8_t* encryptKey = direction == 1 ? k1 : k0;
    const std::uint8_t* decryptKey = direction == 0 ? k1 : k0;
    if (result == OK && (EVP_CIPHER_CTX_set_key_length(st->encrypt, 8) != 1 ||
                         EVP_CIPHER_CTX_set_key_length(st->decrypt, 8) != 1 ||
                         EVP_CipherInit_ex(st->encrypt, nullptr, nullptr, encryptKey, nullptr, 1) != 1 ||
                         EVP_CipherInit_ex(st->decrypt, nullptr, nullptr, decryptKey, nullptr, 0) != 1))
        result = BAD_KEY;
    // The padding is written in front by FirstBlock. OpenSSL's own would go at the end and make
    // decryption hold back the last block.
    if (result == OK &&
        (EVP_CIPHER_CTX_set_padding(st->encrypt, 0) != 1 || EVP_CIPHER_CTX_set_padding(st->decrypt, 0) != 1))
        result = FAILED;
    // The contexts keep their own reference to the cipher, so this one can go on success as well.
    EVP_CIPHER_free(cipher);
    if (result != OK) {
        delete st;
        ERR_clear_error();
        return result;
    }
    std::memcpy(st->digestKey, kb + 16, 16);
    delete m_state;
    m_state = st;
    return OK;
}

std::int32_t BlowfishEncryptor::Encrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input,
                                        std::uint32_t n, bool mayGrow)
{
    // OpenSSL takes lengths as int; at this limit the padded size is 0x7FFFFFF8, which still fits.
    if (!m_state || n > 0x7FFFFFF0u)
        return FAILED;
    const std::uint32_t c = GetEncryptedSize(n);
    const std::int32_t r = Room(output, capacity, c, mayGrow);
    if (r != OK)
        return r;
    std::uint8_t first[8];
    const std::uint32_t pad = FirstBlock(first, input, n);
    int length = 0;
    // With whole blocks and no padding, each update gives out as many bytes as it takes in, so
    // there is no final call and a different length is an error.
    if (EVP_CipherUpdate(m_state->encrypt, *output, &length, first, 8) != 1 || length != 8)
        return FAILED;
    const std::uint32_t rest = c - 8;
    if (rest) {
        length = 0;
        if (EVP_CipherUpdate(m_state->encrypt, *output + 8, &length, input + (8 - pad), static_cast<int>(rest)) != 1 ||
            length != static_cast<int>(rest))
            return FAILED;
    }
    *capacity = c;
    return OK;
}

std::int32_t BlowfishEncryptor::Decrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input,
                                        std::uint32_t n, bool mayGrow)
{
    if (!m_state || n < 8 || (n & 7) || n > 0x7FFFFFF8u)
        return FAILED;
    std::uint8_t first[8];
    int length = 0;
    // Decrypted into a local block first, so the pad is checked and the size known before the
    // caller's buffer is touched.
    if (EVP_CipherUpdate(m_state->decrypt, first, &length, input, 8) != 1 || length != 8)
        return FAILED;
    const std::uint32_t pad = first[0];
    // The whole byte must be in the range FirstBlock produces.
    if (pad < 1 || pad > 8)
        return FAILED;
    const std::uint32_t size = n - pad;
    const std::int32_t r = Room(output, capacity, size, mayGrow);
    if (r != OK)
        return r;
    std::memcpy(*output, first + pad, 8 - pad);
    const std::uint32_t rest = n - 8;
    if (rest) {
        length = 0;
        // The remaining blocks land right behind the first block's tail: with pad 3 they start at
        // output byte 5.
        if (EVP_CipherUpdate(m_state->decrypt, *output + (8 - pad), &length, input + 8, static_cast<int>(rest)) != 1 ||
            length != static_cast<int>(rest))
            return FAILED;
    }
    *capacity = size;
    return OK;
}

std::uint32_t BlowfishEncryptor::KeyedDigest(const std::uint8_t* bytes, std::uint32_t n) const
{
    if (!m_state)
        return 0;
    std::uint8_t m1[16], m2[16];
    Md5(m_state->digestKey, 16, bytes, n, m1);
    // The second pass hashes the digest key with the first result, so this digest differs from the
    // single pass of the 4-round cipher.
    Md5(m_state->digestKey, 16, m1, 16, m2);
    return Adler(m2, 16);
}

}  // namespace Morvane
