#pragma once
// Shader libraries: effect sources (".shl") made into effects in the shared
// effect pool early, so that the shader arrays they share exist once for
// every effect created later. The global effect owns the one set; its
// compiled forms (".shc", one per profile) are what loading uses.
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "ostrel2/thread/thrTimer.h"

#include <map>
#include <memory>

class effShaderLibrary {
public:
    effShaderLibrary();
    ~effShaderLibrary();
    // The set the global effect owns (the one made last), or none.
    static effShaderLibrary* GetInstance() { return s_instance; }

    void Clear();
    // The bulk load of every library; always 0.
    int LoadAll();
    // 0 when the compiled library is in the set afterwards.
    int EnsureLoaded(const assId& compiled);
    int AddLibrary(const assId& source);
    effDeviceEffect* CompileLibrary(const assId& source);
    effDeviceEffect* LoadCompiledLibrary(const assId& compiled, eShaderProfile profile);

    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    const std::map<assId, std::unique_ptr<effDeviceEffect>>& GetLibraries() const { return m_libraries; }
    // The text a library's source is compiled through: it includes the
    // library and declares one empty technique.
    static std::string WrapperText(const assId& source);

    effShaderLibrary(const effShaderLibrary&) = delete;
    effShaderLibrary& operator=(const effShaderLibrary&) = delete;

private:
    std::map<assId, std::unique_ptr<effDeviceEffect>> m_libraries;
    bool m_enabled = false;
    thrTimer m_timer;
    effShaderLibrary* m_previous;
    static effShaderLibrary* s_instance;
};
