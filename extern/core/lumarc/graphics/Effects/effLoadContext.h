#pragma once
// The load options of a device-effect handle: which effect, and whether the
// asset bytes are a compiled effect file or source text (which loading
// refuses). Two handles of one asset with equal contexts share one effect.
#include "lumarc/assets/assBase.h"

class effLoadContext : public assContextBase {
public:
    effLoadContext() = default;
    effLoadContext(const assId& id, bool compiled) : effect(id), Compiled(compiled) {}
    uint32_t GetType() const override { return assFourCC('C', 'E', 'L', 'C'); }
    assContextBase* Clone() const override { return new effLoadContext(effect, Compiled); }
    // Same lookup policy and name (or integer), and the same Compiled.
    bool Equals(const assContextBase& other) const override;

    assId effect;
    bool Compiled = true;
};
