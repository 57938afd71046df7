#pragma once
// Body adapter tests' fixture: the body fixture with connection points named
// by their "name" attribute (the adapters list them by name), and helpers
// over adapter trees.
#include "support/body_fixture.h"

#include "lumarc/graphics/gfxBodyAdapter.h"
#include "lumarc/physics/phyCPDefinitionAdapter.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/properties/proStringUtils.h"
#include "ostrel2/util/utlStringTable.h"

#include <string>
#include <utility>
#include <vector>

namespace bodytest {

inline utlStringId Interned(const char* text)
{
    return text ? utlStringTable::GetGlobal().AddString(text) : utlStringId();
}

// The names of the properties added after the class's declared ones.
inline std::vector<std::string> ChildNames(proObject* object)
{
    std::vector<std::string> names;
    if (!object)
        return names;
    const int declared = object->GetClass()->GetPropertyCount();
    for (int i = declared; i < object->GetPropertyCount(); ++i)
        names.push_back(object->GetPropertyAt(i)->GetName());
    return names;
}

inline proObject* ChildNamed(proObject* object, const char* name)
{
    proProperty* property = object ? object->FindProperty(name) : nullptr;
    return property ? proGetValueAsObject(property, object) : nullptr;
}

class BodyAdapterFixture : public BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        // As after start-up: parents linked, annotations applied.
        proClassRegistry::Initialize();
        phyCPDefinitionAdapter::SetNamingHook([](const phyCPDefinition& point) {
            if (point.IsValid())
                for (const auto& [key, value] : point->m_attributes)
                    if (key == "name")
                        return value;
            return std::string();
        });
    }
    void TearDown() override
    {
        phyCPDefinitionAdapter::SetNamingHook(nullptr);
        BodyFixture::TearDown();
    }
    // A group of points (id, name) at the body's origin.
    static phyCPDefinitionGroup Points(const std::vector<std::pair<int, const char*>>& points)
    {
        phyCPDefinitionGroup group;
        group.Create();
        for (const auto& [id, name] : points) {
            phyCPDefinition point(new phyCPDefinitionImpl);
            point->m_id = id;
            point->m_attributes = {{"name", name}};
            group->m_points.push_back(point);
        }
        return group;
    }
    // A one-box body asset with those points, in either chunk mode.
    void ServeBody(const char* name, const std::vector<std::pair<int, const char*>>& points,
                   int mode = stoChunkBinary)
    {
        gfxBody body;
        body.AddPiece(Box(matVector3(0, 0, 0), 1.0f));
        body.SetConnectionPoints(Points(points));
        resolver->files[name] = Bytes(body, mode);
    }
};

} // namespace bodytest
