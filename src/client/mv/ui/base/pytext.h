#pragma once
// 16-bit UI texts to and from script strings (surrogates passed through).
#include <string>

typedef struct _object PyObject;

// False (no error set) for anything that is not a str.
bool PyTextToUtf16(PyObject* object, std::u16string& out);
// A new reference, or null with the error set.
PyObject* PyTextFromUtf16(const std::u16string& text);
