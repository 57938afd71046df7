// Effect source compiler: preprocessor, lexer and the parser of parameters
// and techniques. Structs, typedefs and functions go to the shader compiler,
// which also turns `compile` targets into programs.
#include "compat/d3dx9/effect_lang.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <strings.h>

namespace mvfx {
namespace {

// The main source runs at depth 0 and the deepest file at 16. A file that includes itself without
// a guard ends in an error here instead of using up the stack.
constexpr int kMaxIncludeDepth = 16;
// Bounds the work of files that include each other many times over.
constexpr int kMaxIncludes = 256;
// 4,194,304 tokens. Lex applies it to the vector it fills and Emit to the one it expands into.
constexpr size_t kMaxTokens = 4u << 20;
// Tokens all macro expansions together may copy, and how deep they may nest.
constexpr size_t kMaxExpanded = 1u << 17;
// Limits both the recursion of Emit and the number of macro names being expanded at one time.
constexpr int kMaxMacroNesting = 64;
// Reader::Val in the binary form refuses arrays above the same 65536, so the two limits must move
// together.
constexpr uint32_t kMaxElements = 65536;
// The most storage one parameter takes (a float4x4[65536] needs 4 MiB): arrays
// of nested structs could otherwise ask for gigabytes, or past 4 GiB wrap.
constexpr uint64_t kMaxParamBytes = 16u << 20;

// Numbers out of range clamp rather than overflow.
int64_t ToInt(double d) {
    // NaN is the one value that differs from itself; it becomes 0. The bounds below sit just
    // inside 2^63, about 9.223e18, because converting a double outside the int64 range is
    // undefined.
    if (!(d == d)) return 0;
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return int64_t(d);
}
// Passes through 64 bits first and clamps there: 3e9 becomes 2147483647, and 2.7 becomes 2.
int32_t ToInt32(double d) { return int32_t(std::clamp<int64_t>(ToInt(d), INT32_MIN, INT32_MAX)); }

bool IsIdStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits one buffer into tokens appended to `out`. Besides the text each token keeps two facts the
// preprocessor depends on: `lineStart` marks where a directive may begin, and `spaceBefore` tells
// `F(a)` from `F (a)` in a #define. The code after an err.At call counts on that call not
// returning.
void Lex(const char* p, size_t n, int file, Errors& err, std::vector<Tok>& out) {
    const char* end = p + n;
    if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3; // UTF-8 byte-order mark
    int line = 1;
    bool lineStart = true, space = false;
    while (p < end) {
        char c = *p;
        if (c == '\n') { ++line; ++p; lineStart = true; space = true; continue; }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') { ++p; space = true; continue; }
        // A backslash at a line's end joins it to the next. `lineStart` is left alone, so a
        // directive goes on over the break, while `line` still advances for later messages. A CR
        // LF pair is taken as one break of three characters with the backslash.
        if (c == '\\' && p + 1 < end && (p[1] == '\n' || p[1] == '\r')) {
            p += (p[1] == '\r' && p + 2 < end && p[2] == '\n') ? 3 : 2;
            ++line;
            space = true;
            continue;
        }
        if (c == '/' && p + 1 < end && p[1] == '/') {
            while (p < end && *p != '\n') ++p;
            // The newline itself stays unread; the next turn of the loop counts it and sets
            // `lineStart`.
            continue;
        }
        if (c == '/' && p + 1 < end && p[1] == '*') {
            int startLine = line;
            p += 2;
            // Newlines inside the comment are counted, but `lineStart` is not set: a directive
            // interrupted by a block comment continues behind it.
            while (p + 1 < end && !(p[0] == '*' && p[1] == '/')) { if (*p == '\n') ++line; ++p; }
            if (p + 1 >= end) err.At(file, startLine, "unterminated comment");
            p += 2;
            space = true;
            continue;
        }
        if (out.size() >= kMaxTokens) err.At(file, line, "source too large");
        Tok t;
        t.file = file;
        t.line = line;
        t.lineStart = lineStart;
        t.spaceBefore = space;
        // Both marks belong to the one token just begun and are cleared for those after it.
        lineStart = false;
        space = false;
        if (IsIdStart(c)) {
            const char* s = p;
            while (p < end && (IsIdStart(*p) || IsDigit(*p))) ++p;
            t.t = T::Ident;
            t.s.assign(s, p);
            // An include's name is taken as written, backslashes and all.
            size_t k = out.size();
            // The word counts as a directive only right after a `#` that opened the same line.
            // Elsewhere `include` is an ordinary identifier.
            if (t.s == "include" && k > 0 && out[k - 1].t == T::Punct && out[k - 1].s == "#" && out[k - 1].lineStart &&
                out[k - 1].line == line) {
                const char* q = p;
                while (q < end && (*q == ' ' || *q == '\t')) ++q;
                // The delimiter to look for is `"` or `>`, or 0 when neither follows. With 0 the
                // searches below are skipped and the word is stored as a plain identifier.
                char close = q < end ? (*q == '"' ? '"' : *q == '<' ? '>' : 0) : 0;
                const char* e = close ? static_cast<const char*>(std::memchr(q + 1, close, size_t(end - q - 1))) : nullptr;
                const char* nl = close ? static_cast<const char*>(std::memchr(q + 1, '\n', size_t(end - q - 1))) : nullptr;
                // The closing delimiter must come before the line ends. If it does not, the rest
                // of the line goes through the ordinary lexing, where an open quote is reported.
                if (e && (!nl || e < nl)) {
                    out.push_back(std::move(t));
                    Tok name;
                    name.t = T::Str;
                    name.file = file;
                    name.line = line;
                    name.spaceBefore = true;
                    name.s.assign(q + 1, e);
                    name.num = close == '>' ? 1 : 0; // 1: a <system> include
                    out.push_back(std::move(name));
                    p = e + 1;
                    continue;
                }
            }
        } else if (IsDigit(c) || (c == '.' && p + 1 < end && IsDigit(p[1]))) {
            const char* s = p;
            // The digits are handed to strtoull without the prefix. The value is kept as a double,
            // which holds any 32-bit number exactly, so colours like 0xFFFFFFFF lose nothing.
            if (c == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')) {
                p += 2;
                while (p < end && isxdigit((unsigned char)*p)) ++p;
                t.num = double(strtoull(std::string(s + 2, p).c_str(), nullptr, 16));
                if (p == s + 2) err.At(file, line, "bad hexadecimal number");
            } else {
                while (p < end && IsDigit(*p)) ++p;
                if (p < end && *p == '.') { t.isFloat = true; ++p; while (p < end && IsDigit(*p)) ++p; }
                if (p < end && (*p == 'e' || *p == 'E')) {
                    const char* q = p + 1;
                    if (q < end && (*q == '+' || *q == '-')) ++q;
                    // The `e` belongs to the number only when digits follow, after an optional
                    // sign. `1.5e+3` is one token, whereas `2e` becomes the number 2 and the
                    // identifier e.
                    if (q < end && IsDigit(*q)) {
                        t.isFloat = true;
                        p = q;
                        while (p < end && IsDigit(*p)) ++p;
                    }
                }
                t.num = strtod(std::string(s, p).c_str(), nullptr);
            }
            while (p < end && (*p == 'f' || *p == 'F' || *p == 'h' || *p == 'H' || *p == 'u' || *p == 'U' ||
                               *p == 'l' || *p == 'L')) {
                // A suffix of f or h makes even `1f` a float; u and l are taken without effect on
                // the value.
                if (*p == 'f' || *p == 'F' || *p == 'h' || *p == 'H') t.isFloat = true;
                ++p;
            }
            t.t = T::Num;
            t.s.assign(s, p);
        } else if (c == '"') {
            ++p;
            // A string must close on its own line. After a backslash, n and t give a newline and a
            // tab, and other characters stand for themselves, so `\"` does not end the string.
            while (p < end && *p != '"' && *p != '\n') {
                if (*p == '\\' && p + 1 < end) {
                    ++p;
                    char e = *p;
                    t.s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    t.s += *p;
                }
                ++p;
            }
            if (p >= end || *p != '"') err.At(file, line, "unterminated string");
            ++p;
            t.t = T::Str;
        } else {
            // Two-character operators are tried before single ones, so `==` does not split into
            // two `=`. There are no longer ones: `<<=` comes out as `<<` and `=`.
            static const char* const kTwo[] = {"==", "!=", "<=", ">=", "&&", "||", "++", "--", "+=", "-=",
                                               "*=", "/=", "::", "<<", ">>", "##"};
            t.t = T::Punct;
            t.s = std::string(1, c);
            if (p + 1 < end)
                for (const char* two : kTwo)
                    if (p[0] == two[0] && p[1] == two[1]) { t.s = two; break; }
            if (std::strchr("{}()[];,.:<>=+-*/%!&|^~?#", c) == nullptr)
                err.At(file, line, std::string("unexpected character '") + (c >= 32 && c < 127 ? std::string(1, c) : "?") + "'");
            p += t.s.size();
        }
        out.push_back(std::move(t));
    }
}

// `function` is kept apart from `params` because `#define F() x` has no parameters and still needs
// a call. The body is stored unexpanded, so it may use macros that are defined later.
struct Macro {
    bool function = false;
    std::vector<std::string> params;
    std::vector<Tok> body;
};

// Turns source text into the flat token list the Parser reads. Definitions go in first through
// Define, then Run handles the main file and, by way of Include, calls itself for each included
// one. Macros, limits, `out` and `packing` are shared by all these files, while open #if blocks
// belong to one Run.
class Preprocessor {
public:
    Preprocessor(Errors& e, ID3DXInclude* inc) : err_(e), include_(inc) {}

    // A null `def` gives an empty body, for which `#ifdef` is true. The name is used as it stands,
    // so macros made here take no arguments, and an earlier one of the same name is replaced.
    void Define(const char* name, const char* def) {
        Macro m;
        if (def) {
            std::vector<Tok> toks;
            Lex(def, std::strlen(def), 0, err_, toks);
            m.body = std::move(toks);
        }
        macros_[name] = std::move(m);
    }

    // `text` is also passed on to the include handler as the including file's data, so it must
    // stay valid until the call returns.
    void Run(const char* text, size_t n, int file, int depth) {
        std::vector<Tok> toks;
        Lex(text, n, file, err_, toks);
        // `active` says whether this branch's tokens are used, `taken` whether some branch of the
        // chain has been chosen already, and `parent` whether the block around it is active.
        // `line` is where the #if stood, for the message about a missing #endif.
        struct Cond { bool active, taken, parent, seenElse; int line; };
        std::vector<Cond> conds;
        auto active = [&] { return conds.empty() || conds.back().active; };
        for (size_t i = 0; i < toks.size();) {
            const Tok& t = toks[i];
            if (t.t == T::Punct && t.s == "#" && t.lineStart) {
                size_t j = i + 1;
                // The directive owns the tokens up to the next one that starts a line. Continued
                // lines are included, since Lex sets no `lineStart` after a backslash break.
                std::vector<Tok> line;
                while (j < toks.size() && !toks[j].lineStart) line.push_back(toks[j++]);
                i = j;
                // A `#` alone on its line is allowed and does nothing.
                if (line.empty()) continue;
                const std::string& d = line[0].s;
                std::vector<Tok> rest(line.begin() + 1, line.end());
                if (d == "if" || d == "ifdef" || d == "ifndef") {
                    bool parent = active();
                    bool v = false;
                    // Inside a skipped block the condition is not evaluated, so an expression that
                    // makes no sense there raises no error. The entry is pushed all the same, to
                    // pair with its #endif.
                    if (parent) {
                        if (d == "if") v = EvalIf(rest, t);
                        else {
                            if (rest.empty() || rest[0].t != T::Ident) err_.At(t.file, t.line, "#" + d + " needs a name");
                            v = macros_.count(rest[0].s) != 0;
                            if (d == "ifndef") v = !v;
                        }
                    }
                    conds.push_back({parent && v, v, parent, false, t.line});
                } else if (d == "elif") {
                    if (conds.empty() || conds.back().seenElse) err_.At(t.file, t.line, "#elif without #if");
                    Cond& c = conds.back();
                    // The order of the tests matters: once a branch was taken, EvalIf does not
                    // run, and a division by zero in a later #elif goes unnoticed.
                    bool v = c.parent && !c.taken && EvalIf(rest, t);
                    c.active = v;
                    c.taken = c.taken || v;
                } else if (d == "else") {
                    if (conds.empty() || conds.back().seenElse) err_.At(t.file, t.line, "#else without #if");
                    Cond& c = conds.back();
                    c.active = c.parent && !c.taken;
                    // Setting `taken` along with `seenElse` closes the chain; a second #else or a
                    // late #elif is then an error.
                    c.taken = true;
                    c.seenElse = true;
                } else if (d == "endif") {
                    if (conds.empty()) err_.At(t.file, t.line, "#endif without #if");
                    conds.pop_back();
                } else if (!active()) {
                    // Other directives inside a skipped block are ignored.
                } else if (d == "define") {
                    if (rest.empty() || rest[0].t != T::Ident) err_.At(t.file, t.line, "#define needs a name");
                    Macro m;
                    size_t k = 1;
                    // The parenthesis must touch the name. `#define F(a) a` takes an argument,
                    // while `#define F (a)` has the three-token body `(a)`.
                    if (rest.size() > 1 && rest[1].s == "(" && !rest[1].spaceBefore) {
                        m.function = true;
                        k = 2;
                        while (k < rest.size() && rest[k].s != ")") {
                            if (rest[k].t == T::Ident) m.params.push_back(rest[k].s);
                            else if (rest[k].s != ",") err_.At(t.file, t.line, "bad macro parameter list");
                            ++k;
                        }
                        if (k >= rest.size()) err_.At(t.file, t.line, "bad macro parameter list");
                        ++k;
                    }
                    for (; k < rest.size(); ++k) {
                        if (rest[k].s == "#" || rest[k].s == "##")
                            err_.At(t.file, t.line, "the # and ## macro operators are not supported");
                        m.body.push_back(rest[k]);
                    }
                    // A second #define of a name replaces the first without a message.
                    macros_[rest[0].s] = std::move(m);
                } else if (d == "undef") {
                    if (!rest.empty()) macros_.erase(rest[0].s);
                } else if (d == "include") {
                    std::string name;
                    D3DXINCLUDE_TYPE type = D3DXINC_LOCAL;
                    if (!rest.empty() && rest[0].t == T::Str) {
                        name = rest[0].s;
                        // Lex set `num` to 1 for a name in angle brackets.
                        if (rest[0].num == 1) type = D3DXINC_SYSTEM;
                    } else {
                        err_.At(t.file, t.line, "#include needs a file name");
                    }
                    Include(type, name, text, t, depth);
                } else if (d == "error") {
                    std::string msg;
                    // The message is put together again from tokens with one space between them;
                    // the original spacing is gone.
                    for (auto& r : rest) msg += (msg.empty() ? "" : " ") + r.s;
                    err_.At(t.file, t.line, "#error " + msg);
                } else if (d == "pragma" && rest.size() >= 4 && rest[0].s == "pack_matrix" && rest[1].s == "(" &&
                           (rest[2].s == "row_major" || rest[2].s == "column_major") && rest[3].s == ")") {
                    // The packing of matrices declared from here on.
                    packing.push_back({out.size(), rest[2].s == "row_major"});
                } else if (d == "pragma" || d == "line") {
                } else {
                    err_.At(t.file, t.line, "unknown directive #" + d);
                }
                continue;
            }
            // Skipped tokens are stepped over singly, so the directives among them still reach the
            // code above and keep the blocks paired.
            if (!active()) { ++i; continue; }
            Emit(toks, i, out);
        }
        // The line reported is that of the innermost block still open. Since `conds` is local, an
        // #if cannot be closed by another file.
        if (!conds.empty()) err_.At(file, conds.back().line, "#if without #endif");
    }

    std::vector<Tok> out;
    // #pragma pack_matrix: from token `first` of `out` on, row-major or not.
    std::vector<Packing> packing;

private:
    // The depth limit stops endless recursion; the running total stops files that stay shallow but
    // include each other over and over. Both are checked before the handler is asked to open
    // anything.
    void Include(D3DXINCLUDE_TYPE type, const std::string& name, const char* parent, const Tok& at, int depth) {
        if (!include_) err_.At(at.file, at.line, "cannot open include file \"" + name + "\": no include handler");
        if (depth >= kMaxIncludeDepth) err_.At(at.file, at.line, "#include nested too deeply");
        if (++includes_ > kMaxIncludes) err_.At(at.file, at.line, "too many #include directives");
        const void* data = nullptr;
        UINT bytes = 0;
        // A null pointer counts as success when the size is 0, so an empty file may have no data.
        if (FAILED(include_->Open(type, name.c_str(), parent, &data, &bytes)) || (!data && bytes))
            err_.At(at.file, at.line, "cannot open include file \"" + name + "\"");
        // The name is registered before the file runs, so errors inside it carry its index. A file
        // included twice gets two entries.
        int file = int(err_.files.size());
        err_.files.push_back(name);
        // A successful Open needs its Close even when an error is thrown from inside the file,
        // hence the catch and rethrow. Closing right after Run is possible because tokens own
        // copies of their text.
        try {
            Run(static_cast<const char*>(data), bytes, file, depth + 1);
        } catch (...) {
            include_->Close(data);
            throw;
        }
        include_->Close(data);
    }

    // Expands toks[i] (advancing i) into dst.
    void Emit(const std::vector<Tok>& toks, size_t& i, std::vector<Tok>& dst) {
        const Tok& t = toks[i];
        // A name in `expanding_` is not looked up and passes through as an identifier. `#define x
        // x + 1` thus gives `x + 1` and stops.
        auto it = t.t == T::Ident && !expanding_.count(t.s) ? macros_.find(t.s) : macros_.end();
        if (it == macros_.end()) {
            if (dst.size() >= kMaxTokens) err_.At(t.file, t.line, "source too large after macro expansion");
            dst.push_back(t);
            ++i;
            return;
        }
        // The destructor lowers the count on each way out, including the early return for a
        // function macro without a call and a thrown error.
        struct Depth {
            int& d;
            ~Depth() { --d; }
        } depth{++emitDepth_};
        if (emitDepth_ > kMaxMacroNesting) err_.At(t.file, t.line, "macro expansion too deep");
        const Macro& m = it->second;
        // Macros that expand to macros many times over could make billions of tokens.
        expanded_ += m.body.size();
        if (expanded_ > kMaxExpanded) err_.At(t.file, t.line, "macro expansion too large");
        std::vector<Tok> body;
        if (m.function) {
            // A function macro without `(` behind its name is left as an identifier. The
            // parenthesis must be in the same token list: a name that ends a macro body does not
            // join with one that follows the macro's use.
            if (i + 1 >= toks.size() || toks[i + 1].s != "(") { dst.push_back(t); ++i; return; }
            // Starts with one empty argument, and each comma at depth 0 opens another. `F(g(a, b),
            // c)` gives two arguments, as the inner comma sits at depth 1. Only parentheses shield
            // commas, not braces or brackets.
            std::vector<std::vector<Tok>> args(1);
            size_t k = i + 2;
            int depth = 0;
            for (; k < toks.size(); ++k) {
                const std::string& s = toks[k].s;
                if (toks[k].t == T::Punct && s == ")" && depth == 0) break;
                if (toks[k].t == T::Punct && (s == "(" )) ++depth;
                if (toks[k].t == T::Punct && (s == ")")) --depth;
                if (toks[k].t == T::Punct && s == "," && depth == 0) { args.emplace_back(); continue; }
                args.back().push_back(toks[k]);
            }
            if (k >= toks.size()) err_.At(t.file, t.line, "unterminated call of macro " + t.s);
            // `F()` leaves one empty argument. That is right for a macro of one parameter; for a
            // macro of none it is dropped so that the counts agree.
            if (m.params.empty() && args.size() == 1 && args[0].empty()) args.clear();
            if (args.size() != m.params.size()) err_.At(t.file, t.line, "wrong argument count for macro " + t.s);
            for (const Tok& b : m.body) {
                auto p = std::find(m.params.begin(), m.params.end(), b.s);
                // Arguments are expanded before they go into the body, and before the macro's own
                // name is blocked below. `F(F(1))` therefore expands the inner call too.
                if (b.t == T::Ident && p != m.params.end()) {
                    const auto& a = args[size_t(p - m.params.begin())];
                    // An argument is charged again for each place it is used: 1000 tokens used
                    // three times count as 3000.
                    expanded_ += a.size();
                    if (expanded_ > kMaxExpanded) err_.At(t.file, t.line, "macro expansion too large");
                    for (size_t q = 0; q < a.size();) Emit(a, q, body);
                } else {
                    body.push_back(b);
                }
            }
            i = k + 1;
        } else {
            body = m.body;
            ++i;
        }
        // The body's tokens take on the place of the call, so a later error points at the source
        // line that used the macro instead of at its definition.
        for (Tok& b : body) { b.file = t.file; b.line = t.line; b.lineStart = false; }
        if (expanding_.size() > size_t(kMaxMacroNesting)) err_.At(t.file, t.line, "macro expansion too deep");
        // The body is scanned again with this name blocked. With `#define a b` and `#define b a`,
        // `a` becomes b, then a, and ends there. After an error the name stays in the set, but the
        // whole compile is given up then.
        expanding_.insert(t.s);
        for (size_t q = 0; q < body.size();) Emit(body, q, dst);
        expanding_.erase(t.s);
    }

    // Works in three steps: `defined` is replaced by 0 or 1, the remaining macros are expanded,
    // and the result is evaluated in 64-bit integers.
    bool EvalIf(const std::vector<Tok>& line, const Tok& at) {
        std::vector<Tok> pre;
        for (size_t k = 0; k < line.size(); ++k) {
            // This has to come before expansion; otherwise the X in `defined(X)` would be replaced
            // by its own body before it could be looked up.
            if (line[k].t == T::Ident && line[k].s == "defined") {
                size_t q = k + 1;
                bool paren = q < line.size() && line[q].s == "(";
                if (paren) ++q;
                if (q >= line.size() || line[q].t != T::Ident) err_.At(at.file, at.line, "defined needs a name");
                Tok v = line[q];
                v.t = T::Num;
                v.num = macros_.count(line[q].s) ? 1 : 0;
                pre.push_back(v);
                k = q + (paren ? 1 : 0);
                continue;
            }
            pre.push_back(line[k]);
        }
        std::vector<Tok> ex;
        for (size_t q = 0; q < pre.size();) Emit(pre, q, ex);
        size_t pos = 0;
        std::function<long long(int)> expr;
        auto fail = [&]() { err_.At(at.file, at.line, "bad #if expression"); };
        int depth = 0;
        std::function<long long()> unary = [&]() -> long long {
            // Each nested expr starts with a call of unary, so this single counter limits
            // parentheses and chained signs alike to 256 levels.
            if (pos >= ex.size() || ++depth > 256) fail();
            struct Leave {
                int& d;
                ~Leave() { --d; }
            } leave{depth};
            const Tok& t = ex[pos++];
            if (t.t == T::Num) return ToInt(t.num);
            // An identifier left over after expansion counts as 0, as in C.
            if (t.t == T::Ident) return 0;
            if (t.s == "(") { long long v = expr(0); if (pos >= ex.size() || ex[pos].s != ")") fail(); ++pos; return v; }
            if (t.s == "!") return !unary();
            // Negated as unsigned, where the smallest 64-bit number wraps to itself; as a signed
            // negation it would be undefined.
            if (t.s == "-") return (long long)(0ull - (unsigned long long)unary());
            if (t.s == "+") return unary();
            if (t.s == "~") return ~unary();
            fail();
            return 0;
        };
        // A higher number binds tighter. An operator that is not listed ends the expression, and
        // the leftover test at the end then reports it.
        static const std::pair<const char*, int> kOps[] = {{"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4}, {"&", 5},
                                                           {"==", 6}, {"!=", 6}, {"<", 7}, {">", 7}, {"<=", 7},
                                                           {">=", 7}, {"+", 8}, {"-", 8}, {"*", 9}, {"/", 9},
                                                           {"%", 9}};
        // Precedence climbing: the right side takes in operators that bind tighter than the
        // current one. In `1 + 2 * 3`, the call expr(8) after the plus reads 2 * 3 and returns 6,
        // giving 7. An operator of equal rank goes back to the loop, so `8 - 4 - 2` is 2.
        expr = [&](int minPrec) -> long long {
            long long l = unary();
            for (;;) {
                if (pos >= ex.size() || ex[pos].t != T::Punct) return l;
                int prec = 0;
                for (auto& o : kOps) if (ex[pos].s == o.first) prec = o.second;
                if (prec == 0 || prec <= minPrec) return l;
                std::string op = ex[pos++].s;
                long long r = expr(prec);
                if ((op == "/" || op == "%") && r == 0) err_.At(at.file, at.line, "division by zero in #if");
                // The smallest 64-bit number divided by -1 does not fit and can trap, so this
                // divisor is handled as a negation with remainder 0.
                if ((op == "/" || op == "%") && r == -1) { l = op == "/" ? (long long)(0ull - (unsigned long long)l) : 0; continue; }
                using U = unsigned long long;
                // Sum, difference and product are formed as unsigned and converted back, so they
                // wrap where signed arithmetic would be undefined.
                if (op == "||") l = l || r; else if (op == "&&") l = l && r; else if (op == "|") l |= r;
                else if (op == "^") l ^= r; else if (op == "&") l &= r; else if (op == "==") l = l == r;
                else if (op == "!=") l = l != r; else if (op == "<") l = l < r; else if (op == ">") l = l > r;
                else if (op == "<=") l = l <= r; else if (op == ">=") l = l >= r; else if (op == "+") l = (long long)(U(l) + U(r));
                else if (op == "-") l = (long long)(U(l) - U(r)); else if (op == "*") l = (long long)(U(l) * U(r)); else if (op == "/") l /= r; else l %= r;
            }
        };
        long long v = expr(0);
        // Tokens that no operator joined, as in `#if 1 2`, make the condition invalid.
        if (pos != ex.size()) fail();
        return v != 0;
    }

    Errors& err_;
    ID3DXInclude* include_;
    std::map<std::string, Macro> macros_;
    // Names of the macros whose bodies are being scanned right now.
    std::set<std::string> expanding_;
    // A total for the whole compile that is not lowered again, unlike `emitDepth_`, which follows
    // the recursion.
    size_t expanded_ = 0;
    int emitDepth_ = 0;
    int includes_ = 0;
};

// ---- parser ----

struct TypeInfo {
    D3DXPARAMETER_CLASS cls;
    D3DXPARAMETER_TYPE type;
    uint32_t rows, cols;
};

// Object names, `matrix` and `vector` match in any case, while the scalar families are
// case-sensitive: `Texture2D` is found and `Float4` is not. `*t` is written only on a match.
bool ParseType(const std::string& s, TypeInfo* t) {
    static const std::pair<const char*, D3DXPARAMETER_TYPE> kObjects[] = {
        {"string", D3DXPT_STRING},       {"texture", D3DXPT_TEXTURE},         {"texture1D", D3DXPT_TEXTURE1D},
        {"texture2D", D3DXPT_TEXTURE2D}, {"texture3D", D3DXPT_TEXTURE3D},     {"textureCUBE", D3DXPT_TEXTURECUBE},
        {"sampler", D3DXPT_SAMPLER},     {"sampler1D", D3DXPT_SAMPLER1D},     {"sampler2D", D3DXPT_SAMPLER2D},
        {"sampler3D", D3DXPT_SAMPLER3D}, {"samplerCUBE", D3DXPT_SAMPLERCUBE}, {"pixelshader", D3DXPT_PIXELSHADER},
        {"vertexshader", D3DXPT_VERTEXSHADER}, {"SamplerState", D3DXPT_SAMPLER}};
    for (auto& o : kObjects)
        if (strcasecmp(s.c_str(), o.first) == 0) { *t = {D3DXPC_OBJECT, o.second, 1, 1}; return true; }
    if (strcasecmp(s.c_str(), "matrix") == 0) { *t = {D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4}; return true; }
    if (strcasecmp(s.c_str(), "vector") == 0) { *t = {D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4}; return true; }
    // half is stored as float and uint as int; the parameter types have no separate entries for
    // them here.
    static const std::pair<const char*, D3DXPARAMETER_TYPE> kScalars[] = {
        {"float", D3DXPT_FLOAT}, {"half", D3DXPT_FLOAT}, {"int", D3DXPT_INT}, {"uint", D3DXPT_INT}, {"bool", D3DXPT_BOOL}};
    for (auto& sc : kScalars) {
        size_t n = std::strlen(sc.first);
        if (s.compare(0, n, sc.first) != 0) continue;
        std::string rest = s.substr(n);
        if (rest.empty()) { *t = {D3DXPC_SCALAR, sc.second, 1, 1}; return true; }
        // One digit makes a vector of one row: `float3` is 1 by 3. The form `float4x3` below is 4
        // rows by 3 columns. Other endings, such as the 5 in `float5`, match nothing, and the
        // function returns false.
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') {
            *t = {D3DXPC_VECTOR, sc.second, 1, uint32_t(rest[0] - '0')};
            return true;
        }
        if (rest.size() == 3 && rest[1] == 'x' && rest[0] >= '1' && rest[0] <= '4' && rest[2] >= '1' && rest[2] <= '4') {
            *t = {D3DXPC_MATRIX_COLUMNS, sc.second, uint32_t(rest[0] - '0'), uint32_t(rest[2] - '0')};
            return true;
        }
    }
    return false;
}

struct NamedValue {
    const char* name;
    uint32_t value;
};

// Value names by what the state takes.
enum class Vals { Number, Float, Bool, ZBuffer, Cull, Blend, Cmp, BlendOp, Filter, Address, Fill, TexOp, TexArg, StencilOp, Shade,
                  Fog, MaterialSource, VertexBlend, PatchEdge, Degree, Wrap, ColorWrite };

// LookupValue tries this table before the one that belongs to the state, and ConstUnary uses it
// for TRUE and FALSE in constants.
const NamedValue kBool[] = {{"TRUE", 1}, {"FALSE", 0}};
// The numbers here and in the tables below are those of the Direct3D 9 enumerations, and they go
// to the state as they are.
const NamedValue kCull[] = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
// 12 and 13 have no name in this table, which is why the values jump from 11 to 14.
const NamedValue kBlend[] = {{"ZERO", 1},        {"ONE", 2},          {"SRCCOLOR", 3},    {"INVSRCCOLOR", 4},
                             {"SRCALPHA", 5},    {"INVSRCALPHA", 6},  {"DESTALPHA", 7},   {"INVDESTALPHA", 8},
                             {"DESTCOLOR", 9},   {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BLENDFACTOR", 14},
                             {"INVBLENDFACTOR", 15}};
const NamedValue kCmp[] = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
                           {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
const NamedValue kBlendOp[] = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
const NamedValue kFilter[] = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}};
const NamedValue kAddress[] = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
const NamedValue kFill[] = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
const NamedValue kShade[] = {{"FLAT", 1}, {"GOURAUD", 2}};
// 15 and 17 to 23 are left unnamed; a state can still be given such a number directly.
const NamedValue kTexOp[] = {{"DISABLE", 1},   {"SELECTARG1", 2}, {"SELECTARG2", 3}, {"MODULATE", 4},
                             {"MODULATE2X", 5}, {"MODULATE4X", 6}, {"ADD", 7},        {"ADDSIGNED", 8},
                             {"ADDSIGNED2X", 9}, {"SUBTRACT", 10}, {"ADDSMOOTH", 11}, {"BLENDDIFFUSEALPHA", 12},
                             {"BLENDTEXTUREALPHA", 13}, {"BLENDFACTORALPHA", 14}, {"BLENDCURRENTALPHA", 16},
                             {"DOTPRODUCT3", 24}, {"MULTIPLYADD", 25}, {"LERP", 26}};
const NamedValue kTexArg[] = {{"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2}, {"TFACTOR", 3},
                              {"SPECULAR", 4}, {"TEMP", 5},   {"CONSTANT", 6}};
// TRUE and FALSE are not repeated here, because LookupValue finds them in kBool first.
const NamedValue kZBuffer[] = {{"USEW", 2}};
const NamedValue kFog[] = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
const NamedValue kMaterialSource[] = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
const NamedValue kVertexBlend[] = {{"DISABLE", 0}, {"1WEIGHTS", 1}, {"2WEIGHTS", 2}, {"3WEIGHTS", 3},
                                   {"TWEENING", 255}, {"0WEIGHTS", 256}};
const NamedValue kPatchEdge[] = {{"DISCRETE", 0}, {"CONTINUOUS", 1}};
const NamedValue kDegree[] = {{"LINEAR", 1}, {"QUADRATIC", 2}, {"CUBIC", 3}, {"QUINTIC", 5}};
// Bits of a mask under two sets of names: U and COORD0 are both bit 1.
const NamedValue kWrap[] = {{"U", 1}, {"V", 2}, {"W", 4}, {"COORD0", 1}, {"COORD1", 2}, {"COORD2", 4}, {"COORD3", 8}};
// Bits of a mask. An assignment takes one name, so a combination is written as a number: 7 for
// red, green and blue.
const NamedValue kColorWrite[] = {{"RED", 1}, {"GREEN", 2}, {"BLUE", 4}, {"ALPHA", 8}};
const NamedValue kStencilOp[] = {{"KEEP", 1}, {"ZERO", 2}, {"REPLACE", 3}, {"INCRSAT", 4},
                                 {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7}, {"DECR", 8}};

// `kind` says which group of device state is meant, `index` its number in that group, and `vals`
// which table its named values come from. StateAssignment copies the first two into the State.
struct StateName {
    const char* name;
    StateKind kind;
    uint32_t index;
    Vals vals;
};

// Names are matched in any case. Kinds that have no number of their own carry index 0, and the
// constant states are listed under two spellings each.
const StateName kStates[] = {
    {"ZEnable", StateKind::Render, D3DRS_ZENABLE, Vals::ZBuffer},
    {"FillMode", StateKind::Render, D3DRS_FILLMODE, Vals::Fill},
    {"ShadeMode", StateKind::Render, D3DRS_SHADEMODE, Vals::Shade},
    {"ZWriteEnable", StateKind::Render, D3DRS_ZWRITEENABLE, Vals::Bool},
    {"AlphaTestEnable", StateKind::Render, D3DRS_ALPHATESTENABLE, Vals::Bool},
    {"LastPixel", StateKind::Render, D3DRS_LASTPIXEL, Vals::Bool},
    {"SrcBlend", StateKind::Render, D3DRS_SRCBLEND, Vals::Blend},
    {"DestBlend", StateKind::Render, D3DRS_DESTBLEND, Vals::Blend},
    {"CullMode", StateKind::Render, D3DRS_CULLMODE, Vals::Cull},
    {"ZFunc", StateKind::Render, D3DRS_ZFUNC, Vals::Cmp},
    {"AlphaRef", StateKind::Render, D3DRS_ALPHAREF, Vals::Number},
    {"AlphaFunc", StateKind::Render, D3DRS_ALPHAFUNC, Vals::Cmp},
    {"DitherEnable", StateKind::Render, D3DRS_DITHERENABLE, Vals::Bool},
    {"AlphaBlendEnable", StateKind::Render, D3DRS_ALPHABLENDENABLE, Vals::Bool},
    {"FogEnable", StateKind::Render, D3DRS_FOGENABLE, Vals::Bool},
    {"SpecularEnable", StateKind::Render, D3DRS_SPECULARENABLE, Vals::Bool},
    {"FogColor", StateKind::Render, D3DRS_FOGCOLOR, Vals::Number},
    {"FogTableMode", StateKind::Render, D3DRS_FOGTABLEMODE, Vals::Fog},
    {"FogStart", StateKind::Render, D3DRS_FOGSTART, Vals::Float},
    {"FogEnd", StateKind::Render, D3DRS_FOGEND, Vals::Float},
    {"FogDensity", StateKind::Render, D3DRS_FOGDENSITY, Vals::Float},
    {"RangeFogEnable", StateKind::Render, D3DRS_RANGEFOGENABLE, Vals::Bool},
    {"StencilEnable", StateKind::Render, D3DRS_STENCILENABLE, Vals::Bool},
    {"StencilFail", StateKind::Render, D3DRS_STENCILFAIL, Vals::StencilOp},
    {"StencilZFail", StateKind::Render, D3DRS_STENCILZFAIL, Vals::StencilOp},
    {"StencilPass", StateKind::Render, D3DRS_STENCILPASS, Vals::StencilOp},
    {"StencilFunc", StateKind::Render, D3DRS_STENCILFUNC, Vals::Cmp},
    {"StencilRef", StateKind::Render, D3DRS_STENCILREF, Vals::Number},
    {"StencilMask", StateKind::Render, D3DRS_STENCILMASK, Vals::Number},
    {"StencilWriteMask", StateKind::Render, D3DRS_STENCILWRITEMASK, Vals::Number},
    {"TextureFactor", StateKind::Render, D3DRS_TEXTUREFACTOR, Vals::Number},
    {"Wrap0", StateKind::Render, D3DRS_WRAP0, Vals::Wrap},
    {"Wrap1", StateKind::Render, D3DRS_WRAP1, Vals::Wrap},
    {"Wrap2", StateKind::Render, D3DRS_WRAP2, Vals::Wrap},
    {"Wrap3", StateKind::Render, D3DRS_WRAP3, Vals::Wrap},
    {"Wrap4", StateKind::Render, D3DRS_WRAP4, Vals::Wrap},
    {"Wrap5", StateKind::Render, D3DRS_WRAP5, Vals::Wrap},
    {"Wrap6", StateKind::Render, D3DRS_WRAP6, Vals::Wrap},
    {"Wrap7", StateKind::Render, D3DRS_WRAP7, Vals::Wrap},
    {"Wrap8", StateKind::Render, D3DRS_WRAP8, Vals::Wrap},
    {"Wrap9", StateKind::Render, D3DRS_WRAP9, Vals::Wrap},
    {"Wrap10", StateKind::Render, D3DRS_WRAP10, Vals::Wrap},
    {"Wrap11", StateKind::Render, D3DRS_WRAP11, Vals::Wrap},
    {"Wrap12", StateKind::Render, D3DRS_WRAP12, Vals::Wrap},
    {"Wrap13", StateKind::Render, D3DRS_WRAP13, Vals::Wrap},
    {"Wrap14", StateKind::Render, D3DRS_WRAP14, Vals::Wrap},
    {"Wrap15", StateKind::Render, D3DRS_WRAP15, Vals::Wrap},
    {"Clipping", StateKind::Render, D3DRS_CLIPPING, Vals::Bool},
    {"Lighting", StateKind::Render, D3DRS_LIGHTING, Vals::Bool},
    {"Ambient", StateKind::Render, D3DRS_AMBIENT, Vals::Number},
    {"FogVertexMode", StateKind::Render, D3DRS_FOGVERTEXMODE, Vals::Fog},
    {"ColorVertex", StateKind::Render, D3DRS_COLORVERTEX, Vals::Bool},
    {"LocalViewer", StateKind::Render, D3DRS_LOCALVIEWER, Vals::Bool},
    {"NormalizeNormals", StateKind::Render, D3DRS_NORMALIZENORMALS, Vals::Bool},
    {"DiffuseMaterialSource", StateKind::Render, D3DRS_DIFFUSEMATERIALSOURCE, Vals::MaterialSource},
    {"SpecularMaterialSource", StateKind::Render, D3DRS_SPECULARMATERIALSOURCE, Vals::MaterialSource},
    {"AmbientMaterialSource", StateKind::Render, D3DRS_AMBIENTMATERIALSOURCE, Vals::MaterialSource},
    {"EmissiveMaterialSource", StateKind::Render, D3DRS_EMISSIVEMATERIALSOURCE, Vals::MaterialSource},
    {"VertexBlend", StateKind::Render, D3DRS_VERTEXBLEND, Vals::VertexBlend},
    {"ClipPlaneEnable", StateKind::Render, D3DRS_CLIPPLANEENABLE, Vals::Number},
    {"PointSize", StateKind::Render, D3DRS_POINTSIZE, Vals::Float},
    {"PointSize_Min", StateKind::Render, D3DRS_POINTSIZE_MIN, Vals::Float},
    {"PointSpriteEnable", StateKind::Render, D3DRS_POINTSPRITEENABLE, Vals::Bool},
    {"PointScaleEnable", StateKind::Render, D3DRS_POINTSCALEENABLE, Vals::Bool},
    {"PointScale_A", StateKind::Render, D3DRS_POINTSCALE_A, Vals::Float},
    {"PointScale_B", StateKind::Render, D3DRS_POINTSCALE_B, Vals::Float},
    {"PointScale_C", StateKind::Render, D3DRS_POINTSCALE_C, Vals::Float},
    {"MultiSampleAntialias", StateKind::Render, D3DRS_MULTISAMPLEANTIALIAS, Vals::Bool},
    {"MultiSampleMask", StateKind::Render, D3DRS_MULTISAMPLEMASK, Vals::Number},
    {"PatchEdgeStyle", StateKind::Render, D3DRS_PATCHEDGESTYLE, Vals::PatchEdge},
    {"DebugMonitorToken", StateKind::Render, D3DRS_DEBUGMONITORTOKEN, Vals::Number},
    {"PointSize_Max", StateKind::Render, D3DRS_POINTSIZE_MAX, Vals::Float},
    {"IndexedVertexBlendEnable", StateKind::Render, D3DRS_INDEXEDVERTEXBLENDENABLE, Vals::Bool},
    {"ColorWriteEnable", StateKind::Render, D3DRS_COLORWRITEENABLE, Vals::ColorWrite},
    {"TweenFactor", StateKind::Render, D3DRS_TWEENFACTOR, Vals::Float},
    {"BlendOp", StateKind::Render, D3DRS_BLENDOP, Vals::BlendOp},
    {"PositionDegree", StateKind::Render, D3DRS_POSITIONDEGREE, Vals::Degree},
    {"NormalDegree", StateKind::Render, D3DRS_NORMALDEGREE, Vals::Degree},
    {"ScissorTestEnable", StateKind::Render, D3DRS_SCISSORTESTENABLE, Vals::Bool},
    {"SlopeScaleDepthBias", StateKind::Render, D3DRS_SLOPESCALEDEPTHBIAS, Vals::Float},
    {"AntialiasedLineEnable", StateKind::Render, D3DRS_ANTIALIASEDLINEENABLE, Vals::Bool},
    {"MinTessellationLevel", StateKind::Render, D3DRS_MINTESSELLATIONLEVEL, Vals::Float},
    {"MaxTessellationLevel", StateKind::Render, D3DRS_MAXTESSELLATIONLEVEL, Vals::Float},
    {"AdaptiveTess_X", StateKind::Render, D3DRS_ADAPTIVETESS_X, Vals::Float},
    {"AdaptiveTess_Y", StateKind::Render, D3DRS_ADAPTIVETESS_Y, Vals::Float},
    {"AdaptiveTess_Z", StateKind::Render, D3DRS_ADAPTIVETESS_Z, Vals::Float},
    {"AdaptiveTess_W", StateKind::Render, D3DRS_ADAPTIVETESS_W, Vals::Float},
    {"EnableAdaptiveTessellation", StateKind::Render, D3DRS_ENABLEADAPTIVETESSELLATION, Vals::Bool},
    {"TwoSidedStencilMode", StateKind::Render, D3DRS_TWOSIDEDSTENCILMODE, Vals::Bool},
    {"CCW_StencilFail", StateKind::Render, D3DRS_CCW_STENCILFAIL, Vals::StencilOp},
    {"CCW_StencilZFail", StateKind::Render, D3DRS_CCW_STENCILZFAIL, Vals::StencilOp},
    {"CCW_StencilPass", StateKind::Render, D3DRS_CCW_STENCILPASS, Vals::StencilOp},
    {"CCW_StencilFunc", StateKind::Render, D3DRS_CCW_STENCILFUNC, Vals::Cmp},
    {"ColorWriteEnable1", StateKind::Render, D3DRS_COLORWRITEENABLE1, Vals::ColorWrite},
    {"ColorWriteEnable2", StateKind::Render, D3DRS_COLORWRITEENABLE2, Vals::ColorWrite},
    {"ColorWriteEnable3", StateKind::Render, D3DRS_COLORWRITEENABLE3, Vals::ColorWrite},
    {"BlendFactor", StateKind::Render, D3DRS_BLENDFACTOR, Vals::Number},
    {"SRGBWriteEnable", StateKind::Render, D3DRS_SRGBWRITEENABLE, Vals::Bool},
    {"DepthBias", StateKind::Render, D3DRS_DEPTHBIAS, Vals::Float},
    {"SeparateAlphaBlendEnable", StateKind::Render, D3DRS_SEPARATEALPHABLENDENABLE, Vals::Bool},
    {"SrcBlendAlpha", StateKind::Render, D3DRS_SRCBLENDALPHA, Vals::Blend},
    {"DestBlendAlpha", StateKind::Render, D3DRS_DESTBLENDALPHA, Vals::Blend},
    {"BlendOpAlpha", StateKind::Render, D3DRS_BLENDOPALPHA, Vals::BlendOp},
    {"AddressU", StateKind::Sampler, D3DSAMP_ADDRESSU, Vals::Address},
    {"AddressV", StateKind::Sampler, D3DSAMP_ADDRESSV, Vals::Address},
    {"AddressW", StateKind::Sampler, D3DSAMP_ADDRESSW, Vals::Address},
    {"BorderColor", StateKind::Sampler, D3DSAMP_BORDERCOLOR, Vals::Number},
    {"MagFilter", StateKind::Sampler, D3DSAMP_MAGFILTER, Vals::Filter},
    {"MinFilter", StateKind::Sampler, D3DSAMP_MINFILTER, Vals::Filter},
    {"MipFilter", StateKind::Sampler, D3DSAMP_MIPFILTER, Vals::Filter},
    {"MipMapLodBias", StateKind::Sampler, D3DSAMP_MIPMAPLODBIAS, Vals::Float},
    {"MaxMipLevel", StateKind::Sampler, D3DSAMP_MAXMIPLEVEL, Vals::Number},
    {"MaxAnisotropy", StateKind::Sampler, D3DSAMP_MAXANISOTROPY, Vals::Number},
    {"SRGBTexture", StateKind::Sampler, D3DSAMP_SRGBTEXTURE, Vals::Bool},
    {"ElementIndex", StateKind::Sampler, D3DSAMP_ELEMENTINDEX, Vals::Number},
    {"DMapOffset", StateKind::Sampler, D3DSAMP_DMAPOFFSET, Vals::Number},
    {"ColorOp", StateKind::TextureStage, D3DTSS_COLOROP, Vals::TexOp},
    {"ColorArg1", StateKind::TextureStage, D3DTSS_COLORARG1, Vals::TexArg},
    {"ColorArg2", StateKind::TextureStage, D3DTSS_COLORARG2, Vals::TexArg},
    {"AlphaOp", StateKind::TextureStage, D3DTSS_ALPHAOP, Vals::TexOp},
    {"AlphaArg1", StateKind::TextureStage, D3DTSS_ALPHAARG1, Vals::TexArg},
    {"AlphaArg2", StateKind::TextureStage, D3DTSS_ALPHAARG2, Vals::TexArg},
    {"TexCoordIndex", StateKind::TextureStage, D3DTSS_TEXCOORDINDEX, Vals::Number},
    {"TextureTransformFlags", StateKind::TextureStage, D3DTSS_TEXTURETRANSFORMFLAGS, Vals::Number},
    {"Texture", StateKind::Texture, 0, Vals::Number},
    {"Sampler", StateKind::SamplerObject, 0, Vals::Number},
    {"VertexShader", StateKind::VertexShader, 0, Vals::Number},
    {"PixelShader", StateKind::PixelShader, 0, Vals::Number},
    {"VertexShaderConstant", StateKind::VertexConstantF, 0, Vals::Number},
    {"VertexShaderConstantF", StateKind::VertexConstantF, 0, Vals::Number},
    {"PixelShaderConstant", StateKind::PixelConstantF, 0, Vals::Number},
    {"PixelShaderConstantF", StateKind::PixelConstantF, 0, Vals::Number},
    {"FVF", StateKind::FVF, 0, Vals::Number},
};

// The array size is deduced, so one function serves tables of any length. `*v` stays as it was
// when nothing matches.
template <size_t N>
bool FindValue(const NamedValue (&table)[N], const std::string& s, uint32_t* v) {
    for (auto& e : table)
        if (strcasecmp(e.name, s.c_str()) == 0) { *v = e.value; return true; }
    return false;
}

// TRUE and FALSE are accepted for any state; after them the state's own table decides. Number and
// Float have no table, so other names fail for them.
bool LookupValue(Vals vals, const std::string& s, uint32_t* v) {
    if (FindValue(kBool, s, v)) return vals == Vals::Bool || vals == Vals::Number || true;
    switch (vals) {
    case Vals::Cull: return FindValue(kCull, s, v);
    case Vals::Blend: return FindValue(kBlend, s, v);
    case Vals::Cmp: return FindValue(kCmp, s, v);
    case Vals::BlendOp: return FindValue(kBlendOp, s, v);
    case Vals::Filter: return FindValue(kFilter, s, v);
    case Vals::Address: return FindValue(kAddress, s, v);
    case Vals::Fill: return FindValue(kFill, s, v);
    case Vals::TexOp: return FindValue(kTexOp, s, v);
    case Vals::TexArg: return FindValue(kTexArg, s, v);
    case Vals::StencilOp: return FindValue(kStencilOp, s, v);
    case Vals::Shade: return FindValue(kShade, s, v);
    case Vals::ZBuffer: return FindValue(kZBuffer, s, v);
    case Vals::Fog: return FindValue(kFog, s, v);
    case Vals::MaterialSource: return FindValue(kMaterialSource, s, v);
    case Vals::VertexBlend: return FindValue(kVertexBlend, s, v);
    case Vals::PatchEdge: return FindValue(kPatchEdge, s, v);
    case Vals::Degree: return FindValue(kDegree, s, v);
    case Vals::Wrap: return FindValue(kWrap, s, v);
    case Vals::ColorWrite: return FindValue(kColorWrite, s, v);
    default: return false;
    }
}

// Walks the preprocessed tokens once. Types, functions and programs are handled by the
// ShaderCompiler, which shares `t_` and `pos_` by reference, so each of the two carries on where
// the other stopped. Names are looked up among what has been declared so far. SetPacking and
// SetOptimisations belong before Run, because programs are compiled while parsing.
class Parser : TokenReader {
public:
    // Ended appends the end marker before anything reads the list. The base class is constructed
    // before `pos_` gets its initial 0, so its constructor may bind the reference but must not
    // read through it; `sc_` is declared after `pos_` and sees the 0.
    Parser(std::vector<Tok>& toks, Errors& err, EffectData* out)
        : TokenReader(Ended(toks), pos_, err), t_(toks), err_(err), e_(out), sc_(t_, pos_, err, out) {}

    static std::vector<Tok>& Ended(std::vector<Tok>& t) {
        Tok end;
        end.t = T::End;
        end.file = t.empty() ? 0 : t.back().file;
        end.line = t.empty() ? 1 : t.back().line;
        t.push_back(end);
        return t;
    }

    void SetOptimisations(uint32_t o) { sc_.SetOptimisations(o); }
    // The compiler gets the address of the parser's own copy, which lives as long as `sc_` does.
    void SetPacking(const std::vector<Packing>& p) {
        packing_ = p;
        sc_.SetPacking(&packing_);
    }

    // Parses everything first. After that it works out for each technique which parameters it
    // depends on, which needs the finished lists of shaders and parameters.
    void Run() {
        while (Peek().t != T::End) TopLevel();
        // What the programs of each shader array read, gathered once: an
        // array may hold 65536 of them and be named by many states.
        std::map<int32_t, std::set<uint32_t>> arrayReads;
        for (auto& tech : e_->techniques) {
            std::set<uint32_t> used;
            std::set<int32_t> arrays; // those this technique has taken in
            for (auto& pass : tech.passes)
                for (auto& st : pass.states) {
                    if (st.value == ValueKind::Param) Use(uint32_t(st.param), used);
                    // ~0u stands for NULL, which has no program to ask.
                    if (st.value == ValueKind::Shader && st.literal != ~0u)
                        for (uint32_t p : e_->shaders[st.literal].usedParams) Use(p, used);
                    if (st.value == ValueKind::ShaderParam) {
                        Use(uint32_t(st.param), used);
                        // Recorded before the test for a repeated array, since two states may
                        // choose from the same array by different parameters.
                        if (st.index) Use(st.index - 1, used);
                        if (!arrays.insert(st.param).second) continue;
                        auto reads = arrayReads.find(st.param);
                        if (reads == arrayReads.end()) {
                            // The programs the array holds here; one shared from another effect reads its own.
                            std::set<uint32_t> r;
                            const Value& arr = e_->params[size_t(st.param)];
                            for (uint32_t k = 0; k < arr.Count(); ++k) {
                                uint32_t slot;
                                std::memcpy(&slot, &arr.data[size_t(k) * sizeof(void*)], 4);
                                // Slots hold the shader's index plus one, and 0 is NULL: slot 1
                                // reads shaders[0].
                                if (!slot) continue;
                                const std::vector<uint32_t>& read = e_->shaders[slot - 1].usedParams;
                                r.insert(read.begin(), read.end());
                            }
                            reads = arrayReads.emplace(st.param, std::move(r)).first;
                        }
                        for (uint32_t p : reads->second) Use(p, used);
                    }
                }
            // Coming from a set, the list is sorted and free of duplicates.
            tech.usedParams.assign(used.begin(), used.end());
        }
    }

private:
    // A sampler brings the textures its states name.
    void Use(uint32_t p, std::set<uint32_t>& used) {
        // The failed insert also ends the recursion when a parameter is reached a second time,
        // even through a cycle.
        if (!used.insert(p).second) return;
        for (auto& st : e_->params[p].samplerStates)
            if (st.value == ValueKind::Param) Use(uint32_t(st.param), used);
    }


    // A value's storage counted without wrapping (Bytes() is 32 bits).
    static uint64_t WideBytes(const Value& v) {
        uint64_t each = uint64_t(v.rows) * v.cols * 4;
        // An object takes one pointer-sized slot whatever its rows and columns say.
        if (v.cls == D3DXPC_OBJECT) each = sizeof(void*);
        if (v.cls == D3DXPC_STRUCT) {
            each = 0;
            // Members are summed first and the struct's own count multiplies the sum, so arrays
            // inside arrays of structs multiply through. This is where a 32-bit total could wrap.
            for (const Value& m : v.members) each += WideBytes(m);
        }
        return each * v.Count();
    }

    // A negative result means that no parameter of this name has been declared yet.
    int FindParam(const std::string& name) { return paramNames_.Find(e_->params, name); }

    // Handles one declaration, chosen by its first word. What is neither a technique, a struct nor
    // a typedef starts with modifiers, a type and a name; a parenthesis after the name makes it a
    // function, anything else one or more parameters.
    void TopLevel() {
        if (Accept(";")) return;
        if (IsWord("technique")) { Next(); ParseTechnique(); return; }
        if (IsWord("technique10") || IsWord("technique11")) {
            // Techniques of later Direct3D versions are not ours to run.
            Next();
            if (Peek().t == T::Ident) Next();
            if (Is("<")) Annotations();
            if (!Is("{")) Fail("expected '{' but found " + Describe(Peek()));
            // The loop starts on the `{`, so the depth is 1 after its first turn and returns to 0
            // at the matching `}`, which is consumed as well. The test for the end keeps an
            // unclosed block from running off the list.
            int depth = 0;
            do {
                if (Peek().t == T::End) Fail("unterminated technique");
                if (Is("{")) ++depth;
                if (Is("}")) --depth;
                Next();
            } while (depth > 0);
            return;
        }
        if (Is("struct")) { sc_.Struct(); return; }
        if (Is("typedef")) { sc_.Typedef(); return; }
        uint32_t flags = 0;
        bool isStatic = false;
        int rowMajor = -1; // -1: as #pragma pack_matrix says
        // Modifiers come in any order, and the later of row_major and column_major wins. The last
        // group is accepted without effect.
        for (;;) {
            if (Accept("shared")) flags |= D3DX_PARAMETER_SHARED;
            else if (Accept("static")) isStatic = true;
            else if (Accept("row_major")) rowMajor = 1;
            else if (Accept("column_major")) rowMajor = 0;
            else if (Accept("uniform") || Accept("extern") || Accept("const") || Accept("inline")) {
            } else break;
        }
        if (rowMajor < 0) rowMajor = RowMajorAt(packing_, pos_) ? 1 : 0;
        const Tok& typeTok = Peek();
        std::string typeName = Ident("a type");
        TypeInfo ti;
        // Typedefs are resolved before the built-in names are tried.
        bool known = ParseType(sc_.Resolve(typeName), &ti);
        bool isStruct = sc_.IsStruct(typeName);
        if (!known && sc_.Resolve(typeName) != "void" && !isStruct)
            err_.At(typeTok.file, typeTok.line, "unknown type '" + typeName + "'");
        const Tok* nameTok = &Peek();
        std::string name = Ident("a name");
        // The return type and name are already consumed, so they are passed along. A function may
        // not take the name of an existing parameter.
        if (Is("(")) {
            if (FindParam(name) >= 0) Fail("redefinition of '" + name + "'");
            sc_.Function(typeName, name, typeTok);
            return;
        }
        if (sc_.Resolve(typeName) == "void")
            err_.At(typeTok.file, typeTok.line, "parameters of type '" + typeName + "' are not supported");
        Value proto;
        if (isStruct) {
            if (isStatic) err_.At(typeTok.file, typeTok.line, "static structs are not supported");
            sc_.StructValue(typeName, &proto);
        } else {
            // Packing concerns matrices alone; a row_major vector keeps its class.
            proto.cls = ti.cls == D3DXPC_MATRIX_COLUMNS && rowMajor ? D3DXPC_MATRIX_ROWS : ti.cls;
            proto.type = ti.type;
            proto.rows = ti.rows;
            proto.cols = ti.cols;
        }
        proto.flags = flags;
        // One declaration may name several parameters: `float4 A, B;`.
        for (;;) {
            // Each name starts from the bare type again, so in `float4 A[2], B;` B is not an array
            // and has no semantic of A's.
            Value v = proto;
            v.name = name;
            if (Accept("[")) {
                const Tok& at = Peek();
                double n = Number();
                // Comparing with floor refuses fractions: the size `3/2` is 1.5 here, since
                // constants are computed as doubles.
                if (n != std::floor(n) || n < 1 || n > kMaxElements)
                    err_.At(at.file, at.line, "array size must be a whole number from 1 to 65536");
                v.elements = uint32_t(n);
                Expect("]");
            }
            std::vector<Binding> bindings;
            // Semantic and registers may follow in any order. Several registers are kept, for
            // instance one per shader stage, while the last semantic stands.
            while (Accept(":")) {
                if (IsWord("register")) bindings.push_back(Register());
                else v.semantic = Ident("a semantic");
            }
            if (Is("<")) v.annotations = Annotations();
            // A string has no fixed size; its initializer sets the data.
            uint64_t bytes = v.type == D3DXPT_STRING ? 0 : WideBytes(v);
            if (bytes > kMaxParamBytes)
                err_.At(nameTok->file, nameTok->line,
                        "parameter '" + name + "' takes " + std::to_string(bytes) + " bytes, more than " +
                            std::to_string(kMaxParamBytes));
            // Comes after the size check and before Initializer, which writes into this storage in
            // place. Without an initializer the value stays zero, which for object slots means
            // none.
            v.data.assign(size_t(bytes), 0);
            bool isSampler = v.type >= D3DXPT_SAMPLER && v.type <= D3DXPT_SAMPLERCUBE;
            bool braces = false;
            if (Accept("=")) {
                Initializer(v);
            } else if (isSampler && Accept("{")) {
                // A sampler's states may follow its name directly.
                while (!Accept("}")) v.samplerStates.push_back(StateAssignment(true));
                braces = true;
            }
            // A static goes to the shader compiler alone and is not listed among the effect's
            // parameters.
            if (isStatic) {
                sc_.Static(v);
            } else {
                if (FindParam(name) >= 0) Fail("redefinition of '" + name + "'");
                // size() is the index `v` is about to receive, so binding has to happen before the
                // push_back.
                for (const Binding& b : bindings) sc_.Bind(uint32_t(e_->params.size()), b.stage, b.set, b.reg);
                e_->params.push_back(std::move(v));
            }
            if (!Accept(",")) {
                // A sampler written with its states in braces directly after the name may go
                // without the semicolon; everything else needs it.
                if (!braces || Is(";")) Expect(";");
                return;
            }
            nameTok = &Peek();
            name = Ident("a name");
        }
    }

    // One register request. A `vs` or `ps` profile limits it to that stage, and without a profile
    // it covers both.
    struct Binding {
        int stage; // 0 both, 1 vertex, 2 pixel
        uint32_t set, reg; // set: 0 float, 1 int, 2 bool, 3 sampler
    };
    // register([profile,] c#|i#|b#|s#)
    Binding Register() {
        Next();
        Expect("(");
        Binding b{0, 0, 0};
        const Tok* rt = &Peek();
        std::string r = Ident("a register");
        // A comma shows that the first word was a profile. Its first two letters decide, so
        // `vs_3_0` gives stage 1, and the register is the next word.
        if (Accept(",")) {
            std::string stage = r;
            for (char& ch : stage) ch = char(tolower((unsigned char)ch));
            if (stage.compare(0, 2, "vs") == 0) b.stage = 1;
            else if (stage.compare(0, 2, "ps") == 0) b.stage = 2;
            else err_.At(rt->file, rt->line, "'" + r + "' is not a shader profile");
            rt = &Peek();
            r = Ident("a register");
        }
        static const char kSets[] = "cibs";
        // The position of the letter in kSets is the register set: `c12` gives set 0 and `s3`
        // gives set 3.
        const char* set = r.empty() ? nullptr : std::strchr(kSets, tolower((unsigned char)r[0]));
        // At most four digits are allowed, so atoi below stays far from overflow.
        bool digits = r.size() > 1 && r.size() < 6;
        for (size_t k = 1; k < r.size(); ++k) digits = digits && IsDigit(r[k]);
        if (!set || !*set || !digits) err_.At(rt->file, rt->line, "'" + r + "' is not a register");
        b.set = uint32_t(set - kSets);
        b.reg = uint32_t(std::atoi(r.c_str() + 1));
        Expect(")");
        return b;
    }

    // Reads `< type name = value; ... >`. Numbers and strings are allowed, other objects are not;
    // each entry needs a value, and a name may occur once per list.
    std::vector<Value> Annotations() {
        Expect("<");
        std::vector<Value> out;
        std::set<std::string> names;
        while (!Accept(">")) {
            const Tok& typeTok = Peek();
            std::string typeName = Ident("an annotation type");
            TypeInfo ti;
            if (!ParseType(typeName, &ti) || (ti.cls == D3DXPC_OBJECT && ti.type != D3DXPT_STRING))
                err_.At(typeTok.file, typeTok.line, "unknown annotation type '" + typeName + "'");
            Value a;
            a.name = Ident("an annotation name");
            a.cls = ti.cls;
            a.type = ti.type;
            a.rows = ti.rows;
            a.cols = ti.cols;
            a.flags = D3DX_PARAMETER_ANNOTATION;
            // Sized before Initializer fills it; a string starts empty and is sized by its text.
            a.data.assign(a.type == D3DXPT_STRING ? 0 : a.Bytes(), 0);
            Expect("=");
            Initializer(a);
            Expect(";");
            if (!names.insert(a.name).second)
                err_.At(typeTok.file, typeTok.line, "duplicate annotation '" + a.name + "'");
            out.push_back(std::move(a));
        }
        return out;
    }

    // A constant: numbers and TRUE/FALSE with + - * / and parentheses.
    double Number() { return ConstExpr(0); }
    // Precedence climbing with two ranks, as in EvalIf but on doubles: `1 + 2 * 3` is 7, `7 - 2 -
    // 1` is 4 and `1 / 2` is 0.5. `minPrec` is the rank of the operator whose right side is being
    // read.
    double ConstExpr(int minPrec) {
        double l = ConstUnary();
        for (;;) {
            int prec = Is("+") || Is("-") ? 1 : Is("*") || Is("/") ? 2 : 0;
            if (prec == 0 || prec <= minPrec) return l;
            const Tok& op = Next();
            double r = ConstExpr(prec);
            if (op.s == "+") l += r;
            else if (op.s == "-") l -= r;
            else if (op.s == "*") l *= r;
            else if (r == 0) err_.At(op.file, op.line, "division by zero in a constant");
            else l /= r;
        }
    }
    double ConstUnary() {
        // Counts signs and parentheses, each of which recurses. The counter is shared with
        // Numbers, so braces around a constant use up the same 128 levels.
        struct Nest {
            Parser& p;
            explicit Nest(Parser& parser) : p(parser) {
                if (++p.nesting_ > 128) p.Fail("constant nested too deeply");
            }
            ~Nest() { --p.nesting_; }
        } guard(*this);
        if (Accept("-")) return -ConstUnary();
        if (Accept("+")) return ConstUnary();
        if (Accept("(")) {
            double v = ConstExpr(0);
            Expect(")");
            return v;
        }
        if (Peek().t == T::Num) return Next().num;
        if (Peek().t == T::Ident) {
            uint32_t v;
            std::string s = Peek().s;
            // Tried before the shader compiler's constants, so a static named TRUE cannot change
            // the meaning here.
            if (FindValue(kBool, s, &v)) { Next(); return double(v); }
            double c;
            if (sc_.Constant(s, &c)) { Next(); return c; }
            Fail("'" + s + "' is not a constant");
        }
        Fail("expected a number but found " + Describe(Peek()));
    }

    // Numbers of a default value, flattening braces and constructors.
    void Numbers(std::vector<double>& out) {
        if (nesting_ > 128) Fail("initializer nested too deeply");
        ++nesting_;
        struct Leave {
            int& n;
            ~Leave() { --n; }
        } leave{nesting_};
        if (Accept("{")) {
            if (!Is("}")) {
                Numbers(out);
                // A comma before the closing brace is allowed, and empty braces add no numbers.
                while (Accept(",")) {
                    if (Is("}")) break;
                    Numbers(out);
                }
            }
            Expect("}");
            return;
        }
        TypeInfo ti;
        // A constructor adds its arguments to the flat list without comparing them with its type:
        // `float2(1, 2), 3` yields 1, 2, 3. Initializer checks the total.
        if (Peek().t == T::Ident && ParseType(Peek().s, &ti) && ti.cls != D3DXPC_OBJECT) {
            Next();
            Expect("(");
            Numbers(out);
            while (Accept(",")) Numbers(out);
            Expect(")");
            return;
        }
        out.push_back(Number());
        // 65536 * 16 is 1,048,576 numbers, enough for the longest array of float4x4. Testing after
        // each number keeps the list from growing without bound.
        if (out.size() > size_t(kMaxElements) * 16) Fail("initializer too long");
    }

    // Fills `v` from the text after `=`. Except for strings and samplers, v.data must already have
    // its full size, because the branches below write into it at computed offsets.
    void Initializer(Value& v) {
        if (v.type == D3DXPT_STRING) {
            if (Peek().t != T::Str) Fail("expected a string but found " + Describe(Peek()));
            std::string s = Next().s;
            while (Peek().t == T::Str) s += Next().s;
            v.data.assign(s.begin(), s.end());
            return;
        }
        if (v.type >= D3DXPT_SAMPLER && v.type <= D3DXPT_SAMPLERCUBE) {
            if (AcceptWord("sampler_state")) {
                Expect("{");
                while (!Accept("}")) v.samplerStates.push_back(StateAssignment(true));
                return;
            }
            Fail("expected sampler_state");
        }
        if (v.type == D3DXPT_VERTEXSHADER || v.type == D3DXPT_PIXELSHADER) {
            // `compile profile F(...)` or NULL an element, in braces for arrays.
            bool braces = Accept("{");
            uint32_t e = 0;
            do {
                // Lets a trailing comma stand before the closing brace.
                if (braces && Is("}")) break;
                const Tok& at = Peek();
                // Tested before the slot is written, which keeps the copy below inside v.data.
                if (e >= v.Count()) err_.At(at.file, at.line, "initializer of '" + v.name + "' has too many shaders");
                uint32_t slot = 0;
                if (AcceptWord("compile")) slot = 1 + CompileTarget(v.type == D3DXPT_PIXELSHADER);
                else if (!AcceptWord("NULL")) Fail("expected 'compile' or NULL");
                // The slot is as wide as a pointer, but its first four bytes carry the number: the
                // program's index plus one, or 0 for NULL.
                std::memcpy(&v.data[size_t(e) * sizeof(void*)], &slot, 4);
                ++e;
            } while (braces && Accept(","));
            if (braces) Expect("}");
            // Too many was caught above; this catches too few. An array must name each element,
            // with NULL where there is no program.
            if (e != v.Count())
                Fail("initializer of '" + v.name + "' has " + std::to_string(e) + " shaders, " + std::to_string(v.Count()) +
                     " expected");
            return;
        }
        if (v.cls == D3DXPC_OBJECT) Fail("objects of this type take no initializer");
        std::vector<double> nums;
        Numbers(nums);
        if (v.cls == D3DXPC_STRUCT) {
            size_t at = 0;
            uint8_t* p = v.data.data();
            // `p` and `at` run on across the elements, so the second element continues where the
            // first stopped in both the bytes and the numbers.
            for (uint32_t e = 0; e < v.Count(); ++e) FillStruct(v, p, nums, at);
            if (at != nums.size())
                Fail("initializer of '" + v.name + "' has " + std::to_string(nums.size()) + " values, " +
                     std::to_string(at) + " expected");
            return;
        }
        uint32_t per = v.rows * v.cols, count = v.Count() * per;
        // A single number fills a whole vector or matrix: `float4 A = 1;` stores 1 four times.
        // Arrays are excluded and must list their values.
        if (nums.size() == 1 && count > 1 && v.elements == 0) nums.assign(count, nums[0]);
        if (nums.size() != count)
            Fail("initializer of '" + v.name + "' has " + std::to_string(nums.size()) + " values, " +
                 std::to_string(count) + " expected");
        for (uint32_t e = 0; e < v.Count(); ++e)
            for (uint32_t r = 0; r < v.rows; ++r)
                for (uint32_t c = 0; c < v.cols; ++c) {
                    // The source lists values row by row whatever the packing: in a float2x3, row
                    // 1 column 0 is the fourth number. ComponentAt then decides where it is
                    // stored.
                    double d = nums[e * per + r * v.cols + c];
                    // Matrices keep one column a register (a row when row-major).
                    uint32_t at = e * per + ComponentAt(v, r, c);
                    uint32_t bits;
                    if (v.type == D3DXPT_FLOAT) {
                        float f = float(d);
                        std::memcpy(&bits, &f, 4);
                    } else if (v.type == D3DXPT_BOOL) {
                        // A bool is stored as exactly 0 or 1, so 0.5 becomes 1. Integers in the
                        // next branch lose their fraction and are clamped to 32 bits.
                        bits = d != 0 ? 1 : 0;
                    } else {
                        bits = uint32_t(ToInt32(d));
                    }
                    std::memcpy(&v.data[at * 4], &bits, 4);
                }
    }

    // Members in turn, each as its own value would be stored.
    void FillStruct(const Value& d, uint8_t*& p, const std::vector<double>& nums, size_t& at) {
        for (const Value& m : d.members) {
            for (uint32_t e = 0; e < m.Count(); ++e) {
                if (m.cls == D3DXPC_STRUCT) {
                    // The nested call moves `p` and `at` itself, so nothing is added for it here.
                    FillStruct(m, p, nums, at);
                    continue;
                }
                for (uint32_t r = 0; r < m.rows; ++r)
                    for (uint32_t c = 0; c < m.cols; ++c) {
                        // Checked before each read, because the numbers are not counted against
                        // the struct beforehand. Surplus ones are found by the caller.
                        if (at >= nums.size()) Fail("initializer of '" + m.name + "' has too few values");
                        double x = nums[at++];
                        uint32_t slot = ComponentAt(m, r, c), bits;
                        if (m.type == D3DXPT_FLOAT) {
                            float f = float(x);
                            std::memcpy(&bits, &f, 4);
                        } else if (m.type == D3DXPT_BOOL) {
                            bits = x != 0;
                        } else {
                            bits = uint32_t(ToInt32(x));
                        }
                        std::memcpy(p + slot * 4, &bits, 4);
                    }
                // Elements follow each other without padding, the same layout that WideBytes used
                // to size the data.
                p += m.rows * m.cols * 4;
            }
        }
    }

    // Reads `Name[stage] = value;`, where the value may stand in `<>` or `()`. The kind of state
    // and the next token decide which form the value takes: a program, a parameter, a list of
    // floats or one 32-bit literal. Inside a sampler only sampler states and Texture are known
    // names.
    State StateAssignment(bool inSampler) {
        const Tok& nameTok = Peek();
        std::string name = Ident("a state name");
        const StateName* sn = nullptr;
        for (auto& s : kStates)
            if (strcasecmp(s.name, name.c_str()) == 0) sn = &s;
        if (!sn || (inSampler && sn->kind != StateKind::Sampler && sn->kind != StateKind::Texture))
            err_.At(nameTok.file, nameTok.line, "unknown state '" + name + "'");
        State st;
        st.kind = sn->kind;
        st.index = sn->index;
        if (Accept("[")) {
            if (Peek().t != T::Num || Peek().num < 0 || Peek().num > 255) Fail("bad state index");
            st.stage = uint32_t(Next().num);
            Expect("]");
        }
        Expect("=");
        // Which bracket was opened is remembered, as the matching one is demanded after the value.
        bool angle = Accept("<");
        bool paren = !angle && Accept("(");
        if (st.kind == StateKind::VertexShader || st.kind == StateKind::PixelShader) {
            st.value = ValueKind::Shader;
            // ~0u means no program and remains when the value is NULL; `compile` replaces it with
            // the index of the new program.
            st.literal = ~0u;
            bool pixel = st.kind == StateKind::PixelShader;
            if (AcceptWord("compile")) st.literal = CompileTarget(pixel);
            else if (Peek().t == T::Ident && FindParam(Peek().s) >= 0) ShaderElement(st, pixel, name);
            else if (!AcceptWord("NULL")) Fail("expected 'compile', a shader parameter or NULL");
        } else if (st.kind == StateKind::VertexConstantF || st.kind == StateKind::PixelConstantF) {
            if (Peek().t == T::Ident && FindParam(Peek().s) >= 0) {
                st.value = ValueKind::Param;
                st.param = FindParam(Next().s);
            } else {
                std::vector<double> nums;
                Numbers(nums);
                st.value = ValueKind::Floats;
                // The floats are then filled up with zeros to whole registers of four: five
                // numbers become eight.
                for (double d : nums) st.floats.push_back(float(d));
                while (st.floats.size() % 4) st.floats.push_back(0);
            }
        } else if (Peek().t == T::Ident && FindParam(Peek().s) >= 0) {
            // A parameter is looked for before the named values, so one declared with the name of
            // a value, such as ONE, takes its place in later assignments.
            const Tok& pt = Next();
            st.value = ValueKind::Param;
            st.param = FindParam(pt.s);
            const Value& p = e_->params[size_t(st.param)];
            bool wantTex = st.kind == StateKind::Texture, wantSampler = st.kind == StateKind::SamplerObject;
            bool isTex = p.type >= D3DXPT_TEXTURE && p.type <= D3DXPT_TEXTURECUBE;
            bool isSampler = p.type >= D3DXPT_SAMPLER && p.type <= D3DXPT_SAMPLERCUBE;
            // Textures fit Texture and samplers fit Sampler, in both directions; any other state
            // needs a numeric parameter. Arrays do not fit, since nothing would say which element
            // is meant.
            if (wantTex != isTex || wantSampler != isSampler || (!wantTex && !wantSampler && !p.IsNumeric()) ||
                p.elements)
                err_.At(pt.file, pt.line, "parameter '" + pt.s + "' does not fit state '" + name + "'");
        } else if (st.kind == StateKind::Texture || st.kind == StateKind::SamplerObject) {
            // A parameter was ruled out by the branch above, which leaves NULL.
            if (!AcceptWord("NULL")) Fail("state '" + name + "' takes a parameter");
        } else if (Peek().t == T::Ident) {
            const Tok& vt = Next();
            if (!LookupValue(sn->vals, vt.s, &st.literal))
                err_.At(vt.file, vt.line, "'" + vt.s + "' is not a value of state '" + name + "'");
        } else {
            double d = Number();
            // Some states hold the bits of a float in their 32-bit value. For such a state 1.0 is
            // stored as 0x3F800000, for the others as 1.
            if (FloatState(sn->kind, sn->index)) {
                float f = float(d);
                std::memcpy(&st.literal, &f, 4);
            } else {
                // Goes through 64 bits so that 0xFFFFFFFF is kept whole; ToInt32 would clamp it to
                // 0x7FFFFFFF. A -1 becomes 0xFFFFFFFF as well.
                st.literal = uint32_t(ToInt(d));
            }
        }
        if (angle) Expect(">");
        if (paren) Expect(")");
        Expect(";");
        return st;
    }

    // A shader parameter, or an element of a shader array by a constant, a
    // numeric parameter, or a parameter plus or minus a constant.
    void ShaderElement(State& st, bool pixel, const std::string& state) {
        // The caller has already found this name among the parameters, so FindParam below
        // succeeds.
        const Tok& pt = Next();
        st.value = ValueKind::ShaderParam;
        st.param = FindParam(pt.s);
        st.literal = 0;
        const Value& p = e_->params[size_t(st.param)];
        if (p.type != (pixel ? D3DXPT_PIXELSHADER : D3DXPT_VERTEXSHADER))
            err_.At(pt.file, pt.line, "parameter '" + pt.s + "' does not fit state '" + state + "'");
        // Without brackets the literal stays 0, which selects the first element.
        if (!Accept("[")) return;
        const Tok& it = Peek();
        double offset = 0;
        if (it.t == T::Ident) {
            int ip = FindParam(Next().s);
            // The index must be a single 4-byte number; vectors and arrays of numbers are larger
            // and are refused.
            if (ip < 0 || !e_->params[size_t(ip)].IsNumeric() || e_->params[size_t(ip)].Bytes() != 4)
                err_.At(it.file, it.line, "'" + it.s + "' is not a number parameter");
            // Stored as one more than the parameter's index, so that 0 can mean that the literal
            // alone picks the element.
            st.index = uint32_t(ip) + 1;
            if (Is("+") || Is("-")) {
                bool minus = Next().s == "-";
                offset = Number();
                if (minus) offset = -offset;
            }
        } else {
            offset = Number();
        }
        // A constant index must lie inside the array. An offset to a parameter may be negative or
        // beyond the end, since the sum is not known yet, and is only held to whole numbers within
        // 65535.
        if (offset != std::floor(offset) || std::fabs(offset) > 65535 || (!st.index && (offset < 0 || offset >= p.Count())))
            err_.At(it.file, it.line, "shader index out of range for '" + p.name + "'");
        // Converted by way of a signed integer, because turning a negative double straight into an
        // unsigned one is undefined: -1 is stored as 0xFFFFFFFF.
        st.literal = uint32_t(int32_t(offset));
        Expect("]");
    }

    // Checks the profile and the function's name, then leaves the reader on that name for the
    // shader compiler, which reads the call. The result is the program's index in e_->shaders.
    uint32_t CompileTarget(bool pixel) {
        const Tok& prof = Peek();
        std::string p = Ident("a shader profile");
        // vs_M_N / ps_M_N, with N a digit or the 'a'/'b' variants.
        bool ok = p.size() == 6 && p[0] == (pixel ? 'p' : 'v') && p[1] == 's' && p[2] == '_' && p[3] >= '1' &&
                  p[3] <= '3' && p[4] == '_' && ((p[5] >= '0' && p[5] <= '4') || p[5] == 'a' || p[5] == 'b');
        uint32_t major = ok ? uint32_t(p[3] - '0') : 0;
        // The letter variants are mapped to minor numbers: ps_2_a gives 2 and 1, ps_2_b gives 2
        // and 2, while vs_3_0 gives 3 and 0.
        uint32_t minor = !ok ? 0 : p[5] == 'a' ? 1 : p[5] == 'b' ? 2 : uint32_t(p[5] - '0');
        if (!ok) err_.At(prof.file, prof.line, "'" + p + "' is not a " + (pixel ? "pixel" : "vertex") + " shader profile");
        const Tok& fnTok = Peek();
        if (fnTok.t != T::Ident) Fail("expected a function name but found " + Describe(fnTok));
        if (!sc_.HasFunction(fnTok.s)) err_.At(fnTok.file, fnTok.line, "unknown function '" + fnTok.s + "'");
        Tok at = prof;
        return sc_.Compile(pixel, major, minor, at);
    }

    // Called with the word `technique` consumed. The technique is built locally and joins the
    // effect, along with its name, once its closing brace has been read.
    void ParseTechnique() {
        mvfx::Technique t;
        t.name = Ident("a technique name");
        if (techniqueNames_.count(t.name)) Fail("redefinition of technique '" + t.name + "'");
        if (Is("<")) t.annotations = Annotations();
        Expect("{");
        while (!Accept("}")) {
            if (!AcceptWord("pass")) Fail("expected 'pass' but found " + Describe(Peek()));
            Pass p;
            // A pass may go without a name.
            if (Peek().t == T::Ident) p.name = Next().s;
            if (Is("<")) p.annotations = Annotations();
            Expect("{");
            while (!Accept("}")) {
                State st = StateAssignment(false);
                // p.vs and p.ps record programs fixed at compile time, and the last one assigned
                // stays. A shader chosen through a parameter is kept in the state list alone, as
                // its program can change later.
                bool program = st.value == ValueKind::Shader && st.literal != ~0u;
                if (st.kind == StateKind::VertexShader && program) p.vs = int32_t(st.literal);
                if (st.kind == StateKind::PixelShader && program) p.ps = int32_t(st.literal);
                p.states.push_back(std::move(st));
            }
            t.passes.push_back(std::move(p));
        }
        techniqueNames_.insert(t.name);
        e_->techniques.push_back(std::move(t));
    }

    std::vector<Tok>& t_;
    // Declared before `sc_`, which is constructed with a reference to it; members are initialized
    // in the order of their declaration.
    size_t pos_ = 0;
    Errors& err_;
    EffectData* e_;
    ShaderCompiler sc_;
    std::vector<Packing> packing_;
    // The depth shared by ConstUnary and Numbers, which call into each other's levels.
    int nesting_ = 0;
    ParamNames paramNames_;
    std::set<std::string> techniqueNames_;
};

} // namespace

// Counts in 32 bits, so a size must be bounded before this is trusted: TopLevel does it with
// WideBytes and the binary reader with Bytes64. For a string it gives the size of its slot, not
// the length of its text.
uint32_t Value::Bytes() const {
    if (cls == D3DXPC_OBJECT) return uint32_t(sizeof(void*)) * Count();
    if (cls == D3DXPC_STRUCT) {
        uint32_t n = 0;
        for (const Value& m : members) n += m.Bytes();
        return n * Count();
    }
    return rows * cols * 4 * Count();
}

// Runs the whole compile: preprocess, then parse into `*out`. `*out` is cleared at the start and
// may be partly filled after a failure, so it is of use only when the result is true. `*messages`
// is set either way.
bool CompileSource(const char* text, size_t bytes, const D3DXMACRO* defines, ID3DXInclude* include,
                   EffectData* out, std::string* messages, const char* sourceName, uint32_t optimisations) {
    Errors err;
    // The source takes index 0, the file number given to Run for the main text and used by Define
    // for the macros from the caller.
    err.files.push_back(sourceName);
    *out = EffectData{};
    try {
        Preprocessor pp(err, include);
        // The list ends at an entry with a null name and may itself be null. A macro without a
        // definition becomes 1, so that `#if NAME` is true for it.
        for (const D3DXMACRO* m = defines; m && m->Name; ++m) pp.Define(m->Name, m->Definition ? m->Definition : "1");
        pp.Run(text, bytes, 0, 0);
        // The parser works on pp.out itself and appends its end marker to it, so `pp` has to
        // outlive the parser.
        Parser parser(pp.out, err, out);
        parser.SetPacking(pp.packing);
        parser.SetOptimisations(optimisations);
        parser.Run();
    } catch (const Failed&) {
        *messages = err.text;
        return false;
    }
    *messages = err.text;
    return true;
}

} // namespace mvfx
