#include "compat/dbghelp/dbghelp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>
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

namespace {

// Source lines come from the images' debug information through the system's
// line tool (LLVM's symbolizer, else addr2line), started with an argument
// vector (no shell). Whether an image can answer at all is read once from its
// file (a line table of its own, or a separate debug file under its build
// id), so that images without line information cost nothing and an image that
// has them is always asked: statically linked code without lines (a test
// framework, the sanitizer runtime) must not keep the program's own code from
// being looked up. An address is asked together with the addresses just below
// it, which callers try next for return addresses, so that a frame costs one
// run.
constexpr uint64_t kNearby = 100;

struct LineCache {
    std::mutex lock;
    std::map<std::pair<std::string, uint64_t>, std::pair<std::string, int>> lines;  // line 0: none
    std::map<std::string, bool> hasLines;
};

LineCache& Lines()
{
    static LineCache cache;
    return cache;
}

// A ".debug_line" section in the image, or a debug file for its build id.
bool ImageHasLines(const std::string& image)
{
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    auto readAt = [fd](uint64_t offset, void* buffer, size_t size) {
        return pread(fd, buffer, size, off_t(offset)) == ssize_t(size);
    };
    bool found = false;
    ElfW(Ehdr) header{};
    if (readAt(0, &header, sizeof header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_shentsize == sizeof(ElfW(Shdr)) && header.e_shnum > 0 && header.e_shnum < 4096 &&
        header.e_shstrndx < header.e_shnum) {
        std::vector<ElfW(Shdr)> sections(header.e_shnum);
        ElfW(Shdr) names{};
        if (readAt(header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr))) &&
            readAt(header.e_shoff + uint64_t(header.e_shstrndx) * sizeof(ElfW(Shdr)), &names, sizeof names) &&
            names.sh_size < (1u << 20)) {
            std::string table(names.sh_size, '\0');
            if (readAt(names.sh_offset, table.data(), table.size())) {
                for (const ElfW(Shdr)& section : sections) {
                    if (section.sh_name >= table.size())
                        continue;
                    const char* name = table.c_str() + section.sh_name;
                    if (std::strcmp(name, ".debug_line") == 0 || std::strcmp(name, ".zdebug_line") == 0) {
                        found = true;
                        break;
                    }
                    // The build-id note names a separate debug file.
                    if (std::strcmp(name, ".note.gnu.build-id") == 0 && section.sh_size > sizeof(ElfW(Nhdr)) &&
                        section.sh_size < 1024) {
                        std::vector<unsigned char> note(section.sh_size);
                        if (!readAt(section.sh_offset, note.data(), note.size()))
                            continue;
                        ElfW(Nhdr) nhdr;
                        std::memcpy(&nhdr, note.data(), sizeof nhdr);
                        const size_t at = sizeof nhdr + ((nhdr.n_namesz + 3) & ~3u);
                        if (nhdr.n_type != NT_GNU_BUILD_ID || nhdr.n_descsz < 2 || at + nhdr.n_descsz > note.size())
                            continue;
                        std::string path = "/usr/lib/debug/.build-id/";
                        char hex[3];
                        for (size_t i = 0; i < nhdr.n_descsz; ++i) {
                            std::snprintf(hex, sizeof hex, "%02x", note[at + i]);
                            path += hex;
                            if (i == 0)
                                path += '/';
                        }
                        path += ".debug";
                        found = access(path.c_str(), R_OK) == 0;
                        if (found)
                            break;
                    }
                }
            }
        }
    }
    close(fd);
    return found;
}

// "file:line" (with an optional " (discriminator n)"); false for "??".
bool ParseLine(const std::string& text, std::string* file, int* line)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.compare(0, 2, "??") == 0)
        return false;
    *line = std::atoi(text.c_str() + colon + 1);
    *file = text.substr(0, colon);
    return *line > 0;
}

std::atomic<unsigned> g_lineTimeoutMs{30000};

// One answer line per offset, in order; fewer when the run fails. A run
// past the time limit is killed and gives nothing (`timedOut` set).
std::vector<std::string> RunLineTool(const char* image, const std::vector<uint64_t>& offsets, bool* timedOut)
{
    *timedOut = false;
    std::vector<std::string> answers;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return answers;
    std::vector<std::string> hex;
    for (uint64_t offset : offsets) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
        hex.emplace_back(text);
    }
    // LLVM's symbolizer reads a large program's line tables many times faster
    // than addr2line (0.3 s against 5 s for a sanitized test program); both
    // answer one "file:line" per address in this form. The system's copies
    // first: the program may have changed its search path.
    struct Tool {
        const char* path;
        bool searchPath;
        std::vector<const char*> options;
    };
    const Tool tools[] = {
        {"/usr/bin/llvm-symbolizer", false, {"llvm-symbolizer", "--output-style=GNU", "--functions=none", "--no-inlines"}},
        {"/usr/bin/addr2line", false, {"addr2line"}},
        {"addr2line", true, {"addr2line"}},
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    int spawned = -1;
    for (const Tool& tool : tools) {
        std::vector<char*> argv;
        for (const char* option : tool.options)
            argv.push_back(const_cast<char*>(option));
        argv.push_back(const_cast<char*>("-e"));
        argv.push_back(const_cast<char*>(image));
        for (std::string& h : hex)
            argv.push_back(h.data());
        argv.push_back(nullptr);
        spawned = tool.searchPath ? posix_spawnp(&child, tool.path, &actions, nullptr, argv.data(), environ)
                                  : posix_spawn(&child, tool.path, &actions, nullptr, argv.data(), environ);
        if (spawned == 0)
            break;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (spawned == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lineTimeoutMs.load());
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                *timedOut = true;
                kill(child, SIGKILL);
                break;
            }
            pollfd p{out[0], POLLIN, 0};
            const int ready = poll(&p, 1, int(std::min<int64_t>(left.count(), 1000)));
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0)
                continue;
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (text.size() < (offsets.size() + 1) * 1024)
                text.append(buffer, size_t(n));
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (*timedOut)
            text.clear();
    }
    close(out[0]);
    size_t start = 0;
    while (answers.size() < offsets.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        answers.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return answers;
}

}  // namespace

namespace {

struct ImageOffset {
    std::string image;
    uint64_t offset;
};

// The image file and the offset debug information uses for an address.
bool Locate(uint64_t address, ImageOffset* out)
{
    Dl_info info{};
    if (address == 0 || !dladdr(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &info) || !info.dli_fbase)
        return false;
    // Position-independent images are asked by offset, fixed-address ones by address.
    const auto* header = static_cast<const ElfW(Ehdr)*>(info.dli_fbase);
    const uint64_t base = header->e_type == ET_EXEC ? 0 : reinterpret_cast<uintptr_t>(info.dli_fbase);
    // The main program comes without a name, or one relative to a folder the
    // process has left. Its link is followed here: in the line tool's own
    // process "/proc/self/exe" is the tool.
    if (info.dli_fname && info.dli_fname[0] == '/') {
        out->image = info.dli_fname;
    } else {
        char path[4096];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        out->image = n > 0 ? std::string(path, size_t(n)) : "/proc/" + std::to_string(getpid()) + "/exe";
    }
    out->offset = address - base;
    return true;
}

// Looks up, in one run per image, every address and the ones just below it
// that are not known yet. The cache lock is held.
void LookUpLocked(LineCache& cache, const std::vector<ImageOffset>& wanted)
{
    std::map<std::string, std::vector<uint64_t>> byImage;
    for (const ImageOffset& w : wanted) {
        auto known = cache.hasLines.find(w.image);
        if (known == cache.hasLines.end())
            known = cache.hasLines.emplace(w.image, ImageHasLines(w.image)).first;
        std::vector<uint64_t>& offsets = byImage[w.image];
        for (uint64_t back = 0; back < kNearby && back <= w.offset; ++back)
            if (!cache.lines.count({w.image, w.offset - back}) &&
                std::find(offsets.begin(), offsets.end(), w.offset - back) == offsets.end())
                offsets.push_back(w.offset - back);
    }
    for (auto& [image, offsets] : byImage) {
        bool& hasLines = cache.hasLines[image];
        std::vector<std::string> answers;
        if (hasLines && !offsets.empty()) {
            bool timedOut = false;
            answers = RunLineTool(image.c_str(), offsets, &timedOut);
            // An image too slow to answer in time is not asked again.
            if (timedOut)
                hasLines = false;
        }
        for (size_t i = 0; i < offsets.size(); ++i) {
            std::string file;
            int number = 0;
            if (i >= answers.size() || !ParseLine(answers[i], &file, &number))
                number = 0;
            cache.lines.emplace(std::make_pair(image, offsets[i]), std::make_pair(file, number));
        }
    }
}

}  // namespace

namespace mvcompat {

bool ImageHasLineTables(const char* image)
{
    return image && ImageHasLines(image);
}

void SetLineLookupTimeout(unsigned milliseconds)
{
    g_lineTimeoutMs.store(milliseconds);
}

void PrefetchLines(const uint64_t* addresses, int count)
{
    std::vector<ImageOffset> wanted;
    for (int i = 0; addresses && i < count; ++i) {
        ImageOffset w;
        if (Locate(addresses[i], &w))
            wanted.push_back(w);
    }
    LineCache& cache = Lines();
    std::lock_guard<std::mutex> guard(cache.lock);
    LookUpLocked(cache, wanted);
}

}  // namespace mvcompat

BOOL SymGetLineFromAddr64(HANDLE, DWORD64 address, DWORD* displacement, PIMAGEHLP_LINE64 line)
{
    ImageOffset where;
    if (!line || !Locate(address, &where))
        return FALSE;
    LineCache& cache = Lines();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto key = std::make_pair(where.image, where.offset);
    auto it = cache.lines.find(key);
    if (it == cache.lines.end()) {
        LookUpLocked(cache, {where});
        it = cache.lines.find(key);
        if (it == cache.lines.end())
            return FALSE;
    }
    if (it->second.second <= 0)
        return FALSE;
    line->FileName = const_cast<PCHAR>(it->second.first.c_str());
    line->LineNumber = DWORD(it->second.second);
    line->Address = address;
    line->Key = nullptr;
    if (displacement)
        *displacement = 0;
    return TRUE;
}
