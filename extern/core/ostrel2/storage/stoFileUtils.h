#pragma once
// Stateless helpers for path texts and the file system. Both "/" and "\"
// separate directories; an optional drive is a letter and ":" at the very
// start. File system helpers accept Windows paths (compat/crt/path.h) and
// report nothing: they answer false, -1 or an empty result.
#include <cstdint>
#include <string>
#include <vector>

namespace stoFileUtils
{

// Path texts. Outputs given as null are not wanted.
void SplitPath(const char* path, std::string* drive, std::string* directory, std::string* fileName,
               std::string* extension);
void MergePath(const char* drive, const char* directory, std::string& out, const char* fileName,
               const char* extension);
void AddDefaultExtension(const char* defaultExtension, const char* path, std::string& out);
void ConvertBackslashes(char* text);
void ConvertBackslashes(std::string& text);
// A trailing "\" is removed and a "\" before any other character becomes
// "/"; of two in a row the first stays and the second becomes "/".
void FixSlashes(char* text);
void FixSlashes(std::string& text);
// The first 511 characters, then FixSlashes.
void NormalizePath(std::string& path);
std::string StripQuotes(const char* text);
// The directory of the running executable, ending with a separator.
std::string GetExecutableDirectory();
// 0, or -1 with out emptied.
int GetCurrentDirectory(std::string& out);
// Creates a new, empty, uniquely named file in the directory (the working
// directory when empty) and answers its name: 0, or -1 with out emptied.
int GetTempFileName(const char* prefix, const char* directory, std::string& out);
// True for a name that stays below the folder it is taken from: not empty,
// no leading separator or drive, and no ".." component.
bool StaysBelowFolder(const std::string& name);
// Wildcard match without regard to case: "?" one character, "*" any run.
bool Match(const char* text, const char* pattern);

// Queries.
bool FileExists(const char* path);
bool IsFile(const char* path);
bool IsDirectory(const char* path);
bool IsReadOnly(const char* path);
int64_t GetFileSize(const char* path);
uint32_t GetFileTime(const char* path);

// Changes; true on success.
bool DeleteFile(const char* path, bool force);
bool CopyFile(const char* from, const char* to);
bool MoveFile(const char* from, const char* to);
bool CreateDirectory(const char* path, bool replace);
bool CreateDirectoryTree(const char* path, bool replace);
bool CreateDirectoryForFile(const char* path, bool replace);
// Symbolic links inside the tree are removed as links, never followed.
bool DeleteDirectory(const char* path, bool force);

// Listing.
void ListDirectory(const char* path, std::vector<std::string>& out, bool directories, bool files);
int ListTree(const char* path, std::vector<std::string>& out);
int ListTreeExcluding(const char* path, std::vector<std::string>& out, const std::vector<std::string>& excluded);

} // namespace stoFileUtils
