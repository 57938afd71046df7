#pragma once
// SC6's registry: named parameters (views of codec values or constants),
// named states (stages at which the codec calls out) and named extensions
// (functions with their own memory run when a state they are attached to is
// reached). Handles are the list entries themselves. Operations that fail
// answer null or 1; the others 0. Not synchronised: it belongs to its
// handle's thread.
#include <cstdint>

struct ScRegistry;
struct ScState;
struct ScExtension;
struct ScParameter;

// Called with the extension's memory and the state being run; the result is
// ignored.
typedef int (*ScExtensionFunction)(void* memory, ScState* state);
// Called once when the extension is destroyed, to release its memory.
typedef void (*ScReleaseFunction)(void* memory, ScExtension* extension);

// Element types; sizes 1, 1, 2, 2, 4, 4, 4, 4, 4, 8. The two "long" types are
// 32-bit whatever the platform's long is.
enum ScElementType : int32_t {
    scTypeNone = 0,   // blocks
    scTypeChar = 1,
    scTypeUnsignedChar = 2,
    scTypeShort = 3,
    scTypeUnsignedShort = 4,
    scTypeInt = 5,
    scTypeUnsignedInt = 6,
    scTypeLong = 7,
    scTypeUnsignedLong = 8,
    scTypeFloat = 9,
    scTypeDouble = 10,
};

enum ScParameterKind : int32_t {
    scParamVariable = 0,     // pointer to one element; read and write
    scParamConstFloat = 1,   // the float itself
    scParamConstShort = 2,   // the 16-bit value itself
    scParamArray = 3,        // pointer and element count; read and write
    scParamConstArray = 4,   // pointer and element count; read only
    scParamBlock = 5,        // pointer and byte size; read and write
};

ScRegistry* ScRegistry_Create();   // null when out of memory
// Destroys every state, extension (running release functions) and parameter.
void ScRegistry_Destroy(ScRegistry* registry);

int ScRegistry_DestroyState(ScRegistry* registry, ScState* state);
ScState* ScRegistry_RegisterState(ScRegistry* registry, const char* name);
// Runs each enabled attached extension, highest priority first; 1 for a
// missing or disabled state.
int ScRegistry_RunState(ScState* state);
int ScRegistry_DisableState(ScState* state);
int ScRegistry_EnableState(ScState* state);
ScState* ScRegistry_FindState(ScRegistry* registry, const char* name);
int ScRegistry_DumpStates(ScRegistry* registry);

int ScRegistry_DestroyExtension(ScRegistry* registry, ScExtension* extension);
ScExtension* ScRegistry_RegisterExtension(ScRegistry* registry, const char* name, ScExtensionFunction function,
                                          ScReleaseFunction release, void* memory);
ScExtension* ScRegistry_FindExtension(ScRegistry* registry, const char* name);
int ScRegistry_DisableExtension(ScExtension* extension);
int ScRegistry_EnableExtension(ScExtension* extension);
// Links the two, after any link of the same or higher priority in both the
// state's and the extension's list.
int ScRegistry_Attach(ScState* state, ScExtension* extension, uint16_t priority);
int ScRegistry_Detach(ScState* state, ScExtension* extension);
ScExtensionFunction ScRegistry_GetExtensionFunction(ScExtension* extension);
int ScRegistry_SetExtensionFunction(ScExtension* extension, ScExtensionFunction function);
void* ScRegistry_GetExtensionMemory(ScExtension* extension);
int ScRegistry_SetExtensionMemory(ScExtension* extension, void* memory);
int ScRegistry_DumpExtensions(ScRegistry* registry);

int ScRegistry_DestroyParameter(ScRegistry* registry, ScParameter* parameter);
ScParameter* ScRegistry_RegisterArray(ScRegistry* registry, void* pointer, int32_t type, int32_t count,
                                      const char* name);
ScParameter* ScRegistry_RegisterConstArray(ScRegistry* registry, const void* pointer, int32_t type, int32_t count,
                                           const char* name);
ScParameter* ScRegistry_RegisterVariable(ScRegistry* registry, void* pointer, int32_t type, const char* name);
ScParameter* ScRegistry_RegisterBlock(ScRegistry* registry, void* pointer, int32_t size, const char* name);
ScParameter* ScRegistry_RegisterConstFloat(ScRegistry* registry, float value, const char* name);
ScParameter* ScRegistry_RegisterConstShort(ScRegistry* registry, int16_t value, const char* name);
ScParameter* ScRegistry_FindParameter(ScRegistry* registry, const char* name);
// Copies the value out: one element, the constant, count elements or the
// block's bytes.
int ScRegistry_GetParameter(ScParameter* parameter, void* destination);
// Copies into variables, arrays and blocks; constants refuse.
int ScRegistry_SetParameter(ScParameter* parameter, const void* source);
int ScRegistry_DumpParameters(ScRegistry* registry);

// The operation table, in the order the codec hands it out.
struct ScRegistryOperations {
    int (*DestroyState)(ScRegistry*, ScState*);
    ScState* (*RegisterState)(ScRegistry*, const char*);
    int (*RunState)(ScState*);
    int (*DisableState)(ScState*);
    int (*EnableState)(ScState*);
    ScState* (*FindState)(ScRegistry*, const char*);
    int (*DumpStates)(ScRegistry*);
    int (*DestroyExtension)(ScRegistry*, ScExtension*);
    ScExtension* (*RegisterExtension)(ScRegistry*, const char*, ScExtensionFunction, ScReleaseFunction, void*);
    ScExtension* (*FindExtension)(ScRegistry*, const char*);
    int (*DisableExtension)(ScExtension*);
    int (*EnableExtension)(ScExtension*);
    int (*Attach)(ScState*, ScExtension*, uint16_t);
    int (*Detach)(ScState*, ScExtension*);
    ScExtensionFunction (*GetExtensionFunction)(ScExtension*);
    int (*SetExtensionFunction)(ScExtension*, ScExtensionFunction);
    void* (*GetExtensionMemory)(ScExtension*);
    int (*SetExtensionMemory)(ScExtension*, void*);
    int (*DumpExtensions)(ScRegistry*);
    int (*DestroyParameter)(ScRegistry*, ScParameter*);
    ScParameter* (*RegisterArray)(ScRegistry*, void*, int32_t, int32_t, const char*);
    ScParameter* (*RegisterConstArray)(ScRegistry*, const void*, int32_t, int32_t, const char*);
    ScParameter* (*RegisterVariable)(ScRegistry*, void*, int32_t, const char*);
    ScParameter* (*RegisterBlock)(ScRegistry*, void*, int32_t, const char*);
    ScParameter* (*RegisterConstFloat)(ScRegistry*, float, const char*);
    ScParameter* (*RegisterConstShort)(ScRegistry*, int16_t, const char*);
    ScParameter* (*FindParameter)(ScRegistry*, const char*);
    int (*GetParameter)(ScParameter*, void*);
    int (*SetParameter)(ScParameter*, const void*);
    int (*DumpParameters)(ScRegistry*);
};

const ScRegistryOperations* ScRegistry_GetOperations(const ScRegistry* registry);
