#pragma once
// One parameter of one effect instance as a reflected property named
// "Value": integers, booleans, floats, strings and colours. Reads come from
// the instance's block; writes make the handle's instance private first and
// tell the owner the "Value" changed.
#include "lumarc/graphics/Effects/effEffect.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proPropertyScalar.h"

#include <string>

template <class Base>
class effPropertyParam : public Base {
public:
    const std::string& GetName() const override;
    proObject* GetOwner() const override { return nullptr; }
    void Bind(effEffect* effect, int index)
    {
        m_effect = effect;
        m_index = index;
    }
    effEffect* GetEffect() const { return m_effect; }
    int GetIndex() const { return m_index; }

protected:
    // The instance to read from, none without an effect or a parameter.
    effEffectImpl* Readable() const
    {
        return m_effect && m_index >= 0 && m_effect->GetImpl() ? m_effect->GetImpl() : nullptr;
    }
    // Copy-on-write (also for a missing parameter); the instance to write into or none.
    effEffectImpl* Writable()
    {
        if (m_effect)
            m_effect->MakeUnique();
        return Readable();
    }
    effEffect* m_effect = nullptr;
    int m_index = -1;
};

#define EFF_PROPERTY_PARAM_(NAME, BASE, T, ARG)                                                    \
    class NAME : public effPropertyParam<BASE> {                                                   \
        PRO_DECLARE_CLASS()                                                                        \
        T GetValue(proObject* owner) override;                                                     \
        void SetValue(proObject* owner, ARG value) override;                                       \
        EFF_PROPERTY_PARAM_TEXT_                                                                   \
    };
#define EFF_PROPERTY_PARAM_TEXT_                                                                   \
    std::string ToString(proObject* owner) override;                                               \
    void FromString(proObject* owner, const char* text) override;                                  \
    int GetDataType() const override;

EFF_PROPERTY_PARAM_(effPropertyParamInt, proPropertyInt, int, int)
EFF_PROPERTY_PARAM_(effPropertyParamBool, proPropertyBool, bool, bool)
EFF_PROPERTY_PARAM_(effPropertyParamFloat, proPropertyFloat, float, float)
EFF_PROPERTY_PARAM_(effPropertyParamString, proPropertyString, std::string, const std::string&)
// The colour's text forms are matPropertyColor's own.
#undef EFF_PROPERTY_PARAM_TEXT_
#define EFF_PROPERTY_PARAM_TEXT_
EFF_PROPERTY_PARAM_(effPropertyParamColor, matPropertyColor, matColor, const matColor&)
#undef EFF_PROPERTY_PARAM_TEXT_
#undef EFF_PROPERTY_PARAM_
