#pragma once
// Byte texts as scripts see them: a native byte string is a str of the same
// length whose characters are its bytes (Latin-1), so every byte keeps its
// value both ways.
#include <string_view>

typedef struct _object PyObject;

namespace Morvane {

// The bytes of a byte text: a bytes object's own, or those of a str whose
// characters all lie below 256, one byte each. False, with no script error,
// for anything else. The view lives as long as the object.
bool Latin1Bytes(PyObject* text, std::string_view& bytes);

// A new str with one character per byte; null with a script error when
// out of memory.
PyObject* Latin1Text(std::string_view bytes);

}  // namespace Morvane
