#pragma once
// What the zone's effect writers share: a chunk file written whole, and a
// setting written through its class's reflected property as an editor
// writes it.
#include <functional>
#include <string>

class proObject;
class stoChunkWriter;

namespace Morvane::zonegen {

// The chunk one writer call leaves, into a new file at `path`; `what`
// names the file in the error.
bool SaveChunks(const std::function<int(stoChunkWriter&)>& write, const std::string& path, const char* what,
                std::string& error);

// False, with an error naming `whose` object, when the object did not take
// the text as `taken` tells.
bool SetReflected(const char* whose, proObject* object, const char* name, const std::string& text,
                  const std::function<bool()>& taken, std::string& error);

}  // namespace Morvane::zonegen
