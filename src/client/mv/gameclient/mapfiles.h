#pragma once
// Map files the scripts read as read-only buffers over the assets' bytes.
// A name's asset stays held while the table counts a reference to it or any
// buffer over it is alive, so a buffer kept after ReleaseMapFile still
// reads the file.
#include <Python.h>

#include <string>

namespace Morvane {

// A new read-only buffer over the named asset, counting one reference to
// the name (a name already held is not bound again); None when the asset
// cannot be bound or locked or no buffer can be made.
PyObject* GetMapFileBuffer(const std::string& name);
// Drops one reference to the name; the last one releases the asset once no
// buffer over it is left. False when the table holds no reference.
bool ReleaseMapFile(const std::string& name);
// The references the table counts for the name (0 when it holds none).
int MapFileReferences(const std::string& name);
// Drops every reference at shutdown, while the asset manager still runs.
void ReleaseAllMapFiles();

}  // namespace Morvane
