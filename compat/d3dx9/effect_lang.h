#pragma once
// The effect language's tokens and error reporting, shared by the effect
// parser and the shader-function compiler.
#include "compat/d3dx9/effect_internal.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mvfx {

enum class T { Ident, Num, Str, Punct, End };

struct Tok {
    T t = T::End;
    std::string s;
    double num = 0;
    bool isFloat = false;
    bool lineStart = false;
    bool spaceBefore = false;
    int file = 0;
    int line = 0;
};

// Thrown to unwind after an error has been recorded.
struct Failed {};

struct Errors {
    std::vector<std::string> files;
    std::string text;
    [[noreturn]] void At(int file, int line, const std::string& msg) {
        text += files[size_t(file)] + "(" + std::to_string(line) + "): error: " + msg + "\n";
        throw Failed{};
    }
};

// Parses struct, typedef and function declarations and compiles shader
// functions into programs for the device's shader machine. It reads the
// effect parser's token stream at the parser's position.
class ShaderCompiler {
public:
    ShaderCompiler(std::vector<Tok>& toks, size_t& pos, Errors& err, EffectData* effect);
    ~ShaderCompiler();
    // At "struct": parses the declaration through its ';'.
    void Struct();
    // At "typedef": parses the declaration through its ';'.
    void Typedef();
    // The parser stands at '(' after the return type and the name.
    void Function(const std::string& returnType, const std::string& name, const Tok& at);
    // A static global: a value every function sees, from its declaration.
    void Static(const Value& v);
    bool HasFunction(const std::string& name) const;
    bool IsStruct(const std::string& name) const;
    // The parameter description of a struct type; false when `name` is none.
    bool StructValue(const std::string& name, Value* out);
    // Resolves a typedef name (or answers the name itself).
    std::string Resolve(const std::string& type) const;
    // At the function name after "compile profile": parses "Name(args)" and
    // compiles the function; answers the shader index in the effect.
    uint32_t Compile(bool pixel, uint32_t major, uint32_t minor, const Tok& profile);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mvfx
