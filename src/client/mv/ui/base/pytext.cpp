/*
 * Converts UI text between UTF-16 strings and Python str objects, letting lone surrogates through
 * in both directions.
 */
#include "client/mv/ui/base/pytext.h"

#include <Python.h>

bool PyTextToUtf16(PyObject* object, std::u16string& out)
{
    out.clear();
    if (!object || !PyUnicode_Check(object))
        return false;
    const Py_ssize_t n = PyUnicode_GetLength(object);
    out.reserve(size_t(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_ReadChar(object, i);
        // U+1F600 leaves 0xF600 after the subtraction and becomes the pair 0xD83D, 0xDE00.
        if (c > 0xFFFF) {
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return true;
}

PyObject* PyTextFromUtf16(const std::u16string& text)
{
    // With the order fixed, a leading byte order mark stays in the text as a character.
    int order = -1;  // little-endian units, as stored
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                 Py_ssize_t(text.size() * sizeof(char16_t)), "surrogatepass", &order);
}
