#pragma once
// Connection points: named places on a body, offset from one bone (or from
// the body's origin), shared by every copy of the body through a counted
// group. Stored as 'CPDF' (one point) inside 'CPDG' (the group).
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/util/corRefHandle.h"

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

class stoChunkReader;
class stoChunkWriter;

class phyCPDefinitionImpl : public utlRefCount {
public:
    phyCPDefinitionImpl();
    phyCPDefinitionImpl(const phyCPDefinitionImpl& other);
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    int Serialize(stoChunkWriter& writer) const;
    int Unserialize(stoChunkReader& reader);

    int32_t m_id;
    int32_t m_boneIndex;  // -1: the owner's origin
    matQuaternion m_orientation;
    matVector3 m_position;
    // Free key/value pairs in load order; keys may repeat.
    std::vector<std::pair<std::string, std::string>> m_attributes;
};

class phyCPDefinition : public corRefHandle<phyCPDefinitionImpl> {
public:
    using corRefHandle<phyCPDefinitionImpl>::corRefHandle;
    int Save(stoChunkWriter& writer) const;
    // A new definition replaces the held one, kept even when reading fails.
    int Load(stoChunkReader& reader);
};

class phyCPDefinitionGroupImpl : public utlRefCount {
public:
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    phyCPDefinition* FindById(int32_t id);
    int Serialize(stoChunkWriter& writer) const;
    int Unserialize(stoChunkReader& reader);

    std::list<phyCPDefinition> m_points;
};

class phyCPDefinitionGroup : public corRefHandle<phyCPDefinitionGroupImpl> {
public:
    phyCPDefinition* FindById(int32_t id) const { return IsValid() ? Get()->FindById(id) : nullptr; }
    void Create();
    int Save(stoChunkWriter& writer) const;
    // Always into a new group, so bodies sharing the old one keep it.
    int Load(stoChunkReader& reader);
    int GetCount() const { return IsValid() ? int(Get()->m_points.size()) : 0; }
};
