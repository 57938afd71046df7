/*
 * Keeps named states, extensions and parameters in a registry, and runs the extensions attached to
 * a state in descending priority. Attaching creates a link record threaded into one list on the
 * state and another on the extension, so either side can be walked and destroying either side
 * takes the link out of both. Parameters stand apart: each is a named description of caller memory
 * or a small constant, read and written by copying bytes. The registry owns its records and name
 * copies, while extension and parameter memory is only pointed to. Functions returning int give 0
 * on success and 1 on refusal.
 */
#include "vorrak/sase/ScRegistry.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// One link sits in two lists: its state's and its extension's.
struct ScLink {
    // Place in the state's list, which is the order ScRegistry_RunState follows.
    ScLink* statePrev;
    ScLink* stateNext;
    // Place in the extension's list. It has its own pointers so that insertion or removal in one
    // list leaves the other list's neighbours alone.
    ScLink* extensionPrev;
    ScLink* extensionNext;
    // Used only to find the insertion point in ScRegistry_Attach; writing it later would not move
    // the link.
    uint16_t priority;
    // Both ends are borrowed. Destroying a state or an extension frees its links first, so a live
    // link has two live ends.
    ScState* state;
    ScExtension* extension;
};

// The name is a private copy freed with the state. Clearing enabled stops the whole run but leaves
// the links in place, so enabling restores the same order.
struct ScState {
    ScState* prev;
    ScState* next;
    char* name;
    ScLink* firstLink;
    ScLink* lastLink;
    int32_t enabled;
};

// Several states may share one extension, each through its own link, and enabled applies to it in
// all of them.
struct ScExtension {
    ScExtension* prev;
    ScExtension* next;
    char* name;
    ScExtensionFunction function;
    ScReleaseFunction release;
    // Handed to function on each call and to release at destruction; this code does not free it.
    void* memory;
    ScLink* firstLink;
    ScLink* lastLink;
    int32_t enabled;
};

// The kind decides which members matter: pointer, type and count for arrays, pointer and type for
// a variable, pointer and count for a block, and constFloat or constShort for a constant, whose
// pointer is null.
struct ScParameter {
    ScParameter* prev;
    ScParameter* next;
    char* name;
    // Borrowed, not copied, so the memory must still be valid whenever the parameter is read or
    // set.
    void* pointer;
    float constFloat;
    int16_t constShort;
    int32_t count;   // elements, or bytes for a block
    int32_t type;
    int32_t kind;
};

// Each list has both ends null when empty and both set otherwise; zero filling at creation gives
// three empty lists.
struct ScRegistry {
    ScParameter* firstParameter;
    ScParameter* lastParameter;
    ScState* firstState;
    ScState* lastState;
    ScExtension* firstExtension;
    ScExtension* lastExtension;
    const ScRegistryOperations* operations;
};

namespace {

// Doubly linked lists through named members, so that one link record can
// sit in two lists at once.
template <class T, T* T::*Prev, T* T::*Next>
struct Chain {
    // Places item ahead of at, or at the end when at is null, so plain appending and priority
    // insertion share one path. The item must not already be in this list.
    static void InsertBefore(T*& first, T*& last, T* at, T* item)
    {
        item->*Next = at;
        // Read the old neighbour before at's back pointer is overwritten below, or the predecessor
        // would be lost.
        item->*Prev = at ? at->*Prev : last;
        if (item->*Prev)
            item->*Prev->*Next = item;
        else
            first = item;
        if (at)
            at->*Prev = item;
        else
            last = item;
    }
    // The item must belong to the list whose ends are passed, since a missing neighbour is taken
    // to mean that the item is that end.
    static void Remove(T*& first, T*& last, T* item)
    {
        if (item->*Prev)
            item->*Prev->*Next = item->*Next;
        else
            first = item->*Next;
        if (item->*Next)
            item->*Next->*Prev = item->*Prev;
        else
            last = item->*Prev;
        // Only this chain's two pointers are cleared, so a link leaving its state's list can still
        // be removed from its extension's.
        item->*Prev = item->*Next = nullptr;
    }
};

using StateLinks = Chain<ScLink, &ScLink::statePrev, &ScLink::stateNext>;
using ExtensionLinks = Chain<ScLink, &ScLink::extensionPrev, &ScLink::extensionNext>;
using States = Chain<ScState, &ScState::prev, &ScState::next>;
using Extensions = Chain<ScExtension, &ScExtension::prev, &ScExtension::next>;
using Parameters = Chain<ScParameter, &ScParameter::prev, &ScParameter::next>;

// The length includes the terminating zero, so \"abc\" takes 4 bytes. The caller frees the copy.
char* CopyName(const char* name)
{
    const size_t n = std::strlen(name) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, name, n);
    return copy;
}

// Allocates a zeroed item with its own copy of the name; null when either
// allocation fails.
template <class T>
T* NewNamed(const char* name)
{
    if (!name)
        return nullptr;
    // Zero filling matters: the callers set only the members they need and rely on null list
    // pointers and zero values in the rest.
    T* item = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (!item)
        return nullptr;
    item->name = CopyName(name);
    if (!item->name) {
        std::free(item);
        return nullptr;
    }
    return item;
}

// Comparison is exact and case sensitive. Registration does not reject duplicates, and new items
// go to the end, so the earliest registered of two equal names is found.
template <class T>
T* FindNamed(T* first, const char* name)
{
    if (!name)
        return nullptr;
    for (T* item = first; item; item = item->next)
        if (std::strcmp(item->name, name) == 0)
            return item;
    return nullptr;
}

// Shared by states and extensions, which both have an enabled member; a null item is refused with
// 1.
template <class T>
int SetEnabled(T* item, int32_t enabled)
{
    if (!item)
        return 1;
    item->enabled = enabled;
    return 0;
}

// Leaves both lists before freeing, because each removal reads the link's own pointers and its two
// ends.
void Unlink(ScLink* link)
{
    StateLinks::Remove(link->state->firstLink, link->state->lastLink, link);
    ExtensionLinks::Remove(link->extension->firstLink, link->extension->lastLink, link);
    std::free(link);
}

// Bytes per element for type codes 1 to 10, and 0 for other codes, which PointedBytes treats as
// invalid. Codes 7 and 8, named long below, count as 4 bytes whatever the platform's own long is.
size_t ElementSize(int32_t type)
{
    static const size_t sizes[] = {0, 1, 1, 2, 2, 4, 4, 4, 4, 4, 8};
    return type >= 1 && type <= 10 ? sizes[type] : 0;
}

// Indexed by the same codes as ElementSize, so the two tables must change together. Codes outside
// 1 to 10 print as nothing.
const char* TypeName(int32_t type)
{
    static const char* const names[] = {"", "char", "unsigned char", "short", "unsigned short", "int",
                                        "unsigned int", "long", "unsigned long", "float", "double"};
    return type >= 1 && type <= 10 ? names[type] : "";
}

// Bytes a variable, array or block copies; false when it has no valid
// element type or nothing to copy from.
bool PointedBytes(const ScParameter* p, size_t& bytes)
{
    if (!p->pointer || p->count < 0)
        return false;
    switch (p->kind) {
    case scParamVariable:
        bytes = ElementSize(p->type);
        return bytes != 0;
    case scParamArray:
    case scParamConstArray:
        // An array of 3 shorts gives 2 * 3 = 6 bytes. A count of zero gives 0 bytes and still
        // succeeds, so validity is judged by the element size and not by the product.
        bytes = ElementSize(p->type) * size_t(p->count);
        return ElementSize(p->type) != 0;
    case scParamBlock:
        // A block has no element type, so its count is already in bytes.
        bytes = size_t(p->count);
        return true;
    default:
        return false;
    }
}

// Common path of the register functions. The type, count and pointer are stored unchecked;
// PointedBytes judges them when a value is copied.
ScParameter* AddParameter(ScRegistry* registry, const char* name, void* pointer, int32_t type, int32_t count,
                          int32_t kind)
{
    if (!registry)
        return nullptr;
    ScParameter* p = NewNamed<ScParameter>(name);
    if (!p)
        return nullptr;
    p->pointer = pointer;
    p->type = type;
    p->count = count;
    p->kind = kind;
    Parameters::InsertBefore(registry->firstParameter, registry->lastParameter, nullptr, p);
    return p;
}

// A dump's opening: its nothing line for an empty list (answering false),
// else its heading.
bool DumpHeading(const void* first, const char* none, const char* heading)
{
    std::printf("%s", first ? heading : none);
    return first != nullptr;
}

// Addresses in full width: the dump format's 32-bit "%X" would truncate
// them on a 64-bit build.
void PrintAddress(const char* label, uintptr_t address)
{
    std::printf("%s0x%0*" PRIXPTR, label, int(sizeof(void*) * 2), address);
}

// The initialisers are positional, so their order must match the member order of
// ScRegistryOperations. One constant table serves all registries.
const ScRegistryOperations kOperations = {
    ScRegistry_DestroyState,       ScRegistry_RegisterState,       ScRegistry_RunState,
    ScRegistry_DisableState,       ScRegistry_EnableState,         ScRegistry_FindState,
    ScRegistry_DumpStates,         ScRegistry_DestroyExtension,    ScRegistry_RegisterExtension,
    ScRegistry_FindExtension,      ScRegistry_DisableExtension,    ScRegistry_EnableExtension,
    ScRegistry_Attach,             ScRegistry_Detach,              ScRegistry_GetExtensionFunction,
    ScRegistry_SetExtensionFunction, ScRegistry_GetExtensionMemory, ScRegistry_SetExtensionMemory,
    ScRegistry_DumpExtensions,     ScRegistry_DestroyParameter,    ScRegistry_RegisterArray,
    ScRegistry_RegisterConstArray, ScRegistry_RegisterVariable,    ScRegistry_RegisterBlock,
    ScRegistry_RegisterConstFloat, ScRegistry_RegisterConstShort,  ScRegistry_FindParameter,
    ScRegistry_GetParameter,       ScRegistry_SetParameter,        ScRegistry_DumpParameters,
};

}   // namespace

// Returns null when the allocation fails. The caller ends the registry's life with
// ScRegistry_Destroy.
ScRegistry* ScRegistry_Create()
{
    ScRegistry* registry = static_cast<ScRegistry*>(std::calloc(1, sizeof(ScRegistry)));
    if (registry)
        registry->operations = &kOperations;
    return registry;
}

void ScRegistry_Destroy(ScRegistry* registry)
{
    if (!registry)
        return;
    // Each destroy call takes the head off its list, which moves the loop on. With states going
    // first, their links are already gone when the extensions' release functions run.
    while (registry->firstState)
        ScRegistry_DestroyState(registry, registry->firstState);
    while (registry->firstExtension)
        ScRegistry_DestroyExtension(registry, registry->firstExtension);
    while (registry->firstParameter)
        ScRegistry_DestroyParameter(registry, registry->firstParameter);
    std::free(registry);
}

const ScRegistryOperations* ScRegistry_GetOperations(const ScRegistry* registry)
{
    return registry ? registry->operations : nullptr;
}

// The state must belong to this registry, whose list ends are updated when it is removed.
int ScRegistry_DestroyState(ScRegistry* registry, ScState* state)
{
    if (!registry || !state)
        return 1;
    // Unlink moves firstLink on to the next link, so the loop ends when the list is empty. The
    // extensions stay registered.
    while (state->firstLink)
        Unlink(state->firstLink);
    States::Remove(registry->firstState, registry->lastState, state);
    std::free(state->name);
    std::free(state);
    return 0;
}

ScState* ScRegistry_RegisterState(ScRegistry* registry, const char* name)
{
    if (!registry)
        return nullptr;
    ScState* state = NewNamed<ScState>(name);
    if (!state)
        return nullptr;
    // Zero filling would leave the state disabled, so it is switched on here.
    state->enabled = 1;
    States::InsertBefore(registry->firstState, registry->lastState, nullptr, state);
    return state;
}

// Calls the attached extensions in list order on the caller's thread. A null or disabled state
// gives 1, while a state with nothing attached still gives 0.
int ScRegistry_RunState(ScState* state)
{
    if (!state || !state->enabled)
        return 1;
    for (ScLink* link = state->firstLink; link; link = link->stateNext) {
        ScExtension* e = link->extension;
        // A disabled extension, or one whose function is null, is passed over without ending the
        // run.
        if (e->enabled && e->function)
            e->function(e->memory, state);
    }
    return 0;
}

int ScRegistry_DisableState(ScState* state)
{
    return SetEnabled(state, 0);
}

int ScRegistry_EnableState(ScState* state)
{
    return SetEnabled(state, 1);
}

ScState* ScRegistry_FindState(ScRegistry* registry, const char* name)
{
    return registry ? FindNamed(registry->firstState, name) : nullptr;
}

// An empty registry is not an error: the notice is printed and 0 returned.
int ScRegistry_DumpStates(ScRegistry* registry)
{
    if (!registry)
        return 1;
    if (!DumpHeading(registry->firstState, "\nNo states registered ", "\n\nStates registered: "))
        return 0;
    for (ScState* s = registry->firstState; s; s = s->next) {
        std::printf("\n   \"%s\"", s->name);
        std::printf("\n      Status: %s", s->enabled ? "enabled" : "disabled");
        std::printf("\n      Attached Extensions: ");
        for (ScLink* link = s->firstLink; link; link = link->stateNext)
            std::printf("\n         \"%s\"", link->extension->name);
    }
    return 0;
}

// Detaches the extension from its states, then lets it release its memory, then frees the record.
int ScRegistry_DestroyExtension(ScRegistry* registry, ScExtension* extension)
{
    if (!registry || !extension)
        return 1;
    while (extension->firstLink)
        Unlink(extension->firstLink);
    // Runs while the record and its name still exist, so the callback can use the extension it is
    // given; by now no state links to it.
    if (extension->release)
        extension->release(extension->memory, extension);
    Extensions::Remove(registry->firstExtension, registry->lastExtension, extension);
    std::free(extension->name);
    std::free(extension);
    return 0;
}

// Function and release may both be null: runs skip a null function, and destruction skips a null
// release.
ScExtension* ScRegistry_RegisterExtension(ScRegistry* registry, const char* name, ScExtensionFunction function,
                                          ScReleaseFunction release, void* memory)
{
    if (!registry)
        return nullptr;
    ScExtension* e = NewNamed<ScExtension>(name);
    if (!e)
        return nullptr;
    e->function = function;
    e->release = release;
    e->memory = memory;
    e->enabled = 1;
    Extensions::InsertBefore(registry->firstExtension, registry->lastExtension, nullptr, e);
    return e;
}

ScExtension* ScRegistry_FindExtension(ScRegistry* registry, const char* name)
{
    return registry ? FindNamed(registry->firstExtension, name) : nullptr;
}

int ScRegistry_DisableExtension(ScExtension* extension)
{
    return SetEnabled(extension, 0);
}

int ScRegistry_EnableExtension(ScExtension* extension)
{
    return SetEnabled(extension, 1);
}

// Higher numbers run first, and equal priorities run in the order attached. Attaching the same
// pair twice makes two links, so the extension is called twice per run.
int ScRegistry_Attach(ScState* state, ScExtension* extension, uint16_t priority)
{
    if (!state || !extension)
        return 1;
    ScLink* link = static_cast<ScLink*>(std::calloc(1, sizeof(ScLink)));
    if (!link)
        return 1;
    link->priority = priority;
    link->state = state;
    link->extension = extension;
    ScLink* at = state->firstLink;
    // Passing equal priorities is what keeps ties in attach order. With 9, 5, 5, 1 in the list, a
    // new 5 goes before the 1.
    while (at && at->priority >= priority)
        at = at->stateNext;
    StateLinks::InsertBefore(state->firstLink, state->lastLink, at, link);
    // The extension's list holds other links, so its insertion point is searched separately.
    at = extension->firstLink;
    while (at && at->priority >= priority)
        at = at->extensionNext;
    ExtensionLinks::InsertBefore(extension->firstLink, extension->lastLink, at, link);
    return 0;
}

// Removes one link per call, the first match in run order; a pair attached twice needs two calls.
// The result is 1 when nothing matches.
int ScRegistry_Detach(ScState* state, ScExtension* extension)
{
    if (!state || !extension)
        return 1;
    for (ScLink* link = state->firstLink; link; link = link->stateNext) {
        if (link->extension == extension) {
            // Returning at once matters, because the loop's step would read the freed link.
            Unlink(link);
            return 0;
        }
    }
    return 1;
}

ScExtensionFunction ScRegistry_GetExtensionFunction(ScExtension* extension)
{
    return extension ? extension->function : nullptr;
}

// Takes effect from the next call; null leaves the extension attached but idle.
int ScRegistry_SetExtensionFunction(ScExtension* extension, ScExtensionFunction function)
{
    if (!extension)
        return 1;
    extension->function = function;
    return 0;
}

void* ScRegistry_GetExtensionMemory(ScExtension* extension)
{
    return extension ? extension->memory : nullptr;
}

// Only the pointer is swapped: the previous memory is not released, and release will later receive
// the new one.
int ScRegistry_SetExtensionMemory(ScExtension* extension, void* memory)
{
    if (!extension)
        return 1;
    extension->memory = memory;
    return 0;
}

int ScRegistry_DumpExtensions(ScRegistry* registry)
{
    if (!registry)
        return 1;
    if (!DumpHeading(registry->firstExtension, "\nNo extensions registered ", "\n\nExtensions registered: "))
        return 0;
    for (ScExtension* e = registry->firstExtension; e; e = e->next) {
        std::printf("\n   \"%s\"", e->name);
        std::printf("\n      Status:          %s", e->enabled ? "enabled" : "disabled");
        PrintAddress("\n      Function:        ", reinterpret_cast<uintptr_t>(e->function));
        PrintAddress("\n      Function memory: ", reinterpret_cast<uintptr_t>(e->memory));
        std::printf("\n      Attached states: ");
        for (ScLink* link = e->firstLink; link; link = link->extensionNext)
            std::printf("\n         \"%s\"", link->state->name);
    }
    return 0;
}

// Frees the record and its name but leaves the memory it pointed to alone.
int ScRegistry_DestroyParameter(ScRegistry* registry, ScParameter* parameter)
{
    if (!registry || !parameter)
        return 1;
    Parameters::Remove(registry->firstParameter, registry->lastParameter, parameter);
    std::free(parameter->name);
    std::free(parameter);
    return 0;
}

ScParameter* ScRegistry_RegisterArray(ScRegistry* registry, void* pointer, int32_t type, int32_t count,
                                      const char* name)
{
    return AddParameter(registry, name, pointer, type, count, scParamArray);
}

ScParameter* ScRegistry_RegisterConstArray(ScRegistry* registry, const void* pointer, int32_t type, int32_t count,
                                           const char* name)
{
    // Stored without const; the kind keeps it from being written.
    return AddParameter(registry, name, const_cast<void*>(pointer), type, count, scParamConstArray);
}

ScParameter* ScRegistry_RegisterVariable(ScRegistry* registry, void* pointer, int32_t type, const char* name)
{
    // The count of 1 is nominal: PointedBytes sizes a variable by its type alone.
    return AddParameter(registry, name, pointer, type, 1, scParamVariable);
}

ScParameter* ScRegistry_RegisterBlock(ScRegistry* registry, void* pointer, int32_t size, const char* name)
{
    return AddParameter(registry, name, pointer, scTypeNone, size, scParamBlock);
}

ScParameter* ScRegistry_RegisterConstFloat(ScRegistry* registry, float value, const char* name)
{
    // The value lives in the record itself, so there is no caller memory to keep alive.
    ScParameter* p = AddParameter(registry, name, nullptr, scTypeFloat, 1, scParamConstFloat);
    if (p)
        p->constFloat = value;
    return p;
}

ScParameter* ScRegistry_RegisterConstShort(ScRegistry* registry, int16_t value, const char* name)
{
    ScParameter* p = AddParameter(registry, name, nullptr, scTypeShort, 1, scParamConstShort);
    if (p)
        p->constShort = value;
    return p;
}

ScParameter* ScRegistry_FindParameter(ScRegistry* registry, const char* name)
{
    return registry ? FindNamed(registry->firstParameter, name) : nullptr;
}

// The caller must supply room for the full value: 4 bytes for a type 9 variable, count times the
// element size for an array, or the byte count for a block.
int ScRegistry_GetParameter(ScParameter* parameter, void* destination)
{
    if (!parameter || !destination)
        return 1;
    // Constants are answered first, since their null pointer would make PointedBytes refuse them.
    if (parameter->kind == scParamConstFloat) {
        std::memcpy(destination, &parameter->constFloat, sizeof parameter->constFloat);
        return 0;
    }
    if (parameter->kind == scParamConstShort) {
        std::memcpy(destination, &parameter->constShort, sizeof parameter->constShort);
        return 0;
    }
    size_t n = 0;
    if (!PointedBytes(parameter, n))
        return 1;
    // An empty array or block succeeds without a copy.
    if (n)
        std::memcpy(destination, parameter->pointer, n);
    return 0;
}

int ScRegistry_SetParameter(ScParameter* parameter, const void* source)
{
    if (!parameter || !source)
        return 1;
    // Constants and const arrays are refused here. This check is what upholds the const cast away
    // in ScRegistry_RegisterConstArray.
    if (parameter->kind != scParamVariable && parameter->kind != scParamArray && parameter->kind != scParamBlock)
        return 1;
    size_t n = 0;
    if (!PointedBytes(parameter, n))
        return 1;
    if (n)
        std::memcpy(parameter->pointer, source, n);
    return 0;
}

int ScRegistry_DumpParameters(ScRegistry* registry)
{
    if (!registry)
        return 1;
    if (!DumpHeading(registry->firstParameter, "\nNo parameters registered ", "\n\nParameters registered: "))
        return 0;
    for (ScParameter* p = registry->firstParameter; p; p = p->next) {
        // Names shorter than ten characters are padded on the left inside the quotes; longer ones
        // print whole.
        std::printf("\n   \"%10s\" : ", p->name);
        if (p->kind == scParamConstFloat || p->kind == scParamConstShort)
            std::printf("const ");
        else if (p->kind == scParamArray)
            std::printf("array[%d] of ", int(p->count));
        else if (p->kind == scParamConstArray)
            std::printf("const array[%d] of ", int(p->count));
        std::printf("%s", TypeName(p->type));
    }
    return 0;
}
