/*
 * Takes paths apart and joins them as text, and carries out file and directory operations on them.
 * The text functions touch no file; most of the others turn the caller's path into a native one
 * with crtResolvePath or crtStat and then make POSIX calls. Deleting, moving and creating
 * directories report the changed native path through crtPathChanged once the call has succeeded.
 * Tree operations recurse one level at a time: Walk collects files, while DeleteDirectory empties
 * a directory before removing it. Failure comes back as false, -1, 0 or an empty result, depending
 * on the function.
 */
#include "ostrel2/storage/stoFileUtils.h"

#include "compat/crt/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace stoFileUtils
{

namespace
{

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool HasDrive(const char* path)
{
    // The second character is read only after the first proved to be a letter, so an empty string
    // is never read past its end.
    return ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':';
}

// Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 characters must match
// exactly.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool EqualCaseless(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// Names of one directory level (without "." and ".."), in enumeration order.
bool ReadNames(const std::string& nativeDirectory, std::vector<std::string>& names)
{
    DIR* dir = opendir(nativeDirectory.c_str());
    if (!dir)
        return false;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return true;
}

std::string Join(const std::string& directory, const std::string& name)
{
    return directory + "/" + name;
}

// Files below path, each as path + "/" + name; real directories only are
// entered, so a linked directory can neither loop nor leave the tree.
void Walk(const std::string& path, std::vector<std::string>& out, const std::vector<std::string>& excluded)
{
    // Two spellings go side by side: the native one for system calls, and the caller's for the
    // results and for the comparison with excluded.
    std::string native = crtResolvePath(path.c_str());
    std::vector<std::string> names;
    if (!ReadNames(native, names))
        return;
    for (const std::string& name : names) {
        std::string full = Join(path, name);
        struct stat st;
        // An entry that vanished since the names were read is passed over.
        if (lstat(Join(native, name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            bool skip = false;
            // The whole path must match, not its beginning. One match drops everything below that
            // directory, since it is not entered.
            for (const std::string& e : excluded)
                skip = skip || EqualCaseless(e, full);
            if (!skip)
                Walk(full, out, excluded);
            continue;
        }
        // A link to a directory is neither entered nor listed. A link to a file is listed, and so
        // is one whose target is missing.
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            if (stat(Join(native, name).c_str(), &target) == 0 && S_ISDIR(target.st_mode))
                continue;
        }
        out.push_back(full);
    }
}

bool CopyContent(const std::string& from, const std::string& to)
{
    int in = crtOpen(from.c_str(), O_RDONLY, 0);
    if (in < 0)
        return false;
    struct stat st;
    if (fstat(in, &st) != 0) {
        close(in);
        return false;
    }
    std::string target = crtResolvePath(to.c_str());
    // O_EXCL refuses an existing target, so the unlink after a failure can remove only a file
    // created here. The new file gets the source's permission bits, less the process's mask.
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        close(in);
        return false;
    }
    crtPathChanged(target);
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // One write may take only part of the block: if 40000 of 65536 bytes go out, the next pass
        // sends the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        // The break above leaves only the inner loop; this test ends the outer one.
        if (!ok)
            break;
    }
    close(in);
    // A write error may first show at close, and it makes the copy fail like any other.
    if (close(out) != 0)
        ok = false;
    if (!ok)
        unlink(target.c_str());
    return ok;
}

} // namespace

// Cuts the path into four adjoining pieces that together give the path again; a null output is
// left out. The extension starts at the first dot of the name, so "C:/data/a.tar.gz" gives "C:",
// "/data/", "a" and ".tar.gz", while ".profile" has an empty name. The path must not point into an
// output string, because drive is written before the rest is read.
void SplitPath(const char* path, std::string* drive, std::string* directory, std::string* fileName,
               std::string* extension)
{
    if (!path)
        path = "";
    const char* p = path;
    if (drive)
        drive->assign(HasDrive(p) ? std::string(p, 2) : std::string());
    if (HasDrive(p))
        p += 2;
    const char* lastSeparator = nullptr;
    for (const char* c = p; *c; ++c)
        if (IsSeparator(*c))
            lastSeparator = c;
    const char* name = lastSeparator ? lastSeparator + 1 : p;
    if (directory)
        directory->assign(p, size_t(name - p));
    const char* dot = strchr(name, '.');
    const char* nameEnd = dot ? dot : name + strlen(name);
    if (fileName)
        fileName->assign(name, size_t(nameEnd - name));
    if (extension)
        extension->assign(nameEnd);
}

// Joins the pieces, adding a "/" or "." only where one is lacking: "data", "a" and "txt" give
// "data/a.txt". A directory on its own gets no separator added. The inputs must not point into
// out, which is cleared first.
void MergePath(const char* drive, const char* directory, std::string& out, const char* fileName,
               const char* extension)
{
    out.clear();
    if (drive)
        out += drive;
    if (directory) {
        out += directory;
        size_t n = strlen(directory);
        if ((fileName || extension) && n > 0 && !IsSeparator(directory[n - 1]))
            out += '/';
    }
    if (fileName)
        out += fileName;
    // Null means no extension. An empty string is not the same, since it still adds the dot.
    if (extension) {
        if (extension[0] != '.')
            out += '.';
        out += extension;
    }
}

void AddDefaultExtension(const char* defaultExtension, const char* path, std::string& out)
{
    std::string drive, directory, name, extension;
    SplitPath(path, &drive, &directory, &name, &extension);
    // Any extension already there wins: with the default "txt", "a" becomes "a.txt" and "a.tar"
    // stays.
    if (extension.empty())
        extension = defaultExtension ? defaultExtension : "";
    // An empty extension goes on as null, or MergePath would end the name with a dot.
    MergePath(drive.c_str(), directory.c_str(), out, name.c_str(), extension.empty() ? nullptr : extension.c_str());
}

void ConvertBackslashes(char* text)
{
    for (; text && *text; ++text)
        if (*text == '\\')
            *text = '/';
}

void ConvertBackslashes(std::string& text)
{
    for (char& c : text)
        if (c == '\\')
            c = '/';
}

void FixSlashes(char* text)
{
    if (!text)
        return;
    for (size_t i = 0; text[i]; ++i) {
        if (text[i] != '\\')
            continue;
        if (text[i + 1] == '\0') {
            text[i] = '\0';
            return;
        }
        if (text[i + 1] != '\\') {
            text[i] = '/';
            continue;
        }
        // Two in a row: the first stays, the second becomes "/" unless it
        // ends the text, which then ends before the first.
        if (text[i + 2] == '\0') {
            text[i] = '\0';
            return;
        }
        text[i + 1] = '/';
        ++i;
    }
}

void FixSlashes(std::string& text)
{
    FixSlashes(text.data());
    // The call above may have ended the text early with a terminator, which the string's own size
    // does not follow by itself.
    text.resize(strlen(text.c_str()));
}

void NormalizePath(std::string& path)
{
    // The cut to 511 characters comes first, so a backslash it leaves at the end is removed by
    // FixSlashes.
    if (path.size() > 511)
        path.resize(511);
    FixSlashes(path);
}

std::string StripQuotes(const char* text)
{
    std::string out;
    for (; text && *text; ++text)
        if (*text != '"')
            out += *text;
    return out;
}

std::string GetExecutableDirectory()
{
    std::string self(PATH_MAX, '\0');
    ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    // readlink adds no terminator and gives no sign when it cuts a result, so a completely filled
    // buffer counts as failure.
    if (n <= 0 || size_t(n) >= self.size())
        return std::string();
    self.resize(size_t(n));
    std::string drive, directory, out;
    SplitPath(self.c_str(), &drive, &directory, nullptr, nullptr);
    // The result keeps its last separator: /opt/app/run gives /opt/app/.
    MergePath(drive.c_str(), directory.c_str(), out, nullptr, nullptr);
    return out;
}

int GetCurrentDirectory(std::string& out)
{
    out.clear();
    std::string buffer(PATH_MAX, '\0');
    if (!getcwd(buffer.data(), buffer.size()))
        return -1;
    out.assign(buffer.c_str());
    return 0;
}

int GetTempFileName(const char* prefix, const char* directory, std::string& out)
{
    int fd = crtCreateTempFile(directory, prefix, ".tmp", out);
    if (fd < 0)
        return -1;
    // Only the descriptor is closed; the file stays on disk and holds the name for the caller.
    close(fd);
    return 0;
}

// Judges the text alone, without asking the file system. Refused are an empty name, a leading
// separator, a colon as second character and any component that is exactly "..". So "a/..b"
// passes, while "a/../b" is refused even though it leads back inside.
bool StaysBelowFolder(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
        return false;
    size_t start = 0;
    // start may equal the size, which is the empty component after a trailing separator; the step
    // after it ends the loop.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool Match(const char* text, const char* pattern)
{
    if (!text)
        text = "";
    if (!pattern)
        pattern = "";
    // An empty pattern gives no segments, and the loop below needs at least one, so this case is
    // settled here.
    if (!*pattern)
        return !*text;

    // A run of wildcards with the plain text after it: skip counts the "?", floating tells whether
    // a "*" was among them, and matchedAt is where the text was last found. The pattern "a*b?c"
    // becomes "a", a floating "b", and "c" with skip 1.
    struct Segment {
        size_t skip = 0;
        bool floating = false;
        std::string literal;
        size_t matchedAt = 0;
    };
    std::vector<Segment> segments;
    for (const char* p = pattern; *p;) {
        Segment s;
        for (; *p == '?' || *p == '*'; ++p) {
            if (*p == '?')
                ++s.skip;
            else
                s.floating = true;
        }
        const char* start = p;
        while (*p && *p != '?' && *p != '*')
            ++p;
        s.literal.assign(start, size_t(p - start));
        segments.push_back(std::move(s));
    }

    const size_t length = strlen(text);
    auto matchesAt = [&](const std::string& literal, size_t at) {
        // The length is checked first, so the comparison never reads past the end of text.
        if (at + literal.size() > length)
            return false;
        for (size_t i = 0; i < literal.size(); ++i)
            if (Lower(text[at + i]) != Lower(literal[i]))
                return false;
        return true;
    };

    size_t p = 0;
    size_t s = 0;
    bool retry = false;
    size_t from = 0;
    for (;;) {
        if (s == segments.size()) {
            if (p == length)
                return true;
            // Text is left over, so the last segment is tried again further right: "*a" on "aba"
            // first matches at 0, then at 2, where the text ends.
            s = segments.size() - 1;
            from = segments[s].matchedAt + 1;
            retry = true;
            continue;
        }
        Segment& segment = segments[s];
        size_t start;
        if (retry) {
            // matchedAt already lies behind the skipped characters, so skip is not added again on
            // a retry.
            start = from;
            retry = false;
        } else {
            p += segment.skip;
            if (p > length)
                return false;
            if (segment.literal.empty())
                return true;
            start = p;
        }
        bool found = false;
        size_t at = start;
        if (segment.floating) {
            for (; at + segment.literal.size() <= length; ++at)
                if (matchesAt(segment.literal, at)) {
                    found = true;
                    break;
                }
        } else {
            found = matchesAt(segment.literal, at);
        }
        if (found) {
            segment.matchedAt = at;
            p = at + segment.literal.size();
            ++s;
            continue;
        }
        if (s == 0)
            return false;
        // Steps back to the segment before: for "*a?c" on "abaxc", the "a" at 0 puts "c" against
        // index 2 and fails; the "a" found next at 2 puts it against index 4, and the match is
        // complete.
        --s;
        from = segments[s].matchedAt + 1;
        retry = true;
    }
}

// True for a directory as well; IsFile is the narrower test.
bool FileExists(const char* path)
{
    struct stat st;
    return path && *path && crtStat(path, &st) == 0;
}

bool IsFile(const char* path)
{
    struct stat st;
    return path && *path && crtStat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const char* path)
{
    if (!path || !*path)
        return false;
    std::string p(path);
    // One trailing separator is dropped before the lookup, but "/" alone stays as it is.
    if (p.size() > 1 && IsSeparator(p.back()))
        p.pop_back();
    struct stat st;
    return crtStat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Looks at the owner's write bit only, not at whether this process may write. A missing file
// counts as not read-only.
bool IsReadOnly(const char* path)
{
    struct stat st;
    return path && *path && crtStat(path, &st) == 0 && !(st.st_mode & S_IWUSR);
}

int64_t GetFileSize(const char* path)
{
    struct stat st;
    // Failure is -1, so that it differs from an empty file's 0.
    if (!path || !*path || crtStat(path, &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

uint32_t GetFileTime(const char* path)
{
    struct stat st;
    // Zero stands for a time that could not be read.
    if (!path || !*path || crtStat(path, &st) != 0)
        return 0;
    return uint32_t(st.st_mtime);
}

bool DeleteFile(const char* path, bool force)
{
    if (!path || !*path)
        return false;
    std::string native = crtResolvePath(path);
    struct stat st;
    // chmod follows links, so lstat and the regular-file test keep it from changing the file a
    // link points to.
    if (force && lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        chmod(native.c_str(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR);
    bool ok = unlink(native.c_str()) == 0;
    if (ok)
        crtPathChanged(native);
    return ok;
}

// An existing target makes the copy fail; it is never overwritten.
bool CopyFile(const char* from, const char* to)
{
    if (!from || !to || !*from || !*to)
        return false;
    return CopyContent(from, to);
}

bool MoveFile(const char* from, const char* to)
{
    if (!from || !to || !*from || !*to)
        return false;
    std::string source = crtResolvePath(from);
    std::string target = crtResolvePath(to);
    // Never over an existing entry, as the Windows call.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        crtPathChanged(source);
        crtPathChanged(target);
        return true;
    }
    if (errno == EINVAL) {
        // A file system without the flag.
        struct stat st;
        // lstat takes the place of the flag here, and it also sees a link whose target is missing.
        if (lstat(target.c_str(), &st) == 0 || rename(source.c_str(), target.c_str()) != 0)
            return false;
        crtPathChanged(source);
        crtPathChanged(target);
        return true;
    }
    // Other errors end the move, among them EEXIST for a target that is already there.
    if (errno != EXDEV)
        return false;
    // Another file system: copy, then remove the original.
    struct stat st;
    // Across file systems only a regular file is moved; a directory or a link gives false.
    if (lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !CopyContent(source, target))
        return false;
    // If the original cannot be removed, the copy is taken away again, so a failed move does not
    // leave two files.
    if (unlink(source.c_str()) != 0) {
        unlink(target.c_str());
        return false;
    }
    // CopyContent has already reported the target, so only the source remains.
    crtPathChanged(source);
    return true;
}

bool CreateDirectory(const char* path, bool replace)
{
    if (!path || !*path)
        return false;
    std::string native = crtResolvePath(path);
    struct stat st;
    // The results of the deletions are not tested: if anything is left, mkdir fails because the
    // name exists. Without replace, an existing directory gives false for the same reason.
    if (replace && lstat(native.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            DeleteDirectory(path, true);
        else
            DeleteFile(path, true);
    }
    bool ok = mkdir(native.c_str(), 0777) == 0;
    if (ok)
        crtPathChanged(native);
    return ok;
}

bool CreateDirectoryTree(const char* path, bool replace)
{
    // An empty path counts as done, which CreateDirectoryForFile relies on for a file name without
    // a directory.
    if (!path || !*path)
        return true;
    std::string text(path);
    size_t i = HasDrive(path) ? 2 : 0;
    while (i < text.size()) {
        while (i < text.size() && IsSeparator(text[i]))
            ++i;
        if (i == text.size())
            break;
        while (i < text.size() && !IsSeparator(text[i]))
            ++i;
        // Each step is a longer beginning of the path: "C:/a/b" gives "C:/a", then "C:/a/b".
        std::string step = text.substr(0, i);
        // Directories already there are kept even with replace, which therefore affects only
        // something else in the way, such as a file.
        if (!IsDirectory(step.c_str()) && !CreateDirectory(step.c_str(), replace))
            return false;
    }
    return true;
}

bool CreateDirectoryForFile(const char* path, bool replace)
{
    std::string drive, directory, merged;
    SplitPath(path, &drive, &directory, nullptr, nullptr);
    MergePath(drive.c_str(), directory.c_str(), merged, nullptr, nullptr);
    return CreateDirectoryTree(merged.c_str(), replace);
}

bool DeleteDirectory(const char* path, bool force)
{
    if (!path || !*path)
        return false;
    std::string native = crtResolvePath(path);
    struct stat st;
    if (force && lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        // All names are read before the first deletion, so the directory does not change while it
        // is being listed.
        ReadNames(native, names);
        for (const std::string& name : names) {
            std::string full = Join(path, name);
            struct stat entry;
            // lstat does not follow links, so a link to a directory is deleted as a link and what
            // it points to is left alone.
            bool isDirectory = lstat(Join(native, name).c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
            if (isDirectory) {
                if (!DeleteDirectory(full.c_str(), true))
                    printf("Delete directory failed for: %s %d\n", full.c_str(), errno);
            } else if (!DeleteFile(full.c_str(), true)) {
                printf("Delete file failed for: %s %d\n", name.c_str(), errno);
            }
        }
    }
    // rmdir takes only an empty directory, so an entry that could not be deleted above makes the
    // whole call return false.
    bool ok = rmdir(native.c_str()) == 0;
    if (ok)
        crtPathChanged(native);
    return ok;
}

void ListDirectory(const char* path, std::vector<std::string>& out, bool directories, bool files)
{
    out.clear();
    if (!path || !*path)
        return;
    std::string p(path);
    if (IsSeparator(p.back()))
        p.pop_back();
    std::string directory = p;
    std::string pattern;
    if (!IsDirectory(p.c_str())) {
        size_t cut = p.find_last_of("/\\");
        directory = cut == std::string::npos ? std::string() : p.substr(0, cut);
        pattern = cut == std::string::npos ? p : p.substr(cut + 1);
        if (directory.empty() && cut != std::string::npos)
            directory = "/";
    }
    std::string native = crtResolvePath(directory.empty() ? "." : directory.c_str());
    std::vector<std::string> names;
    if (!ReadNames(native, names))
        return;
    for (const std::string& name : names) {
        if (!pattern.empty() && !Match(name.c_str(), pattern.c_str()))
            continue;
        struct stat st;
        // stat follows links here, unlike in Walk: a linked directory counts as a directory, and a
        // link with a missing target as a file.
        bool isDirectory = stat(Join(native, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (isDirectory ? directories : files)
            out.push_back(name);
    }
}

int ListTree(const char* path, std::vector<std::string>& out)
{
    return ListTreeExcluding(path, out, {});
}

int ListTreeExcluding(const char* path, std::vector<std::string>& out, const std::vector<std::string>& excluded)
{
    // This also turns away a null path before a string is built from it.
    if (!IsDirectory(path))
        return -1;
    std::string top(path);
    std::vector<std::string> full;
    // Excluded names are relative to path: "tmp" below "data" is compared as "data/tmp", the form
    // in which Walk builds its paths.
    for (const std::string& name : excluded)
        full.push_back(top.empty() ? name : Join(top, name));
    Walk(top, out, full);
    return 0;
}

} // namespace stoFileUtils
