#pragma once
// Resolvers turn an id into a block and answer questions about its source.
#include "lumarc/assets/assId.h"

#include <cstdint>
#include <vector>

class assBlock;
class assContextBase;
class assHandleMetaInterface;
class stoFileMemory;

class assResolver {
public:
    virtual ~assResolver() = default;
    virtual assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context,
                                  int flags) = 0;
    virtual int Enumerate(assPolicy* policy, uint32_t typeTag, std::vector<assId>& out) { return 0; }
    virtual stoFileMemory* OpenMemory(const assId& id) { return nullptr; }
    virtual uint32_t GetTimestamp(const assId& id) { return 0; }
    virtual int64_t GetSize(const assId& id) { return 0; }
    // The empty id means everything.
    virtual void Forget(const assId& id) {}
};
