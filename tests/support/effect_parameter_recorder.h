#pragma once
// The parameter sets instances receive while a recorder lives, in order:
// which instance and the parameter's name. Installed as the process-wide
// watcher for its lifetime; the one it replaced comes back after it.
#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effParameterObserver.h"

#include <string>
#include <vector>

namespace efftest {

class ParameterRecorder : public effParameterObserver {
public:
    struct Set {
        const effEffectImpl* instance;
        std::string name;
    };

    ParameterRecorder() : m_previous(effSetParameterObserver(this)) {}
    ~ParameterRecorder() { effSetParameterObserver(m_previous); }
    ParameterRecorder(const ParameterRecorder&) = delete;
    ParameterRecorder& operator=(const ParameterRecorder&) = delete;

    void OnParameterSet(const effEffectImpl& instance, int index) override
    {
        D3DXPARAMETER_DESC desc = {};
        const bool named = instance.GetParameterDesc(index, &desc) == 0 && desc.Name;
        sets.push_back({&instance, named ? desc.Name : "#" + std::to_string(index)});
    }
    // The names the instance received, in order.
    std::vector<std::string> NamesFor(const effEffectImpl* instance) const
    {
        std::vector<std::string> out;
        for (const Set& s : sets)
            if (s.instance == instance)
                out.push_back(s.name);
        return out;
    }
    void Clear() { sets.clear(); }

    std::vector<Set> sets;

private:
    effParameterObserver* m_previous;
};

} // namespace efftest
