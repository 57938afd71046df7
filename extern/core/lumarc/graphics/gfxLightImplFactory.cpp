#include "lumarc/graphics/gfxLightImplFactory.h"

#include "ostrel2/core/corErrorHandler.h"

gfxLightImplFactory* gfxLightImplFactory::s_instance = nullptr;

gfxLightImplFactory::gfxLightImplFactory() { s_instance = this; }

gfxLightImplFactory::~gfxLightImplFactory()
{
    Shutdown();
    if (s_instance == this)
        s_instance = nullptr;
}

int gfxLightImplFactory::Register(const char* name, CreateFn create, InitializeFn initialize, ThirdFn third,
                                  ShutdownFn shutdown)
{
    if (!name || !create || !initialize || m_count >= kMaxTypes)
        return -1;
    Type& t = m_types[m_count++];
    t = Type{name, create, initialize, third, shutdown, 0};
    return 0;
}

int gfxLightImplFactory::Find(const char* name) const
{
    if (!name)
        return -1;
    for (int i = 0; i < m_count; ++i)
        if (m_types[i].name == name)
            return i;
    return -1;
}

void gfxLightImplFactory::Initialize()
{
    for (int i = 0; i < m_count; ++i)
        m_types[i].result = m_types[i].initialize();
}

gfxLightImpl* gfxLightImplFactory::Create(const char* name)
{
    int index = Find(name);
    if (index < 0) {
        COR_REPORT("graphics/gfxLightImplFactory", corLevelError, "Unknown Light Type Name: '%s'", name ? name : "");
        return nullptr;
    }
    return m_types[index].create(index);
}

void gfxLightImplFactory::Shutdown()
{
    for (int i = 0; i < m_count; ++i)
        if (m_types[i].shutdown)
            m_types[i].shutdown();
    for (Type& t : m_types)
        t = Type();
    m_count = 0;
}
