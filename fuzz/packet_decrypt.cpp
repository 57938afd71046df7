// Decryption of packets from the peer, both Blowfish kinds: any input is
// refused or decrypts to bytes that encrypt and decrypt back unchanged.
#include "shared/mv/net/encryptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: kind and key length; then the key, then the cipher text.
    const bool lite = data[0] & 1;
    const std::size_t keyLength = 1 + ((data[0] >> 1) % 40);
    if (size < 1 + keyLength)
        return 0;
    const std::string key(reinterpret_cast<const char*>(data + 1), keyLength);
    const std::uint8_t* text = data + 1 + keyLength;
    const auto n = static_cast<std::uint32_t>(size - 1 - keyLength);

    Morvane::BlowfishEncryptor full;
    Morvane::BlowfishLiteEncryptor light;
    Morvane::Encryptor& e = lite ? static_cast<Morvane::Encryptor&>(light) : full;
    if (e.Init(key, data[0] >> 6 == 3 ? 2 : 0) != 0)
        return 0;
    std::uint8_t* plain = nullptr;
    std::uint32_t plainSize = 0;
    if (e.Decrypt(&plain, &plainSize, text, n, true) != 0) {
        delete[] plain;
        return 0;
    }
    if (plainSize > n)
        std::abort();
    std::uint8_t* sealed = nullptr;
    std::uint32_t sealedSize = 0;
    std::uint8_t* back = nullptr;
    std::uint32_t backSize = 0;
    if (e.Encrypt(&sealed, &sealedSize, plain, plainSize, true) != 0 || sealedSize != e.GetEncryptedSize(plainSize))
        std::abort();
    if (e.Init(key, 2) != 0 || e.Encrypt(&sealed, &sealedSize, plain, plainSize, true) != 0 ||
        e.Decrypt(&back, &backSize, sealed, sealedSize, true) != 0 || backSize != plainSize ||
        (plainSize && std::memcmp(back, plain, plainSize) != 0))
        std::abort();
    (void)e.KeyedDigest(text, n);
    delete[] plain;
    delete[] sealed;
    delete[] back;
    return 0;
}
