/*
 * Turns failures of the engine's chunk writing and property setting into a bool and a readable
 * error. SaveChunks builds the chunk in memory before copying it to disk; SetReflected judges
 * success by looking at the object afterwards.
 */
#include "tools/zonegen/effectfiles.h"

#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <fstream>

namespace Morvane::zonegen {

bool SaveChunks(const std::function<int(stoChunkWriter&)>& write, const std::string& path, const char* what,
                std::string& error)
{
    stoFileMemory file(4096);
    int result;
    {
        // The inner scope ends the writer before the memory file's bytes are read below.
        stoChunkWriter writer(&file, stoChunkBinary);
        result = write(writer);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (result >= 0 && out)
        out.write(reinterpret_cast<const char*>(file.GetData()), std::streamsize(file.GetLength()));
    // Closing flushes what is still buffered, so a late write failure shows in the test below.
    out.close();
    if (result < 0 || !out) {
        error = std::string("cannot write ") + what + " " + path;
        return false;
    }
    return true;
}

bool SetReflected(const char* whose, proObject* object, const char* name, const std::string& text,
                  const std::function<bool()>& taken, std::string& error)
{
    proObject::SetValue(text.c_str(), name, object);
    // SetValue's own result is not consulted; `taken` must therefore read the object's state at
    // this moment, after the set.
    if (taken())
        return true;
    error = std::string(whose) + " " + object->GetClass()->GetName() + " refused " + name + " = " + text;
    return false;
}

}  // namespace Morvane::zonegen
