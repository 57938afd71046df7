#pragma once
// The effect language's tokens and error reporting, shared by the effect
// parser and the shader-function compiler.
#include "compat/d3dx9/effect_internal.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <strings.h>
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

// Look-ahead, matching and error helpers over a token stream ending in an
// End token, at a cursor its parser owns.
class TokenReader {
protected:
    TokenReader(const std::vector<Tok>& toks, size_t& cursor, Errors& err) : toks_(toks), cur_(cursor), errs_(err) {}

    const Tok& Peek(size_t k = 0) const { return toks_[std::min(cur_ + k, toks_.size() - 1)]; }
    const Tok& Next() {
        const Tok& t = toks_[cur_];
        if (cur_ + 1 < toks_.size()) ++cur_;
        return t;
    }
    bool Is(const char* s) const { return Peek().t != T::Str && Peek().t != T::End && Peek().s == s; }
    bool Accept(const char* s) {
        if (!Is(s)) return false;
        Next();
        return true;
    }
    // The effect keywords (technique, pass, compile, NULL, ...) match in any letter case.
    bool IsWord(const char* s) const { return Peek().t == T::Ident && strcasecmp(Peek().s.c_str(), s) == 0; }
    bool AcceptWord(const char* s) {
        if (!IsWord(s)) return false;
        Next();
        return true;
    }
    [[noreturn]] void Fail(const std::string& msg) { errs_.At(Peek().file, Peek().line, msg); }
    [[noreturn]] void FailAt(const Tok& t, const std::string& msg) { errs_.At(t.file, t.line, msg); }
    static std::string Describe(const Tok& t) { return t.t == T::End ? "end of file" : "'" + t.s + "'"; }
    void Expect(const char* s) {
        if (!Accept(s)) Fail(std::string("expected '") + s + "' but found " + Describe(Peek()));
    }
    std::string Ident(const char* what) {
        if (Peek().t != T::Ident) Fail(std::string("expected ") + what + " but found " + Describe(Peek()));
        return Next().s;
    }

private:
    const std::vector<Tok>& toks_;
    size_t& cur_;
    Errors& errs_;
};

// The effect's parameters by name (compared exactly), for look-ups while the
// list only grows at its end: the index takes in what was added since.
class ParamNames {
public:
    int Find(const std::vector<Value>& params, const std::string& name) {
        for (; known_ < params.size(); ++known_) index_.emplace(params[known_].name, int(known_));
        auto it = index_.find(name);
        return it == index_.end() ? -1 : it->second;
    }

private:
    std::map<std::string, int> index_; // the first parameter of a name
    size_t known_ = 0;
};

// #pragma pack_matrix: matrices declared from token `first` on are row-major or not.
struct Packing {
    size_t first;
    bool rowMajor;
};
inline bool RowMajorAt(const std::vector<Packing>& p, size_t token) {
    bool rows = false;
    for (const Packing& k : p)
        if (k.first <= token) rows = k.rowMajor;
    return rows;
}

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
    // The value of a static scalar known at compile time.
    bool Constant(const std::string& name, double* value) const;
    // Parameter `param` takes register `reg` of `set` (0 float, 1 int, 2 bool,
    // 3 sampler) in the programs of `stage` (0 both, 1 vertex, 2 pixel).
    void Bind(uint32_t param, int stage, uint32_t set, uint32_t reg);
    // The #pragma pack_matrix changes of the token stream (kept by the caller).
    void SetPacking(const std::vector<Packing>* p);
    // The optimisations (ShaderOptimisation bits) programs compiled from now on get.
    void SetOptimisations(uint32_t o);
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
