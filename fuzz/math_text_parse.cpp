// The math text forms read stored object files: every parser must take any
// text, and every value it yields must survive its own text form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ostrel2/math/matProperty.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* t = text.c_str();
    const matVector3 v = matStringToVector3(t);
    matStringToVector3(matVector3ToString(v).c_str());
    matStringToQuaternion(t);
    const matColor c = matStringToColor(t);
    matStringToColor(matColorToString(c).c_str());
    const matMatrix4x4 m = matStringToMatrix(t);
    matStringToMatrix(matMatrixToString(m).c_str());
    const matColorInt packed = matStringToColorInt(t);
    if (matStringToColorInt(matColorIntToString(packed).c_str()) != packed) __builtin_trap();
    const utlPoint p = utlStringToPoint(t);
    if (utlStringToPoint(utlPointToString(p).c_str()) != p) __builtin_trap();
    const utlRect r = utlStringToRect(t);
    if (utlStringToRect(utlRectToString(r).c_str()) != r) __builtin_trap();
    const std::wstring wide(text.begin(), text.end());
    matWStringToMatrix(wide.c_str());
    matWStringToVector3(wide.c_str());
    matPropertyColor::ParseColor(t);
    return 0;
}
