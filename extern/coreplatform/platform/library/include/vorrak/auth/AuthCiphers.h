#pragma once
// The login client's two block ciphers, both in ECB mode, each 8-byte block
// on its own and in place: DES under a key folded from a text, and Blowfish
// with the block read as two little-endian halves.
#include <cstdint>

struct evp_cipher_ctx_st;

class AuthDesCipher {
public:
    AuthDesCipher();
    ~AuthDesCipher();
    // XORs the text's first 40 characters into 8 zero bytes, cyclically.
    static void FoldKey(const char* text, uint8_t key[8]);
    // False (with an ERROR) when the cipher is not available.
    bool SetKey(const char* text);
    bool SetKeyBytes(const uint8_t key[8]);
    // Unkeyed, or when the cipher fails, the bytes are wiped rather than left
    // in clear, and the answer is false.
    bool EncipherBlock(uint8_t block[8]);
    bool DecipherBlock(uint8_t block[8]);
    // Whole blocks of the first n bytes; a tail under 8 bytes stays as it is.
    bool Encipher(uint8_t* bytes, uint32_t n);
    bool Decipher(uint8_t* bytes, uint32_t n);
    bool IsKeyed() const { return m_keyed; }

    AuthDesCipher(const AuthDesCipher&) = delete;
    AuthDesCipher& operator=(const AuthDesCipher&) = delete;

private:
    evp_cipher_ctx_st* m_encrypt;
    evp_cipher_ctx_st* m_decrypt;
    bool m_keyed = false;
};

class AuthBlowfishCipher {
public:
    AuthBlowfishCipher();
    ~AuthBlowfishCipher();
    // 1 to 56 key bytes.
    bool SetKey(const uint8_t* key, uint32_t n);
    // As the DES forms: false, with the bytes wiped, unless keyed.
    bool EncipherBlock(uint8_t block[8]);
    bool DecipherBlock(uint8_t block[8]);
    bool Encipher(uint8_t* bytes, uint32_t n);
    bool Decipher(uint8_t* bytes, uint32_t n);
    bool IsKeyed() const { return m_keyed; }

    AuthBlowfishCipher(const AuthBlowfishCipher&) = delete;
    AuthBlowfishCipher& operator=(const AuthBlowfishCipher&) = delete;

private:
    evp_cipher_ctx_st* m_encrypt;
    evp_cipher_ctx_st* m_decrypt;
    bool m_keyed = false;
};

// Loads the provider that holds DES and Blowfish once per process; false
// (reported once) when it is missing.
bool AuthLoadLegacyCiphers();
