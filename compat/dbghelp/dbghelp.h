#pragma once
// The symbol-engine calls that call-stack texts use, answered from the dynamic
// loader's view of the process: modules are the loaded images, symbols the
// exported ones, C++ names undecorated (demangled, without parameter list).
// Source lines are not known here, so the line query always fails. Image
// names use "\" as separator, as on Windows.
#include "compat/win32/wintypes.h"

using PCSTR = const char*;
using PCHAR = char*;
using PVOID = void*;

#define SYMOPT_UNDNAME 0x00000002u
#define SYMOPT_DEFERRED_LOADS 0x00000004u
#define SYMOPT_LOAD_LINES 0x00000010u

#define MAX_SYM_NAME 2000

// Only the members these callers read are declared.
struct SYMBOL_INFO {
    ULONG SizeOfStruct;
    ULONG Size;
    DWORD64 ModBase;
    DWORD64 Address;
    ULONG NameLen;      // length of Name without terminator
    ULONG MaxNameLen;   // room behind Name, terminator included
    CHAR Name[1];
};
using PSYMBOL_INFO = SYMBOL_INFO*;

struct IMAGEHLP_MODULE64 {
    DWORD SizeOfStruct;
    DWORD64 BaseOfImage;
    DWORD ImageSize;
    CHAR ModuleName[32];
    CHAR ImageName[256];
    CHAR LoadedImageName[256];
};
using PIMAGEHLP_MODULE64 = IMAGEHLP_MODULE64*;

struct IMAGEHLP_LINE64 {
    DWORD SizeOfStruct;
    PVOID Key;
    DWORD LineNumber;
    PCHAR FileName;
    DWORD64 Address;
};
using PIMAGEHLP_LINE64 = IMAGEHLP_LINE64*;

DWORD SymGetOptions();
DWORD SymSetOptions(DWORD options);
// The process handle is accepted and ignored: only the own process is known.
BOOL SymInitialize(HANDLE process, PCSTR searchPath, BOOL invadeProcess);
BOOL SymCleanup(HANDLE process);

// Base address of the image holding the address; 0 when none does.
DWORD64 SymGetModuleBase64(HANDLE process, DWORD64 address);
BOOL SymGetModuleInfo64(HANDLE process, DWORD64 address, PIMAGEHLP_MODULE64 info);
// Images are known as soon as they are loaded; answers the base of the image
// at baseOfDll, 0 when nothing is loaded there.
DWORD64 SymLoadModule64(HANDLE process, HANDLE file, PCSTR imageName, PCSTR moduleName, DWORD64 baseOfDll,
                        DWORD sizeOfDll);

// The nearest exported symbol at or below the address, with the distance.
BOOL SymFromAddr(HANDLE process, DWORD64 address, DWORD64* displacement, PSYMBOL_INFO symbol);
// The source file and line of an address, from the image's debug
// information (looked up by the system's line tool, once for the address
// and the ones just below it); the file name stays valid for the life of
// the process.
BOOL SymGetLineFromAddr64(HANDLE process, DWORD64 address, DWORD* displacement, PIMAGEHLP_LINE64 line);

namespace mvcompat {
// Whether the image file carries line tables (or has a debug file that does).
bool ImageHasLineTables(const char* image);
// Looks up the lines of many addresses (and the ones just below each) in one
// run per image, ahead of SymGetLineFromAddr64.
void PrefetchLines(const uint64_t* addresses, int count);
// How long one run may take before it is given up and its image is no
// longer asked (30 s unless set).
void SetLineLookupTimeout(unsigned milliseconds);
}  // namespace mvcompat
