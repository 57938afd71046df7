/*
 * Turns string asset ids into loose files on disk. The search paths are an ordered list of
 * directory and extension pairs, and the first regular file that matches wins. Lookup puts a
 * locked cache of resolved paths in front of that search; block creation and memory opening go
 * through it, while size and timestamp queries search the disk each time. Forget drops cached
 * paths so that a later lookup searches again.
 */
#include "lumarc/assets/assFileNameResolver.h"

#include "compat/crt/path.h"
#include "lumarc/assets/assBlock.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileOSFile.h"
#include "ostrel2/storage/stoFileUtils.h"

#include <cstring>
#include <deque>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A regular file: a name that reaches a directory is never an asset.
bool Exists(const std::string& path)
{
    struct stat info;
    return crtStat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string FullPath(const std::string& path)
{
    std::string native = crtResolvePath(path.c_str());
    // An absolute result is returned as it is; only paths joined to the current directory have
    // their "./" components dropped.
    if (!native.empty() && native[0] == '/')
        return native;
    std::string cwd;
    stoFileUtils::GetCurrentDirectory(cwd);
    if (!cwd.empty() && cwd.back() != '/')
        cwd.push_back('/');
    // With the current directory "/game" and native "./data/a.tga" this is "/game/./data/a.tga",
    // and erasing two characters at each match leaves "/game/data/a.tga".
    std::string full = cwd + native;
    // Drop "./" components so equal files give equal texts.
    for (size_t at; (at = full.find("/./")) != std::string::npos;)
        full.erase(at, 2);
    return full;
}

}  // namespace

assSearchPaths& assSearchPaths::Instance()
{
    // Allocated once and not deleted, so the list stays usable while other static objects are
    // destroyed at exit.
    static assSearchPaths* paths = new assSearchPaths();
    return *paths;
}

void assSearchPaths::Append(std::string directory, const char* pattern)
{
    // FindFile and AddPath join names by plain concatenation, so the stored directory has to end
    // in a separator or a drive colon.
    if (directory.empty() || (directory.back() != '/' && directory.back() != '\\' && directory.back() != ':'))
        directory.push_back('/');
    // A null pattern is stored as the empty text, which matches only names without an extension.
    m_pairs.emplace_back(std::move(directory), pattern ? pattern : "");
}

void assSearchPaths::AddPath(const char* directory, const char* pattern)
{
    std::string dir = directory ? directory : "";
    if (dir.size() < 3 || dir.compare(dir.size() - 3, 3, "...") != 0) {
        Append(dir, pattern);
        return;
    }
    // "data/..." loses its last three characters and starts the queue as "data/".
    std::deque<std::string> queue{dir.substr(0, dir.size() - 3)};
    while (!queue.empty()) {
        std::string front = queue.front();
        queue.pop_front();
        Append(front, pattern);
        // The reference holds for this round only: the next Append may move the vector's storage.
        const std::string& normalised = m_pairs.back().first;
        std::vector<std::string> children;
        stoFileUtils::ListDirectory(normalised.c_str(), children, true, false);
        for (const std::string& child : children)
            queue.push_back(normalised + child);
    }
}

bool assSearchPaths::FindFile(const char* name, std::string& outPath) const
{
    if (!name || !*name)
        return false;
    // A rooted or drive name is tried as given first; if no such file exists, it still goes
    // through the search paths. Reading name[1] is fine because name has at least one character
    // before its terminator.
    if ((name[0] == '\\' || name[0] == '/' || name[1] == ':') && Exists(name)) {
        outPath = name;
        return true;
    }
    const char* file = name;
    // The extension is taken after the last separator, so "v1.2/readme" has none rather than
    // ".2/readme".
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\')
            file = p + 1;
    const char* dot = strrchr(file, '.');
    const std::string extension = dot ? dot : "";
    for (const auto& [directory, pattern] : m_pairs) {
        // Patterns include the dot and ignore case: ".tga" accepts "Wall.TGA", and ".*" accepts
        // any name.
        if (pattern != ".*" && strcasecmp(pattern.c_str(), extension.c_str()) != 0)
            continue;
        const std::string candidate = directory + name;
        if (Exists(candidate)) {
            outPath = FullPath(candidate);
            return true;
        }
    }
    return false;
}

bool assFileNameResolver::Lookup(const assId& id, std::string& outPath)
{
    if (id.GetPolicy() != assPolicyString)
        return false;
    // Held over the search as well, so a Forget from another thread comes either before the search
    // or after its result is stored.
    thrCriticalSectionLock guard(m_lock);
    auto it = m_cache.find(id);
    // A hit is not checked against the disk again; it holds until Forget.
    if (it != m_cache.end()) {
        outPath = it->second;
        return true;
    }
    if (!assSearchPaths::Instance().FindFile(id.GetNameText(), outPath))
        return false;
    // Only found files are cached, so a missing one is searched for again on the next call.
    m_cache.emplace(id, outPath);
    return true;
}

assBlock* assFileNameResolver::CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context,
                                           int flags)
{
    // Either of these bits makes this resolver decline, and the manager goes on to its next
    // resolver.
    if (flags & (2 | 4))
        return nullptr;
    std::string path;
    if (!Lookup(id, path))
        return nullptr;
    return new assOSFileBlock(meta, id, path, context);
}

int assFileNameResolver::Enumerate(assPolicy* policy, uint32_t typeTag, std::vector<assId>& out)
{
    for (const auto& pair : assSearchPaths::Instance().GetPairs()) {
        std::vector<std::string> names;
        stoFileUtils::ListDirectory(pair.first.c_str(), names, true, true);
        for (const std::string& name : names) {
            assId id(name.c_str());
            uint32_t type = 0;
            if (policy)
                policy->GetType(id, &type);
            // Tag 0 lets every listed name through. With another tag, a name whose type the policy
            // cannot tell keeps type 0 and is left out.
            if (typeTag == 0 || type == typeTag)
                out.push_back(id);
        }
    }
    return 0;
}

stoFileMemory* assFileNameResolver::OpenMemory(const assId& id)
{
    std::string path;
    if (!Lookup(id, path)) {
        COR_REPORT_AT("assets/assFileNameResolver", 144, corLevelDebug, "Cannot resolve asset id %s",
                      id.ToString().c_str());
        return nullptr;
    }
    struct stat info;
    // The size is kept in an int below, so larger files are refused here.
    if (crtStat(path.c_str(), &info) != 0 || info.st_size > 0x7FFFFFFF)
        return nullptr;
    stoFileOSFile file;
    if (file.Open(path.c_str(), 1) < 0)
        return nullptr;
    const int size = int(info.st_size);
    // An empty file asks for a size of 1 and skips both the read and the write.
    auto* memory = new stoFileMemory(size > 0 ? size : 1);
    if (!memory)
        return nullptr;
    std::vector<uint8_t> bytes(size_t(size) + 1);
    // A failed read gives no memory file rather than uninitialised bytes.
    if ((size > 0 && file.Read(bytes.data(), uint32_t(size)) < 0) ||
        (size > 0 && memory->Write(bytes.data(), uint32_t(size)) < 0)) {
        delete memory;
        return nullptr;
    }
    // Writing moved the position to the end; the caller reads from the start.
    memory->Rewind();
    return memory;
}

int64_t assFileNameResolver::GetSize(const assId& id)
{
    std::string path;
    if (id.GetPolicy() != assPolicyString || !assSearchPaths::Instance().FindFile(id.GetNameText(), path))
        return 0;
    struct stat info;
    // -1 means found but not readable by stat, 0 not found or empty. The manager takes only sizes
    // above 0, so both send it to the next resolver.
    return crtStat(path.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
}

uint32_t assFileNameResolver::GetTimestamp(const assId& id)
{
    std::string path;
    if (id.GetPolicy() != assPolicyString || !assSearchPaths::Instance().FindFile(id.GetNameText(), path))
        return 0;
    struct stat info;
    // Failure gives 0, which the manager also takes as "ask the next resolver".
    return crtStat(path.c_str(), &info) == 0 ? uint32_t(info.st_mtime) : 0;
}

void assFileNameResolver::Forget(const assId& id)
{
    thrCriticalSectionLock guard(m_lock);
    // An id without a policy stands for all ids and empties the cache.
    if (id.GetPolicy() == assPolicyNone)
        m_cache.clear();
    else
        m_cache.erase(id);
}
