#include "compat/dbghelp/dbghelp.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace {

std::atomic<DWORD> g_options{SYMOPT_UNDNAME};

// The image containing the address, found through the loader's program
// headers (dladdr alone does not give the image size).
struct ImageQuery {
    uintptr_t address;
    uintptr_t base;
    uintptr_t size;
    const char* name;
    bool found;
};

int VisitImage(struct dl_phdr_info* info, size_t, void* data)
{
    auto* q = static_cast<ImageQuery*>(data);
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        uintptr_t end = start + ph.p_memsz;
        if (start < low)
            low = start;
        if (end > high)
            high = end;
        if (q->address >= start && q->address < end)
            q->found = true;
    }
    if (!q->found)
        return 0;
    q->base = low;
    q->size = high - low;
    q->name = info->dlpi_name;
    return 1;
}

bool FindImage(DWORD64 address, ImageQuery& q)
{
    q = ImageQuery{static_cast<uintptr_t>(address), 0, 0, nullptr, false};
    if (address == 0)
        return false;
    dl_iterate_phdr(VisitImage, &q);
    return q.found;
}

void CopyCut(char* out, size_t size, const char* text)
{
    size_t n = std::strlen(text);
    if (n >= size)
        n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// The executable's own entry has an empty name; use its real path.
const char* ImagePath(const ImageQuery& q, char* buffer, size_t size)
{
    if (q.name && q.name[0])
        return q.name;
    ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n <= 0)
        return "";
    buffer[n] = '\0';
    return buffer;
}

// Undecorated names carry no parameter list ("ns::Type::Method"): cut the
// trailing "(...)" and any qualifiers after it.
void CutParameterList(char* name)
{
    size_t n = std::strlen(name);
    while (n > 0 && name[n - 1] != ')') {
        char c = name[n - 1];
        if (c != ' ' && c != '&' && !(c >= 'a' && c <= 'z'))
            return;
        --n;
    }
    if (n == 0)
        return;
    int depth = 0;
    for (size_t i = n; i-- > 0;) {
        if (name[i] == ')')
            ++depth;
        else if (name[i] == '(' && --depth == 0) {
            if (i > 0)
                name[i] = '\0';
            return;
        }
    }
}

}  // namespace

DWORD SymGetOptions()
{
    return g_options.load();
}

DWORD SymSetOptions(DWORD options)
{
    g_options.store(options);
    return options;
}

BOOL SymInitialize(HANDLE, PCSTR, BOOL)
{
    return TRUE;
}

BOOL SymCleanup(HANDLE)
{
    return TRUE;
}

DWORD64 SymGetModuleBase64(HANDLE, DWORD64 address)
{
    ImageQuery q;
    return FindImage(address, q) ? q.base : 0;
}

BOOL SymGetModuleInfo64(HANDLE, DWORD64 address, PIMAGEHLP_MODULE64 info)
{
    ImageQuery q;
    if (!info || !FindImage(address, q))
        return FALSE;
    char path[4096];
    const char* image = ImagePath(q, path, sizeof path);
    info->BaseOfImage = q.base;
    info->ImageSize = static_cast<DWORD>(q.size);
    CopyCut(info->ImageName, sizeof info->ImageName, image);
    for (char* p = info->ImageName; *p; ++p)
        if (*p == '/')
            *p = '\\';
    std::memcpy(info->LoadedImageName, info->ImageName, sizeof info->ImageName);
    const char* file = std::strrchr(info->ImageName, '\\');
    file = file ? file + 1 : info->ImageName;
    CopyCut(info->ModuleName, sizeof info->ModuleName, file);
    char* dot = std::strchr(info->ModuleName, '.');
    if (dot)
        *dot = '\0';
    return TRUE;
}

DWORD64 SymLoadModule64(HANDLE, HANDLE, PCSTR, PCSTR, DWORD64 baseOfDll, DWORD)
{
    ImageQuery q;
    return FindImage(baseOfDll, q) ? q.base : 0;
}

BOOL SymFromAddr(HANDLE, DWORD64 address, DWORD64* displacement, PSYMBOL_INFO symbol)
{
    if (!symbol || symbol->MaxNameLen == 0 || address == 0)
        return FALSE;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &info) || !info.dli_sname ||
        !info.dli_saddr)
        return FALSE;
    const char* name = info.dli_sname;
    char* demangled = nullptr;
    if (g_options.load() & SYMOPT_UNDNAME) {
        int status = 0;
        demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
        if (status == 0 && demangled)
            name = demangled;
    }
    CopyCut(symbol->Name, symbol->MaxNameLen, name);
    if (demangled && name == demangled)
        CutParameterList(symbol->Name);
    std::free(demangled);
    symbol->NameLen = static_cast<ULONG>(std::strlen(symbol->Name));
    symbol->Address = reinterpret_cast<uintptr_t>(info.dli_saddr);
    symbol->ModBase = reinterpret_cast<uintptr_t>(info.dli_fbase);
    symbol->Size = 0;
    if (displacement)
        *displacement = address - symbol->Address;
    return TRUE;
}

BOOL SymGetLineFromAddr64(HANDLE, DWORD64, DWORD*, PIMAGEHLP_LINE64)
{
    return FALSE;
}
