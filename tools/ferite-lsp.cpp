// ferite-lsp: a language server for game scripts, spoken over standard input and output
// (JSON-RPC with Content-Length framing). It reports the compiler's errors as the author types,
// completes the script's own names and the engine's functions, shows an engine function's
// documentation on hover, finds where a name is declared across the files a script `uses`, and
// lists a file's declarations.
//
// Names and declarations come from ferite's own parser; while the text does not parse, the last
// text that did stands in for it. The engine's functions, their parameters and their one-line
// descriptions are read from the author documentation built into the program (docs/*.md), the
// one place that describes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "OrvoEngineModuleNames.h"
#include "ast.h"
#include "ferite.h"
#include "loader.h"
#include "parser.h"

namespace orvo {
extern const unsigned char scriptApiDoc[];
extern const size_t scriptApiDocSize;
extern const unsigned char engineModulesDoc[];
extern const size_t engineModulesDocSize;
extern const unsigned char runtimeModulesDoc[];
extern const size_t runtimeModulesDocSize;
}  // namespace orvo

namespace {

using json = nlohmann::json;
namespace ast = ferite::ast;

// LSP's numbers for the kinds used here.
enum SymbolKind {
    SK_MODULE = 2,
    SK_NAMESPACE = 3,
    SK_CLASS = 5,
    SK_METHOD = 6,
    SK_FIELD = 8,
    SK_CONSTRUCTOR = 9,
    SK_INTERFACE = 11,
    SK_FUNCTION = 12,
    SK_VARIABLE = 13
};
enum CompletionKind {
    CK_METHOD = 2,
    CK_FUNCTION = 3,
    CK_CONSTRUCTOR = 4,
    CK_FIELD = 5,
    CK_VARIABLE = 6,
    CK_CLASS = 7,
    CK_INTERFACE = 8,
    CK_MODULE = 9
};
enum ErrorCode {
    PARSE_ERROR = -32700,
    INVALID_REQUEST = -32600,
    METHOD_NOT_FOUND = -32601,
    INVALID_PARAMS = -32602,
    SERVER_NOT_INITIALIZED = -32002
};

// ---------------------------------------------------------------------------------------------
// The engine's functions, as the documentation describes them
// ---------------------------------------------------------------------------------------------

struct ApiFunction {
    std::string ns;  // Engine, Graphics, Array, ...
    std::string name;
    std::string params;  // as documented: "x, y, width, height" or "string file"
    std::string result;  // what follows "→" in the documentation, or ""
    std::string doc;     // the first sentence of its description
};

std::string trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The first sentence: up to a full stop that a capital, a backtick or the end follows.
std::string firstSentence(const std::string &text) {
    for (size_t at = text.find(". "); at != std::string::npos; at = text.find(". ", at + 1)) {
        char next = at + 2 < text.size() ? text[at + 2] : '\0';
        if (std::isupper((unsigned char)next) || next == '`') return text.substr(0, at + 1);
    }
    return text;
}

// Every `Namespace.name(parameters)` of a heading or of a table row's first cell, with what
// "→" names after it and the description that goes with it: the paragraph under a heading,
// the other cells of a row.
std::vector<ApiFunction> readApiDocumentation(const std::string &markdown) {
    static const std::regex call(R"re(`([A-Z]\w*)\.(\w+)\(([^)`]*)\)`)re");
    static const std::regex result(R"re(→ (.*)$)re");
    std::vector<std::string> lines;
    std::istringstream in(markdown);
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    std::vector<ApiFunction> functions;
    bool inCode = false;
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string &line = lines[index];
        if (line.compare(0, 3, "```") == 0) inCode = !inCode;
        if (inCode) continue;
        std::string calls, doc;
        if (line.compare(0, 4, "### ") == 0 || line.compare(0, 5, "#### ") == 0) {
            calls = line.substr(line.find(' ') + 1);
            std::string paragraph;
            for (size_t next = index + 1; next < lines.size() && !trim(lines[next]).empty(); ++next) {
                if (lines[next][0] == '#' || lines[next].compare(0, 3, "```") == 0) break;
                paragraph += (paragraph.empty() ? "" : " ") + trim(lines[next]);
            }
            doc = firstSentence(paragraph);
        } else if (line.compare(0, 3, "| `") == 0) {
            std::vector<std::string> cells;
            std::string rest = line.substr(1);
            for (size_t bar; (bar = rest.find(" |")) != std::string::npos; rest = rest.substr(bar + 2))
                cells.push_back(trim(rest.substr(0, bar)));
            if (cells.size() < 2) continue;
            calls = cells[0];
            for (size_t cell = 1; cell < cells.size(); ++cell)
                if (!cells[cell].empty()) doc += (doc.empty() ? "" : "; ") + firstSentence(cells[cell]);
        } else {
            continue;
        }
        std::smatch returned;
        std::string resultText = std::regex_search(calls, returned, result) ? trim(returned[1]) : "";
        for (std::sregex_iterator match(calls.begin(), calls.end(), call), end; match != end; ++match)
            functions.push_back({(*match)[1], (*match)[2], (*match)[3], resultText, doc});
    }
    return functions;
}

const std::vector<ApiFunction> &apiFunctions() {
    static const std::vector<ApiFunction> functions = [] {
        std::vector<ApiFunction> all;
        std::set<std::string> seen;
        // The engine's own page first: where a module page describes the same call again
        // (Number.round with `uses "math"`), the engine's description stands.
        for (auto [bytes, size] : {std::pair{orvo::scriptApiDoc, orvo::scriptApiDocSize},
                                   {orvo::engineModulesDoc, orvo::engineModulesDocSize},
                                   {orvo::runtimeModulesDoc, orvo::runtimeModulesDocSize}}) {
            for (ApiFunction &function : readApiDocumentation(std::string((const char *)bytes, size)))
                if (seen.insert(function.ns + "." + function.name + "(" + function.params).second)
                    all.push_back(std::move(function));
        }
        return all;
    }();
    return functions;
}

std::string apiSignature(const ApiFunction &function) {
    std::string text = function.ns + "." + function.name + "(" + function.params + ")";
    return function.result.empty() ? text : text + " → " + function.result;
}

// ---------------------------------------------------------------------------------------------
// Text positions: LSP counts UTF-16 code units within a line, the parser counts lines from 1
// ---------------------------------------------------------------------------------------------

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

int utf16Column(const std::string &line, size_t byte) {
    int column = 0;
    for (size_t at = 0; at < byte && at < line.size(); ++at) {
        unsigned char c = line[at];
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        column += c >= 0xF0 ? 2 : 1;       // four-byte characters are two UTF-16 units
    }
    return column;
}

size_t byteOffset(const std::string &line, int column) {
    size_t at = 0;
    for (int units = 0; at < line.size() && units < column;) {
        unsigned char c = line[at];
        units += c >= 0xF0 ? 2 : 1;
        do ++at;
        while (at < line.size() && ((unsigned char)line[at] & 0xC0) == 0x80);
    }
    return at;
}

bool isWordChar(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

json position(int line0, int column) { return {{"line", line0}, {"character", column}}; }

// The range of `name` as a whole word on the 1-based line; the line's start when it is not there.
json nameRange(const std::vector<std::string> &lines, int line, const std::string &name) {
    int line0 = std::max(line - 1, 0);
    if (line0 >= (int)lines.size()) return {{"start", position(line0, 0)}, {"end", position(line0, 0)}};
    const std::string &text = lines[line0];
    for (size_t at = text.find(name); !name.empty() && at != std::string::npos;
         at = text.find(name, at + 1)) {
        bool starts = at == 0 || !isWordChar(text[at - 1]);
        bool ends = at + name.size() >= text.size() || !isWordChar(text[at + name.size()]);
        if (starts && ends)
            return {{"start", position(line0, utf16Column(text, at))},
                    {"end", position(line0, utf16Column(text, at + name.size()))}};
    }
    return {{"start", position(line0, 0)}, {"end", position(line0, 0)}};
}

// ---------------------------------------------------------------------------------------------
// Files: the editor's text where it holds one, the disk's otherwise
// ---------------------------------------------------------------------------------------------

std::string uriToPath(const std::string &uri) {
    if (uri.compare(0, 7, "file://") != 0) return uri;
    std::string path;
    for (size_t at = 7; at < uri.size(); ++at) {
        if (uri[at] == '%' && at + 2 < uri.size() && std::isxdigit((unsigned char)uri[at + 1]) &&
            std::isxdigit((unsigned char)uri[at + 2])) {
            path += (char)std::stoi(uri.substr(at + 1, 2), nullptr, 16);
            at += 2;
        } else {
            path += uri[at];
        }
    }
    return path;
}

std::string pathToUri(const std::string &path) {
    static const char *hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr)
            uri += (char)c;
        else
            uri += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return uri;
}

std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string canonical(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

struct SourceFile {
    std::string path;
    std::string uri;  // as the client named it, for an open file; "" for one read from disk
    std::string text;
    std::vector<std::string> lines;
    std::shared_ptr<const ast::Script> tree;  // the last text that parsed; null when none did
};

std::map<std::string, SourceFile> openFiles;  // by canonical path

void parseInto(SourceFile &file) {
    file.lines = splitLines(file.text);
    ferite::ParseError error;
    std::unique_ptr<ast::Script> tree = ferite::parse_script(file.text, file.path, error);
    if (tree != nullptr) file.tree = std::move(tree);
}

// A file that a script uses: from the editor when open there, else read and parsed from disk.
const SourceFile *sourceFile(const std::string &path) {
    static std::map<std::string, std::pair<struct timespec, SourceFile>> fromDisk;
    std::string key = canonical(path);
    auto open = openFiles.find(key);
    if (open != openFiles.end()) return &open->second;
    struct stat info;
    if (stat(key.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    auto cached = fromDisk.find(key);
    if (cached != fromDisk.end() && cached->second.first.tv_sec == info.st_mtim.tv_sec &&
        cached->second.first.tv_nsec == info.st_mtim.tv_nsec)
        return &cached->second.second;
    std::ifstream in(key, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    SourceFile &file = fromDisk[key].second;
    fromDisk[key].first = info.st_mtim;
    file = SourceFile{key, "", text.str(), {}, nullptr};
    parseInto(file);
    return &file;
}

// Where `uses "name"` in the file `user` finds a script file, as the compiler looks for it:
// beside the using file, then in the folder of the script being compiled (the working
// directory of the engine); a name without an extension tries .fec, .feh and .fe. Empty for
// the runtime's and the engine's modules, which are no files.
std::string resolveUses(const std::string &name, const std::string &user, const std::string &root) {
    std::vector<std::string> candidates;
    if (name.find('.') != std::string::npos)
        candidates.push_back(name);
    else
        candidates = {name + ".fec", name + ".feh", name + ".fe"};
    for (const std::string &candidate : candidates) {
        if (candidate.empty()) continue;
        std::vector<std::string> places;
        if (candidate[0] == '/')
            places.push_back(candidate);
        else
            places = {folderOf(user) + "/" + candidate, folderOf(root) + "/" + candidate};
        for (const std::string &place : places) {
            struct stat info;
            if (stat(place.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return canonical(place);
        }
    }
    return "";
}

// The file and every file it uses, directly or through others, the file itself first.
std::vector<const SourceFile *> fileAndUses(const SourceFile &root) {
    std::vector<const SourceFile *> files{&root};
    std::set<std::string> seen{root.path};
    for (size_t next = 0; next < files.size(); ++next) {
        if (files[next]->tree == nullptr) continue;
        for (const ast::DeclPtr &decl : files[next]->tree->declarations) {
            if (decl->kind != ast::DeclKind::Uses) continue;
            for (const std::string &name : decl->as<ast::Uses>().names) {
                std::string path = resolveUses(name, files[next]->path, root.path);
                if (path.empty() || !seen.insert(path).second) continue;
                if (const SourceFile *used = sourceFile(path)) files.push_back(used);
            }
        }
    }
    return files;
}

// ---------------------------------------------------------------------------------------------
// Declarations of a parsed file
// ---------------------------------------------------------------------------------------------

struct Symbol {
    std::string name;
    std::string container;  // dotted names of the enclosing namespaces and classes, or ""
    int kind = SK_VARIABLE;
    int line = 0, endLine = 0;
    std::string detail;
    std::vector<Symbol> children;
};

// A function's parameters and local variables, for names used inside its lines.
struct LocalScope {
    int fromLine = 0, toLine = 0;
    std::vector<Symbol> names;
};

struct Declarations {
    std::vector<Symbol> symbols;  // as nested in the file
    std::vector<LocalScope> scopes;
};

std::string paramText(const ast::ParamList &list) {
    std::string text;
    for (const ast::Param &param : list.params) text += (text.empty() ? "" : ", ") + param.name;
    if (list.variadic) text += text.empty() ? "..." : ", ...";
    return text;
}

void collectLocals(const ast::Stmt *statement, std::vector<Symbol> &names) {
    if (statement == nullptr) return;
    switch (statement->kind) {
    case ast::StmtKind::Block:
        for (const ast::StmtPtr &inner : statement->as<ast::Block>().statements)
            collectLocals(inner.get(), names);
        break;
    case ast::StmtKind::VarDecl:
        for (const ast::VarItem &item : statement->as<ast::VarDecl>().items)
            names.push_back({item.name, "", SK_VARIABLE, item.line, item.line, "", {}});
        break;
    case ast::StmtKind::If:
        collectLocals(statement->as<ast::If>().then_branch.get(), names);
        collectLocals(statement->as<ast::If>().else_branch.get(), names);
        break;
    case ast::StmtKind::While: collectLocals(statement->as<ast::While>().body.get(), names); break;
    case ast::StmtKind::DoWhile: collectLocals(statement->as<ast::DoWhile>().body.get(), names); break;
    case ast::StmtKind::For:
        collectLocals(statement->as<ast::For>().init.get(), names);
        collectLocals(statement->as<ast::For>().body.get(), names);
        break;
    case ast::StmtKind::Switch:
        for (const ast::SwitchCase &branch : statement->as<ast::Switch>().cases)
            for (const ast::StmtPtr &inner : branch.statements) collectLocals(inner.get(), names);
        break;
    case ast::StmtKind::Monitor: {
        const ast::Monitor &monitor = statement->as<ast::Monitor>();
        collectLocals(monitor.body.get(), names);
        if (!monitor.error_name.empty() && monitor.handler != nullptr)
            names.push_back(
                {monitor.error_name, "", SK_VARIABLE, monitor.handler->line, monitor.handler->line, "", {}});
        collectLocals(monitor.handler.get(), names);
        collectLocals(monitor.else_branch.get(), names);
        break;
    }
    default: break;
    }
}

void collectDecl(const ast::Decl &decl, const std::string &container, std::vector<Symbol> &into,
                 std::vector<LocalScope> &scopes, bool inClass) {
    auto joined = [&](const std::string &name) { return container.empty() ? name : container + "." + name; };
    switch (decl.kind) {
    case ast::DeclKind::Namespace: {
        const ast::Namespace &ns = decl.as<ast::Namespace>();
        Symbol symbol{ns.name, container, SK_NAMESPACE, ns.line, std::max(ns.end_line, ns.line), "", {}};
        for (const ast::DeclPtr &member : ns.members)
            collectDecl(*member, joined(ns.name), symbol.children, scopes, false);
        into.push_back(std::move(symbol));
        break;
    }
    case ast::DeclKind::Class: {
        const ast::Class &cls = decl.as<ast::Class>();
        std::string name = cls.name.substr(cls.name.rfind('.') + 1);
        Symbol symbol{name,
                      container,
                      SK_CLASS,
                      cls.line,
                      std::max(cls.end_line, cls.line),
                      cls.extends.empty() ? "" : "extends " + cls.extends,
                      {}};
        for (const ast::DeclPtr &member : cls.members)
            collectDecl(*member, joined(name), symbol.children, scopes, true);
        into.push_back(std::move(symbol));
        break;
    }
    case ast::DeclKind::Protocol: {
        const ast::Protocol &protocol = decl.as<ast::Protocol>();
        Symbol symbol{protocol.name,
                      container,
                      SK_INTERFACE,
                      protocol.line,
                      std::max(protocol.end_line, protocol.line),
                      "",
                      {}};
        for (const auto &method : protocol.methods)
            collectDecl(*method, joined(protocol.name), symbol.children, scopes, true);
        into.push_back(std::move(symbol));
        break;
    }
    case ast::DeclKind::Function: {
        const ast::Function &function = decl.as<ast::Function>();
        int kind = function.function_kind == ast::FunctionKind::Constructor ? SK_CONSTRUCTOR
                   : inClass                                                ? SK_METHOD
                                                                            : SK_FUNCTION;
        int endLine =
            function.body != nullptr ? std::max(function.body->end_line, function.line) : function.line;
        into.push_back({function.name,
                        container,
                        kind,
                        function.line,
                        endLine,
                        "(" + paramText(function.params) + ")",
                        {}});
        LocalScope scope{function.line, endLine, {}};
        for (const ast::Param &param : function.params.params)
            scope.names.push_back({param.name, "", SK_VARIABLE, param.line, param.line, "", {}});
        collectLocals(function.body.get(), scope.names);
        scopes.push_back(std::move(scope));
        break;
    }
    case ast::DeclKind::Variables:
        for (const ast::ConstItem &item : decl.as<ast::Variables>().items)
            into.push_back(
                {item.name, container, inClass ? SK_FIELD : SK_VARIABLE, item.line, item.line, "", {}});
        break;
    case ast::DeclKind::Global:
        for (const auto &variables : decl.as<ast::Global>().variables)
            collectDecl(*variables, container, into, scopes, false);
        break;
    default: break;
    }
}

Declarations declarationsOf(const ast::Script &tree) {
    Declarations found;
    for (const ast::DeclPtr &decl : tree.declarations)
        collectDecl(*decl, "", found.symbols, found.scopes, false);
    if (tree.main != nullptr)
        for (const ast::StmtPtr &statement : tree.main->statements)
            if (statement->kind == ast::StmtKind::VarDecl)
                for (const ast::VarItem &item : statement->as<ast::VarDecl>().items)
                    found.symbols.push_back({item.name, "", SK_VARIABLE, item.line, item.line, "", {}});
    return found;
}

void flatten(const std::vector<Symbol> &symbols, std::vector<const Symbol *> &into) {
    for (const Symbol &symbol : symbols) {
        into.push_back(&symbol);
        flatten(symbol.children, into);
    }
}

int completionKind(int symbolKind) {
    switch (symbolKind) {
    case SK_NAMESPACE: return CK_MODULE;
    case SK_CLASS: return CK_CLASS;
    case SK_INTERFACE: return CK_INTERFACE;
    case SK_METHOD: return CK_METHOD;
    case SK_CONSTRUCTOR: return CK_CONSTRUCTOR;
    case SK_FUNCTION: return CK_FUNCTION;
    case SK_FIELD: return CK_FIELD;
    default: return CK_VARIABLE;
    }
}

// ---------------------------------------------------------------------------------------------
// What the cursor is on
// ---------------------------------------------------------------------------------------------

struct WordAt {
    std::string word;       // the identifier under the cursor, or the part typed before it
    std::string qualifier;  // "Engine" for `Engine.printLine`, "Outer.Inner" for deeper names
    int line = 0;           // 1-based
};

// The dotted chain of names that ends just before byte `end` of the line (which holds the dot).
std::string qualifierBefore(const std::string &text, size_t end) {
    size_t start = end;
    while (start > 0 && (isWordChar(text[start - 1]) || text[start - 1] == '.')) --start;
    std::string chain = text.substr(start, end - start);
    while (!chain.empty() && chain.front() == '.') chain.erase(0, 1);
    return chain;
}

WordAt wordAt(const SourceFile &file, const json &place, bool typedPartOnly) {
    WordAt at;
    int line0 = place.at("line").get<int>();
    at.line = line0 + 1;
    if (line0 < 0 || line0 >= (int)file.lines.size()) return at;
    const std::string &text = file.lines[line0];
    size_t cursor = byteOffset(text, place.at("character").get<int>());
    size_t start = cursor, end = cursor;
    while (start > 0 && isWordChar(text[start - 1])) --start;
    if (!typedPartOnly)
        while (end < text.size() && isWordChar(text[end])) ++end;
    at.word = text.substr(start, end - start);
    if (start > 0 && text[start - 1] == '.') at.qualifier = qualifierBefore(text, start - 1);
    return at;
}

// ---------------------------------------------------------------------------------------------
// The server
// ---------------------------------------------------------------------------------------------

struct InvalidParams : std::runtime_error {
    using std::runtime_error::runtime_error;
};

SourceFile &documentOf(const json &params) {
    std::string path = canonical(uriToPath(params.at("textDocument").at("uri").get<std::string>()));
    auto open = openFiles.find(path);
    if (open == openFiles.end()) throw InvalidParams("the document is not open: " + path);
    return open->second;
}

std::string uriOf(const SourceFile &file) { return file.uri.empty() ? pathToUri(file.path) : file.uri; }

json locationOf(const SourceFile &file, const Symbol &symbol) {
    return {{"uri", uriOf(file)}, {"range", nameRange(file.lines, symbol.line, symbol.name)}};
}

json documentSymbols(const SourceFile &file, const std::vector<Symbol> &symbols) {
    json list = json::array();
    for (const Symbol &symbol : symbols) {
        int lastLine0 = std::max(symbol.endLine - 1, 0);
        int lastColumn =
            lastLine0 < (int)file.lines.size() ? utf16Column(file.lines[lastLine0], std::string::npos) : 0;
        json item = {{"name", symbol.name},
                     {"kind", symbol.kind},
                     {"range",
                      {{"start", position(std::max(symbol.line - 1, 0), 0)},
                       {"end", position(lastLine0, lastColumn)}}},
                     {"selectionRange", nameRange(file.lines, symbol.line, symbol.name)},
                     {"children", documentSymbols(file, symbol.children)}};
        if (!symbol.detail.empty()) item["detail"] = symbol.detail;
        list.push_back(item);
    }
    return list;
}

json completion(const SourceFile &file, const json &params) {
    WordAt at = wordAt(file, params.at("position"), true);
    json items = json::array();
    std::set<std::string> offered;
    auto offer = [&](json item) {
        std::string key = item["label"].get<std::string>() + "\n" + item.value("detail", "");
        if (offered.insert(key).second) items.push_back(std::move(item));
    };
    auto offerApi = [&](const std::string &ns) {
        for (const ApiFunction &function : apiFunctions())
            if (function.ns == ns)
                offer({{"label", function.name},
                       {"kind", CK_FUNCTION},
                       {"detail", apiSignature(function)},
                       {"documentation", function.doc}});
    };

    std::vector<Declarations> declarations;
    std::vector<const Symbol *> all;
    for (const SourceFile *source : fileAndUses(file)) {
        if (source->tree == nullptr) continue;
        declarations.push_back(declarationsOf(*source->tree));
        flatten(declarations.back().symbols, all);
        if (at.qualifier.empty() && source == &file)
            for (const LocalScope &scope : declarations.back().scopes)
                if (at.line >= scope.fromLine && at.line <= scope.toLine)
                    for (const Symbol &local : scope.names)
                        offer({{"label", local.name}, {"kind", CK_VARIABLE}});
    }
    auto offerSymbol = [&](const Symbol &symbol) {
        offer({{"label", symbol.name}, {"kind", completionKind(symbol.kind)}, {"detail", symbol.detail}});
    };

    if (at.qualifier.empty()) {
        for (const ApiFunction &function : apiFunctions())
            offer({{"label", function.ns}, {"kind", CK_MODULE}});
        for (const Symbol *symbol : all)
            if (symbol->container.empty()) offerSymbol(*symbol);
        return {{"isIncomplete", false}, {"items", items}};
    }
    // after a dot: the members of the engine's namespace or the script's namespace or class so named
    std::string lastPart = at.qualifier.substr(at.qualifier.rfind('.') + 1);
    offerApi(at.qualifier);
    bool named = !items.empty();
    for (const Symbol *symbol : all) {
        named |= symbol->name == lastPart &&
                 (symbol->kind == SK_NAMESPACE || symbol->kind == SK_CLASS || symbol->kind == SK_INTERFACE);
        if (symbol->container.substr(symbol->container.rfind('.') + 1) == lastPart) offerSymbol(*symbol);
    }
    if (!named) {
        // a value, whose class is not known here: what any class has, and the helpers that
        // arrays, numbers and strings take as methods
        for (const Symbol *symbol : all)
            if (symbol->kind == SK_METHOD || symbol->kind == SK_FIELD) offerSymbol(*symbol);
        for (const char *helpers : {"Array", "Number", "String"}) offerApi(helpers);
    }
    return {{"isIncomplete", false}, {"items", items}};
}

json hover(const SourceFile &file, const json &params) {
    WordAt at = wordAt(file, params.at("position"), false);
    if (at.word.empty()) return nullptr;
    std::string text;
    for (const ApiFunction &function : apiFunctions())
        if (function.ns == at.qualifier && function.name == at.word)
            text += (text.empty() ? "" : "\n\n") + std::string("```ferite\n") + apiSignature(function) +
                    "\n```\n" + function.doc;
    if (text.empty()) return nullptr;
    return {{"contents", {{"kind", "markdown"}, {"value", text}}}};
}

// The file named by the `uses` string under the cursor; empty when the cursor is on none.
std::string usedFileAt(const SourceFile &file, const json &place) {
    int line = place.at("line").get<int>() + 1;
    if (file.tree == nullptr || line > (int)file.lines.size()) return "";
    for (const ast::DeclPtr &decl : file.tree->declarations) {
        if (decl->kind != ast::DeclKind::Uses || decl->line != line) continue;
        const std::string &text = file.lines[line - 1];
        size_t cursor = byteOffset(text, place.at("character").get<int>());
        for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open + 1)) {
            size_t close = text.find('"', open + 1);
            if (close == std::string::npos) break;
            if (cursor > open && cursor <= close)
                return resolveUses(text.substr(open + 1, close - open - 1), file.path, file.path);
            open = close;
        }
    }
    return "";
}

json definition(const SourceFile &file, const json &params) {
    const std::string usedPath = usedFileAt(file, params.at("position"));
    if (const SourceFile *used = usedPath.empty() ? nullptr : sourceFile(usedPath))
        return json::array(
            {{{"uri", uriOf(*used)}, {"range", {{"start", position(0, 0)}, {"end", position(0, 0)}}}}});
    WordAt at = wordAt(file, params.at("position"), false);
    json locations = json::array();
    if (at.word.empty()) return locations;
    if (at.qualifier.empty() && file.tree != nullptr) {
        // a parameter or local of the function the cursor is in hides every other name
        for (const LocalScope &scope : declarationsOf(*file.tree).scopes)
            if (at.line >= scope.fromLine && at.line <= scope.toLine)
                for (const Symbol &local : scope.names)
                    if (local.name == at.word) return json::array({locationOf(file, local)});
    }
    std::string lastPart = at.qualifier.substr(at.qualifier.rfind('.') + 1);
    json members = json::array();  // the name in any class: `object.method` where the class is not known
    for (const SourceFile *source : fileAndUses(file)) {
        if (source->tree == nullptr) continue;
        Declarations found = declarationsOf(*source->tree);
        std::vector<const Symbol *> all;
        flatten(found.symbols, all);
        for (const Symbol *symbol : all) {
            if (symbol->name != at.word) continue;
            std::string owner = symbol->container.substr(symbol->container.rfind('.') + 1);
            if (at.qualifier.empty() ? symbol->container.empty() : owner == lastPart)
                locations.push_back(locationOf(*source, *symbol));
            else if (!at.qualifier.empty() || symbol->kind == SK_FIELD || symbol->kind == SK_METHOD)
                members.push_back(locationOf(*source, *symbol));
        }
    }
    return locations.empty() ? members : locations;
}

// The engine's modules, as for ferite-check: their namespaces are opened, so that `uses
// "graphics"` compiles and a script that took a module's name is refused as the engine refuses it.
const char *openEngineModule(FeriteScript *script, const char *module) {
    static std::string refusal;
    return OrvoEngine_OpenModuleNamespace(script, module, refusal) != nullptr ? nullptr : refusal.c_str();
}

// The line of the first `uses` of the file through which `target` is reached; 0 when none is.
int usesLineReaching(const SourceFile &file, const std::string &target) {
    if (file.tree == nullptr) return 0;
    for (const ast::DeclPtr &decl : file.tree->declarations) {
        if (decl->kind != ast::DeclKind::Uses) continue;
        for (const std::string &name : decl->as<ast::Uses>().names) {
            std::string path = resolveUses(name, file.path, file.path);
            const SourceFile *used = path.empty() ? nullptr : sourceFile(path);
            if (used == nullptr) continue;
            for (const SourceFile *reached : fileAndUses(*used))
                if (reached->path == target) return decl->line;
        }
    }
    return 0;
}

// The line of the first `uses` naming something that is neither a file nor a module; 0 when
// none does. A message without a line is put there: a module that cannot be found is the
// usual one.
int unresolvedUsesLine(const SourceFile &file) {
    if (file.tree == nullptr) return 0;
    for (const ast::DeclPtr &decl : file.tree->declarations) {
        if (decl->kind != ast::DeclKind::Uses) continue;
        for (const std::string &name : decl->as<ast::Uses>().names) {
            // the runtime's modules and those registered for the engine are no files
            if (!fe::isModuleName(name) && resolveUses(name, file.path, file.path).empty()) return decl->line;
        }
    }
    return 0;
}

struct Server {
    explicit Server(FILE *toClient) : channel(toClient) {}
    bool initialized = false;
    bool shuttingDown = false;

    FILE *channel;  // to the client

    void send(const json &message) {
        std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
        std::fprintf(channel, "Content-Length: %zu\r\n\r\n", body.size());
        std::fwrite(body.data(), 1, body.size(), channel);
        std::fflush(channel);
    }

    void reply(const json &id, const json &result) {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
    }

    void fail(const json &id, int code, const std::string &message) {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
    }

    void publishDiagnostics(const SourceFile &file);

    void opened(const json &params) {
        const json &document = params.at("textDocument");
        std::string uri = document.at("uri").get<std::string>();
        std::string text = document.at("text").get<std::string>();
        std::string path = canonical(uriToPath(uri));
        SourceFile &file = openFiles[path];
        file = SourceFile{path, uri, std::move(text), {}, nullptr};
        parseInto(file);
        publishDiagnostics(file);
    }

    void changed(const json &params) {
        SourceFile &file = documentOf(params);
        const json &changes = params.at("contentChanges");
        if (changes.empty()) return;
        // the server asks for whole texts (full synchronisation): the last one is the document
        file.text = changes.back().at("text").get<std::string>();
        parseInto(file);
        publishDiagnostics(file);
    }

    void closed(const json &params) {
        std::string uri = params.at("textDocument").at("uri").get<std::string>();
        openFiles.erase(canonical(uriToPath(uri)));
        send({{"jsonrpc", "2.0"},
              {"method", "textDocument/publishDiagnostics"},
              {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
    }

    json capabilities() {
        return {{"capabilities",
                 {{"textDocumentSync", {{"openClose", true}, {"change", 1}}},
                  {"completionProvider", {{"triggerCharacters", {"."}}}},
                  {"hoverProvider", true},
                  {"definitionProvider", true},
                  {"documentSymbolProvider", true}}},
                {"serverInfo", {{"name", "ferite-lsp"}}}};
    }

    // Returns false once the client has said `exit`.
    bool handle(const json &message, int &exitStatus) {
        if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
            // a reply to a request of ours (none are sent) or no message at all
            if (message.is_object() && message.contains("id") && !message.contains("result") &&
                !message.contains("error"))
                fail(message["id"], INVALID_REQUEST, "a request needs a method");
            return true;
        }
        const std::string method = message["method"];
        const bool isRequest = message.contains("id");
        const json id = isRequest ? message["id"] : json();
        const json params = message.value("params", json::object());
        if (method == "exit") {
            exitStatus = shuttingDown ? 0 : 1;
            return false;
        }
        try {
            if (method == "initialize") {
                initialized = true;
                reply(id, capabilities());
            } else if (!initialized) {
                if (isRequest) fail(id, SERVER_NOT_INITIALIZED, "initialize comes first");
            } else if (method == "shutdown") {
                shuttingDown = true;
                reply(id, nullptr);
            } else if (method == "textDocument/didOpen") {
                opened(params);
            } else if (method == "textDocument/didChange") {
                changed(params);
            } else if (method == "textDocument/didClose") {
                closed(params);
            } else if (method == "textDocument/completion") {
                reply(id, completion(documentOf(params), params));
            } else if (method == "textDocument/hover") {
                reply(id, hover(documentOf(params), params));
            } else if (method == "textDocument/definition") {
                reply(id, definition(documentOf(params), params));
            } else if (method == "textDocument/documentSymbol") {
                const SourceFile &file = documentOf(params);
                reply(id, file.tree == nullptr ? json::array()
                                               : documentSymbols(file, declarationsOf(*file.tree).symbols));
            } else if (isRequest) {
                fail(id, METHOD_NOT_FOUND, "not supported: " + method);
            }
        } catch (const InvalidParams &error) {
            if (isRequest) fail(id, INVALID_PARAMS, error.what());
        } catch (const json::exception &error) {
            if (isRequest) fail(id, INVALID_PARAMS, std::string("malformed parameters: ") + error.what());
        }
        return true;
    }
};

void Server::publishDiagnostics(const SourceFile &file) {
    size_t slash = file.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : file.path.substr(0, slash);
    const std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    json diagnostics = json::array();
    auto add = [&](int line, int severity, const std::string &message) {
        int line0 = std::max(line - 1, 0);
        const std::string text = line0 < (int)file.lines.size() ? file.lines[line0] : "";
        size_t first = text.find_first_not_of(" \t");
        diagnostics.push_back(
            {{"range",
              {{"start", position(line0, first == std::string::npos ? 0 : utf16Column(text, first))},
               {"end", position(line0, utf16Column(text, text.size()))}}},
             {"severity", severity},
             {"source", "ferite"},
             {"message", message}});
    };
    // compiled from the script's folder, as the engine compiles Main.fe from the game's folder
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(folder.c_str()) != 0) {
        add(1, 1, "cannot enter the script's folder " + folder);
    } else {
        FeriteScript *script = ferite_script_compile_text(name.c_str(), file.text.c_str());
        bool erred = false;
        for (int index = 0; const FeriteMessage *message = ferite_message(script, index); ++index) {
            // the first error is the cause, the ones after it follow from it; warnings all stand
            if (message->kind == FERITE_MESSAGE_ERROR && std::exchange(erred, true)) continue;
            std::string text = message->message;
            if (message->hint != nullptr && *message->hint != '\0') text += std::string("\n") + message->hint;
            int severity = message->kind == FERITE_MESSAGE_WARNING ? 2 : 1;
            // the file as opened, relative to the folder entered; the text itself may be unsaved
            const bool ownFile = message->file == nullptr || *message->file == '\0' || name == message->file;
            const std::string about = ownFile ? file.path : canonical(message->file);
            if (about == file.path) {
                add(message->line > 0 ? message->line : std::max(unresolvedUsesLine(file), 1), severity,
                    text);
            } else {
                std::string place = message->file;
                if (message->line > 0) place += ":" + std::to_string(message->line);
                add(std::max(usesLineReaching(file, about), 1), severity, place + ": " + text);
            }
        }
        ferite_script_delete(script);
        if (fchdir(home) != 0) std::perror("ferite-lsp: cannot return to the working directory");
    }
    if (home >= 0) close(home);
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/publishDiagnostics"},
          {"params", {{"uri", uriOf(file)}, {"diagnostics", diagnostics}}}});
}

// Far more than any script: a larger Content-Length is a fault of the client, not memory to take.
constexpr long kLargestMessage = 64L << 20;

// One message's body, after its headers; false at the end of the input. A message without a
// Content-Length header, or one larger than kLargestMessage, leaves `body` empty.
bool readMessage(FILE *in, std::string &body) {
    long length = -1;
    bool sawHeader = false;
    for (;;) {
        std::string header;
        int c;
        while ((c = std::getc(in)) != EOF && c != '\n') header += (char)c;
        if (c == EOF) return false;
        if (!header.empty() && header.back() == '\r') header.pop_back();
        if (header.empty()) {
            if (sawHeader) break;
            continue;
        }
        sawHeader = true;
        static const std::string name = "content-length:";
        std::string lower = header.substr(0, name.size());
        for (char &letter : lower) letter = (char)std::tolower((unsigned char)letter);
        if (lower == name) {
            char *end = nullptr;
            length = std::strtol(header.c_str() + name.size(), &end, 10);
            if (end == header.c_str() + name.size() || length < 0) length = -1;
        }
    }
    body.clear();
    if (length < 0) return true;
    if (length > kLargestMessage) {
        // read past it, so that the next message is found, and answer it as having no body
        char skipped[65536];
        for (long left = length; left > 0;) {
            size_t read = std::fread(skipped, 1, (size_t)std::min<long>(left, sizeof skipped), in);
            if (read == 0) return false;
            left -= (long)read;
        }
        return true;
    }
    body.resize((size_t)length);
    return std::fread(body.data(), 1, body.size(), in) == body.size();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) != "--stdio") {
        std::fprintf(stderr,
                     "usage: ferite-lsp [--stdio]\n  a language server for ferite scripts, spoken over "
                     "standard input and output\n");
        return 2;
    }
    // The protocol gets private copies of standard input and output: compiling runs the
    // top-level code of used files, which could print or read, and that goes to standard error
    // and finds no input instead of mixing with the messages.
    int fromClient = dup(STDIN_FILENO), toClient = dup(STDOUT_FILENO);
    int nothing = open("/dev/null", O_RDONLY);
    FILE *in = fromClient >= 0 ? fdopen(fromClient, "rb") : nullptr;
    FILE *out = toClient >= 0 ? fdopen(toClient, "wb") : nullptr;
    if (in == nullptr || out == nullptr || nothing < 0 || dup2(nothing, STDIN_FILENO) < 0 ||
        dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("ferite-lsp: cannot set up standard input and output");
        return 2;
    }
    close(nothing);
    if (!ferite_init(0, nullptr)) {
        std::fprintf(stderr, "ferite-lsp: ferite did not start\n");
        return 2;
    }
    for (const OrvoEngine_ModuleName &name : OrvoEngine_ModuleNames)
        ferite_register_host_module(name.module, openEngineModule);

    Server server(out);
    int exitStatus = 1;  // input that ends without `exit`
    for (std::string body; readMessage(in, body);) {
        if (body.empty()) {
            server.fail(nullptr, PARSE_ERROR,
                        "a message needs a Content-Length header and a body of at most 64 MB");
            continue;
        }
        json message = json::parse(body, nullptr, false);
        if (message.is_discarded()) {
            server.fail(nullptr, PARSE_ERROR, "the message is not JSON");
            continue;
        }
        if (!server.handle(message, exitStatus)) break;
    }
    openFiles.clear();
    ferite_deinit();
    return exitStatus;
}
