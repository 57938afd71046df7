/*
 * Opens, stats and creates files named by Windows-style paths on a case-sensitive file system.
 * crtNativePath rewrites the text, and crtResolvePath then matches each component that is not on
 * disk as written against a listing of its directory, without regard to case. FindCaseless keeps
 * those listings in one cache under g_mutex and checks each against the directory's current stat
 * before using it. crtOpen without O_CREAT and crtStat try the path as written first, so the
 * search costs nothing when the spelling is right.
 */
#include "compat/crt/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

// Listings are revalidated by the directory's identity and modification time.
// A listing taken within this many nanoseconds of the directory's last change
// may miss an entry made in the same timestamp tick; a miss in such a listing
// scans again.
constexpr long long kRacyWindowNs = 1000000000LL;
// Bound on cached directories; the cache starts over when it is full.
constexpr size_t kMaxCachedDirectories = 512;

struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    // Wall-clock nanoseconds, comparable with the directory's modification time.
    long long scannedAt = 0;
    // Lower-case name -> the name on disk.
    std::unordered_map<std::string, std::string> names;
};

std::mutex g_mutex;
std::unordered_map<std::string, Listing>& Cache()
{
    // Allocated once and never deleted, so it stays usable while static objects are destroyed at
    // exit. Callers hold g_mutex.
    static auto* cache = new std::unordered_map<std::string, Listing>();
    return *cache;
}

// Folds ASCII letters only, whatever the locale; bytes of accented letters must match exactly.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string LowerText(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = Lower(c);
    return out;
}

long long Nanoseconds(const timespec& t)
{
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

long long Now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return Nanoseconds(t);
}

bool Scan(const std::string& directory, const struct stat& st, Listing& out)
{
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return false;
    // These come from the caller's stat, made before the directory is read, so a change during the
    // reading shows up as a different time at the next lookup.
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.modified = st.st_mtim;
    out.scannedAt = Now();
    out.names.clear();
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Names that differ only in case share a key. The smaller in byte order wins, README over
        // Readme, so the answer does not depend on readdir's order.
        auto [it, added] = out.names.emplace(LowerText(name), name);
        if (!added && name < it->second)
            it->second = name;
    }
    closedir(dir);
    return true;
}

// The name on disk in directory that equals name without regard to case.
bool FindCaseless(const std::string& directory, const std::string& name, std::string& found)
{
    struct stat st;
    if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    std::string key = LowerText(name);
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& cache = Cache();
    auto it = cache.find(directory);
    bool fresh = false;
    // Device and inode also catch a path that now leads elsewhere, such as "." after a change of
    // working directory.
    if (it == cache.end() || it->second.device != st.st_dev || it->second.inode != st.st_ino ||
        Nanoseconds(it->second.modified) != Nanoseconds(st.st_mtim)) {
        if (it == cache.end() && cache.size() >= kMaxCachedDirectories)
            cache.clear();
        Listing& listing = cache[directory];
        if (!Scan(directory, st, listing)) {
            cache.erase(directory);
            return false;
        }
        // Looked up again because clearing or inserting can invalidate the earlier iterator.
        it = cache.find(directory);
        fresh = true;
    }
    auto hit = it->second.names.find(key);
    // Only a miss is doubted. A directory changed at 10.0 s and listed at 10.4 s is scanned again;
    // one listed at 12.0 s is believed.
    if (hit == it->second.names.end() && !fresh &&
        it->second.scannedAt - Nanoseconds(it->second.modified) < kRacyWindowNs) {
        if (!Scan(directory, st, it->second)) {
            cache.erase(it);
            return false;
        }
        hit = it->second.names.find(key);
    }
    if (hit == it->second.names.end())
        return false;
    found = hit->second;
    return true;
}

bool Exists(const std::string& path)
{
    // lstat does not follow links, so a link with no target still counts as present under its own
    // name.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

// Drops a drive letter and turns backslashes around: "C:\Data\a.txt" becomes "/Data/a.txt", and
// "C:a.txt" becomes the relative "a.txt". Null gives an empty string.
std::string crtNativePath(const char* path)
{
    if (!path)
        return std::string();
    std::string out;
    const char* p = path;
    if (((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':')
        p += 2;
    out.assign(p);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

// With Data/ui/logo.tga on disk, "data\UI\Logo.tga" resolves to "Data/ui/logo.tga". The result
// need not exist: what cannot be matched keeps its spelling, so it can name a file about to be
// created.
std::string crtResolvePath(const char* path)
{
    std::string native = crtNativePath(path);
    if (native.empty() || Exists(native))
        return native;

    std::string out;
    size_t i = 0;
    if (native[0] == '/') {
        while (i < native.size() && native[i] == '/')
            out += native[i++];
    }
    // Once a component is not found nothing below it can be matched, so the rest is copied as
    // written without more searching.
    bool missing = false;
    while (i < native.size()) {
        size_t end = native.find('/', i);
        if (end == std::string::npos)
            end = native.size();
        std::string component = native.substr(i, end - i);
        std::string directory = out.empty() ? std::string(".") : out;
        std::string candidate = out + component;
        if (!missing && !component.empty() && component != "." && component != ".." && !Exists(candidate)) {
            std::string found;
            if (FindCaseless(directory, component, found))
                candidate = out + found;
            else
                missing = true;
        }
        out = candidate;
        // Keep the separators as written, doubled or trailing.
        while (end < native.size() && native[end] == '/')
            out += native[end++];
        i = end;
    }
    return out;
}

// Trailing slashes are ignored: "a/b/" gives "a", "/a" gives "/", and a bare "a" gives ".".
std::string crtDirectoryOf(const std::string& nativePath)
{
    size_t end = nativePath.size();
    while (end > 1 && nativePath[end - 1] == '/')
        --end;
    size_t slash = nativePath.rfind('/', end - 1);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return nativePath.substr(0, slash);
}

void crtPathChanged(const std::string& nativePath)
{
    std::string directory = crtDirectoryOf(nativePath);
    std::lock_guard<std::mutex> lock(g_mutex);
    Cache().erase(directory);
}

int crtOpen(const char* path, int flags, int permissions)
{
    // When creating, the existing spelling is looked for first; otherwise opening "SAVE.DAT" would
    // make a second file beside "save.dat".
    std::string native = (flags & O_CREAT) ? crtResolvePath(path) : crtNativePath(path);
    int fd = open(native.c_str(), flags | O_CLOEXEC, permissions);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && !(flags & O_CREAT)) {
        std::string resolved = crtResolvePath(path);
        if (resolved != native)
            fd = open(resolved.c_str(), flags | O_CLOEXEC, permissions);
        native = resolved;
    }
    if (fd < 0) {
        if (errno == EISDIR)
            errno = EACCES;
        else if (errno == ENOTDIR)
            errno = ENOENT;
        return -1;
    }
    struct stat st;
    // A directory opens without error for reading, while opening it for writing fails with EISDIR;
    // both end as EACCES.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EACCES;
        return -1;
    }
    if (flags & O_CREAT)
        crtPathChanged(native);
    return fd;
}

int crtStat(const char* path, struct stat* out)
{
    std::string native = crtNativePath(path);
    if (stat(native.c_str(), out) == 0)
        return 0;
    // Only a missing name or a non-directory on the way can be cured by another spelling; other
    // errors are final.
    if (errno != ENOENT && errno != ENOTDIR)
        return -1;
    std::string resolved = crtResolvePath(path);
    if (resolved == native)
        return -1;
    return stat(resolved.c_str(), out);
}

int crtLstat(const char* path, struct stat* out)
{
    std::string resolved = crtResolvePath(path);
    return lstat(resolved.c_str(), out);
}

// Returns an open descriptor that the caller must close, with the file's path in outPath, or -1
// with outPath empty. A null directory means the current one.
int crtCreateTempFile(const char* directory, const char* prefix, const char* suffix, std::string& outPath)
{
    outPath.clear();
    std::string dir = crtResolvePath(directory ? directory : "");
    std::string name = dir;
    if (!name.empty() && name.back() != '/')
        name += '/';
    name += prefix ? prefix : "";
    name += "XXXXXX";
    std::string tail = suffix ? suffix : "";
    name += tail;
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // Replaces the six X characters in place, hence the writable copy, and needs the suffix length
    // to find them: for "preXXXXXX.tmp" that is 4.
    int fd = mkostemps(buffer.data(), int(tail.size()), O_CLOEXEC);
    if (fd < 0)
        return -1;
    outPath.assign(buffer.data());
    crtPathChanged(outPath);
    return fd;
}
