#pragma once
// Paths written for Windows, used on a case-sensitive POSIX file system.
// Stored data names files with "\" or "/", mixed case and sometimes a drive
// letter. These helpers map such a path onto the file that exists on disk:
// the path as written when it exists, otherwise each component looked up in
// its directory without regard to case. Directory listings are cached and
// revalidated by the directory's modification time, so a look-up costs a stat
// rather than a scan.
#include <string>

struct stat;

// "\" becomes "/"; a leading drive ("c:") is dropped, so "c:\data" is the
// absolute path "/data" and "c:data" the relative path "data".
std::string crtNativePath(const char* path);

// The native path of an existing entry whose components differ only in case,
// or the native path itself. Components that exist in no case are kept as
// written (the name of a file about to be created). Several candidates that
// differ only in case resolve to the smallest in byte order.
std::string crtResolvePath(const char* path);

// Forgets the cached listing of the directory that holds the native path;
// called after this process creates, renames or removes an entry.
void crtPathChanged(const std::string& nativePath);

// open(2) on the resolved path, as the Windows run time opens files: a
// directory is refused with EACCES in every mode, a missing component gives
// ENOENT, and O_CREAT never adds a second name that differs only in case.
int crtOpen(const char* path, int flags, int permissions);

// stat(2) and lstat(2) of the resolved path; 0 or -1 with errno.
int crtStat(const char* path, struct stat* out);
int crtLstat(const char* path, struct stat* out);

// Creates a new empty file "<directory>/<prefix>XXXXXX<suffix>" with owner
// read and write permission (mkstemps: the name is taken atomically). Returns
// the open descriptor and its native path, or -1 with the path emptied. An
// empty directory is the working directory.
int crtCreateTempFile(const char* directory, const char* prefix, const char* suffix, std::string& outPath);

// The native directory part of a native path ("." when it has none).
std::string crtDirectoryOf(const std::string& nativePath);
