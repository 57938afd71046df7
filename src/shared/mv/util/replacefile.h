// Replaces a file's contents so that a failure half-way (full disk, crash)
// never leaves the target truncated: a regular file is written as a
// temporary beside it and renamed over it after every write and the close
// succeeded. Anything else at that path (a device, a pipe) is written in place.
#pragma once

#include <string>

namespace Morvane {

enum class ReplaceFileResult { Ok, OpenFailed, WriteFailed };

ReplaceFileResult ReplaceFileContents(const std::string& path, const std::string& contents);

} // namespace Morvane
