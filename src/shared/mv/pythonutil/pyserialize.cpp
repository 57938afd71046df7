/*
 * Turns script values into bytes and back in two forms that share a frame: a form byte, 'O' or
 * 'F', the body, and a closing 'f'. The O form packs type and small counts into one header byte
 * and can replace byte strings with table ids; the F form puts a character code before each value
 * and states its body's length. Put builds a buffer of its own and swaps it out on success, while
 * Get walks a bounded cursor. The two script types in the globals steer both directions, so
 * CreateScriptValueTypes has to run before values of those types are exchanged.
 */
#include "shared/mv/pythonutil/pyserialize.h"

#include "shared/mv/pythonutil/latin1.h"

#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/util/compress.h"
#include "shared/mv/util/errorreport.h"

#include <Python.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace Morvane {

namespace {

const char kSource[] = "src/shared/mv/pythonutil/pyserialize";
// Owned references to the types CreateScriptValueTypes makes. While they are null, long and
// Unicode values read back as plain int and str.
PyObject* g_longType = nullptr;
PyObject* g_unicodeType = nullptr;
// Long strings as compressed blocks; off, and nothing in the client turns it on.
bool g_compressStrings = false;
// Strings up to this length are never worth a compressed block.
constexpr size_t kCompressAbove = 200;

// The program ends when the handlers answer abort to these reports (the
// client's own handlers never do at this level).
void Report(int line, const char* function, const char* message)
{
    ReportErrorOrAbort(LEVEL_ERROR, function, message, kSource, line);
}

// Writes a container's header: kind in the high nibble, and in the low one the count itself up to
// 12, or 13, 14 or 15 for a count that follows in 1, 2 or 4 bytes. For a dict (0x60), 5 pairs give
// the single byte 65 hex; 300 pairs give 6E and a two-byte count.
bool PutCount(DataBuffer& out, uint8_t kind, uint64_t count)
{
    if (count <= 12)
        return out.AppendByte(static_cast<uint8_t>(kind | count));
    if (count <= 0xFF)
        return out.AppendByte(kind | 13) && out.AppendByte(static_cast<uint8_t>(count));
    if (count <= 0xFFFF)
        return out.AppendByte(kind | 14) && out.AppendUInt16(static_cast<uint16_t>(count));
    if (count <= 0xFFFFFFFFu)
        return out.AppendByte(kind | 15) && out.AppendUInt32(static_cast<uint32_t>(count));
    return false;
}

// PutCount with a length: lengths never use the inline codes.
bool PutLength(DataBuffer& out, uint8_t kind, size_t n)
{
    // In the string kinds the codes 0, 1 and 2 already mean empty, table id and compressed block,
    // so even a short string spends a length byte: two Latin-1 characters become 4D 02 and then
    // the two bytes.
    if (n <= 0xFF)
        return out.AppendByte(kind | 13) && out.AppendByte(static_cast<uint8_t>(n));
    if (n <= 0xFFFF)
        return out.AppendByte(kind | 14) && out.AppendUInt16(static_cast<uint16_t>(n));
    if (n <= 0xFFFFFFFFu)
        return out.AppendByte(kind | 15) && out.AppendUInt32(static_cast<uint32_t>(n));
    return false;
}

// The table's id of a byte string. Scripts hold byte strings as str, and a
// table may be keyed by either form: the value's own form is tried first.
bool TableId(PyObject* table, PyObject* value, std::string_view bytes, uint32_t& id)
{
    // The entry is borrowed from the table, which keeps it alive after the converted key is
    // released below.
    PyObject* entry = PyDict_GetItemWithError(table, value);
    if (!entry && !PyErr_Occurred()) {
        PyObject* other = PyBytes_Check(value)
                              ? Latin1Text(bytes)
                              : PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
        entry = other ? PyDict_GetItemWithError(table, other) : nullptr;
        Py_XDECREF(other);
    }
    bool found = false;
    if (entry && PyLong_CheckExact(entry)) {
        const unsigned long v = PyLong_AsUnsignedLong(entry);
        // A negative or too large entry raises an overflow error, and where unsigned long has 64
        // bits the comparison catches the rest. Either way the string counts as not found and is
        // written out in full.
        found = !PyErr_Occurred() && v <= 0xFFFFFFFFul;
        id = static_cast<uint32_t>(v);
    }
    // An error left set here would make Put fail at its end, although the string can still be
    // written without an id.
    PyErr_Clear();
    return found;
}

// A string of the byte kind (table is null for the Unicode kind).
bool PutBytes(DataBuffer& out, uint8_t kind, std::string_view bytes, PyObject* table, PyObject* value)
{
    const size_t n = bytes.size();
    if (n == 0)
        return out.AppendByte(kind);
    uint32_t id = 0;
    if (table && TableId(table, value, bytes, id))
        return out.AppendByte(kind | 1) && out.AppendUInt32(id);
    if (g_compressStrings && n > kCompressAbove && n <= 0xFFFFFFFFu) {
        DataBuffer block;
        if (!CompressBuffer(block, bytes.data(), static_cast<uint32_t>(n), 1))
            return false;
        // The block replaces the text only when it is shorter. The number after code 2 is the
        // block's length, not the text's; ReadCompressed finds the inflated length inside the
        // block.
        if (block.GetLength() < n)
            return out.AppendByte(kind | 2) && out.AppendUInt32(block.GetLength()) &&
                   out.Write(block.GetData(), block.GetLength());
    }
    return PutLength(out, kind, n) && out.Write(bytes.data(), static_cast<uint32_t>(n));
}

// Plain ints within signed 32 bits use kind 1 in the shortest of four widths: 5 is the byte 15
// hex, -3 is 1D FD, and 300 is 1E with two bytes. Values of the script long type, and plain ints
// outside that range, use kind 2 and so read back as the script type once it exists.
bool PutInteger(DataBuffer& out, PyObject* value, bool asLong)
{
    int overflow = 0;
    // On overflow this returns -1 and raises nothing. Since -1 lies inside the small range, the
    // flag has to be tested along with the value.
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (!asLong && overflow == 0 && v >= INT32_MIN && v <= INT32_MAX) {
        if (v >= 0 && v <= 12)
            return out.AppendByte(static_cast<uint8_t>(0x10 | v));
        if (v >= -128 && v <= 127)
            return out.AppendByte(0x1D) && out.AppendByte(static_cast<uint8_t>(static_cast<int8_t>(v)));
        if (v >= -32768 && v <= 32767)
            return out.AppendByte(0x1E) && out.AppendUInt16(static_cast<uint16_t>(static_cast<int16_t>(v)));
        return out.AppendByte(0x1F) && out.AppendUInt32(static_cast<uint32_t>(static_cast<int32_t>(v)));
    }
    // The long kind carries an unsigned 64-bit value; a negative one raises
    // the interpreter's overflow error.
    unsigned long long u = PyLong_AsUnsignedLongLong(value);
    if (PyErr_Occurred())
        return false;
    return u == 0 ? out.AppendByte(0x20) : out.AppendByte(0x2F) && out.AppendUInt64(u);
}

// Trades precision for size: a double is stored as a single when little is lost, so a value read
// back need not equal the one written.
bool PutFloat(DataBuffer& out, double d)
{
    // Outside the single range the narrowing is undefined: keep the double.
    if (std::isnan(d) || std::fabs(d) > FLT_MAX)
        return out.AppendByte(0x3E) && out.AppendDouble(d);
    float s = static_cast<float>(d);
    // Zero and one are tested after narrowing: 1e-50 is written as 0, 1.00000001 as 1, and a
    // negative zero loses its sign.
    if (s == 0.0f)
        return out.AppendByte(0x30);
    if (s == 1.0f)
        return out.AppendByte(0x31);
    // The bound is absolute, not relative. 0.1 passes and takes 5 bytes instead of 9, while
    // 16777217.0 narrows to 16777216, is off by 1 and stays a double.
    if (std::fabs(d - static_cast<double>(s)) < 0.01) {
        uint32_t bits;
        std::memcpy(&bits, &s, 4);
        return out.AppendByte(0x3F) && out.AppendUInt32(bits);
    }
    return out.AppendByte(0x3E) && out.AppendDouble(d);
}

// A cursor over the caller's input. It owns neither the bytes nor the allowance, so both must
// outlive it. Take moves nothing when fewer than n bytes remain; code that advances p by hand has
// to check left first and change both fields together.
struct Reader {
    const uint8_t* p;
    size_t left;
    // What the items still to come of the open containers take at least.
    size_t promised = 0;
    // What the compressed strings may still inflate to.
    uint64_t* allowance = nullptr;

    bool Take(void* dest, size_t n)
    {
        if (left < n)
            return false;
        std::memcpy(dest, p, n);
        p += n;
        left -= n;
        return true;
    }
    bool Byte(uint8_t& v) { return Take(&v, 1); }
    bool U16(uint16_t& v)
    {
        uint8_t b[2];
        if (!Take(b, 2))
            return false;
        v = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
    bool U32(uint32_t& v)
    {
        uint8_t b[4];
        if (!Take(b, 4))
            return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    bool U64(uint64_t& v)
    {
        uint32_t lo, hi;
        // If only the low half is there, its four bytes are already consumed. That does no harm,
        // as the callers give up the whole value on false.
        if (!U32(lo) || !U32(hi))
            return false;
        v = uint64_t(hi) << 32 | lo;
        return true;
    }
};

// Undoes PutCount and PutLength. The code is a nibble, so the last branch stands for 15. Strings
// turn away codes below 13 before coming here, because those are not lengths for them.
bool ReadSize(Reader& r, uint8_t code, uint64_t& n)
{
    if (code <= 12) {
        n = code;
        return true;
    }
    if (code == 13) {
        uint8_t v;
        if (!r.Byte(v))
            return false;
        n = v;
    } else if (code == 14) {
        uint16_t v;
        if (!r.U16(v))
            return false;
        n = v;
    } else {
        uint32_t v;
        if (!r.U32(v))
            return false;
        n = v;
    }
    return true;
}

// Byte strings reach scripts as str, one character per byte.
PyObject* MakeText(uint8_t kind, const char* bytes, size_t n)
{
    if (kind == 4)
        return Latin1Text(std::string_view(bytes, n));
    // Strict decoding raises a script error on malformed UTF-8, and the null ends the read.
    // Otherwise the text is rewrapped in the script type, if there is one, so that writing it
    // again picks the Unicode kind even when all its characters lie below 256.
    PyObject* text = PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(n), "strict");
    if (!text || !g_unicodeType)
        return text;
    PyObject* typed = PyObject_CallOneArg(g_unicodeType, text);
    Py_DECREF(text);
    return typed;
}

PyObject* ReadCompressed(Reader& r, uint8_t kind)
{
    uint32_t blockLength;
    // An empty block is refused because the method byte is read next and blockLength - 1 would
    // wrap around.
    if (!r.U32(blockLength) || blockLength == 0 || blockLength > r.left)
        return nullptr;
    const uint8_t* block = r.p;
    r.p += blockLength;
    r.left -= blockLength;
    // Method 1 states its inflated length; a stored block (0) is its bytes
    // after the method byte.
    uint32_t n = blockLength - 1;
    // The stated length is read before Decompress runs, so a short block claiming a huge result is
    // turned away early. The block head 01 00 00 01 00 states 65536 bytes.
    if (block[0] == 1) {
        if (blockLength < 5)
            return nullptr;
        n = uint32_t(block[1]) | uint32_t(block[2]) << 8 | uint32_t(block[3]) << 16 | uint32_t(block[4]) << 24;
        if (n > PythonSerialize::kMaxInflatedString)
            return nullptr;
    }
    // The allowance is shared by the compressed strings of a read, and by several reads when the
    // caller passes its own counter to Get. It is charged before inflating, so a block that then
    // fails has still used its part. A reader without an allowance takes no compressed strings.
    if (!r.allowance || n > *r.allowance)
        return nullptr;
    *r.allowance -= n;
    DataBuffer buffer;
    if (!buffer.Write(block, blockLength) || !buffer.Decompress())
        return nullptr;
    return MakeText(kind, reinterpret_cast<const char*>(buffer.GetData()), buffer.GetLength());
}

// Reads one value, calling itself for the items of containers, and returns a new reference or
// null. Malformed bytes mostly give null with no script error, so callers have to test the
// pointer, not the error state. A null at any depth unwinds to Get and fails the whole value.
PyObject* GetOptimized(Reader& r, PyObject* table, int depth)
{
    // The depth is passed by value, so it counts nesting and not the number of values: siblings
    // sit at the same level.
    if (++depth > PythonSerialize::kMaxDepth) {
        char text[64];
        std::snprintf(text, sizeof text, "maximum recursion level (%d) exceeded", depth);
        Report(__LINE__, "Morvane::Get_Optimized_Helper", text);
        return nullptr;
    }
    uint8_t header;
    if (!r.Byte(header))
        return nullptr;
    // The header 6E hex, for example, splits into kind 6 (dict) and code 14 (two-byte count).
    const uint8_t kind = header >> 4, code = header & 0xF;
    switch (kind) {
    case 0:
        if (code == 0)
            Py_RETURN_NONE;
        if (code == 1)
            Py_RETURN_TRUE;
        if (code == 2)
            Py_RETURN_FALSE;
        return nullptr;
    case 1: {
        if (code <= 12)
            return PyLong_FromLong(code);
        if (code == 13) {
            uint8_t v;
            // The signed cast restores what PutInteger stored: the byte FD is -3 again, not 253.
            return r.Byte(v) ? PyLong_FromLong(static_cast<int8_t>(v)) : nullptr;
        }
        if (code == 14) {
            uint16_t v;
            return r.U16(v) ? PyLong_FromLong(static_cast<int16_t>(v)) : nullptr;
        }
        uint32_t v;
        return r.U32(v) ? PyLong_FromLong(static_cast<int32_t>(v)) : nullptr;
    }
    case 2: {
        uint64_t v = 0;
        // Zero has no bytes after its header, and any other value comes as eight bytes under code
        // 15. No other code is valid.
        if (code != 0 && (code != 15 || !r.U64(v)))
            return nullptr;
        PyObject* number = PyLong_FromUnsignedLongLong(v);
        if (!number || !g_longType)
            return number;
        PyObject* typed = PyObject_CallOneArg(g_longType, number);
        Py_DECREF(number);
        return typed;
    }
    case 3: {
        if (code == 0)
            return PyFloat_FromDouble(0.0);
        if (code == 1)
            return PyFloat_FromDouble(1.0);
        // The codes run against the order of size here: 14 is the eight-byte double and 15 the
        // four-byte single.
        if (code == 14) {
            uint64_t bits;
            double d;
            if (!r.U64(bits))
                return nullptr;
            std::memcpy(&d, &bits, 8);
            return PyFloat_FromDouble(d);
        }
        if (code == 15) {
            uint32_t bits;
            float s;
            if (!r.U32(bits))
                return nullptr;
            std::memcpy(&s, &bits, 4);
            return PyFloat_FromDouble(s);
        }
        return nullptr;
    }
    case 4:
    case 5: {
        if (code == 0)
            return MakeText(kind, "", 0);
        if (code == 1 && kind == 4) {
            uint32_t id;
            if (!r.U32(id) || !table)
                return nullptr;
            // Reading looks the table up by id and expects a string, while TableId looks it up by
            // string and expects an id. The two directions therefore need entries keyed the
            // opposite way round.
            PyObject* key = PyLong_FromUnsignedLong(id);
            PyObject* entry = key ? PyDict_GetItemWithError(table, key) : nullptr;
            Py_XDECREF(key);
            // A table holds its byte strings as str or as bytes; scripts
            // get str either way.
            if (entry && PyBytes_Check(entry))
                return MakeText(kind, PyBytes_AS_STRING(entry), static_cast<size_t>(PyBytes_GET_SIZE(entry)));
            std::string_view bytes;
            if (!entry || !PyUnicode_CheckExact(entry) || !Latin1Bytes(entry, bytes))
                return nullptr;
            // The entry is borrowed from the table, but the caller will release what it gets, so
            // it needs a reference of its own.
            Py_INCREF(entry);
            return entry;
        }
        if (code == 2)
            return ReadCompressed(r, kind);
        // Codes 3 to 12 mean nothing for strings, and neither does code 1 in the Unicode kind,
        // which has no table ids.
        if (code < 13)
            return nullptr;
        uint64_t n;
        if (!ReadSize(r, code, n) || n > r.left)
            return nullptr;
        const char* bytes = reinterpret_cast<const char*>(r.p);
        r.p += n;
        r.left -= n;
        return MakeText(kind, bytes, n);
    }
    case 6:
    case 7:
    case 8: {
        uint64_t count;
        // Every item takes at least one byte (two for a pair), and so does
        // every item still to come of the containers this one is in: a count
        // beyond the bytes they leave fails before anything is allocated, so
        // nested containers cannot each claim the same bytes.
        if (!ReadSize(r, code, count) || count > r.left)
            return nullptr;
        const uint64_t need = kind == 6 ? count * 2 : count;
        // The first test has to come first, since r.left - need would wrap around otherwise. With
        // 10 bytes left and 4 of them promised to outer containers, a list of 6 items passes and
        // one of 7 fails.
        if (need > r.left || r.promised > r.left - need)
            return nullptr;
        r.promised += need;
        uint64_t unread = need;
        // Gives back an item's reserved byte just before reading it, as the item is about to
        // consume that byte. A container nested in it then sees only what is promised to the items
        // still to come. It must run once per item, or the count of promises goes wrong.
        auto next = [&]() {
            --unread;
            --r.promised;
            return GetOptimized(r, table, depth);
        };
        PyObject* result = nullptr;
        if (kind == 6) {
            result = PyDict_New();
            for (uint64_t i = 0; result && i < count; ++i) {
                PyObject* key = next();
                PyObject* value = key ? next() : nullptr;
                // PyDict_SetItem takes its own references, so key and value are released whether
                // it succeeds or not. An unhashable key such as a list fails here, and a repeated
                // key replaces the earlier value.
                if (!value || PyDict_SetItem(result, key, value) != 0) {
                    Py_XDECREF(key);
                    Py_XDECREF(value);
                    Py_CLEAR(result);
                    break;
                }
                Py_DECREF(key);
                Py_DECREF(value);
            }
        } else {
            result = kind == 7 ? PyList_New(static_cast<Py_ssize_t>(count))
                               : PyTuple_New(static_cast<Py_ssize_t>(count));
            for (uint64_t i = 0; result && i < count; ++i) {
                PyObject* item = next();
                if (!item) {
                    // Slots not filled yet are null, which the release of a list or tuple copes
                    // with. Filled slots own their items, because the SET_ITEM macros take over
                    // the reference.
                    Py_CLEAR(result);
                    break;
                }
                if (kind == 7)
                    PyList_SET_ITEM(result, static_cast<Py_ssize_t>(i), item);
                else
                    PyTuple_SET_ITEM(result, static_cast<Py_ssize_t>(i), item);
            }
        }
        // After a failure this takes back the promises of the items that were not read; after
        // success nothing is left to take back.
        r.promised -= unread;
        return result;
    }
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "unknown type: %d.%d", kind, code);
        Report(__LINE__, "Morvane::Get_Optimized_Helper", text);
        return nullptr;
    }
    }
}

// The fast form: one type code, then the value, numbers little-endian.
class FastWriter {
public:
    FastWriter() { m_bytes.reserve(512); }

    // False, with the script error set, when the value cannot be written.
    bool Encode(PyObject* value)
    {
        // Failure sticks: once m_failed or a script error is set, further Write calls return at
        // once. Neither the flag nor the bytes are reset, so each value needs a fresh writer, and
        // Bytes is meaningful only after Encode returned true.
        Write(value, 0);
        if (m_failed && !PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "unmarshallable object");
        return !m_failed && !PyErr_Occurred();
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    void Grow(size_t n)
    {
        size_t capacity = m_bytes.capacity();
        if (m_bytes.size() + n <= capacity)
            return;
        // From a capacity of 512 the next step is 2048, then 5120, so long runs of small appends
        // need few reallocations.
        while (m_bytes.size() + n > capacity)
            capacity = capacity * 2 + 1024;
        m_bytes.reserve(capacity);
    }
    void Code(char c)
    {
        Grow(1);
        m_bytes.push_back(c);
    }
    void Raw(const void* p, size_t n)
    {
        Grow(n);
        m_bytes.append(static_cast<const char*>(p), n);
    }
    void I32(int32_t v)
    {
        const uint32_t u = static_cast<uint32_t>(v);
        const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
        Raw(b, 4);
    }
    // A counted text or container: the count must fit the signed 32-bit field.
    bool Count(Py_ssize_t n)
    {
        // The type code is already in the buffer at this point. The flag makes Encode report
        // failure, and Put then drops the bytes.
        if (n > INT32_MAX) {
            m_failed = true;
            return false;
        }
        I32(static_cast<int32_t>(n));
        return true;
    }
    void Text(char code, const char* bytes, Py_ssize_t n)
    {
        Code(code);
        if (Count(n))
            Raw(bytes, static_cast<size_t>(n));
    }
    // Sign in the digit count, then 15-bit digits, least significant first.
    void Long(PyObject* value)
    {
        PyObject* magnitude = PyNumber_Absolute(value);
        if (!magnitude) {
            m_failed = true;
            return;
        }
        // A value equal to its magnitude is not negative. Zero counts as positive, and its digit
        // count is 0 anyway.
        const int sign = PyObject_RichCompareBool(value, magnitude, Py_EQ) == 1 ? 1 : -1;
        const size_t bits = _PyLong_NumBits(magnitude);
        // Rounds up to whole digits: 2147483648 has 32 bits, and (32 + 14) / 15 gives 3.
        const size_t digits = (bits + 14) / 15;
        if (bits == static_cast<size_t>(-1) || digits > INT32_MAX) {
            Py_DECREF(magnitude);
            m_failed = true;
            return;
        }
        // Holds the magnitude as little-endian bytes with two zero bytes to spare, so that the
        // window below can reach at + 1 and at + 2 even from the last byte of the value.
        std::string raw((bits + 7) / 8 + 2, '\0');
        const int converted = _PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(magnitude),
                                                  reinterpret_cast<unsigned char*>(raw.data()), raw.size(), 1, 0);
        Py_DECREF(magnitude);
        if (converted != 0) {
            m_failed = true;
            return;
        }
        Code('l');
        I32(sign * static_cast<int32_t>(digits));
        Grow(digits * 2);
        for (size_t i = 0; i < digits; ++i) {
            // Up to 7 skipped bits and 15 digit bits make 22, so a window of three bytes covers
            // any digit. For 2147483648, digit 2 starts at bit 30: byte 3 holds 80 hex, and
            // shifting by 6 gives 2. The digits are 0, 0, 2, and 2 times 2 to the 30th is the
            // value again.
            const size_t bit = i * 15, at = bit / 8;
            const uint32_t window = uint32_t(uint8_t(raw[at])) | uint32_t(uint8_t(raw[at + 1])) << 8 |
                                    (at + 2 < raw.size() ? uint32_t(uint8_t(raw[at + 2])) << 16 : 0);
            const uint16_t digit = static_cast<uint16_t>((window >> (bit % 8)) & 0x7FFF);
            const uint8_t b[2] = {uint8_t(digit), uint8_t(digit >> 8)};
            m_bytes.append(reinterpret_cast<const char*>(b), 2);
        }
    }
    void Write(PyObject* value, int depth)
    {
        if (m_failed || PyErr_Occurred())
            return;
        if (++depth > PythonSerialize::kMaxDepth) {
            m_failed = true;
            return;
        }
        if (value == Py_None)
            return Code('N');
        if (value == Py_False)
            return Code('F');
        if (value == Py_True)
            return Code('T');
        // Types are compared exactly, so subclasses of int, float, str, list or tuple, apart from
        // the two script types, end at the '?' branch. Only for dicts are subclasses accepted.
        PyTypeObject* type = Py_TYPE(value);
        const bool scriptLong = g_longType && type == reinterpret_cast<PyTypeObject*>(g_longType);
        if (type == &PyLong_Type || scriptLong) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
            // A script long takes the digit form even when small; as 'i' it would come back as a
            // plain int.
            if (!scriptLong && overflow == 0 && v >= INT32_MIN && v <= INT32_MAX) {
                Code('i');
                return I32(static_cast<int32_t>(v));
            }
            return Long(value);
        }
        if (type == &PyFloat_Type) {
            const double d = PyFloat_AS_DOUBLE(value);
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            uint8_t b[8];
            for (int i = 0; i < 8; ++i)
                b[i] = static_cast<uint8_t>(bits >> (8 * i));
            Code('f');
            return Raw(b, 8);
        }
        std::string_view bytes;
        // Bytes and narrow str share the code 's', so a bytes object comes back as a str.
        if ((type == &PyBytes_Type || type == &PyUnicode_Type) && Latin1Bytes(value, bytes))
            return Text('s', bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
        if (type == &PyUnicode_Type || (g_unicodeType && type == reinterpret_cast<PyTypeObject*>(g_unicodeType))) {
            Py_ssize_t n = 0;
            // Text with a lone surrogate has no UTF-8 form: the call returns null with a script
            // error, which is enough for Encode to report failure without m_failed.
            const char* utf8 = PyUnicode_AsUTF8AndSize(value, &n);
            if (utf8)
                Text('u', utf8, n);
            return;
        }
        if (type == &PyTuple_Type || type == &PyList_Type) {
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(value);
            Code(type == &PyTuple_Type ? '(' : '[');
            if (!Count(n))
                return;
            PyObject** items = PySequence_Fast_ITEMS(value);
            for (Py_ssize_t i = 0; i < n && !m_failed; ++i)
                Write(items[i], depth);
            return;
        }
        if (PyDict_Check(value)) {
            Code('{');
            Py_ssize_t pos = 0;
            PyObject *key, *item;
            while (!m_failed && PyDict_Next(value, &pos, &key, &item)) {
                Write(key, depth);
                Write(item, depth);
            }
            // Unlike sequences, a dict states no count. This marker stands where the next key
            // would, and FastReader::Dict stops there.
            return Code('0');
        }
        Code('?');
        m_failed = true;
    }

    std::string m_bytes;
    bool m_failed = false;
};

// Walks one block of the fast form without owning it. Data that ends early is treated in two ways:
// numbers fill up with zeros, while a text or sequence that claims more than is left raises
// EOFError. Either way the position stays inside the block.
class FastReader {
public:
    FastReader(const uint8_t* p, size_t n) : m_p(p), m_left(n) {}

    // A new reference, or null: with a script error set, or without one for
    // the '0' marker.
    PyObject* Read(int depth)
    {
        if (++depth > PythonSerialize::kMaxDepth)
            return BadData();
        if (m_left == 0)
            return Eof();
        const char code = static_cast<char>(*m_p++);
        --m_left;
        switch (code) {
        case '0':
            // Where Dict expects a key, this null without an error ends the pairs. As a sequence
            // item it drops the sequence, and at the top level it makes Get fail.
            return nullptr;
        case 'N':
            Py_RETURN_NONE;
        case 'F':
            Py_RETURN_FALSE;
        case 'T':
            Py_RETURN_TRUE;
        case 'i':
            return PyLong_FromLong(I32());
        case 'l':
            return Long();
        case 'f': {
            uint8_t b[8] = {};
            // A float cut short uses up the remaining bytes, and its missing high bytes stay zero.
            const size_t n = m_left < 8 ? m_left : 8;
            std::memcpy(b, m_p, n);
            m_p += n;
            m_left -= n;
            uint64_t bits = 0;
            for (int i = 7; i >= 0; --i)
                bits = bits << 8 | b[i];
            double d;
            std::memcpy(&d, &bits, 8);
            return PyFloat_FromDouble(d);
        }
        case 's':
        case 'u': {
            const int32_t n = I32();
            if (n < 0)
                return BadData();
            if (static_cast<size_t>(n) > m_left)
                return Eof();
            const char* bytes = reinterpret_cast<const char*>(m_p);
            m_p += n;
            m_left -= static_cast<size_t>(n);
            // These are the string kinds of the optimized form, so both forms build their text in
            // the same way.
            return MakeText(code == 's' ? 4 : 5, bytes, static_cast<size_t>(n));
        }
        case '(':
        case '[':
            return Sequence(code == '(', depth);
        case '{':
            return Dict(depth);
        default:
            return BadData();
        }
    }

private:
    static PyObject* Eof()
    {
        PyErr_SetString(PyExc_EOFError, "EOF read where object expected");
        return nullptr;
    }
    static PyObject* BadData()
    {
        PyErr_SetString(PyExc_ValueError, "bad marshal data");
        return nullptr;
    }
    // Short data reads as 0 and consumes nothing.
    int32_t I32()
    {
        if (m_left < 4)
            return 0;
        const uint32_t u = uint32_t(m_p[0]) | uint32_t(m_p[1]) << 8 | uint32_t(m_p[2]) << 16 | uint32_t(m_p[3]) << 24;
        m_p += 4;
        m_left -= 4;
        return static_cast<int32_t>(u);
    }
    PyObject* Long()
    {
        // The sign of the count is the sign of the number. Negating in 64 bits below matters for
        // the lowest 32-bit count, which has no positive counterpart in 32 bits.
        const int32_t count = I32();
        // Digits past the data read as 0: they add nothing to the value, so
        // the loop stops where the data does.
        uint64_t digits = count < 0 ? uint64_t(-int64_t(count)) : uint64_t(count);
        // The cap also bounds the buffer made next: a count of 2000000000 with 6 bytes left yields
        // 3 digits.
        if (digits > m_left / 2)
            digits = m_left / 2;
        // Whole bytes for the digits plus two, so the three writes made for the last digit stay
        // inside. With no digits, two zero bytes remain and give the number 0.
        std::string raw(static_cast<size_t>((digits * 15 + 7) / 8 + 2), '\0');
        for (uint64_t i = 0; i < digits; ++i) {
            const uint32_t digit = (uint32_t(m_p[0]) | uint32_t(m_p[1]) << 8) & 0x7FFF;
            m_p += 2;
            m_left -= 2;
            const uint64_t bit = i * 15;
            // Mirrors FastWriter::Long. Neighbouring digits can share a byte, hence the OR below.
            // In the digits 0, 0, 2 the last starts at bit 30, and 2 shifted by 6 puts 80 hex into
            // byte 3, which is 2147483648.
            const uint32_t shifted = digit << (bit % 8);
            for (size_t k = 0; k < 3; ++k)
                raw[static_cast<size_t>(bit / 8) + k] |= static_cast<char>(shifted >> (8 * k));
        }
        PyObject* number =
            _PyLong_FromByteArray(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), 1, 0);
        if (number && count < 0) {
            PyObject* negative = PyNumber_Negative(number);
            Py_DECREF(number);
            number = negative;
        }
        if (!number || !g_longType)
            return number;
        PyObject* typed = PyObject_CallOneArg(g_longType, number);
        Py_DECREF(number);
        return typed;
    }
    PyObject* Sequence(bool tuple, int depth)
    {
        const int32_t n = I32();
        if (n < 0)
            return BadData();
        // Every item takes at least its code byte, and so does every item
        // still to come of the sequences this one is in: nested sequences
        // cannot each claim the same bytes.
        const size_t need = static_cast<size_t>(n);
        // The order of the tests matters as in GetOptimized: m_left - need must not wrap around.
        // Checking before allocating keeps a large count with little data from creating a large
        // sequence.
        if (need > m_left || m_promised > m_left - need)
            return Eof();
        m_promised += need;
        size_t unread = need;
        PyObject* sequence = tuple ? PyTuple_New(n) : PyList_New(n);
        for (int32_t i = 0; sequence && i < n; ++i) {
            // The item's own promise is dropped before Read, which may open a nested sequence and
            // check the promises itself.
            --unread;
            --m_promised;
            PyObject* item = Read(depth);
            if (!item) {
                Py_CLEAR(sequence);
                break;
            }
            if (tuple)
                PyTuple_SET_ITEM(sequence, i, item);
            else
                PyList_SET_ITEM(sequence, i, item);
        }
        // Takes back what a failure left unread, so the count stays right for the enclosing
        // sequences.
        m_promised -= unread;
        return sequence;
    }
    // Pairs until a key read yields null; a pair whose value yields null
    // without an error is dropped.
    PyObject* Dict(int depth)
    {
        PyObject* dict = PyDict_New();
        // The loop ends with the data at the latest: with nothing left, Read returns null and sets
        // an EOF error, so a dict without its end marker fails.
        while (dict) {
            PyObject* key = Read(depth);
            if (!key)
                break;
            PyObject* value = Read(depth);
            if (value && PyDict_SetItem(dict, key, value) != 0)
                Py_CLEAR(dict);
            Py_DECREF(key);
            Py_XDECREF(value);
            if (PyErr_Occurred())
                break;
        }
        // Leaving the loop on the marker and leaving it on a failed key look the same; only the
        // script error tells a complete dict from a broken one.
        if (PyErr_Occurred())
            Py_CLEAR(dict);
        return dict;
    }

    const uint8_t* m_p;
    size_t m_left;
    // What the items still to come of the open sequences take at least.
    size_t m_promised = 0;
};

}  // namespace

// Writes one value and, by recursion, its contents; the table serves byte strings at every level,
// dict keys included. On failure the bytes written so far stay in out, which is why Put passes in
// a buffer of its own.
bool Put_Optimized_Helper(PyObject* value, PyObject* table, DataBuffer& out, int depth)
{
    if (!value)
        return false;
    if (++depth > PythonSerialize::kMaxDepth) {
        char text[64];
        std::snprintf(text, sizeof text, "maximum recursion level (%d) exceeded", depth);
        Report(__LINE__, "Morvane::Put_Optimized_Helper", text);
        return false;
    }
    if (value == Py_None)
        return out.AppendByte(0x00);
    if (value == Py_True)
        return out.AppendByte(0x01);
    if (value == Py_False)
        return out.AppendByte(0x02);
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyLong_Type || (g_longType && type == reinterpret_cast<PyTypeObject*>(g_longType)))
        return PutInteger(out, value, type != &PyLong_Type);
    if (type == &PyFloat_Type)
        return PutFloat(out, PyFloat_AS_DOUBLE(value));
    // Byte strings, and str whose characters all lie below 256, are the byte
    // kind, byte for byte; any other text is the Unicode kind.
    std::string_view bytes;
    if ((type == &PyBytes_Type || type == &PyUnicode_Type) && Latin1Bytes(value, bytes))
        return PutBytes(out, 0x40, bytes, table, value);
    if (type == &PyUnicode_Type || (g_unicodeType && type == reinterpret_cast<PyTypeObject*>(g_unicodeType))) {
        Py_ssize_t n = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(value, &n);
        // Unicode text passes no table, so it is written out without an id lookup.
        return utf8 && PutBytes(out, 0x50, std::string_view(utf8, static_cast<size_t>(n)), nullptr, nullptr);
    }
    if (PyDict_Check(value)) {
        if (!PutCount(out, 0x60, static_cast<uint64_t>(PyDict_GET_SIZE(value))))
            return false;
        Py_ssize_t pos = 0;
        PyObject *key, *item;
        // Pairs go out in the dict's own insertion order, so two equal dicts filled in a different
        // order give different bytes.
        while (PyDict_Next(value, &pos, &key, &item))
            if (!Put_Optimized_Helper(key, table, out, depth) || !Put_Optimized_Helper(item, table, out, depth))
                return false;
        return true;
    }
    if (type == &PyList_Type || type == &PyTuple_Type) {
        Py_ssize_t n = PySequence_Fast_GET_SIZE(value);
        if (!PutCount(out, type == &PyList_Type ? 0x70 : 0x80, static_cast<uint64_t>(n)))
            return false;
        PyObject** items = PySequence_Fast_ITEMS(value);
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!Put_Optimized_Helper(items[i], table, out, depth))
                return false;
        return true;
    }
    // Anything else, such as a set or a subclass of list, is refused without a script error.
    return false;
}

namespace PythonSerialize {

bool Put(DataBuffer& out, PyObject* value, char form, PyObject* table)
{
    if (table && !PyDict_Check(table)) {
        Report(__LINE__, "Morvane::PythonSerialize::Put", "string table is not a dictionary");
        return false;
    }
    // An error left over from earlier would be taken for a failure of this call further down.
    PyErr_Clear();
    DataBuffer fresh;
    fresh.AppendByte(static_cast<uint8_t>(form));
    bool ok = false;
    if (form == 'O') {
        ok = Put_Optimized_Helper(value, table, fresh, 0);
    } else if (form == 'F') {
        FastWriter writer;
        ok = value && writer.Encode(value) && writer.Bytes().size() <= 0xFFFFFFFFu &&
             fresh.AppendUInt32(static_cast<uint32_t>(writer.Bytes().size())) &&
             fresh.Write(writer.Bytes().data(), static_cast<uint32_t>(writer.Bytes().size()));
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "unrecognized format: %d", static_cast<unsigned char>(form));
        Report(__LINE__, "Morvane::PythonSerialize::Put", text);
    }
    // Added whether or not the body succeeded; a failed buffer is thrown away with its closing
    // byte.
    fresh.AppendByte('f');
    // Errors are printed and cleared here, so a caller sees only false and finds no script error
    // pending.
    if (PyErr_Occurred()) {
        PyErr_Print();
        PyErr_Clear();
        return false;
    }
    if (!ok)
        return false;
    // The swap comes last, so a failure leaves out as it was. On success the old content of out is
    // replaced, not appended to.
    out.Swap(fresh);
    return true;
}

// On success the caller owns a new reference in result. On failure result is null and form is left
// alone, so form may be read only after true.
bool Get(PyObject* table, const DataBuffer& in, PyObject** result, char* form, std::uint64_t* inflateAllowance)
{
    *result = nullptr;
    if (table && !PyDict_Check(table)) {
        Report(__LINE__, "Morvane::PythonSerialize::Get", "string table is not a dictionary");
        return false;
    }
    PyErr_Clear();
    // Serves this read alone when the caller passes no counter. A caller's counter is lowered in
    // place and carries over to its next read.
    uint64_t ownAllowance = PythonSerialize::kInflateAllowance;
    Reader r{in.GetData(), in.GetLength()};
    r.allowance = inflateAllowance ? inflateAllowance : &ownAllowance;
    uint8_t formByte;
    if (!r.Byte(formByte))
        return false;
    PyObject* value = nullptr;
    if (formByte == 'O') {
        value = GetOptimized(r, table, 0);
    } else if (formByte == 'F') {
        uint32_t length;
        if (!r.U32(length) || length > r.left)
            return false;
        // The inner reader sees exactly the stated length. The cursor then jumps over the whole
        // block, so bytes the value did not use are skipped and the closing byte is looked for
        // right after the block.
        value = FastReader(r.p, length).Read(0);
        r.p += length;
        r.left -= length;
    } else {
        return false;
    }
    uint8_t end = 0;
    // The closing byte has to follow the value directly. What comes after it is not examined.
    if (value && (!r.Byte(end) || end != 'f'))
        Py_CLEAR(value);
    if (PyErr_Occurred()) {
        PyErr_Print();
        PyErr_Clear();
        Py_CLEAR(value);
    }
    if (!value)
        return false;
    *result = value;
    if (form)
        *form = static_cast<char>(formByte);
    return true;
}

// Affects writing only; compressed strings are read whatever the setting.
void SetCompressStrings(bool on)
{
    g_compressStrings = on;
}

bool CompressStrings()
{
    return g_compressStrings;
}

}  // namespace PythonSerialize

// The reference is borrowed, and null until CreateScriptValueTypes has made the type.
PyObject* ScriptLongType()
{
    return g_longType;
}

PyObject* ScriptUnicodeType()
{
    return g_unicodeType;
}

// Makes the two script types as empty subclasses of int and str and adds them to the module. On
// failure the result is false with the script error left for the caller, and a type that was made
// stays in its global.
bool CreateScriptValueTypes(PyObject* module)
{
    auto make = [module](const char* name, PyObject* base) -> PyObject* {
        PyObject* dict = Py_BuildValue("{s:s}", "__module__", "mvmain");
        // Calls type(name, (base,), dict), as a class statement would; the inner parentheses in
        // the format build the tuple of bases.
        PyObject* type = dict ? PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O", name,
                                                      base, dict)
                              : nullptr;
        Py_XDECREF(dict);
        // The module takes a reference of its own, so the one returned here belongs to the global.
        if (type && PyModule_AddObjectRef(module, name, type) != 0)
            Py_CLEAR(type);
        return type;
    };
    // Calling again replaces the types. Values made with the old ones no longer match the exact
    // type tests and are then refused by both writers.
    Py_CLEAR(g_longType);
    Py_CLEAR(g_unicodeType);
    g_longType = make("long", reinterpret_cast<PyObject*>(&PyLong_Type));
    g_unicodeType = make("unicode", reinterpret_cast<PyObject*>(&PyUnicode_Type));
    return g_longType && g_unicodeType;
}

}  // namespace Morvane
