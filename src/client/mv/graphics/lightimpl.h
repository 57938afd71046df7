#pragma once
// The game's light implementations: each kind answers its type name and its
// four-character kind tag (first character in the most significant byte).
#include <cstdint>

namespace Morvane {

class LightImpl {
public:
    virtual ~LightImpl() = default;
    virtual const char* GetTypeName() const = 0;
    virtual uint32_t GetTag() const = 0;
};

constexpr uint32_t LightKindTag(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

} // namespace Morvane
