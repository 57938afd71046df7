#pragma once
// String functions of the shared client code: bounded formatting into fixed
// buffers, path pieces, trimming, case, splitting and joining, and narrow/wide
// conversion. Every formatter cuts at the buffer's end and always terminates.
#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

namespace Morvane
{

// Formats into buffer[0..size-1] and always terminates in the last position.
// Does nothing for a null buffer, size < 1 or a null format. The 64-bit
// conversions are glibc's "%lld"/"%llu"; the Windows spellings "%I64d" and
// "%I64u" are accepted and mapped onto them.
void SafeVFormat(char* buffer, int size, const char* format, va_list args);
void SafeFormat(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Wide forms: the terminator goes into the last position; they return the
// formatter's result (negative when the text was cut or the format failed).
int SafeVFormatW(wchar_t* buffer, int count, const wchar_t* format, va_list args);
int SafeFormatW(wchar_t* buffer, int count, const wchar_t* format, ...);

// Format through the calling thread's 4096-character scratch buffer.
void StringFormatV(std::string& out, const char* format, va_list args);
void StringFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void StringFormatVW(std::wstring& out, const wchar_t* format, va_list args);
void StringFormatW(std::wstring& out, const wchar_t* format, ...);

// Paths: both "/" and "\\" separate.
const char* FindLastSeparator(const char* path);
const char* GetFileName(const char* path);
std::string GetFileNameString(const std::string& path);
std::string GetDirectory(const std::string& path);
const char* PathTail(const char* path, int n);
int ReplaceAll(std::string& text, const std::string& what, const std::string& with);
void ReplaceExtension(std::string& path, const std::string& extension);

void TrimLeft(std::string& text, const char* characters);
void TrimRight(std::string& text, const char* characters);
void Trim(std::string& text, const char* characters);
void ToLower(std::string& text);
void ToUpper(std::string& text);
void Truncate(std::string& text, size_t length);

int Split(const std::string& text, std::vector<std::string>& list, const char* separators);
std::vector<std::string> SplitToList(const std::string& text, const char* separators);
void Join(std::string& out, const std::vector<std::string>& list, const std::string& separator);
std::string JoinToString(const std::vector<std::string>& list, const std::string& separator);
void AppendHex(std::string& out, const char* separator, const void* data, size_t count);

std::wstring ToWideString(const std::string& text);
std::string Narrow(const std::wstring& text);
// The current locale's narrowing of each 16-bit unit ("@" for a unit without
// a narrow form); the result ends at the first zero unit.
std::string ToNarrowString(const std::u16string& text);

} // namespace Morvane
