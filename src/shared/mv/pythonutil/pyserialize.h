#pragma once
// Script values in data buffers: the tagged form every script call carries
// across the network. Only the main thread calls these (they touch the
// interpreter).
typedef struct _object PyObject;

#include <cstdint>

namespace Morvane {

class DataBuffer;

namespace PythonSerialize {

enum { kMaxDepth = 1000 };
// The most a compressed string may inflate to.
enum : unsigned { kMaxInflatedString = 16u << 20 };
// The most the compressed strings of one value may inflate to together (the
// session's largest message): a few kilobytes of blocks must not stand for
// gigabytes of text.
enum : unsigned { kInflateAllowance = 16u << 20 };

// Replaces the buffer's content by the frame of the value; false (buffer
// untouched) when the value cannot be written. Writes the tagged form 'O'
// and the fast form 'F'; stringTable may be null.
bool Put(DataBuffer& out, PyObject* value, char form, PyObject* stringTable);

// Reads one framed value from a copy of the buffer's unread bytes. The tagged
// and the fast form are decoded here, every count bounded by the bytes left:
// values from peers are never handed to the interpreter's own unmarshalling.
// *result is a new reference, or null. The compressed strings inflate
// within *inflateAllowance, which they use up (values sharing one allowance
// share its bytes); without one, within kInflateAllowance for this value.
bool Get(PyObject* stringTable, const DataBuffer& in, PyObject** result, char* form = nullptr,
         std::uint64_t* inflateAllowance = nullptr);

// Byte and Unicode strings above 200 bytes written as compressed blocks when
// that is shorter. Off; the client never turns it on (the servers' shared
// code may).
void SetCompressStrings(bool on);
bool CompressStrings();

}  // namespace PythonSerialize

bool Put_Optimized_Helper(PyObject* value, PyObject* stringTable, DataBuffer& out, int depth);

// The "long" and "unicode" types of mvmain (borrowed; null before they exist).
PyObject* ScriptLongType();
PyObject* ScriptUnicodeType();
// Creates both types; called when mvmain is made.
bool CreateScriptValueTypes(PyObject* module);

}  // namespace Morvane
