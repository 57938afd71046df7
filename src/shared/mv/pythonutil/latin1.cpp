/*
 * Converts between script text and native bytes: one function lends a view into the object's own
 * storage without copying, the other builds a new str.
 */
#include "shared/mv/pythonutil/latin1.h"

#include <Python.h>

namespace Morvane {

bool Latin1Bytes(PyObject* text, std::string_view& bytes)
{
    if (PyBytes_Check(text)) {
        bytes = std::string_view(PyBytes_AS_STRING(text), static_cast<size_t>(PyBytes_GET_SIZE(text)));
        return true;
    }
    // A str below 256 is stored one byte per character, in Latin-1 already.
    if (!PyUnicode_Check(text))
        return false;
    if (PyUnicode_READY(text) != 0) {
        PyErr_Clear();
        return false;
    }
    // One character of 256 or more gives the whole str a wider kind, so this single test covers
    // every character.
    if (PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND)
        return false;
    bytes = std::string_view(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text)),
                             static_cast<size_t>(PyUnicode_GET_LENGTH(text)));
    return true;
}

PyObject* Latin1Text(std::string_view bytes)
{
    return PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
}

}  // namespace Morvane
