/*
 * Enciphers and deciphers login data in place with OpenSSL's DES and Blowfish in ECB mode, one
 * 8-byte block at a time. Setting a key loads the providers once per process and prepares one
 * context for each direction. The block methods then go through RunBlock, which gives a result
 * only when the key was set.
 */
#include "vorrak/auth/AuthCiphers.h"

#include "../net/netReport.h"

#include <cstring>
#include <utility>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace {

const char* const kSource = "auth/AuthCiphers";

// Held for the life of the process.
OSSL_PROVIDER* g_legacy = nullptr;
OSSL_PROVIDER* g_default = nullptr;

bool LoadProviders()
{
    // The default provider must be loaded explicitly once another one is.
    g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    g_default = OSSL_PROVIDER_load(nullptr, "default");
    if (!g_legacy || !g_default) {
        NET_REPORT(kSource, corLevelError,
                   "The OpenSSL legacy provider is not available: the login ciphers (DES, Blowfish) cannot run");
        return false;
    }
    return true;
}

// The cipher is chosen first, then the key length, then the key, because the length must be fixed
// before the key is expanded. Padding is off so that 8 bytes in give exactly 8 out; with it on,
// deciphering would hold the last block back.
bool InitContext(evp_cipher_ctx_st* ctx, const char* name, const uint8_t* key, int n, bool encrypt)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher)
        return false;
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_key_length(ctx, n) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    EVP_CIPHER_free(cipher);
    return ok;
}

// A block the cipher could not take is wiped: it never goes on in clear.
bool RunBlock(evp_cipher_ctx_st* ctx, bool keyed, uint8_t block[8])
{
    uint8_t out[8];
    int n = 0;
    const bool ok = keyed && EVP_CipherUpdate(ctx, out, &n, block, 8) == 1 && n == 8;
    if (ok)
        memcpy(block, out, 8);
    else
        OPENSSL_cleanse(block, 8);
    OPENSSL_cleanse(out, sizeof out);
    return ok;
}

// Every block is run (or wiped) even after one failed.
template <class Block>
bool RunBlocks(uint8_t* bytes, uint32_t n, Block block)
{
    // Calling block before testing ok is what keeps the loop running after a failure. Only whole
    // blocks are touched: for n = 20 the blocks at 0 and 8 run and bytes 16 to 19 stay as they
    // are.
    bool ok = true;
    for (uint32_t at = 0; at + 8 <= n; at += 8)
        ok = block(bytes + at) && ok;
    return ok;
}


// Reverses the bytes within each 4-byte half: 0 1 2 3 4 5 6 7 becomes 3 2 1 0 7 6 5 4. OpenSSL's
// Blowfish reads its halves big-endian, so this lets the caller's blocks hold little-endian words;
// applying it twice restores the order.
void SwapHalves(uint8_t block[8])
{
    std::swap(block[0], block[3]);
    std::swap(block[1], block[2]);
    std::swap(block[4], block[7]);
    std::swap(block[5], block[6]);
}

}  // namespace

bool AuthLoadLegacyCiphers()
{
    // The first result is kept, so a failed load is not tried again.
    static bool loaded = [] { return LoadProviders(); }();
    return loaded;
}

AuthDesCipher::AuthDesCipher() : m_encrypt(EVP_CIPHER_CTX_new()), m_decrypt(EVP_CIPHER_CTX_new()) {}

AuthDesCipher::~AuthDesCipher()
{
    EVP_CIPHER_CTX_free(m_encrypt);
    EVP_CIPHER_CTX_free(m_decrypt);
}

// XORs up to 40 characters onto 8 bytes in turn: with "ABCDEFGHI", 'I' lands on 'A' and key[0]
// becomes 0x41 ^ 0x49 = 0x08.
void AuthDesCipher::FoldKey(const char* text, uint8_t key[8])
{
    memset(key, 0, 8);
    for (int i = 0; text && text[i] && i < 40; ++i)
        key[i % 8] ^= uint8_t(text[i]);
}

bool AuthDesCipher::SetKey(const char* text)
{
    uint8_t key[8];
    FoldKey(text, key);
    const bool ok = SetKeyBytes(key);
    OPENSSL_cleanse(key, sizeof key);
    return ok;
}

bool AuthDesCipher::SetKeyBytes(const uint8_t key[8])
{
    // True only when both directions are keyed; after a failed rekeying, RunBlock wipes blocks
    // instead of using an older key.
    m_keyed = AuthLoadLegacyCiphers() && m_encrypt && m_decrypt && InitContext(m_encrypt, "DES-ECB", key, 8, true) &&
              InitContext(m_decrypt, "DES-ECB", key, 8, false);
    if (!m_keyed)
        NET_REPORT(kSource, corLevelError, "Unable to key the login DES cipher");
    return m_keyed;
}

bool AuthDesCipher::EncipherBlock(uint8_t block[8])
{
    return RunBlock(m_encrypt, m_keyed, block);
}

bool AuthDesCipher::DecipherBlock(uint8_t block[8])
{
    return RunBlock(m_decrypt, m_keyed, block);
}

bool AuthDesCipher::Encipher(uint8_t* bytes, uint32_t n)
{
    return RunBlocks(bytes, n, [this](uint8_t* b) { return EncipherBlock(b); });
}

bool AuthDesCipher::Decipher(uint8_t* bytes, uint32_t n)
{
    return RunBlocks(bytes, n, [this](uint8_t* b) { return DecipherBlock(b); });
}

AuthBlowfishCipher::AuthBlowfishCipher() : m_encrypt(EVP_CIPHER_CTX_new()), m_decrypt(EVP_CIPHER_CTX_new()) {}

AuthBlowfishCipher::~AuthBlowfishCipher()
{
    EVP_CIPHER_CTX_free(m_encrypt);
    EVP_CIPHER_CTX_free(m_decrypt);
}

bool AuthBlowfishCipher::SetKey(const uint8_t* key, uint32_t n)
{
    // Blowfish takes keys of up to 448 bits, hence the limit of 56 bytes.
    m_keyed = n >= 1 && n <= 56 && AuthLoadLegacyCiphers() && m_encrypt && m_decrypt &&
              InitContext(m_encrypt, "BF-ECB", key, int(n), true) && InitContext(m_decrypt, "BF-ECB", key, int(n), false);
    if (!m_keyed)
        NET_REPORT(kSource, corLevelError, "Unable to key the login Blowfish cipher");
    return m_keyed;
}

bool AuthBlowfishCipher::EncipherBlock(uint8_t block[8])
{
    SwapHalves(block);
    const bool ok = RunBlock(m_encrypt, m_keyed, block);
    SwapHalves(block);
    return ok;
}

bool AuthBlowfishCipher::DecipherBlock(uint8_t block[8])
{
    SwapHalves(block);
    const bool ok = RunBlock(m_decrypt, m_keyed, block);
    SwapHalves(block);
    return ok;
}

bool AuthBlowfishCipher::Encipher(uint8_t* bytes, uint32_t n)
{
    return RunBlocks(bytes, n, [this](uint8_t* b) { return EncipherBlock(b); });
}

bool AuthBlowfishCipher::Decipher(uint8_t* bytes, uint32_t n)
{
    return RunBlocks(bytes, n, [this](uint8_t* b) { return DecipherBlock(b); });
}
