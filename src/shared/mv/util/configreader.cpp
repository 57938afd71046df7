// The configuration language: lexer, statements and ImportFile.
#include "shared/mv/util/config.h"
#include "shared/mv/util/configlexer.h"

#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/platform.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Morvane {

namespace {

constexpr const char* kSourceFile = "util/config";
// A bare word ends before any of these, and that character is handed back for the next token, so
// x=y needs no blanks. A value holding one of them must be quoted or use a backslash.
constexpr const char* kWordTerminators = " \t\r\n[]%#;=";

void Report(int line, const char* function, const char* text)
{
    const int answer = ReportError(kSourceFile, line, function, LEVEL_ERROR, text);
    if (answer == ANSWER_BREAK || answer == ANSWER_ABORT)
        std::abort();
}

// A macro so that __LINE__ is that of the reporting statement. Handlers that suppress by place
// compare the file pointer and the line, so a shared line would let one ignored report silence the
// others.
#define MV_CONFIG_REPORT(function, ...)                                                                      \
    do {                                                                                                     \
        char text_[kFormatTextSize];                                                                         \
        Report(__LINE__, function, FormatText(text_, __VA_ARGS__));                                          \
    } while (0)

} // namespace

// ---- lexer -------------------------------------------------------------------

bool ConfigLexer::IsWordChar(char c)
{
    // NextToken uses this for the first character after a dollar sign. The NUL test is needed
    // because strchr also finds the end of its list and would accept the end of input.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr(".,_-@:/", c) != nullptr);
}

// Handed-back characters come before the file. Newlines are counted here and uncounted in
// UnreadChar, so one that is read, handed back and read again counts once. After TOK_EOL, GetLine
// already gives the next line.
char ConfigLexer::ReadChar()
{
    char c;
    if (m_queueHead < m_queue.size()) {
        c = m_queue[m_queueHead++];
        if (m_queueHead == m_queue.size()) {
            m_queue.clear();
            m_queueHead = 0;
        }
    } else {
        // The result stays an int until EOF is ruled out, so a 0xFF byte is not mistaken for the
        // end.
        const int b = m_file ? std::fgetc(m_file) : EOF;
        c = b == EOF ? '\0' : static_cast<char>(b);
    }
    if (c == '\n')
        ++m_line;
    return c;
}

void ConfigLexer::UnreadChar(char c)
{
    // Appends at the tail, so several characters must be handed back in the order in which they
    // are to be read again.
    m_queue += c;
    if (c == '\n' && m_line > 1)
        --m_line;
}

void ConfigLexer::UnreadText()
{
    for (char c : m_text)
        UnreadChar(c);
    m_text.clear();
}

// Appends to m_text without clearing it, so NextToken can put a first character or a percent sign
// there beforehand. The character of stopSet that ends the word is handed back.
int ConfigLexer::ReadWord(const char* stopSet)
{
    for (;;) {
        char c = ReadChar();
        // Must come before the strchr test, which would match NUL against the end of stopSet.
        if (c == '\0')
            break;
        // A backslash makes the next character plain text, even a terminator or a newline: a\=b
        // gives a=b. One at the very end of the input is dropped.
        if (c == '\\') {
            c = ReadChar();
            if (c == '\0')
                break;
            m_text += c;
            continue;
        }
        if (std::strchr(stopSet, c)) {
            UnreadChar(c);
            break;
        }
        m_text += c;
    }
    return TOK_STRING;
}

// Only the closing quote ends the text, so blanks, comment signs and newlines belong to the
// string. ReadWord hands that quote back and it is consumed here. If the input ends first, the
// text so far is still returned.
int ConfigLexer::ReadQuoted(char quote)
{
    const char stop[2] = {quote, '\0'};
    ReadWord(stop);
    const char c = ReadChar();
    if (c != quote)
        UnreadChar(c);
    return TOK_STRING;
}

// Skips blanks and comments, then chooses by the first character. Carriage returns count as
// blanks, so CR LF files work. The line port = 80 # x gives TOK_STRING, '=', TOK_STRING and
// TOK_EOL. The next call clears m_text, so callers copy what they need.
int ConfigLexer::NextToken()
{
    m_text.clear();
    int token = TOK_EOF;
    char c;
    for (;;) {
        c = ReadChar();
        if (c == ' ' || c == '\t' || c == '\r')
            continue;
        if (c == '#' || c == ';') {
            // The newline ending a comment stays for the next token.
            do
                c = ReadChar();
            while (c != '\n' && c != '\0');
            if (c == '\0')
                return TOK_EOF;
            UnreadChar(c);
            continue;
        }
        break;
    }
    switch (c) {
    case '\0':
        return TOK_EOF;
    case '\n':
        return TOK_EOL;
    case '"':
    case '`':
        return ReadQuoted(c);
    case '$': {
        const char next = ReadChar();
        if (next == '"') {
            ReadQuoted(next);
            return TOK_VARIABLE;
        }
        if (IsWordChar(next)) {
            m_text += next;
            ReadWord(kWordTerminators);
            return TOK_VARIABLE;
        }
        UnreadChar(next);
        token = '$';
        break;
    }
    // For %net%port the first ReadWord collects net, the second percent sign is added, and the
    // next ReadWord appends port. The token text is net%port, which FinishKeyValueStmt splits
    // again.
    case '%': {
        ReadWord(kWordTerminators);
        const char next = ReadChar();
        if (next == '%') {
            m_text += '%';
            ReadWord(kWordTerminators);
            return TOK_REFERENCE;
        }
        UnreadChar(next);
        token = '%';
        break;
    }
    // The whole run of lower-case letters is read before comparing, so .includeoptional is not
    // taken for .include. For .5 the digit is handed back and '.' is returned.
    case '.': {
        std::string letters;
        char next = ReadChar();
        while (next >= 'a' && next <= 'z') {
            letters += next;
            next = ReadChar();
        }
        const std::string word = "." + letters;
        if (word == ".include")
            token = TOK_INCLUDE;
        else if (word == ".includeoptional")
            token = TOK_INCLUDEOPTIONAL;
        else if (word == ".define")
            token = TOK_DEFINE;
        else if (word == ".section")
            token = TOK_SECTION;
        else if (word == ".importenv")
            token = TOK_IMPORTENV;
        if (token != TOK_EOF) {
            UnreadChar(next);
            m_text = word;
            return token;
        }
        // Not a directive: the letters start the next token.
        m_text = letters;
        UnreadText();
        UnreadChar(next);
        token = '.';
        break;
    }
    case '=':
    case '[':
    case ']':
        token = static_cast<unsigned char>(c);
        break;
    default:
        if (c == '\\') {
            c = ReadChar();
            if (c != '\0')
                m_text += c;
        } else {
            m_text += c;
        }
        return ReadWord(kWordTerminators);
    }
    if (m_text.empty())
        m_text = static_cast<char>(token);
    return token;
}

// ---- statements --------------------------------------------------------------

namespace {

// Only regular files are read: a directory is not a configuration, and a
// pipe or device could block the reader for ever, so neither is even opened
// for blocking reads.
std::FILE* OpenRegularFile(const std::string& path)
{
    // O_NONBLOCK lets open return at once on a pipe without a writer. The type is checked on the
    // descriptor, so it describes the file actually opened even if the path has changed since.
    // Blocking mode is restored before stdio takes over.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file = nullptr;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = ::fdopen(fd, "r");
    // A successful fdopen takes over the descriptor, so it is closed here only when no stream was
    // made.
    if (!file)
        ::close(fd);
    return file;
}

} // namespace

bool Config::ImportFile(const std::string& path, bool optional)
{
    // Tries the path as given, then behind the include directories in order, and reads the first
    // that opens. With directories a and b, x.cfg is sought as x.cfg, a/x.cfg and b/x.cfg. The
    // optional flag excuses a file that cannot be opened, not one whose statements fail.
    std::FILE* file = OpenRegularFile(path);
    for (std::size_t i = 0; !file && i < m_includeDirectories.size(); ++i)
        file = OpenRegularFile(m_includeDirectories[i] + "/" + path);
    if (!file)
        return optional;
    const bool ok = ImportStream(file, path);
    std::fclose(file);
    return ok;
}

// Each stream has its own lexer, so line numbers and handed-back characters of an included file
// stay apart from the including one. The current section and the variables are members and carry
// over both ways. The first failed statement ends the reading; what earlier ones set is not undone
// here.
bool Config::ImportStream(std::FILE* file, const std::string& path)
{
    static const char* const kFunction = "Morvane::Config::ImportFile";
    ConfigLexer lexer(file);
    const char* p = path.c_str();
    bool ok = true;
    for (bool done = false; !done;) {
        const int token = lexer.NextToken();
        switch (token) {
        case TOK_EOF:
            done = true;
            break;
        // Blank lines and the newlines left after section headers and directives arrive here; a
        // key statement consumes its own.
        case TOK_EOL:
            break;
        case '[':
            if (!FinishSectionStmt(lexer)) {
                MV_CONFIG_REPORT(kFunction, "In \"%s:%d\" problem with section definition!", p, lexer.GetLine());
                ok = false;
            }
            break;
        case TOK_STRING:
            if (m_currentSection.empty()) {
                MV_CONFIG_REPORT(kFunction, "In \"%s:%d\" (key, value) pair appeared before a section definition!", p,
                                 lexer.GetLine());
                ok = false;
            } else if (!FinishKeyValueStmt(lexer)) {
                MV_CONFIG_REPORT(kFunction, "In \"%s:%d\" problem with (key,value) statement!", p, lexer.GetLine());
                ok = false;
            }
            break;
        case TOK_VARIABLE:
            MV_CONFIG_REPORT(kFunction, "In %s:%d variable outside of a .define or (key,value) pair!", p,
                             lexer.GetLine());
            ok = false;
            break;
        case TOK_REFERENCE:
            MV_CONFIG_REPORT(kFunction, "In %s:%d item reference outside of a .define or (key,value) pair!", p,
                             lexer.GetLine());
            ok = false;
            break;
        case TOK_INCLUDE:
            if (!FinishIncludeDirectiveStmt(lexer, false)) {
                MV_CONFIG_REPORT(kFunction, "In \"%s:%d\" problem with .include statement!", p, lexer.GetLine());
                ok = false;
            }
            break;
        case TOK_INCLUDEOPTIONAL:
            if (!FinishIncludeDirectiveStmt(lexer, true)) {
                MV_CONFIG_REPORT(kFunction, "In \"%s:%d\" problem with .includeoptional statement!", p,
                                 lexer.GetLine());
                ok = false;
            }
            break;
        case TOK_DEFINE:
            if (!FinishDefineDirectiveStmt(lexer)) {
                MV_CONFIG_REPORT(kFunction, "In \"%s:%d\" problem with .define statment!", p, lexer.GetLine());
                ok = false;
            }
            break;
        case TOK_SECTION:
            if (!FinishSectionDirectiveStmt(lexer)) {
                MV_CONFIG_REPORT(kFunction, "In \"%s:%d\" problem with .section statment!", p, lexer.GetLine());
                ok = false;
            }
            break;
        case TOK_IMPORTENV:
            if (!FinishImportDirectiveStmt(lexer)) {
                MV_CONFIG_REPORT(kFunction, "In \"%s:%d\" problem with .importenv statment!", p, lexer.GetLine());
                ok = false;
            }
            break;
        default:
            MV_CONFIG_REPORT(kFunction, "In %s:%d unexpected token '%s'!", p, lexer.GetLine(),
                             lexer.GetText().c_str());
            ok = false;
            break;
        }
        if (!ok)
            done = true;
    }
    // A read error looks like the end of the file to the lexer; a stream
    // read only in part is not a configuration read.
    if (std::ferror(file))
        ok = false;
    return ok;
}

// Reads the rest of [name] or [name = source] after the opening bracket. A section that already
// exists is kept and becomes current again, so later keys go into it.
bool Config::FinishSectionStmt(ConfigLexer& lexer)
{
    static const char* const kFunction = "Morvane::Config::FinishSectionStmt";
    if (lexer.NextToken() != TOK_STRING) {
        MV_CONFIG_REPORT(kFunction, "Expected TOK_STRING for section name!");
        return false;
    }
    const std::string name = lexer.GetText();
    int token = lexer.NextToken();
    if (token == '=') {
        if (lexer.NextToken() != TOK_STRING) {
            MV_CONFIG_REPORT(kFunction, "Expected TOK_STRING for source section name!");
            return false;
        }
        CopySection(lexer.GetText(), name);
        token = lexer.NextToken();
    }
    if (token != ']') {
        MV_CONFIG_REPORT(kFunction, "Expected ']' to end section definition!");
        return false;
    }
    if (!HasSection(name))
        m_sections.emplace(name, Section{name, ItemMap(100)});
    m_currentSection = name;
    return true;
}

// The key is the lexer's current text and must be copied before the next token replaces it. Values
// are resolved while reading: after .define A 1, the line x = $A stores 1, and a later .define A 2
// leaves x as it is.
bool Config::FinishKeyValueStmt(ConfigLexer& lexer)
{
    static const char* const kFunction = "Morvane::Config::FinishKeyValueStmt";
    const std::string key = lexer.GetText();
    int token = lexer.NextToken();
    if (token != '=') {
        MV_CONFIG_REPORT(kFunction, "Expected token '=', got token '%s'!", lexer.GetText().c_str());
        return false;
    }
    token = lexer.NextToken();
    int kind = TOK_STRING;
    std::string text;
    if (token == TOK_EOL || token == TOK_EOF) {
        // empty value
    } else if (token == TOK_STRING || token == TOK_VARIABLE || token == TOK_REFERENCE) {
        kind = token;
        text = lexer.GetText();
        // One value per line: a = b c fails at c, so a value with blanks needs quotes.
        const int end = lexer.NextToken();
        if (end != TOK_EOL && end != TOK_EOF)
            return false;
    } else {
        MV_CONFIG_REPORT(kFunction, "Expecting string, variable, reference, or EOL/EOF, got '%s'!",
                         lexer.GetText().c_str());
        return false;
    }

    std::string value;
    bool fromEnvironment = false;
    if (kind == TOK_STRING) {
        value = text;
    } else if (kind == TOK_VARIABLE) {
        auto v = m_variables.find(text);
        if (v == m_variables.end()) {
            MV_CONFIG_REPORT(kFunction, "Undefined variable (%s) used by key (%s)", text.c_str(), key.c_str());
            return false;
        }
        value = v->second.value;
        fromEnvironment = v->second.fromEnvironment;
    } else {
        // For net%port the split is at index 3, giving section net and key port. The referenced
        // item must already have been read.
        const std::size_t split = text.find('%');
        if (split == std::string::npos) {
            MV_CONFIG_REPORT(kFunction, "Parse error: invalid reference (%s)", text.c_str());
            return false;
        }
        const Item* item = GetItem(text.substr(0, split), text.substr(split + 1));
        if (!item) {
            MV_CONFIG_REPORT(kFunction, "Undefined reference (%s) used by key (%s)", text.c_str(), key.c_str());
            return false;
        }
        // The environment mark travels with the value, so an item that refers to a marked item is
        // marked too.
        value = item->value;
        fromEnvironment = item->fromEnvironment;
    }
    SetItem(m_currentSection, key, value, fromEnvironment);
    return true;
}

// An include recurses through ImportFile and ImportStream, and m_includeDepth bounds that, so a
// file including itself ends in an error. With a limit of 2, an include met at depth 1 proceeds
// and one at depth 2 is refused, optional or not.
bool Config::FinishIncludeDirectiveStmt(ConfigLexer& lexer, bool optional)
{
    static const char* const kFunction = "Morvane::Config::FinishIncludeDirectiveStmt";
    if (lexer.NextToken() != TOK_STRING) {
        MV_CONFIG_REPORT(kFunction, "Expected TOK_STRING for .include directive");
        return false;
    }
    const std::string path = lexer.GetText();
    if (m_includeDepth + 1 > m_includeDepthLimit) {
        MV_CONFIG_REPORT(kFunction, "Maximum include depth exceeded!  Not including \"%s\"", path.c_str());
        return false;
    }
    ++m_includeDepth;
    const bool ok = ImportFile(path, optional);
    --m_includeDepth;
    return ok;
}

// Name and value must both be plain strings: a newline between them arrives as TOK_EOL and fails,
// and so does a variable or reference. Defining a name again replaces its value for later lines.
bool Config::FinishDefineDirectiveStmt(ConfigLexer& lexer)
{
    static const char* const kFunction = "Morvane::Config::FinishDefineDirectiveStmt";
    if (lexer.NextToken() != TOK_STRING) {
        MV_CONFIG_REPORT(kFunction, "Expected TOK_STRING for .define variable name");
        return false;
    }
    const std::string name = lexer.GetText();
    if (lexer.NextToken() != TOK_STRING) {
        MV_CONFIG_REPORT(kFunction, "Expected TOK_STRING for .define variable value");
        return false;
    }
    m_variables[name] = Variable{lexer.GetText(), false};
    return true;
}

// Makes the same copy as a [target = source] header, but does not itself set m_currentSection, so
// following keys are not redirected.
bool Config::FinishSectionDirectiveStmt(ConfigLexer& lexer)
{
    static const char* const kFunction = "Morvane::Config::FinishSectionDirectiveStmt";
    if (lexer.NextToken() != TOK_STRING) {
        MV_CONFIG_REPORT(kFunction, "Expected TOK_STRING for .section target name");
        return false;
    }
    const std::string target = lexer.GetText();
    if (lexer.NextToken() != '=') {
        MV_CONFIG_REPORT(kFunction, "Expected '=' in .section statement");
        return false;
    }
    if (lexer.NextToken() != TOK_STRING) {
        MV_CONFIG_REPORT(kFunction, "Expected TOK_STRING for .section source name");
        return false;
    }
    CopySection(lexer.GetText(), target);
    return true;
}

// The environment is read once, here, and the result replaces any variable of that name, including
// one set by .define.
bool Config::FinishImportDirectiveStmt(ConfigLexer& lexer)
{
    static const char* const kFunction = "Morvane::Config::FinishImportDirectiveStmt";
    if (lexer.NextToken() != TOK_STRING) {
        MV_CONFIG_REPORT(kFunction, "Expected TOK_STRING for .importenv directive");
        return false;
    }
    const std::string name = lexer.GetText();
    m_variables[name] = Variable{GetEnv(name), true};
    return true;
}

} // namespace Morvane
