// Checks, and on request makes, the rule that lets a test program compile
// its test files in batches (several files included by one generated file,
// so one translation unit): everything a test file declares lies in a
// namespace named after the file. Within a batch the files' anonymous
// namespaces are one namespace and their global names one scope, so a helper
// of one file could silently overload, or be called in place of, a helper of
// another; in namespaces of their own they never meet. A macro would reach
// the files after its own, so a test file #undefs what it #defines. And since
// two files' tests no longer share a scope, a test defined twice is caught
// here rather than by the compiler.
//
//   vx_test_namespaces check ROOT STAMP FILE...
//       Checks the test files of one program, printing each breach as
//       "file:line: error: ..." (paths relative to ROOT) and failing, or
//       writes STAMP when they keep the rule.
//   vx_test_namespaces fix FILE...
//       Puts each file's code after its #include lines in the file's
//       namespace (a named namespace that held the code is then reached
//       through a using-directive); a file that keeps the rule is left as
//       it is.
//
// Two kinds of declaration are no file's own and stay at file scope: those
// with "extern" (what another file or library defines, and C functions,
// which cannot overload) and the replacements of the global operator new
// and operator delete. Likewise a change of warnings by "#pragma GCC
// diagnostic" stays between a push and a pop of the file's own.
//
// A test file is read as C++ tokens (comments, string and character
// literals, raw strings and preprocessor lines understood), not compiled: it
// sees namespaces and braces, which is all the rule needs.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Kind { identifier, literal, punctuation, directive };

struct Token {
    Kind kind;
    std::string text;
    int line;  // 1-based
};

bool isIdentifierStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class Tokenizer {
public:
    explicit Tokenizer(const std::string& text) : m_text(text) {}

    std::vector<Token> run()
    {
        std::vector<Token> tokens;
        bool lineStart = true;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\n') {
                ++m_line;
                ++m_at;
                lineStart = true;
            } else if (c == '\\' && peek(1) == '\n') {
                m_at += 2;
                ++m_line;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++m_at;
            } else if (c == '/' && peek(1) == '/') {
                skipLineComment();
            } else if (c == '/' && peek(1) == '*') {
                skipBlockComment();
            } else if (c == '#' && lineStart) {
                tokens.push_back(directive());
            } else {
                lineStart = false;
                tokens.push_back(token());
            }
        }
        return tokens;
    }

private:
    char peek(std::size_t ahead) const
    {
        return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0';
    }

    void skipLineComment()
    {
        while (m_at < m_text.size() && m_text[m_at] != '\n') {
            if (m_text[m_at] == '\\' && peek(1) == '\n') {
                ++m_line;
                ++m_at;
            }
            ++m_at;
        }
    }

    void skipBlockComment()
    {
        m_at += 2;
        while (m_at < m_text.size() && !(m_text[m_at] == '*' && peek(1) == '/')) {
            if (m_text[m_at] == '\n')
                ++m_line;
            ++m_at;
        }
        m_at = std::min(m_at + 2, m_text.size());
    }

    // A preprocessor line, continuation lines and comments included, as one
    // token: "#", then its words separated by single spaces.
    Token directive()
    {
        Token result{Kind::directive, "#", m_line};
        ++m_at;
        while (m_at < m_text.size() && m_text[m_at] != '\n') {
            const char c = m_text[m_at];
            if (c == '\\' && peek(1) == '\n') {
                m_at += 2;
                ++m_line;
            } else if (c == '/' && peek(1) == '/') {
                skipLineComment();
            } else if (c == '/' && peek(1) == '*') {
                skipBlockComment();
                result.text += ' ';
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                result.text += ' ';
                ++m_at;
            } else {
                result.text += c;
                ++m_at;
            }
        }
        return result;
    }

    Token token()
    {
        const int line = m_line;
        const std::size_t start = m_at;
        const char c = m_text[m_at];
        if (isIdentifierStart(c)) {
            while (m_at < m_text.size() && isIdentifierChar(m_text[m_at]))
                ++m_at;
            const std::string word = m_text.substr(start, m_at - start);
            const char next = peek(0);
            if (next == '"' && !word.empty() && word.back() == 'R' &&
                (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR"))
                return rawString(start, line);
            if ((next == '"' || next == '\'') && (word == "u8" || word == "u" || word == "U" || word == "L"))
                return quoted(start, line);
            return {Kind::identifier, word, line};
        }
        const auto digit = [](char d) { return std::isdigit(static_cast<unsigned char>(d)) != 0; };
        if (digit(c) || (c == '.' && digit(peek(1)))) {
            // A pp-number, digit separators and exponent signs included.
            ++m_at;
            while (m_at < m_text.size()) {
                const char d = m_text[m_at];
                if (isIdentifierChar(d) || d == '.') {
                    ++m_at;
                } else if (d == '\'' && isIdentifierChar(peek(1))) {
                    m_at += 2;
                } else if ((d == '+' || d == '-') && std::string("eEpP").find(m_text[m_at - 1]) != std::string::npos) {
                    ++m_at;
                } else {
                    break;
                }
            }
            return {Kind::literal, m_text.substr(start, m_at - start), line};
        }
        if (c == '"' || c == '\'')
            return quoted(start, line);
        if (c == ':' && peek(1) == ':') {
            m_at += 2;
            return {Kind::punctuation, "::", line};
        }
        ++m_at;
        return {Kind::punctuation, std::string(1, c), line};
    }

    Token quoted(std::size_t start, int line)
    {
        while (m_text[m_at] != '"' && m_text[m_at] != '\'')
            ++m_at;
        const char quote = m_text[m_at++];
        while (m_at < m_text.size() && m_text[m_at] != quote && m_text[m_at] != '\n') {
            if (m_text[m_at] == '\\')
                ++m_at;
            ++m_at;
        }
        ++m_at;
        return {Kind::literal, m_text.substr(start, std::min(m_at, m_text.size()) - start), line};
    }

    Token rawString(std::size_t start, int line)
    {
        ++m_at;  // the quote
        const std::size_t open = m_text.find('(', m_at);
        const std::string close = ")" + m_text.substr(m_at, open == std::string::npos ? 0 : open - m_at) + "\"";
        const std::size_t end = open == std::string::npos ? std::string::npos : m_text.find(close, open);
        const std::size_t stop = end == std::string::npos ? m_text.size() : end + close.size();
        m_line += static_cast<int>(std::count(m_text.begin() + static_cast<long>(m_at),
                                              m_text.begin() + static_cast<long>(stop), '\n'));
        m_at = stop;
        return {Kind::literal, m_text.substr(start, stop - start), line};
    }

    const std::string& m_text;
    std::size_t m_at = 0;
    int m_line = 1;
};

// The namespace a test file's names live in: its file name without the
// extension, made an identifier.
std::string namespaceOf(const fs::path& file)
{
    std::string name = file.stem().string();
    for (char& c : name) {
        if (!isIdentifierChar(c))
            c = '_';
    }
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        name.insert(0, "t_");
    return name;
}

const std::set<std::string> kTestMacros = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P"};

struct Breach {
    int line;
    std::string text;
};

struct TestDefinition {
    std::string name;  // Suite.Name
    int line;
};

// A declaration or namespace block at file scope, as the converter sees it.
struct TopItem {
    std::size_t first;  // index of its first token
    std::size_t last;  // index of its last token
    bool fileScopeByNature;  // extern, or a global operator new or delete
    bool isNamespace;
    std::string name;  // a namespace's ("" when anonymous)
    std::size_t brace;  // a namespace's "{"
};

class TestFile {
public:
    TestFile(fs::path path, std::string text)
        : m_path(std::move(path)), m_text(std::move(text)), m_own(namespaceOf(m_path)),
          m_tokens(Tokenizer(m_text).run())
    {
        scanBody(0, false, true);
        checkPreprocessor();
    }

    const std::string& ownNamespace() const { return m_own; }
    const std::vector<Breach>& breaches() const { return m_breaches; }
    const std::vector<TestDefinition>& tests() const { return m_tests; }
    const std::vector<Token>& tokens() const { return m_tokens; }
    const std::vector<TopItem>& topItems() const { return m_topItems; }
    bool hasOwnNamespace() const { return m_hasOwn; }
    const std::string& text() const { return m_text; }

private:
    bool is(std::size_t at, const char* text) const
    {
        return at < m_tokens.size() && m_tokens[at].kind != Kind::literal && m_tokens[at].text == text;
    }

    // From `at` (just past a "{" or at the file's start) to the matching
    // "}" (its index) or the end; `owned` tells whether the file's own
    // namespace encloses this body.
    std::size_t scanBody(std::size_t at, bool owned, bool fileScope)
    {
        while (at < m_tokens.size()) {
            const Token& token = m_tokens[at];
            if (token.kind == Kind::directive || is(at, ";")) {
                ++at;
            } else if (is(at, "}")) {
                return at;
            } else if (is(at, "namespace") || (is(at, "inline") && is(at + 1, "namespace"))) {
                at = scanNamespace(at, owned, fileScope);
            } else if (is(at, "extern") && at + 2 < m_tokens.size() && m_tokens[at + 1].kind == Kind::literal &&
                       is(at + 2, "{")) {
                // A linkage block: C names, which no namespace holds apart.
                const std::size_t close = skipTo(scanBody(at + 3, true, false));
                if (fileScope)
                    m_topItems.push_back({at, std::min(close, m_tokens.size() - 1), true, false, {}, 0});
                at = close + 1;
            } else {
                const std::size_t end = scanDeclaration(at, owned, fileScope);
                if (fileScope)
                    m_topItems.push_back({at, end - 1, fileScopeByNature(at), false, {}, 0});
                at = end;
            }
        }
        return at;
    }

    std::size_t scanNamespace(std::size_t at, bool owned, bool fileScope)
    {
        const std::size_t open = at;
        if (is(at, "inline"))
            ++at;
        ++at;
        std::vector<std::string> names;
        while (at < m_tokens.size() && !is(at, "{") && !is(at, "=") && !is(at, ";")) {
            if (m_tokens[at].kind == Kind::identifier && m_tokens[at].text != "inline")
                names.push_back(m_tokens[at].text);
            ++at;
        }
        if (!is(at, "{")) {
            // A namespace alias is a declaration like any other.
            const std::size_t end = scanDeclaration(open, owned, fileScope);
            if (fileScope)
                m_topItems.push_back({open, end - 1, false, false, {}, 0});
            return end;
        }
        const bool anonymous = names.empty();
        const bool ownHere = owned || std::find(names.begin(), names.end(), m_own) != names.end();
        if (std::find(names.begin(), names.end(), m_own) != names.end())
            m_hasOwn = true;
        if (anonymous && !owned)
            breach(m_tokens[open].line, "an anonymous namespace");
        const std::size_t brace = at;
        const std::size_t close = skipTo(scanBody(at + 1, ownHere || anonymous, false));
        if (fileScope) {
            std::string joined;
            for (const std::string& name : names)
                joined += (joined.empty() ? "" : "::") + name;
            m_topItems.push_back({open, std::min(close, m_tokens.size() - 1), false, true, joined, brace});
        }
        return close + 1;
    }

    // One declaration at namespace scope, from `at` to just past its end: a
    // ";" outside brackets, or a "}" closing its body (and a ";" right
    // after it).
    std::size_t scanDeclaration(std::size_t at, bool owned, bool fileScope)
    {
        const std::size_t start = at;
        int depth = 0;
        bool sawBody = false;
        while (at < m_tokens.size()) {
            const Token& token = m_tokens[at];
            if (token.kind == Kind::punctuation) {
                const char c = token.text[0];
                if (c == '(' || c == '[' || c == '{') {
                    ++depth;
                } else if (c == ')' || c == ']' || c == '}') {
                    if (depth == 0)
                        break;  // a brace of the enclosing block: the file is cut short
                    --depth;
                    if (depth == 0 && c == '}') {
                        sawBody = true;
                        ++at;
                        break;
                    }
                } else if (c == ';' && depth == 0) {
                    ++at;
                    break;
                }
            }
            ++at;
        }
        if (sawBody && is(at, ";"))
            ++at;
        noteTest(start);
        if (!owned && !(fileScope && fileScopeByNature(start)))
            breach(m_tokens[start].line, describe(start));
        return std::max(at, start + 1);
    }

    // Whether the declaration at `at` belongs at file scope whatever file
    // holds it: one with "extern", the definition of a name declared
    // elsewhere (a qualified name: flashfix::sha1), or a global operator new
    // or delete.
    bool fileScopeByNature(std::size_t at) const
    {
        if (is(at, "extern"))
            return true;
        if (is(at, "using") || is(at, "typedef") || is(at, "namespace"))
            return false;
        std::size_t name = m_tokens.size();
        for (std::size_t i = at; i < m_tokens.size(); ++i) {
            if (is(i, "(") || is(i, "{") || is(i, ";") || is(i, "=") || is(i, ":"))
                break;
            if (is(i, "operator") && (is(i + 1, "new") || is(i + 1, "delete")))
                return true;
            if (m_tokens[i].kind == Kind::identifier)
                name = i;
        }
        return name != m_tokens.size() && name >= at + 2 && is(name - 1, "::") &&
               m_tokens[name - 2].kind == Kind::identifier;
    }

    // What a declaration declares, for a message: a test's name, or the last
    // identifier before its parameters, body, initialiser or end.
    std::string describe(std::size_t at) const
    {
        if (kTestMacros.count(m_tokens[at].text) != 0) {
            if (const std::string test = testAt(at); !test.empty())
                return "test " + test;
        }
        if (is(at, "using")) {
            std::string text = "using";
            for (std::size_t i = at + 1; i < m_tokens.size() && !is(i, ";") && i < at + 12; ++i)
                text += (m_tokens[i].text == "::" || m_tokens[i - 1].text == "::" ? "" : " ") + m_tokens[i].text;
            return "\"" + text + ";\"";
        }
        std::string name;
        for (std::size_t i = at; i < m_tokens.size(); ++i) {
            const std::string& text = m_tokens[i].text;
            if (m_tokens[i].kind == Kind::punctuation && (text == "(" || text == "{" || text == "=" || text == ";" ||
                                                          text == ":" || text == "["))
                break;
            if (m_tokens[i].kind == Kind::identifier)
                name = text;
        }
        return name.empty() ? "a declaration" : "`" + name + "`";
    }

    // "Suite.Name" when a test macro starts at `at`, else "".
    std::string testAt(std::size_t at) const
    {
        if (is(at + 1, "(") && at + 5 < m_tokens.size() && m_tokens[at + 2].kind == Kind::identifier &&
            is(at + 3, ",") && m_tokens[at + 4].kind == Kind::identifier && is(at + 5, ")"))
            return m_tokens[at + 2].text + "." + m_tokens[at + 4].text;
        return {};
    }

    void noteTest(std::size_t at)
    {
        if (kTestMacros.count(m_tokens[at].text) == 0)
            return;
        if (const std::string test = testAt(at); !test.empty())
            m_tests.push_back({test, m_tokens[at].line});
    }

    std::size_t skipTo(std::size_t at) const { return std::min(at, m_tokens.size()); }

    void breach(int line, const std::string& what)
    {
        m_breaches.push_back({line, what + " lies outside namespace " + m_own});
    }

    // Macros and changes of warnings reach the files after this one in its
    // batch unless the file ends them.
    void checkPreprocessor()
    {
        std::map<std::string, int> defined;
        int pushed = 0;
        int pushLine = 0;
        for (const Token& token : m_tokens) {
            if (token.kind != Kind::directive)
                continue;
            std::istringstream words(token.text.substr(1));
            std::string word, name, kind;
            words >> word >> name >> kind;
            if (word == "define") {
                defined.emplace(name.substr(0, name.find('(')), token.line);
            } else if (word == "undef") {
                defined.erase(name);
            } else if (word == "pragma" && (name == "GCC" || name == "clang") && kind == "diagnostic") {
                std::string action;
                words >> action;
                if (action == "push") {
                    ++pushed;
                    pushLine = token.line;
                } else if (action == "pop") {
                    pushed = std::max(0, pushed - 1);
                } else if (pushed == 0) {
                    m_breaches.push_back({token.line, "this change of warnings reaches the files after this one in "
                                                      "its batch; put it between \"#pragma " + name +
                                                          " diagnostic push\" and a pop at the end of the file"});
                }
            }
        }
        if (pushed > 0)
            m_breaches.push_back({pushLine, "this \"#pragma diagnostic push\" has no pop in the file"});
        for (const auto& [name, line] : defined)
            m_breaches.push_back({line, "macro " + name + " reaches the files after this one in its batch; "
                                        "#undef it at the end of the file"});
    }

    fs::path m_path;
    std::string m_text;
    std::string m_own;
    std::vector<Token> m_tokens;
    std::vector<Breach> m_breaches;
    std::vector<TestDefinition> m_tests;
    std::vector<TopItem> m_topItems;
    bool m_hasOwn = false;
};

bool readFile(const fs::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

std::string shown(const fs::path& file, const fs::path& root)
{
    const fs::path relative = file.lexically_relative(root);
    return relative.empty() || *relative.begin() == ".." ? file.string() : relative.string();
}

int check(const fs::path& root, const fs::path& stamp, const std::vector<fs::path>& files)
{
    int errors = 0;
    bool namespaceErrors = false;
    std::map<std::string, std::string> namespaces;  // namespace -> file
    std::map<std::string, std::string> tests;  // Suite.Name -> file:line
    for (const fs::path& file : files) {
        std::string text;
        if (!readFile(file, text)) {
            std::cerr << shown(file, root) << ": error: cannot be read\n";
            ++errors;
            continue;
        }
        const TestFile test(file, text);
        const std::string where = shown(file, root);
        if (const auto [other, fresh] = namespaces.emplace(test.ownNamespace(), where); !fresh) {
            std::cerr << where << ": error: its namespace " << test.ownNamespace() << " is also that of "
                      << other->second << " in the same test program; rename one of the files\n";
            ++errors;
        }
        for (const Breach& breach : test.breaches()) {
            std::cerr << where << ":" << breach.line << ": error: " << breach.text << "\n";
            namespaceErrors = true;
            ++errors;
        }
        for (const TestDefinition& defined : test.tests()) {
            const std::string at = where + ":" + std::to_string(defined.line);
            if (const auto [other, fresh] = tests.emplace(defined.name, at); !fresh) {
                std::cerr << at << ": error: test " << defined.name << " is also defined at " << other->second
                          << "\n";
                ++errors;
            }
        }
    }
    if (namespaceErrors) {
        std::cerr << "note: a test program compiles its test files in batches, several files in one translation "
                     "unit, where the files' anonymous namespaces are one namespace and their global names one "
                     "scope. So everything a test file declares, its tests included, lies in a namespace named "
                     "after the file (for x_test.cpp: namespace x_test { ... } around all that follows the "
                     "#include lines; it may sit inside another namespace), and a macro it defines is #undef'd "
                     "at its end. scripts/name-test-namespaces FILE... puts a file's code in its namespace.\n";
    }
    if (errors != 0)
        return 1;
    std::ofstream(stamp) << "checked\n";
    return 0;
}

// The text of `file` with its code in its own namespace, or "" with a
// reason when that cannot be done safely.
std::string converted(const TestFile& file, std::string& reason)
{
    const std::vector<Token>& tokens = file.tokens();
    const std::vector<TopItem>& items = file.topItems();
    const std::string& own = file.ownNamespace();
    if (file.hasOwnNamespace()) {
        reason = "part of its code is in namespace " + own + " already; move the rest into it by hand";
        return {};
    }
    // The namespace opens before the first declaration that is the file's
    // own; what belongs at file scope may only come before it.
    std::size_t firstOwn = 0;
    while (firstOwn < items.size() && items[firstOwn].fileScopeByNature)
        ++firstOwn;
    if (firstOwn == items.size())
        return file.text();
    for (std::size_t i = firstOwn; i < items.size(); ++i) {
        if (items[i].fileScopeByNature) {
            reason = "line " + std::to_string(tokens[items[i].first].line) +
                     " belongs at file scope but follows the file's own code; convert the file by hand";
            return {};
        }
    }
    const std::size_t start = items[firstOwn].first;
    // An #include between the file's declarations stays at file scope: the
    // namespace closes before it and opens again after it.
    std::set<int> includes;
    for (std::size_t i = start, item = firstOwn; i < tokens.size(); ++i) {
        while (item < items.size() && items[item].last < i)
            ++item;
        std::istringstream words(tokens[i].kind == Kind::directive ? tokens[i].text.substr(1) : "");
        std::string word;
        words >> word;
        if (word != "include")
            continue;
        if (item < items.size() && items[item].first < i) {
            reason = "the #include on line " + std::to_string(tokens[i].line) + " lies inside a declaration";
            return {};
        }
        includes.insert(tokens[i].line);
    }
    std::vector<std::string> lines;
    {
        std::istringstream in(file.text());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    auto aloneOnTheirLine = [&](std::size_t from, std::size_t to) {
        const int line = tokens[from].line;
        return tokens[to].line == line && (from == 0 || tokens[from - 1].line != line) &&
               (to + 1 == tokens.size() || tokens[to + 1].line != line);
    };
    // Named namespaces at file scope are dissolved into the file's own; its
    // code reaches their names through a using-directive.
    std::set<int> dropped;
    std::vector<std::string> usings;
    for (std::size_t i = firstOwn; i < items.size(); ++i) {
        const TopItem& item = items[i];
        if (!item.isNamespace || item.name.empty())
            continue;
        if (!aloneOnTheirLine(item.first, item.brace) || !aloneOnTheirLine(item.last, item.last) ||
            tokens[item.last].text != "}") {
            reason = "namespace " + item.name + " (line " + std::to_string(tokens[item.first].line) +
                     ") does not open and close on lines of its own";
            return {};
        }
        dropped.insert(tokens[item.first].line);
        dropped.insert(tokens[item.last].line);
        if (std::find(usings.begin(), usings.end(), item.name) == usings.end())
            usings.push_back(item.name);
    }
    // The namespace opens on the first line that is not blank after what
    // precedes the file's own code (its #include lines, mostly): before the
    // comment that introduces that code, if any.
    std::size_t insert = start == 0 ? 0 : static_cast<std::size_t>(tokens[start - 1].line);
    while (insert < lines.size() && lines[insert].find_first_not_of(" \t\r") == std::string::npos)
        ++insert;
    const auto startsWith = [&](std::size_t line, const char* text) {
        return line < lines.size() && lines[line].rfind(text, 0) == 0;
    };
    std::string opening = "namespace " + own + " {\n";
    if (!usings.empty())
        opening += "\n";
    for (const std::string& name : usings)
        opening += "using namespace " + name + ";\n";
    if (!startsWith(insert, usings.empty() ? "namespace {" : "using "))
        opening += "\n";

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == insert)
            out += opening;
        const int line = static_cast<int>(i) + 1;
        if (includes.count(line) != 0 && includes.count(line - 1) == 0)
            out += "}  // namespace " + own + "\n\n";
        if (dropped.count(line) == 0)
            out += lines[i] + "\n";
        if (includes.count(line) != 0 && includes.count(line + 1) == 0)
            out += "\nnamespace " + own + " {\n";
    }
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
        out.pop_back();
    const std::size_t lastLine = out.rfind('\n', out.size() - 2) + 1;
    if (out.compare(lastLine, 16, "}  // namespace\n") != 0)
        out += "\n";
    out += "}  // namespace " + own + "\n";
    return out;
}

int fix(const std::vector<fs::path>& files)
{
    int errors = 0;
    for (const fs::path& file : files) {
        std::string text;
        if (!readFile(file, text)) {
            std::cerr << file.string() << ": error: cannot be read\n";
            ++errors;
            continue;
        }
        const TestFile test(file, text);
        if (test.breaches().empty())
            continue;
        std::string reason;
        const std::string result = converted(test, reason);
        if (result.empty()) {
            std::cerr << file.string() << ": error: not converted: " << reason << "\n";
            ++errors;
            continue;
        }
        const TestFile again(file, result);
        for (const Breach& breach : again.breaches())
            std::cerr << file.string() << ":" << breach.line << ": warning: still: " << breach.text << "\n";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << result;
        std::cout << "put in namespace " << test.ownNamespace() << ": " << file.string() << "\n";
    }
    return errors == 0 ? 0 : 1;
}

int usage()
{
    std::cerr << "usage: vx_test_namespaces check ROOT STAMP FILE...\n"
                 "       vx_test_namespaces fix FILE...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "check")
        return check(args[1], args[2], std::vector<fs::path>(args.begin() + 3, args.end()));
    if (args.size() >= 1 && args[0] == "fix")
        return fix(std::vector<fs::path>(args.begin() + 1, args.end()));
    return usage();
}
