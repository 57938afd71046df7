#include "client/mv/gameclient/entitybody.h"

#include "lumarc/graphics/gfxBody.h"

namespace Morvane {

EntityBody::EntityBody(uint64_t entityId, gfxBody* body, int32_t)
    : m_entityId(entityId), m_body(body)
{
}

EntityBody::~EntityBody()
{
    // Whatever still points at the engine body weakly is told it is gone.
    delete m_body;
}

}  // namespace Morvane
