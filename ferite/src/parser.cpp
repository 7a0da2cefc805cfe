// Recursive descent parser. Each parse function carries the grammar rule it
// implements above it. Errors unwind with a C++ exception (Failure) that
// parse_script turns into a ParseError.
//
// Stack safety: every cycle of recursion passes through a point that counts one
// source nesting level (Nest, or a link of an operator or member chain), and
// more than kMaxNesting levels end the parse. So the C stack used is bounded
// whatever the input, and so is the depth of the tree.
#include "parser.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <unordered_set>

#include "lexer.h"

namespace ferite {

namespace {

using namespace ast;

// Turns script source into a syntax tree, or into a ParseError with log lines and, where it can be
// told, a likely cause. The free parse_script at the end normalises the text and runs one Parser
// over it, which holds the current token in cur_ and at most one more in next_. Parse functions
// choose a rule by looking at cur_ and leave it on the first token after what they read, so the
// caller can go on from there. Passed tokens also feed a record of braces and strings, used to
// explain an error. The first error ends the parse.
struct Failure {
    ParseError error;
};

// Where modifiers and declarations appear; decides which modifiers are allowed.
enum class Place { TopLevel, Global, Namespace, Class, Protocol };

// Types that can start a variable declaration. Class and Namespace are left out, because they are
// allowed only for parameters, return types and hints, which use is_ptype.
bool is_var_type(Tok type) {
    switch (type) {
    case Tok::Number:
    case Tok::Integer:
    case Tok::Float:
    case Tok::StringType:
    case Tok::Boolean:
    case Tok::Array:
    case Tok::Object:
    case Tok::Void: return true;
    default: return false;
    }
}

// Any token not listed becomes Void, so callers must first check that the token is a type word or
// "undefined".
TypeWord type_word(Tok type) {
    switch (type) {
    case Tok::Number: return TypeWord::Number;
    case Tok::Integer: return TypeWord::Integer;
    case Tok::Float: return TypeWord::Float;
    case Tok::StringType: return TypeWord::String;
    case Tok::Boolean: return TypeWord::Boolean;
    case Tok::Array: return TypeWord::Array;
    case Tok::Object: return TypeWord::Object;
    case Tok::Class: return TypeWord::Class;
    case Tok::Namespace: return TypeWord::Namespace;
    case Tok::Undefined: return TypeWord::Undefined;
    default: return TypeWord::Void;
    }
}

// Type words of parameters, return types and hints.
bool is_ptype(Tok type) { return is_var_type(type) || type == Tok::Class || type == Tok::Namespace; }

// "final" counts here because local declarations may begin with it. parse_var_decl_items consumes
// it before the type.
bool starts_var_decl(Tok type) { return type == Tok::Final || is_var_type(type); }

// Must list the same tokens that parse_operand and parse_primary accept. A token missing here
// would still work inside an expression but be refused at the start of a statement.
bool starts_expression(Tok type) {
    switch (type) {
    case Tok::Bang:
    case Tok::Not:
    case Tok::Minus:
    case Tok::Plus:
    case Tok::PlusPlus:
    case Tok::MinusMinus:
    case Tok::Ident:
    case Tok::Self:
    case Tok::Super:
    case Tok::Dot:
    case Tok::Int:
    case Tok::Real:
    case Tok::String:
    case Tok::True:
    case Tok::False:
    case Tok::Line:
    case Tok::File:
    case Tok::LParen:
    case Tok::LBracket:
    case Tok::New:
    case Tok::Closure:
    case Tok::Eval:
    case Tok::Include:
    case Tok::Arguments:
    case Tok::Recipient:
    case Tok::Deliver: return true;
    default: return false;
    }
}

// Callers test this before parse_statement so that they can name the token they expected instead.
// Foreach is listed although it is not supported, so that parse_statement gets to raise its
// special message.
bool starts_statement(Tok type) {
    switch (type) {
    case Tok::LBrace:
    case Tok::Semicolon:
    case Tok::If:
    case Tok::While:
    case Tok::Do:
    case Tok::For:
    case Tok::Switch:
    case Tok::Monitor:
    case Tok::Iferr:
    case Tok::Break:
    case Tok::Continue:
    case Tok::Return:
    case Tok::Raise:
    case Tok::Foreach: return true;
    default: return starts_expression(type);
    }
}

// ModuleItem and Expansion are listed so that parse_top_declaration rejects them itself, without
// naming an expected token. A type word is absent: a plain variable ends the declarations and
// belongs to the main block.
bool starts_declaration(Tok type) {
    switch (type) {
    case Tok::Uses:
    case Tok::Global:
    case Tok::Function:
    case Tok::Class:
    case Tok::Protocol:
    case Tok::Namespace:
    case Tok::Directive:
    case Tok::Constructor:
    case Tok::Destructor:
    case Tok::Abstract:
    case Tok::Final:
    case Tok::Static:
    case Tok::Atomic:
    case Tok::Native:
    case Tok::Public:
    case Tok::Private:
    case Tok::Protected:
    case Tok::ModuleItem:
    case Tok::Expansion: return true;
    default: return false;
    }
}

// A higher number binds tighter, so in 1 + 2 * 3 the star (11) is grouped before the plus (10).
// Zero means the token is no binary operator and ends the loop in parse_binary.
int binary_precedence(Tok type) {
    switch (type) {
    case Tok::OrOr:
    case Tok::Or: return 2;
    case Tok::AndAnd:
    case Tok::And: return 3;
    case Tok::Pipe: return 4;
    case Tok::Amp: return 5;
    case Tok::Caret: return 6;
    case Tok::EqualEqual:
    case Tok::NotEqual:
    case Tok::Less:
    case Tok::LessEqual:
    case Tok::Greater:
    case Tok::GreaterEqual: return 7;
    case Tok::Isa:
    case Tok::Instanceof: return 8;
    case Tok::ShiftLeft:
    case Tok::ShiftRight: return 9;
    case Tok::Plus:
    case Tok::Minus: return 10;
    case Tok::Star:
    case Tok::Slash:
    case Tok::Percent: return 11;
    default: return 0;
    }
}

// Must equal the lowest nonzero value of binary_precedence. If it were higher, parse_expr would
// stop in front of the loosest operators.
constexpr int kLoosestBinary = 2;

// The default stands for the percent sign. Isa and Instanceof have a precedence too, but
// parse_infix handles them before it calls this.
BinaryOp binary_op(Tok type) {
    switch (type) {
    case Tok::OrOr:
    case Tok::Or: return BinaryOp::Or;
    case Tok::AndAnd:
    case Tok::And: return BinaryOp::And;
    case Tok::Pipe: return BinaryOp::BitOr;
    case Tok::Amp: return BinaryOp::BitAnd;
    case Tok::Caret: return BinaryOp::BitXor;
    case Tok::EqualEqual: return BinaryOp::Equal;
    case Tok::NotEqual: return BinaryOp::NotEqual;
    case Tok::Less: return BinaryOp::Less;
    case Tok::LessEqual: return BinaryOp::LessEqual;
    case Tok::Greater: return BinaryOp::Greater;
    case Tok::GreaterEqual: return BinaryOp::GreaterEqual;
    case Tok::ShiftLeft: return BinaryOp::ShiftLeft;
    case Tok::ShiftRight: return BinaryOp::ShiftRight;
    case Tok::Plus: return BinaryOp::Add;
    case Tok::Minus: return BinaryOp::Subtract;
    case Tok::Star: return BinaryOp::Multiply;
    case Tok::Slash: return BinaryOp::Divide;
    default: return BinaryOp::Modulus;
    }
}

// An empty result means "no assignment follows", so parse_operand can test for an operator and
// fetch it in one step.
std::optional<AssignOp> assign_op(Tok type) {
    switch (type) {
    case Tok::Assign: return AssignOp::Assign;
    case Tok::PlusAssign: return AssignOp::Add;
    case Tok::MinusAssign: return AssignOp::Subtract;
    case Tok::StarAssign: return AssignOp::Multiply;
    case Tok::SlashAssign: return AssignOp::Divide;
    case Tok::ShiftLeftAssign: return AssignOp::ShiftLeft;
    case Tok::ShiftRightAssign: return AssignOp::ShiftRight;
    case Tok::AmpAssign: return AssignOp::BitAnd;
    case Tok::PipeAssign: return AssignOp::BitOr;
    case Tok::CaretAssign: return AssignOp::BitXor;
    default: return std::nullopt;
    }
}

// The empty name stands for no access at all. set_access asks for names only after it has ruled
// that case out.
const char *access_name(Access access) {
    switch (access) {
    case Access::Public: return "public";
    case Access::Protected: return "protected";
    case Access::Private: return "private";
    default: return "";
    }
}

// How the log names a declared type when an initialiser does not fit it.
const char *type_name_for_log(TypeWord word) {
    switch (word) {
    case TypeWord::String: return "string";
    case TypeWord::Boolean: return "boolean";
    case TypeWord::Array: return "array";
    case TypeWord::Object: return "object";
    case TypeWord::Void: return "void";
    // Number, Integer and Float share one name in the log.
    default: return "number";
    }
}

// Words a constant for the message of check_initialiser. Booleans are shown as numbers, so true
// reads "the number 1".
std::string describe_constant(const Constant &constant) {
    char buffer[64];
    switch (constant.kind) {
    case ConstantKind::Integer: std::snprintf(buffer, sizeof buffer, "%d", constant.integer); break;
    // A real prints with six decimals, 1.5 as 1.500000. A very large one may need more than 64
    // characters and is then cut, since snprintf keeps within the buffer.
    case ConstantKind::Real: std::snprintf(buffer, sizeof buffer, "%f", constant.real); break;
    case ConstantKind::Boolean: return constant.boolean ? "the number 1" : "the number 0";
    default: return "the string '" + constant.string + "'";
    }
    return std::string("the number ") + buffer;
}

// Number and integer variables take whole and real constants alike, so "integer x = 1.5" passes. A
// boolean needs true or false and refuses 0 and 1.
bool constant_fits(TypeWord word, ConstantKind kind) {
    switch (word) {
    case TypeWord::Number:
    case TypeWord::Integer: return kind == ConstantKind::Integer || kind == ConstantKind::Real;
    case TypeWord::String: return kind == ConstantKind::String;
    case TypeWord::Boolean: return kind == ConstantKind::Boolean;
    default: return false;  // float, array, object and void take no initialiser
    }
}

// The result of parsing a primary and its links. The flag tells parse_operand whether an
// assignment or a postfix ++ or -- may follow.
struct Chain {
    ExprPtr expr;
    bool lvalue = false;
};

// Parses one script and is then thrown away. After a Failure its state, depth_ included, is not
// restored, so it cannot be used to go on.
class Parser {
  public:
    // The source is held as a view, so the text must outlive the parser. The first token is read
    // here, because the parse functions expect cur_ to be filled already.
    Parser(std::string_view source, const std::string &filename)
        : source_(source), lexer_(source), filename_(filename) {
        advance();
    }

    std::unique_ptr<Script> parse_script();

  private:
    // Counts one nesting level for the lifetime of a parse function.
    class Nest {
      public:
        // When enter throws, the object was never completed and its destructor does not run. The
        // count then stays raised, which no longer matters because the parse is over.
        explicit Nest(Parser &parser) : parser_(parser) { parser_.enter(); }
        ~Nest() { --parser_.depth_; }
        // A copy would lower depth_ a second time when it was destroyed.
        Nest(const Nest &) = delete;
        Nest &operator=(const Nest &) = delete;

      private:
        Parser &parser_;
    };

    // tokens
    void advance();
    const Token &peek_next();
    bool check(Tok type) const { return cur_.type == type; }
    bool match(Tok type);
    void expect(Tok type, const char *expecting);
    std::string expect_ident();
    std::string expect_plain_string(const char *expecting);

    // errors
    void enter();
    std::string parse_error_line(int line) const;
    [[noreturn]] void fail_unexpected(const std::string &expecting = "");
    [[noreturn]] void fail_with(std::vector<std::string> messages, int line);
    [[noreturn]] void fail_too_deep();
    std::string cause_of_failure(const std::string &expecting) const;
    std::string unclosed_brace() const;
    void note_passed(const Token &passed);

    // Sets both lines to the starting one, so a node that nobody finishes still has a valid range.
    template <typename T> std::unique_ptr<T> start(int line) {
        auto node = std::make_unique<T>();
        node->line = line;
        node->end_line = line;
        return node;
    }
    template <typename T> std::unique_ptr<T> finish(std::unique_ptr<T> node) {
        node->end_line = cur_.line;
        return node;
    }

    // declarations
    DeclPtr parse_top_declaration();
    std::unique_ptr<Uses> parse_uses();
    std::unique_ptr<Global> parse_global();
    Modifiers parse_modifiers(Place place);
    void set_access(Modifiers &modifiers, Access access, Place place, int line);
    void set_flag(bool &flag, const char *name, int line);
    std::unique_ptr<Function> parse_function(Modifiers modifiers, int line);
    void parse_function_head(Function &function);
    BlockPtr parse_function_body(Function &function, bool needs_block);
    void parse_params(ParamList &list, bool closure);
    Param parse_param(bool closure);
    bool parse_return_type(ReturnType &type);
    TypeSpec parse_type_spec();
    Hint parse_hint();
    HintItem parse_hint_item();
    void close_hint();
    std::string parse_dotted();
    QualifiedName parse_class_ref();
    std::unique_ptr<Variables> parse_variables(Modifiers modifiers, int line);
    Constant parse_constant();
    void check_initialiser(const TypeSpec &type, const ConstItem &item, int line);
    std::unique_ptr<Class> parse_class();
    DeclPtr parse_class_member();
    std::unique_ptr<Protocol> parse_protocol();
    std::unique_ptr<Namespace> parse_namespace();
    DeclPtr parse_namespace_member();
    bool at_class_start();
    std::unique_ptr<DirectiveUse> parse_directive_use();
    DirectiveArg parse_directive_arg();

    // statements
    BlockPtr parse_block();
    BlockPtr parse_handle_block();
    std::unique_ptr<VarDecl> parse_var_decl_items();
    StmtPtr parse_var_decl();
    StmtPtr parse_statement();
    StmtPtr parse_if();
    StmtPtr parse_while();
    StmtPtr parse_do_while();
    StmtPtr parse_for();
    StmtPtr parse_switch();
    StmtList parse_case_statements();
    StmtPtr parse_monitor();
    StmtPtr parse_return();
    StmtPtr parse_raise();
    StmtPtr parse_expression_statement();

    // expressions
    ExprPtr parse_expr();
    ExprPtr parse_binary(int min_precedence);
    ExprPtr parse_infix(ExprPtr left);
    ExprPtr parse_operand();
    ExprPtr parse_lvalue();
    Chain parse_primary();
    Chain parse_name_or_call();
    Chain parse_self_or_super();
    Chain parse_parenthesised();
    ExprPtr parse_literal();
    ExprPtr parse_array_literal();
    ExprPtr parse_new();
    ExprPtr parse_closure();
    ExprPtr parse_single_argument(std::unique_ptr<Expr> node, ExprPtr &slot);
    ExprPtr parse_no_arguments(ExprPtr node);
    Chain parse_lvalue_chain(ExprPtr head);
    Chain parse_value_chain(ExprPtr head);
    ExprPtr parse_member(ExprPtr object);
    ExprPtr parse_index(ExprPtr object);
    void parse_args(ExprList &args);
    UsingPtr parse_optional_using();

    // A `{` passed and not yet closed, and what it opened ("class", "function", "block", ...).
    struct OpenBrace {
        // The line of the brace itself, not of the keyword before it. Its indentation is what
        // unclosed_brace compares.
        int line;
        // Points to a string literal, so nothing has to be freed.
        const char *kind;
    };
    // A `{` closed, with the line of the `{` around it (0 at the top level): a `}` indented as the
    // outer one's line suggests it closes that one, and the inner `{` lacks its own.
    struct ClosedBrace {
        OpenBrace open;
        int close_line;
        int outer_line;
    };

    // The whole text is kept next to the lexer because unclosed_brace looks at the indentation of
    // its lines.
    std::string_view source_;
    Lexer lexer_;
    std::string filename_;
    // A stack with the innermost brace last. It grows and shrinks as tokens are passed, not as
    // blocks are parsed.
    std::vector<OpenBrace> open_braces_;
    // Ordered by closing, so inner braces come before the ones around them.
    std::vector<ClosedBrace> closed_braces_;
    // The name the next opening brace will get, set by the latest keyword that can introduce one.
    const char *brace_kind_ = "block";
    // The lines a string literal just passed opened and closed on, when they differ; else 0.
    int string_closed_on_ = 0;
    int string_opened_on_ = 0;
    Token cur_;
    // Filled by peek_next and emptied by the next advance. It must be empty when the lexer is
    // asked for raw text, or the token read ahead would be lost from that text.
    std::optional<Token> next_;
    // The current nesting level. Nest lowers it on leaving a function, and the chain loops lower
    // it by their number of links.
    int depth_ = 0;
    // Set when an expression has just ended: so many operators could follow that
    // the log names no expected token then.
    bool after_expression_ = false;
};

// ---------------------------------------------------------------------------
// Tokens and errors

void Parser::advance() {
    // The flag holds only until another token is consumed, so it has to be cleared on each step.
    after_expression_ = false;
    // Must run before cur_ is replaced, as it records the token being left behind.
    note_passed(cur_);
    if (next_) {
        cur_ = std::move(*next_);
        next_.reset();
    } else {
        cur_ = lexer_.next();
    }
    // The lexer reports its own depth limit as a token. Handling it here spares the parse
    // functions a check, and a peeked one takes effect once it becomes current.
    if (cur_.type == Tok::TooDeep) fail_too_deep();
}

// Leaves cur_ alone and may be called repeatedly, since the token is read from the lexer only the
// first time.
const Token &Parser::peek_next() {
    if (!next_) next_ = lexer_.next();
    return *next_;
}

bool Parser::match(Tok type) {
    if (!check(type)) return false;
    advance();
    return true;
}

// Fails with cur_ still on the wrong token, which is the one the message then names.
void Parser::expect(Tok type, const char *expecting) {
    if (!match(type)) fail_unexpected(expecting);
}

std::string Parser::expect_ident() {
    if (!check(Tok::Ident)) fail_unexpected("T_LABEL");
    // The text is moved out before advance overwrites cur_. Recording the passed token needs only
    // its type and line numbers, so the emptied text does no harm.
    std::string name = std::move(cur_.text);
    advance();
    return name;
}

// PLAIN_STRING: a string literal without interpolation.
std::string Parser::expect_plain_string(const char *expecting) {
    if (!check(Tok::String)) fail_unexpected(expecting);
    // An interpolated string is stepped over before failing, so the error names the token after it
    // and not the string.
    if (cur_.interpolated) {
        advance();
        fail_unexpected(expecting);
    }
    std::string text = std::move(cur_.text);
    advance();
    return text;
}

void Parser::enter() {
    // Counts first and compares afterwards, so exactly kMaxNesting levels are accepted and the
    // next one fails.
    if (++depth_ > kMaxNesting) fail_too_deep();
}

std::string Parser::parse_error_line(int line) const {
    return "Parse Error: on line " + std::to_string(line) + " in \"" + filename_ + "\" [4]";
}

void Parser::fail_unexpected(const std::string &expecting) {
    std::string text = "syntax error, unexpected " + token_name(cur_);
    // After a complete expression the expected token is left out: for "x = 1 2;" the message names
    // the second number but does not say that a semicolon was expected. The cause below still gets
    // the full expectation.
    if (!expecting.empty() && !after_expression_) text += ", expecting " + expecting;
    throw Failure{ParseError{
        cur_.line, {parse_error_line(cur_.line), "   (" + text + ")"}, text, cause_of_failure(expecting)}};
}

// Keeps what an unclosed `{` or string needs to be named after a syntax error.
void Parser::note_passed(const Token &passed) {
    // Any token other than a string resets both lines to 0, so they describe only the token
    // directly before cur_.
    string_closed_on_ = passed.type == Tok::String ? passed.closed_line : 0;
    string_opened_on_ = passed.type == Tok::String ? passed.opened_line : 0;
    switch (passed.type) {
    // The kind stays set through names and other tokens up to the brace, so "class A extends B {"
    // records a brace of kind "class".
    case Tok::Class: brace_kind_ = "class"; break;
    case Tok::Function: brace_kind_ = "function"; break;
    case Tok::Namespace: brace_kind_ = "namespace"; break;
    case Tok::Protocol: brace_kind_ = "protocol"; break;
    case Tok::Global: brace_kind_ = "global block"; break;
    case Tok::Closure: brace_kind_ = "closure"; break;
    // A head without a body, such as "function f();", ends here. Without the reset the next plain
    // block would be called a function.
    case Tok::Semicolon: brace_kind_ = "block"; break;
    case Tok::LBrace:
        // Resets the kind after use, so that a brace inside this one counts as a plain block
        // unless a keyword comes first.
        open_braces_.push_back({passed.line, brace_kind_});
        brace_kind_ = "block";
        break;
    case Tok::RBrace:
        // With no brace open there is nothing to pair, and back() on an empty vector would be
        // undefined.
        if (!open_braces_.empty()) {
            OpenBrace open = open_braces_.back();
            open_braces_.pop_back();
            // The outer line is read after the pop, when the top of the stack is the brace around
            // the one just closed.
            closed_braces_.push_back(
                {open, passed.line, open_braces_.empty() ? 0 : open_braces_.back().line});
        }
        brace_kind_ = "block";
        break;
    default: break;
    }
}

// The likely cause of the syntax error at cur_, in an author's words; "" when it cannot be told.
std::string Parser::cause_of_failure(const std::string &expecting) const {
    // An Invalid token that has an opening line is a string that ran on without its closing quote.
    // This is the surest cause, so it is tested before the guesses below.
    if (cur_.type == Tok::Invalid && cur_.opened_line > 0)
        return "the string opened on line " + std::to_string(cur_.opened_line) + " is not closed";
    // a string that ends lines after it began, right before the error: its own quote is missing,
    // and the quote that ended it opened the next string
    if (string_closed_on_ > 0 && string_closed_on_ == cur_.line)
        return "the string opened on line " + std::to_string(string_opened_on_) +
               " is not closed on its line";
    // Applies only where a name was expected, which the text T_LABEL shows. An example is
    // "function while()", where the keyword stands in place of the name.
    if (cur_.type != Tok::Ident && is_word(cur_.type) && expecting.find("T_LABEL") != std::string::npos)
        return "'" + cur_.text + "' is a reserved word and cannot be used as a name";
    return unclosed_brace();
}

// A `{` whose `}` is missing, told from the indentation: a `}` that stands as far left as the line
// of the `{` around it closes that one, and a line of code as far left as its block's `{` line
// ends that block. At the end of the file, the innermost open `{` is the one.
std::string Parser::unclosed_brace() const {
    // Without an open brace there is none to blame, and back() at the end of the function relies
    // on the list not being empty.
    if (open_braces_.empty()) return "";
    std::vector<std::string_view> lines;
    // The condition includes the end position, so text ending in a line break yields one more,
    // empty line: "a\n" gives "a" and "". The list therefore has at least one entry even for empty
    // source.
    for (size_t start = 0; start <= source_.size();) {
        size_t end = source_.find('\n', start);
        if (end == std::string_view::npos) end = source_.size();
        lines.push_back(source_.substr(start, end - start));
        start = end + 1;
    }
    // Takes line numbers from 1 and returns the line without its indentation. A line outside the
    // text or a blank one gives an empty view.
    auto text_of = [&](int line) -> std::string_view {
        if (line < 1 || line > (int)lines.size()) return {};
        std::string_view text = lines[line - 1];
        size_t first = text.find_first_not_of(" \t");
        return first == std::string_view::npos ? std::string_view() : text.substr(first);
    };
    // Unlike text_of this does no range check, so it must be given a line that exists. A tab
    // counts as four columns wherever it stands: a tab and two spaces give 6.
    auto indent_of = [&](int line) {
        int column = 0;
        for (char c : lines[line - 1]) {
            if (c == ' ')
                ++column;
            else if (c == '\t')
                column += 4;
            else
                break;
        }
        return column;
    };
    // Blank lines and lines that look like comments say nothing about block structure. The test
    // sees only how a line starts, so text inside a block comment without a leading star counts as
    // code.
    auto is_code = [&](int line) {
        std::string_view text = text_of(line);
        return !text.empty() && text.substr(0, 2) != "//" && text.substr(0, 2) != "/*" && text[0] != '*';
    };
    auto named = [](const OpenBrace &open) {
        return std::string("the '{' of the ") + open.kind + " opened on line " + std::to_string(open.line) +
               " has no '}'";
    };
    // The lines that hold a brace still open, for a quick check of whether a closed brace's outer
    // one is among them.
    std::unordered_set<int> open_lines;
    for (const OpenBrace &open : open_braces_) open_lines.insert(open.line);
    auto still_open = [&](int line) { return open_lines.count(line) > 0; };
    for (const ClosedBrace &closed : closed_braces_) {
        // A closed brace is a hint only if the one around it is still open and its own closing
        // brace is the first thing on the line, since otherwise the indentation says nothing.
        if (closed.outer_line == 0 || !still_open(closed.outer_line) ||
            text_of(closed.close_line).substr(0, 1) != "}")
            continue;
        if (indent_of(closed.close_line) < indent_of(closed.open.line) &&
            indent_of(closed.close_line) <= indent_of(closed.outer_line))
            return named(closed.open);
    }
    // Keeps the line scans below inside the text, because indent_of needs an existing line.
    int failed_on = std::min(cur_.line, (int)lines.size());
    // Goes from the innermost open brace outward, so the deepest block whose indentation breaks
    // off is the one named.
    for (auto open = open_braces_.rbegin(); open != open_braces_.rend(); ++open) {
        // Finds the first line of code in the block, which shows whether the block is indented at
        // all.
        int first = open->line + 1;
        while (first <= failed_on && !is_code(first)) ++first;
        // If the first line is not deeper than the line with the brace, the indentation carries no
        // information and this brace is passed over.
        if (first > failed_on || indent_of(first) <= indent_of(open->line)) continue;
        for (int line = first + 1; line <= failed_on; ++line) {
            // A later line of code as far left as the brace's line ends the block without a
            // closing brace. Example: a function at column 4 has its body at column 8, and then
            // another "function" follows at column 4.
            if (is_code(line) && text_of(line).substr(0, 1) != "}" &&
                indent_of(line) <= indent_of(open->line))
                return named(*open);
        }
    }
    // At the end of the file something must be unclosed, so the innermost brace is named even
    // without a hint from the indentation. Elsewhere no cause is better than a wrong one.
    return cur_.type == Tok::End ? named(open_braces_.back()) : "";
}

// A message of its own, then the bare Parse Error line.
void Parser::fail_with(std::vector<std::string> messages, int line) {
    std::string text;
    // Joins the messages with "; " for the short text. This must come before the Parse Error line
    // is added, which belongs only in the log.
    for (const std::string &message : messages) text += (text.empty() ? "" : "; ") + message;
    messages.push_back(parse_error_line(line));
    throw Failure{ParseError{line, std::move(messages), std::move(text), ""}};
}

void Parser::fail_too_deep() {
    std::string message =
        "Parse Error: nesting too deep on line " + std::to_string(cur_.line) + " in \"" + filename_ + "\"";
    // The log gets this single line without the usual Parse Error line, and no cause is looked
    // for.
    throw Failure{ParseError{cur_.line, {message}, "Parse Error: nesting too deep", ""}};
}

// ---------------------------------------------------------------------------
// Script layout

// script = { declaration } [ top_vars ] { statement }
std::unique_ptr<Script> Parser::parse_script() {
    // The order of sections is fixed. A function after the first statement starts no statement, so
    // it fails in the last loop with "$end" as the expected token, and so does a variable declared
    // after a statement.
    auto script = std::make_unique<Script>();
    script->filename = filename_;
    while (starts_declaration(cur_.type)) script->declarations.push_back(parse_top_declaration());
    // The main block starts at the first token that is no declaration. Top-level variables go into
    // it as its first statements.
    script->main = start<Block>(cur_.line);
    while (starts_var_decl(cur_.type)) script->main->statements.push_back(parse_var_decl());
    while (!check(Tok::End)) {
        if (!starts_statement(cur_.type)) fail_unexpected("$end");
        script->main->statements.push_back(parse_statement());
    }
    script->main->end_line = cur_.line;
    script->last_line = cur_.line;
    return script;
}

// declaration = uses | global_block | function | class | protocol | namespace
DeclPtr Parser::parse_top_declaration() {
    switch (cur_.type) {
    case Tok::Uses: return parse_uses();
    case Tok::Global: return parse_global();
    case Tok::Protocol: return parse_protocol();
    case Tok::Namespace: return parse_namespace();
    case Tok::ModuleItem:
    // Fails without naming an expected token, and since the call does not return, nothing falls
    // through to the default.
    case Tok::Expansion: fail_unexpected();
    default: break;
    }
    // Has to come before the modifiers are read, because "final" can start a class as well as a
    // function and parse_class wants to consume it itself.
    if (at_class_start()) return parse_class();
    // Taken before the modifiers, so the function's first line is that of its first modifier.
    int line = cur_.line;
    return parse_function(parse_modifiers(Place::TopLevel), line);
}

// uses = "uses" PLAIN_STRING { "," PLAIN_STRING } ";"
std::unique_ptr<Uses> Parser::parse_uses() {
    auto uses = start<Uses>(cur_.line);
    advance();
    do {
        uses->names.push_back(expect_plain_string("T_QSTRING"));
    } while (match(Tok::Comma));
    // Read before the semicolon is consumed, so it is the semicolon's own line. Other declarations
    // and statements follow the same order.
    uses->end_line = cur_.line;
    expect(Tok::Semicolon, "';'");
    return uses;
}

// global_block = "global" "{" { { modifier } const_decl ";" } "}"
std::unique_ptr<Global> Parser::parse_global() {
    auto global = start<Global>(cur_.line);
    advance();
    expect(Tok::LBrace, "'{'");
    // The loop has no test for the end of the file. There parse_variables finds no type word and
    // fails, which ends it.
    while (!match(Tok::RBrace)) {
        int line = cur_.line;
        Modifiers modifiers = parse_modifiers(Place::Global);
        global->variables.push_back(parse_variables(modifiers, line));
        expect(Tok::Semicolon, "';'");
    }
    return global;
}

// modifier = "public" | "protected" | "private" | "static" | "final" | "atomic" | "native"
Modifiers Parser::parse_modifiers(Place place) {
    Modifiers modifiers;
    // Takes modifiers in any order and stops at the first other token without consuming it. The
    // setters run before advance, so an error about a repeated one carries the line of that
    // modifier.
    while (true) {
        int line = cur_.line;
        switch (cur_.type) {
        case Tok::Public: set_access(modifiers, Access::Public, place, line); break;
        case Tok::Protected: set_access(modifiers, Access::Protected, place, line); break;
        case Tok::Private: set_access(modifiers, Access::Private, place, line); break;
        case Tok::Static: set_flag(modifiers.is_static, "static", line); break;
        case Tok::Final: set_flag(modifiers.is_final, "final", line); break;
        case Tok::Atomic: set_flag(modifiers.is_atomic, "atomic", line); break;
        case Tok::Native: set_flag(modifiers.is_native, "native", line); break;
        default: return modifiers;
        }
        advance();
    }
}

// Only class members take an access modifier; elsewhere items count as private.
void Parser::set_access(Modifiers &modifiers, Access access, Place place, int line) {
    // Outside a class the item is treated as already private, so any access modifier fails there:
    // "public" gives "Item is already private - you can't make it public", and "private" gets "
    // again" at the end.
    Access current = place == Place::Class ? modifiers.access : Access::Private;
    if (current != Access::None) {
        std::string message = std::string("Item is already ") + access_name(current) +
                              " - you can't make it " + access_name(access);
        if (current == access) message += " again";
        fail_with({message}, line);
    }
    modifiers.access = access;
}

// The flag refers to a field of the Modifiers being built. A modifier given twice is an error and
// not ignored.
void Parser::set_flag(bool &flag, const char *name, int line) {
    if (flag)
        fail_with({std::string("Item is already ") + name + " - you can't make it " + name + " again"}, line);
    flag = true;
}

// function = { modifier } head [ "(" [ params ] ")" ] [ ":" ret_type ] body
std::unique_ptr<Function> Parser::parse_function(Modifiers modifiers, int line) {
    auto function = start<Function>(line);
    function->modifiers = modifiers;
    parse_function_head(*function);
    // The parameter list may be missing altogether, and then the function has no parameters.
    if (match(Tok::LParen)) parse_params(function->params, false);
    // The line reached after the parameters and before any return type.
    function->signature_line = cur_.line;
    // Only a return type that is a bare type word sets this. Without a colon parse_return_type is
    // not called and any form of body is accepted.
    bool needs_block = match(Tok::Colon) && parse_return_type(function->return_type);
    // Native functions carry C code, which scripts have no way to give.
    if (modifiers.is_native) fail_unexpected();
    function->body = parse_function_body(*function, needs_block);
    return function;
}

// head = "function" IDENT | "directive" IDENT
//      | [ "function" ] "constructor" | [ "function" ] "destructor"
void Parser::parse_function_head(Function &function) {
    // "function" is optional before a constructor or destructor and needed before an ordinary
    // name. "directive" is looked for only when "function" was absent.
    bool keyword = match(Tok::Function);
    if (check(Tok::Constructor) || check(Tok::Destructor)) {
        function.function_kind =
            check(Tok::Constructor) ? FunctionKind::Constructor : FunctionKind::Destructor;
        // Constructors and destructors have no name of their own, so the keyword's text is stored
        // as the name.
        function.name = cur_.text;
        advance();
    } else if (keyword) {
        function.name = expect_ident();
    } else if (match(Tok::Directive)) {
        function.function_kind = FunctionKind::Directive;
        function.name = expect_ident();
    } else {
        fail_unexpected("T_CONSTRUCTOR or T_DESTRUCTOR");
    }
}

// body = "{" { var_decl } { statement } "}" | statement
BlockPtr Parser::parse_function_body(Function &function, bool needs_block) {
    if (check(Tok::LBrace)) return parse_block();
    if (needs_block) fail_unexpected("'{'");
    auto body = start<Block>(cur_.line);
    // A lone semicolon declares the function without a body. The empty block is returned all the
    // same, so function->body is set in each case and has_body tells the difference.
    if (match(Tok::Semicolon)) {
        function.has_body = false;
        return body;
    }
    if (!starts_statement(cur_.type)) fail_unexpected();
    // A single statement is wrapped in a block, so later code sees the same shape as for a body in
    // braces.
    body->statements.push_back(parse_statement());
    body->end_line = body->statements.back()->end_line;
    return body;
}

// params = param { "," param } [ "," "..." ] | "..."
// cparams (closures and `using`) also allow an untyped IDENT as a parameter.
void Parser::parse_params(ParamList &list, bool closure) {
    // An empty list is accepted only for ordinary functions. A closure without parameters leaves
    // the parentheses out, and "closure()" fails in parse_param.
    if (!closure && match(Tok::RParen)) return;
    do {
        if (match(Tok::Ellipsis)) {
            list.variadic = true;
            // Leaving the loop means that the closing parenthesis must follow, so the ellipsis can
            // only come last.
            break;
        }
        list.params.push_back(parse_param(closure));
    } while (match(Tok::Comma));
    expect(Tok::RParen, "')'");
}

// param = ptype [ hint ] [ "&" ] IDENT
Param Parser::parse_param(bool closure) {
    Param param;
    param.line = cur_.line;
    // An untyped parameter is just a name: it takes neither a hint nor a reference mark.
    if (closure && check(Tok::Ident)) {
        param.typed = false;
        param.name = expect_ident();
        return param;
    }
    if (!is_ptype(cur_.type)) fail_unexpected();
    param.type.word = type_word(cur_.type);
    advance();
    if (check(Tok::Less)) param.type.hint = parse_hint();
    param.by_reference = match(Tok::Amp);
    param.name = expect_ident();
    return param;
}

// ret_type = ptype [ hint ] | "undefined" | DOTTED
// Returns true when the body must be a block (a type word without hint).
bool Parser::parse_return_type(ReturnType &type) {
    // Examples: ": number" returns true and demands braces, while ": array<number>", ": undefined"
    // and a class name return false, so a single statement or a semicolon may follow.
    if (is_ptype(cur_.type) || check(Tok::Undefined)) {
        type.kind = ReturnKind::Type;
        type.type.word = type_word(cur_.type);
        bool is_undefined = check(Tok::Undefined);
        advance();
        if (is_undefined) return false;
        if (!check(Tok::Less)) return true;
        type.type.hint = parse_hint();
        return false;
    }
    // A class name may consist of keywords as well, which is why type words have to be tested
    // first.
    if (!is_word(cur_.type)) fail_unexpected();
    type.kind = ReturnKind::ClassName;
    type.class_name = parse_dotted();
    return false;
}

// type [ hint ]   (variable declarations)
TypeSpec Parser::parse_type_spec() {
    if (!is_var_type(cur_.type)) fail_unexpected();
    TypeSpec spec;
    spec.word = type_word(cur_.type);
    advance();
    if (check(Tok::Less)) spec.hint = parse_hint();
    return spec;
}

// hint = "<" hint_item [ hint ] ">"
// Read iteratively: one item per level, then one `>` per level.
Hint Parser::parse_hint() {
    Hint hint;
    // Called with cur_ on the opening angle bracket. For "array<array<number>>" the list becomes
    // array, number, and two levels are then closed, both by the one ">>" token.
    do {
        // This loop does not recurse and so uses no Nest. It applies the same limit itself, so
        // that the depth of a hint stays bounded too.
        if (static_cast<int>(hint.size()) >= kMaxNesting) fail_too_deep();
        advance();
        hint.push_back(parse_hint_item());
    } while (check(Tok::Less));
    for (size_t level = 0; level < hint.size(); ++level) close_hint();
    return hint;
}

// hint_item = ptype | "undefined" | DOTTED
HintItem Parser::parse_hint_item() {
    HintItem item;
    int line = cur_.line;
    switch (cur_.type) {
    // Literals get messages of their own in place of the general syntax error. fail_with does not
    // return, so the cases do not run into each other.
    case Tok::String: fail_with({"Quoted string hint type not supported"}, line);
    case Tok::Int: fail_with({"Natural nunber hint type not supported"}, line);
    case Tok::Real: fail_with({"Floating point hint type not supported"}, line);
    default: break;
    }
    if (is_ptype(cur_.type) || check(Tok::Undefined)) {
        item.word = type_word(cur_.type);
        advance();
        return item;
    }
    if (!is_word(cur_.type)) fail_unexpected();
    item.is_class_name = true;
    item.class_name = parse_dotted();
    return item;
}

// `>>` closes two levels: the first `>` is taken, the second stays current.
void Parser::close_hint() {
    if (check(Tok::ShiftRight)) {
        cur_.type = Tok::Greater;
        cur_.text = ">";
        return;
    }
    expect(Tok::Greater, "'>'");
}

// DOTTED = WORD { "." WORD }   (keywords allowed as parts)
std::string Parser::parse_dotted() {
    // Joins the parts into one string such as "A.B". Spaces around the dots are lost, because only
    // the token texts are used.
    std::string name;
    do {
        if (!is_word(cur_.type)) fail_unexpected("T_LABEL");
        if (!name.empty()) name += '.';
        name += cur_.text;
        advance();
    } while (match(Tok::Dot));
    return name;
}

// class_ref = IDENT { "." WORD }
QualifiedName Parser::parse_class_ref() {
    // Keeps the parts separate, and its first part must be a plain identifier. Only the parts
    // after a dot may be keywords, unlike in parse_dotted.
    QualifiedName name;
    name.push_back(expect_ident());
    while (match(Tok::Dot)) {
        if (!is_word(cur_.type)) fail_unexpected("T_OBJPROPERTY");
        name.push_back(cur_.text);
        advance();
    }
    return name;
}

// const_decl = type [ hint ] const_item { "," const_item }
// const_item = IDENT [ "=" constant ]
std::unique_ptr<Variables> Parser::parse_variables(Modifiers modifiers, int line) {
    auto variables = start<Variables>(line);
    variables->modifiers = modifiers;
    // One type and one set of modifiers apply to the whole list of names. The closing semicolon is
    // left to the caller.
    variables->type = parse_type_spec();
    do {
        ConstItem item;
        item.line = cur_.line;
        item.name = expect_ident();
        if (match(Tok::Assign)) {
            item.init = parse_constant();
            // Checked right after the constant is read. The line reported is that of the token
            // behind the constant.
            check_initialiser(variables->type, item, cur_.line);
        }
        item.end_line = cur_.line;
        variables->items.push_back(std::move(item));
    } while (match(Tok::Comma));
    return finish(std::move(variables));
}

// constant = [ "+" | "-" ] INT | REAL | PLAIN_STRING | "true" | "false"
Constant Parser::parse_constant() {
    Constant constant;
    if (check(Tok::Plus) || check(Tok::Minus)) {
        bool negative = check(Tok::Minus);
        advance();
        // A sign is allowed only before a whole number, so "-1.5" is refused as an initialiser.
        if (!check(Tok::Int)) fail_unexpected("T_NNUMBER");
        // A whole number too large for the integer field is kept as a real, with the sign applied
        // to that form.
        if (cur_.fits_int) {
            constant.kind = ConstantKind::Integer;
            constant.integer = negative ? -cur_.int_value : cur_.int_value;
        } else {
            constant.kind = ConstantKind::Real;
            constant.real = negative ? -cur_.real : cur_.real;
        }
        advance();
        return constant;
    }
    switch (cur_.type) {
    case Tok::Int:
        // Both values are stored, and kind tells which one counts.
        constant.kind = cur_.fits_int ? ConstantKind::Integer : ConstantKind::Real;
        constant.integer = cur_.int_value;
        constant.real = cur_.real;
        break;
    case Tok::Real:
        constant.kind = ConstantKind::Real;
        constant.real = cur_.real;
        break;
    case Tok::True:
    case Tok::False:
        constant.kind = ConstantKind::Boolean;
        constant.boolean = check(Tok::True);
        break;
    case Tok::String:
        constant.kind = ConstantKind::String;
        constant.string = expect_plain_string("';'");
        // expect_plain_string has already moved past the string, so this case returns and skips
        // the advance below.
        return constant;
    default: fail_unexpected();
    }
    advance();
    return constant;
}

void Parser::check_initialiser(const TypeSpec &type, const ConstItem &item, int line) {
    // For "string s = 5" the check fails and the log reads: Can't initialise variable 's' of type
    // 'string' with the number 5.
    if (constant_fits(type.word, item.init.kind)) return;
    fail_with({"Can't initialise variable '" + item.name + "' of type '" + type_name_for_log(type.word) +
               "' with " + describe_constant(item.init) + "."},
              line);
}

bool Parser::at_class_start() {
    if (check(Tok::Class) || check(Tok::Abstract)) return true;
    // "final" alone does not decide it, since a function or a variable can be final too, so the
    // token after it is peeked at. Nothing is consumed here.
    return check(Tok::Final) && peek_next().type == Tok::Class;
}

// class      = [ "abstract" | "final" ] "class" class_head "{" { class_item } "}"
// class_head = IDENT [ "extends" DOTTED ] [ "implements" DOTTED { "," DOTTED } ]
//            | "modifies" DOTTED
std::unique_ptr<Class> Parser::parse_class() {
    Nest nest(*this);
    auto cls = start<Class>(cur_.line);
    cls->is_abstract = match(Tok::Abstract);
    // "final" is looked for only without "abstract", so a class with both words fails on the
    // second one.
    if (!cls->is_abstract) cls->is_final = match(Tok::Final);
    expect(Tok::Class, "T_CLASS");
    // "modifies" names an existing class by its dotted path and leaves no room for extends or
    // implements.
    if (match(Tok::Modifies)) {
        cls->modifies = true;
        cls->name = parse_dotted();
    } else {
        cls->name = expect_ident();
        if (match(Tok::Extends)) cls->extends = parse_dotted();
        if (match(Tok::Implements)) {
            do {
                cls->implements.push_back(parse_dotted());
            } while (match(Tok::Comma));
        }
    }
    expect(Tok::LBrace, "'{'");
    while (!check(Tok::RBrace)) cls->members.push_back(parse_class_member());
    // Taken while cur_ is still the closing brace, so the class ends on the line of that brace.
    cls->end_line = cur_.line;
    advance();
    return cls;
}

// class_item = { modifier } const_decl ";" | { modifier } function | directive_use
DeclPtr Parser::parse_class_member() {
    if (check(Tok::LBracket)) return parse_directive_use();
    int line = cur_.line;
    Modifiers modifiers = parse_modifiers(Place::Class);
    // Modifiers look the same for variables and functions, so they are read first and the next
    // token decides. Whatever is not a type word goes to parse_function, which reports anything it
    // cannot use, including the end of the file.
    if (!is_var_type(cur_.type)) return parse_function(modifiers, line);
    auto variables = parse_variables(modifiers, line);
    expect(Tok::Semicolon, "';'");
    return variables;
}

// protocol = "protocol" IDENT "{" { { modifier } function } "}"
std::unique_ptr<Protocol> Parser::parse_protocol() {
    auto protocol = start<Protocol>(cur_.line);
    advance();
    protocol->name = expect_ident();
    expect(Tok::LBrace, "'{'");
    while (!check(Tok::RBrace)) {
        int line = cur_.line;
        // Methods go through the ordinary function parser, so a body is accepted here as well as a
        // bare head with a semicolon.
        protocol->methods.push_back(parse_function(parse_modifiers(Place::Protocol), line));
    }
    protocol->end_line = cur_.line;
    advance();
    return protocol;
}

// namespace = "namespace" [ "modifies" ] IDENT "{" { ns_item } "}"
std::unique_ptr<Namespace> Parser::parse_namespace() {
    // Namespaces may contain namespaces, so this is where that recursion is counted.
    Nest nest(*this);
    auto space = start<Namespace>(cur_.line);
    advance();
    space->modifies = match(Tok::Modifies);
    space->name = expect_ident();
    expect(Tok::LBrace, "'{'");
    while (!check(Tok::RBrace)) space->members.push_back(parse_namespace_member());
    space->end_line = cur_.line;
    advance();
    return space;
}

// ns_item = { modifier } const_decl ";" | { modifier } function
//         | class | protocol | namespace | directive_use
DeclPtr Parser::parse_namespace_member() {
    if (check(Tok::LBracket)) return parse_directive_use();
    if (check(Tok::Protocol)) return parse_protocol();
    if (check(Tok::Namespace)) return parse_namespace();
    // Like at the top level, classes are recognised before modifiers are read, or the "final" of a
    // final class would be taken as a modifier.
    if (at_class_start()) return parse_class();
    int line = cur_.line;
    Modifiers modifiers = parse_modifiers(Place::Namespace);
    if (!is_var_type(cur_.type)) return parse_function(modifiers, line);
    auto variables = parse_variables(modifiers, line);
    expect(Tok::Semicolon, "';'");
    return variables;
}

// directive_use = "[" IDENT [ darg { [ "," ] darg } ] "]" ";"
std::unique_ptr<DirectiveUse> Parser::parse_directive_use() {
    auto use = start<DirectiveUse>(cur_.line);
    advance();
    use->name = expect_ident();
    // Commas between arguments are optional, so [Name "a" 2, true] has three arguments.
    bool after_comma = false;
    // After a comma the closing bracket does not end the loop, and parse_directive_arg then
    // rejects it. This is how a trailing comma fails.
    while (!check(Tok::RBracket) || after_comma) {
        // A comma is skipped only after an argument. One before the first argument, or a second in
        // a row, is passed on as if it were an argument.
        if (!use->args.empty() && !after_comma && match(Tok::Comma)) {
            after_comma = true;
            continue;
        }
        use->args.push_back(parse_directive_arg());
        after_comma = false;
    }
    advance();
    use->end_line = cur_.line;
    expect(Tok::Semicolon, "';'");
    return use;
}

// darg = PLAIN_STRING | WORD | INT | REAL | "(" balanced text ")"
DirectiveArg Parser::parse_directive_arg() {
    DirectiveArg arg;
    switch (cur_.type) {
    case Tok::String: arg.text = expect_plain_string("']'"); return arg;
    case Tok::Int:
    case Tok::Real:
        arg.kind = DirectiveArgKind::Real;
        // Whole numbers are stored as reals too, so the directive sees one kind of number.
        arg.real = cur_.real;
        break;
    case Tok::True:
    case Tok::False:
        arg.kind = DirectiveArgKind::Boolean;
        arg.boolean = check(Tok::True);
        break;
    case Tok::LParen:
        // The lexer stands right after the `(`: nothing has been read ahead.
        if (!lexer_.read_balanced_text(arg.text)) {
            // Replaces the opening parenthesis by a blank token at the lexer's line, so the error
            // is placed where reading stopped.
            cur_ = Token{};
            cur_.line = lexer_.line();
            fail_unexpected("')'");
        }
        break;
    case Tok::Integer:
    // These two type words are refused here before the default can accept them as words.
    case Tok::Float: fail_unexpected();
    default:
        if (!is_word(cur_.type)) fail_unexpected();
        arg.text = cur_.text;
        break;
    }
    advance();
    return arg;
}

// ---------------------------------------------------------------------------
// Statements

// block = "{" { var_decl } { statement } "}"
BlockPtr Parser::parse_block() {
    Nest nest(*this);
    // Declarations come first. A type word after the first statement starts no statement, so it
    // fails with the closing brace as the expected token.
    auto block = start<Block>(cur_.line);
    expect(Tok::LBrace, "'{'");
    while (starts_var_decl(cur_.type)) block->statements.push_back(parse_var_decl());
    while (!check(Tok::RBrace)) {
        // Also catches the end of the file, so an unclosed block cannot loop for ever.
        if (!starts_statement(cur_.type)) fail_unexpected("'}'");
        block->statements.push_back(parse_statement());
    }
    block->end_line = cur_.line;
    advance();
    return block;
}

// handle_block = "{" { var_decl } hstmt { hstmt } "}"    (hstmt: a statement but ";")
BlockPtr Parser::parse_handle_block() {
    Nest nest(*this);
    auto block = start<Block>(cur_.line);
    expect(Tok::LBrace, "'{'");
    // Counts the leading declarations, so that a block holding nothing else can be told from one
    // that does some work.
    size_t declarations = 0;
    while (starts_var_decl(cur_.type)) block->statements.push_back(parse_var_decl()), ++declarations;
    while (!check(Tok::RBrace)) {
        // An empty statement is refused here, so a lone semicolon cannot serve as the content of a
        // handler.
        if (check(Tok::Semicolon) || !starts_statement(cur_.type)) fail_unexpected("'}'");
        block->statements.push_back(parse_statement());
    }
    // No statement was added after the declarations, so the handler would do nothing.
    if (block->statements.size() == declarations)
        fail_with({"You are not allowed to have empty handle blocks."}, cur_.line);
    block->end_line = cur_.line;
    advance();
    return block;
}

// [ "final" ] type [ hint ] var_item { "," var_item }    var_item = IDENT [ "=" expr ]
std::unique_ptr<VarDecl> Parser::parse_var_decl_items() {
    // Shared by parse_var_decl and the head of a for loop. It stops before the semicolon, which
    // the callers consume themselves.
    auto decl = start<VarDecl>(cur_.line);
    decl->is_final = match(Tok::Final);
    decl->type = parse_type_spec();
    do {
        VarItem item;
        item.line = cur_.line;
        item.name = expect_ident();
        // Local variables take any expression, while the items read by parse_variables take only
        // constants.
        if (match(Tok::Assign)) item.init = parse_expr();
        item.end_line = cur_.line;
        decl->items.push_back(std::move(item));
    } while (match(Tok::Comma));
    return decl;
}

// var_decl = [ "final" ] type [ hint ] var_item { "," var_item } ";"
StmtPtr Parser::parse_var_decl() {
    auto decl = parse_var_decl_items();
    decl->end_line = cur_.line;
    expect(Tok::Semicolon, "';'");
    return decl;
}

// statement = block | ";" | expr ";" | if | while | do | for | switch | monitor
//           | "break" ";" | "continue" ";" | "return" [ expr ] ";" | "raise" expr ";"
StmtPtr Parser::parse_statement() {
    // Opens no nesting level itself. The statements that contain others count one in their own
    // parse functions.
    int line = cur_.line;
    switch (cur_.type) {
    case Tok::LBrace: return parse_block();
    // The line was saved beforehand, because after advance cur_ is already the next token.
    case Tok::Semicolon: advance(); return start<Empty>(line);
    case Tok::If: return parse_if();
    case Tok::While: return parse_while();
    case Tok::Do: return parse_do_while();
    case Tok::For: return parse_for();
    case Tok::Switch: return parse_switch();
    case Tok::Monitor:
    case Tok::Iferr: return parse_monitor();
    case Tok::Return: return parse_return();
    case Tok::Raise: return parse_raise();
    case Tok::Break:
    case Tok::Continue: {
        StmtPtr jump;
        if (check(Tok::Break))
            jump = start<Break>(line);
        else
            jump = start<Continue>(line);
        advance();
        expect(Tok::Semicolon, "';'");
        return jump;
    }
    case Tok::Foreach:
        // Parsing stops at the keyword, so the rest of the loop is not looked at.
        fail_with({"'foreach' has been removed from ferite for more elegant methods.",
                   "Please console the documentation for the Array module."},
                  line);
    default: return parse_expression_statement();
    }
}

// "if" "(" expr ")" statement [ "else" statement ]
StmtPtr Parser::parse_if() {
    Nest nest(*this);
    auto node = start<If>(cur_.line);
    advance();
    expect(Tok::LParen, "'('");
    node->condition = parse_expr();
    expect(Tok::RParen, "')'");
    node->then_branch = parse_statement();
    // The inner statement is parsed first and takes an "else" that follows it, so an else belongs
    // to the nearest if.
    if (match(Tok::Else)) node->else_branch = parse_statement();
    // The node ends where its last branch ends. The then branch is set in each case, the else
    // branch may be null.
    node->end_line = (node->else_branch ? node->else_branch : node->then_branch)->end_line;
    return node;
}

// "while" "(" expr ")" statement
StmtPtr Parser::parse_while() {
    Nest nest(*this);
    auto node = start<While>(cur_.line);
    advance();
    expect(Tok::LParen, "'('");
    node->condition = parse_expr();
    expect(Tok::RParen, "')'");
    node->body = parse_statement();
    node->end_line = node->body->end_line;
    return node;
}

// "do" statement "while" "(" expr ")" ";"
StmtPtr Parser::parse_do_while() {
    Nest nest(*this);
    auto node = start<DoWhile>(cur_.line);
    advance();
    // The body is one statement and needs no braces. If it is itself a while loop, it takes the
    // first "while" and the loop still needs its own.
    node->body = parse_statement();
    expect(Tok::While, "T_WHILE");
    expect(Tok::LParen, "'('");
    node->condition = parse_expr();
    expect(Tok::RParen, "')'");
    node->end_line = cur_.line;
    expect(Tok::Semicolon, "';'");
    return node;
}

// "for" "(" [ for_init ] ";" [ expr ] ";" [ expr ] ")" statement
// for_init = expr | [ "final" ] type [ hint ] var_item { "," var_item }
StmtPtr Parser::parse_for() {
    Nest nest(*this);
    auto node = start<For>(cur_.line);
    advance();
    expect(Tok::LParen, "'('");
    // A declaration is tried before an expression. Its expressions end at the first semicolon,
    // which is consumed once for all forms, including an empty one.
    if (starts_var_decl(cur_.type)) {
        node->init = parse_var_decl_items();
    } else if (!check(Tok::Semicolon)) {
        auto init = start<ExpressionStmt>(cur_.line);
        init->expr = parse_expr();
        node->init = finish(std::move(init));
    }
    expect(Tok::Semicolon, "';'");
    // A part left out stays null, so whoever walks the tree must be ready for a missing init,
    // condition or step.
    if (!check(Tok::Semicolon)) node->condition = parse_expr();
    expect(Tok::Semicolon, "';'");
    if (!check(Tok::RParen)) node->step = parse_expr();
    expect(Tok::RParen, "')'");
    node->body = parse_statement();
    node->end_line = node->body->end_line;
    return node;
}

// "switch" "(" expr ")" "{" { "case" expr ":" { statement } }
//                            [ "default" ":" { statement } ] "}"
StmtPtr Parser::parse_switch() {
    Nest nest(*this);
    auto node = start<Switch>(cur_.line);
    advance();
    expect(Tok::LParen, "'('");
    node->subject = parse_expr();
    expect(Tok::RParen, "')'");
    expect(Tok::LBrace, "'{'");
    // Cases come first and one default may follow. A case after the default, or a second default,
    // fails at the closing brace expected below.
    while (check(Tok::Case)) {
        SwitchCase entry;
        entry.line = cur_.line;
        advance();
        entry.value = parse_expr();
        expect(Tok::Colon, "':'");
        entry.statements = parse_case_statements();
        node->cases.push_back(std::move(entry));
    }
    if (check(Tok::Default)) {
        SwitchCase entry;
        entry.line = cur_.line;
        advance();
        expect(Tok::Colon, "':'");
        entry.statements = parse_case_statements();
        // The default goes into the same list as its last entry, and its null value marks it.
        node->cases.push_back(std::move(entry));
    }
    node->end_line = cur_.line;
    expect(Tok::RBrace, "'}'");
    return node;
}

StmtList Parser::parse_case_statements() {
    StmtList statements;
    // Stops in front of the next label or the closing brace without consuming it. Variables cannot
    // be declared directly under a label, only inside a block.
    while (!check(Tok::Case) && !check(Tok::Default) && !check(Tok::RBrace)) {
        if (!starts_statement(cur_.type)) fail_unexpected("'}'");
        statements.push_back(parse_statement());
    }
    return statements;
}

// monitor = ( "monitor" | "iferr" ) block ( "handle" | "fix" ) [ "(" IDENT ")" ]
//           handle_block [ "else" statement ]
StmtPtr Parser::parse_monitor() {
    Nest nest(*this);
    auto node = start<Monitor>(cur_.line);
    // Both spellings give the same node. The flag remembers only the first keyword, and either of
    // them may be followed by "handle" or "fix".
    node->old_spelling = check(Tok::Iferr);
    advance();
    // The monitored part must be a block in braces, unlike the else branch, which can be any
    // statement.
    node->body = parse_block();
    if (!check(Tok::Handle) && !check(Tok::Fix)) fail_unexpected("T_HANDLE");
    advance();
    if (match(Tok::LParen)) {
        // The name is optional and stays empty when the parentheses are left out.
        node->error_name = expect_ident();
        expect(Tok::RParen, "')'");
    }
    node->handler = parse_handle_block();
    if (match(Tok::Else)) node->else_branch = parse_statement();
    node->end_line = node->else_branch ? node->else_branch->end_line : node->handler->end_line;
    return node;
}

// "return" [ expr ] ";"
StmtPtr Parser::parse_return() {
    auto node = start<Return>(cur_.line);
    advance();
    // A return without a value leaves the pointer null.
    if (!check(Tok::Semicolon)) node->value = parse_expr();
    node->end_line = cur_.line;
    expect(Tok::Semicolon, "';'");
    return node;
}

// "raise" expr ";"
StmtPtr Parser::parse_raise() {
    auto node = start<Raise>(cur_.line);
    advance();
    node->value = parse_expr();
    node->end_line = cur_.line;
    expect(Tok::Semicolon, "';'");
    return node;
}

// expr ";"
StmtPtr Parser::parse_expression_statement() {
    auto node = start<ExpressionStmt>(cur_.line);
    node->expr = parse_expr();
    node->end_line = cur_.line;
    expect(Tok::Semicolon, "';'");
    return node;
}

// ---------------------------------------------------------------------------
// Expressions

// expr = operand { binop operand | "isa" type | "instanceof" class_ref }
ExprPtr Parser::parse_expr() {
    ExprPtr expr = parse_binary(kLoosestBinary);
    // Must be set last, since each advance during the parse clears it. It lets fail_unexpected
    // leave out an expectation that would mislead.
    after_expression_ = true;
    return expr;
}

// Precedence climbing. Each link of a chain (a + b + c ...) deepens the tree by
// one, so it counts as a nesting level until the chain ends.
ExprPtr Parser::parse_binary(int min_precedence) {
    // Example: in 10 - 4 - 3 the first minus takes 4 as its right side, because there only
    // operators above level 10 are accepted. The loop then takes the second minus with 10 - 4 on
    // the left, giving (10 - 4) - 3.
    ExprPtr left = parse_operand();
    int links = 0;
    while (true) {
        int precedence = binary_precedence(cur_.type);
        // A looser operator is left for the caller: while the right side of a star is read, a plus
        // ends this loop and is picked up one level further out.
        if (precedence == 0 || precedence < min_precedence) break;
        enter();
        ++links;
        left = parse_infix(std::move(left));
    }
    // The links are given back together once the chain is complete, because the tree stays that
    // deep while it grows.
    depth_ -= links;
    return left;
}

ExprPtr Parser::parse_infix(ExprPtr left) {
    // Copied, because advance replaces cur_ while the operator's type and line are still needed.
    Token op = cur_;
    advance();
    if (op.type == Tok::Isa) {
        auto node = start<Isa>(op.line);
        // The right side is a bare type word and not an expression. Class and namespace are not
        // accepted here.
        if (!is_var_type(cur_.type)) fail_unexpected();
        node->type = type_word(cur_.type);
        advance();
        node->value = std::move(left);
        return finish(std::move(node));
    }
    if (op.type == Tok::Instanceof) {
        auto node = start<InstanceOf>(op.line);
        node->class_ref = parse_class_ref();
        node->value = std::move(left);
        return finish(std::move(node));
    }
    auto node = start<Binary>(op.line);
    node->op = binary_op(op.type);
    node->left = std::move(left);
    // One level higher makes operators of the same level group to the left. An operand of equal
    // precedence is left to the loop in parse_binary.
    node->right = parse_binary(binary_precedence(op.type) + 1);
    return finish(std::move(node));
}

// operand = ( "!" | "not" | "-" | "+" ) operand
//         | ( "++" | "--" ) lvalue
//         | lvalue [ assign_op expr | "++" | "--" ]
//         | value
ExprPtr Parser::parse_operand() {
    int line = cur_.line;
    switch (cur_.type) {
    case Tok::Bang:
    case Tok::Not:
    case Tok::Minus:
    case Tok::Plus: {
        Nest nest(*this);
        auto node = start<Unary>(line);
        node->op = check(Tok::Minus) ? UnaryOp::Negate : check(Tok::Plus) ? UnaryOp::Positive : UnaryOp::Not;
        advance();
        // Reads only an operand and not a whole expression, so -a + b is (-a) + b. A link chain
        // belongs to the operand, so -a.b negates the member.
        node->operand = parse_operand();
        return finish(std::move(node));
    }
    case Tok::PlusPlus:
    case Tok::MinusMinus: {
        Nest nest(*this);
        auto node = start<IncDec>(line);
        node->increment = check(Tok::PlusPlus);
        advance();
        // The target must be assignable, so "++f()" is refused.
        node->target = parse_lvalue();
        return finish(std::move(node));
    }
    default: break;
    }
    Chain chain = parse_primary();
    // Nothing assignable was read, so an operator such as "=" stays in cur_. For "f() = 1" the
    // caller then meets it and reports it.
    if (!chain.lvalue) return std::move(chain.expr);
    if (auto op = assign_op(cur_.type)) {
        // Assignments nest through parse_expr, as in a = b = c, and this counts each of them.
        Nest nest(*this);
        auto node = start<Assign>(line);
        node->op = *op;
        advance();
        node->target = std::move(chain.expr);
        // The whole rest of the expression is the value, so assignments group to the right.
        // Because they are read as operands, a + b = 3 becomes a + (b = 3).
        node->value = parse_expr();
        return finish(std::move(node));
    }
    if (check(Tok::PlusPlus) || check(Tok::MinusMinus)) {
        auto node = start<IncDec>(line);
        node->increment = check(Tok::PlusPlus);
        // Marks the postfix form. The prefix branch above leaves the field at its default.
        node->prefix = false;
        node->target = std::move(chain.expr);
        advance();
        return finish(std::move(node));
    }
    return std::move(chain.expr);
}

ExprPtr Parser::parse_lvalue() {
    Chain chain = parse_primary();
    // The primary has been read by now, so the error names the token behind it.
    if (!chain.lvalue) fail_unexpected();
    return std::move(chain.expr);
}

// lvalue = lhead { member | index }
// lhead  = IDENT | "self" | "super" | member | literal member
// value  = literal | call { member } | "(" expr ")" { member }
//        | "[" [ element { "," element } ] "]" { member } | "(" expr "?" expr ":" expr ")"
//        | "new" class_ref "(" [ args ] ")" | "closure" [ cparams ] block
//        | "eval" "(" expr ")" | "include" "(" expr ")"
//        | "arguments" "(" ")" | "recipient" "(" ")" | "deliver" "(" [ args ] ")" { member }
Chain Parser::parse_primary() {
    int line = cur_.line;
    switch (cur_.type) {
    case Tok::Ident: return parse_name_or_call();
    case Tok::Self:
    case Tok::Super: return parse_self_or_super();
    case Tok::Dot: {
        // A leading dot means a member of self. The dot is not consumed here, because the chain
        // function expects to find it.
        auto self = start<Self>(line);
        self->implicit = true;
        return parse_lvalue_chain(std::move(self));
    }
    case Tok::Int:
    case Tok::Real:
    case Tok::String:
    case Tok::True:
    case Tok::False:
    case Tok::Line:
    case Tok::File: {
        ExprPtr literal = parse_literal();
        // A literal turns into an assignable chain only when a dot follows. An opening square
        // bracket after it is not taken as an index.
        if (check(Tok::Dot)) return parse_lvalue_chain(std::move(literal));
        return {std::move(literal), false};
    }
    case Tok::LParen: return parse_parenthesised();
    case Tok::LBracket: return parse_value_chain(parse_array_literal());
    case Tok::New: return {parse_new(), false};
    case Tok::Closure: return {parse_closure(), false};
    case Tok::Eval: {
        auto node = start<Eval>(line);
        // The reference is taken before the node is moved. It stays valid, since moving the
        // unique_ptr does not move the node on the heap.
        ExprPtr &slot = node->source;
        return {parse_single_argument(std::move(node), slot), false};
    }
    case Tok::Include: {
        auto node = start<Include>(line);
        // Taken before the move, for the same reason as with Eval.
        ExprPtr &slot = node->path;
        return {parse_single_argument(std::move(node), slot), false};
    }
    case Tok::Arguments: return {parse_no_arguments(start<Arguments>(line)), false};
    case Tok::Recipient: return {parse_no_arguments(start<Recipient>(line)), false};
    case Tok::Deliver: {
        auto node = start<Deliver>(line);
        advance();
        parse_args(node->args);
        // The delivered value can be followed by members but is no target for an assignment.
        return parse_value_chain(finish(std::move(node)));
    }
    default: fail_unexpected();
    }
}

// IDENT "(" [ args ] ")" [ using ] { member }  |  IDENT { member | index }
Chain Parser::parse_name_or_call() {
    int line = cur_.line;
    // The token after the name separates a variable from a call. Only a plain name may then be
    // indexed or assigned to. After a call, members may follow, but "f()[0]" leaves the bracket
    // unread.
    if (peek_next().type != Tok::LParen) {
        auto name = start<Name>(line);
        name->name = std::move(cur_.text);
        advance();
        return parse_lvalue_chain(finish(std::move(name)));
    }
    auto call = start<Call>(line);
    call->name = std::move(cur_.text);
    advance();
    parse_args(call->args);
    // Set before the using block is read, so the end line covers the call and its arguments and
    // not the block.
    call->end_line = cur_.line;
    call->using_block = parse_optional_using();
    return parse_value_chain(std::move(call));
}

// ( "self" | "super" ) "(" [ args ] ")" [ using ] { member }
// | ( "self" | "super" ) { member | index }
Chain Parser::parse_self_or_super() {
    int line = cur_.line;
    // Remembered now, because cur_ has moved on by the time the node type is chosen.
    bool is_self = check(Tok::Self);
    if (peek_next().type != Tok::LParen) {
        advance();
        if (is_self) return parse_lvalue_chain(finish(start<Self>(line)));
        return parse_lvalue_chain(finish(start<Super>(line)));
    }
    advance();
    if (is_self) {
        auto call = start<SelfCall>(line);
        parse_args(call->args);
        call->end_line = cur_.line;
        call->using_block = parse_optional_using();
        return parse_value_chain(std::move(call));
    }
    auto call = start<SuperCall>(line);
    parse_args(call->args);
    call->end_line = cur_.line;
    call->using_block = parse_optional_using();
    return parse_value_chain(std::move(call));
}

// "(" expr ")" { member }  |  "(" expr "?" expr ":" expr ")"
Chain Parser::parse_parenthesised() {
    Nest nest(*this);
    int line = cur_.line;
    advance();
    ExprPtr inner = parse_expr();
    // The conditional exists only inside parentheses. Its closing parenthesis ends it: no member
    // can follow, whereas a plain parenthesised expression may be continued with a dot.
    if (match(Tok::Question)) {
        auto node = start<Conditional>(line);
        node->condition = std::move(inner);
        node->when_true = parse_expr();
        expect(Tok::Colon, "':'");
        node->when_false = parse_expr();
        expect(Tok::RParen, "')'");
        return {finish(std::move(node)), false};
    }
    expect(Tok::RParen, "')'");
    // No node is made for the parentheses themselves. The chain marks the result as not
    // assignable, so (a) = 1 is refused.
    return parse_value_chain(std::move(inner));
}

// literal = INT | REAL | STRING | "true" | "false" | "__LINE__" | "__FILE__"
ExprPtr Parser::parse_literal() {
    int line = cur_.line;
    ExprPtr literal;
    // A whole number that does not fit goes on to the next branch and becomes a real.
    if ((check(Tok::Int) && cur_.fits_int) || check(Tok::Line)) {
        auto node = start<IntLiteral>(line);
        node->value = check(Tok::Line) ? line : cur_.int_value;
        literal = std::move(node);
    } else if (check(Tok::Int) || check(Tok::Real)) {
        auto node = start<RealLiteral>(line);
        node->value = cur_.real;
        literal = std::move(node);
    } else if (check(Tok::String) || check(Tok::File)) {
        auto node = start<StringLiteral>(line);
        // The file name is copied, since other literals may need it again, while the token's text
        // can be moved out.
        node->value = check(Tok::File) ? filename_ : std::move(cur_.text);
        literal = std::move(node);
    } else {
        auto node = start<BoolLiteral>(line);
        node->value = check(Tok::True);
        literal = std::move(node);
    }
    // Comes after the branches, which still read the value from cur_.
    advance();
    literal->end_line = cur_.line;
    return literal;
}

// "[" [ element { "," element } ] "]"     element = expr [ "=>" expr ]
ExprPtr Parser::parse_array_literal() {
    Nest nest(*this);
    auto node = start<ArrayLiteral>(cur_.line);
    advance();
    if (!check(Tok::RBracket)) {
        do {
            ArrayElement element;
            // The first expression is read as the value and turns into the key only if an arrow
            // follows. So in [1, "k" => 2] the first element has a null key.
            element.value = parse_expr();
            if (match(Tok::Arrow)) {
                element.key = std::move(element.value);
                element.value = parse_expr();
            }
            node->elements.push_back(std::move(element));
        } while (match(Tok::Comma));
    }
    expect(Tok::RBracket, "']'");
    return finish(std::move(node));
}

// "new" class_ref "(" [ args ] ")"
ExprPtr Parser::parse_new() {
    auto node = start<New>(cur_.line);
    advance();
    node->class_ref = parse_class_ref();
    // The argument list is required, even when it is empty. parse_primary adds no chain to the
    // result, so a member access needs parentheses around the whole expression.
    parse_args(node->args);
    return finish(std::move(node));
}

// "closure" [ cparams ] block       cparams = "(" cparam { "," cparam } ")"
ExprPtr Parser::parse_closure() {
    auto node = start<ClosureExpr>(cur_.line);
    advance();
    // The parameter list may be left out, but if the parentheses are there they must contain at
    // least one parameter or the ellipsis.
    if (match(Tok::LParen)) parse_params(node->params, true);
    node->body = parse_block();
    return finish(std::move(node));
}

// ( "eval" | "include" ) "(" expr ")"
ExprPtr Parser::parse_single_argument(std::unique_ptr<Expr> node, ExprPtr &slot) {
    // The slot lies inside the node, so the node must stay alive while the slot is filled. It
    // does, because this function owns it until the return.
    Nest nest(*this);
    advance();
    expect(Tok::LParen, "'('");
    slot = parse_expr();
    expect(Tok::RParen, "')'");
    node->end_line = cur_.line;
    return node;
}

// ( "arguments" | "recipient" ) "(" ")"
ExprPtr Parser::parse_no_arguments(ExprPtr node) {
    // Consumes the keyword, which the caller has left in cur_ after building the node.
    advance();
    expect(Tok::LParen, "'('");
    expect(Tok::RParen, "')'");
    node->end_line = cur_.line;
    return node;
}

// { member | index }. Each link deepens the tree, so it counts as nesting.
Chain Parser::parse_lvalue_chain(ExprPtr head) {
    int links = 0;
    while (check(Tok::Dot) || check(Tok::LBracket)) {
        // Each link wraps the previous tree, so a.b.c nests two deep without any recursion in the
        // parser. Counting the links keeps long chains within the limit.
        enter();
        ++links;
        head = check(Tok::Dot) ? parse_member(std::move(head)) : parse_index(std::move(head));
    }
    depth_ -= links;
    // The chain is marked assignable whatever its last link is, a method call or a slice included.
    return {std::move(head), true};
}

// { member }
Chain Parser::parse_value_chain(ExprPtr head) {
    int links = 0;
    // Stops at an opening square bracket, which is what separates this from parse_lvalue_chain.
    while (check(Tok::Dot)) {
        enter();
        ++links;
        head = parse_member(std::move(head));
    }
    depth_ -= links;
    return {std::move(head), false};
}

// member = "." WORD [ "(" [ args ] ")" [ using ] ]
ExprPtr Parser::parse_member(ExprPtr object) {
    int line = cur_.line;
    advance();
    // After a dot any word may serve as a name, keywords too, so a member can share its name with
    // a statement.
    if (!is_word(cur_.type)) fail_unexpected("T_OBJPROPERTY");
    std::string name = std::move(cur_.text);
    advance();
    // A parenthesis right after the name makes it a method call. The object moves into whichever
    // node is built.
    if (!check(Tok::LParen)) {
        auto member = start<Member>(line);
        member->object = std::move(object);
        member->name = std::move(name);
        return finish(std::move(member));
    }
    auto call = start<MethodCall>(line);
    call->object = std::move(object);
    call->name = std::move(name);
    parse_args(call->args);
    call->end_line = cur_.line;
    call->using_block = parse_optional_using();
    return call;
}

// index = "[" expr "]" | "[" "]" | "[" [ expr ] ".." [ expr ] "]"
ExprPtr Parser::parse_index(ExprPtr object) {
    int line = cur_.line;
    advance();
    // Empty brackets make an Append node, which has no index. This must be tested first, because
    // parse_expr would fail on the closing bracket.
    if (match(Tok::RBracket)) {
        auto append = start<Append>(line);
        append->object = std::move(object);
        return finish(std::move(append));
    }
    ExprPtr low;
    // The lower bound stays null when the slice starts with the dots. In a[..] both bounds are
    // null.
    if (!check(Tok::DotDot)) low = parse_expr();
    if (match(Tok::DotDot)) {
        auto slice = start<Slice>(line);
        slice->object = std::move(object);
        slice->low = std::move(low);
        if (!check(Tok::RBracket)) slice->high = parse_expr();
        expect(Tok::RBracket, "']'");
        return finish(std::move(slice));
    }
    expect(Tok::RBracket, "']'");
    auto index = start<Index>(line);
    index->object = std::move(object);
    // Without the dots, the expression read as a lower bound turns out to be the index.
    index->index = std::move(low);
    return finish(std::move(index));
}

// "(" [ expr { "," expr } ] ")"
void Parser::parse_args(ExprList &args) {
    // Calls inside calls recurse through here, so this is where f(g(h())) is counted.
    Nest nest(*this);
    expect(Tok::LParen, "'('");
    // Handles the empty list, since the loop below needs at least one expression and allows no
    // comma before the closing parenthesis.
    if (match(Tok::RParen)) return;
    do {
        args.push_back(parse_expr());
    } while (match(Tok::Comma));
    expect(Tok::RParen, "')'");
}

// using = "using" ( [ cparams ] block | "recipient" "(" ")" )
UsingPtr Parser::parse_optional_using() {
    // Null means that the call has no using block, which is the ordinary case and no error.
    if (!check(Tok::Using)) return nullptr;
    auto block = std::make_unique<UsingBlock>();
    block->line = cur_.line;
    advance();
    // This form passes on the block the surrounding code was given. It has no parameters and no
    // body, so body stays null and pass_recipient must be checked first.
    if (match(Tok::Recipient)) {
        expect(Tok::LParen, "'('");
        expect(Tok::RParen, "')'");
        block->pass_recipient = true;
        return block;
    }
    // The rules are those of a closure: untyped names are allowed, and the parentheses are left
    // out when there are no parameters.
    if (match(Tok::LParen)) parse_params(block->params, true);
    block->body = parse_block();
    return block;
}

}  // namespace

std::unique_ptr<ast::Script> parse_script(std::string_view source, const std::string &filename,
                                          ParseError &error) {
    // The parser keeps only a view of the text, so this string has to live as long as the parser
    // does. It is declared outside the try block for the whole call.
    std::string text = normalize_line_endings(source);
    try {
        Parser parser(text, filename);
        return parser.parse_script();
    } catch (Failure &failure) {
        error = std::move(failure.error);
        return nullptr;
    } catch (const std::bad_alloc &) {
        error = ParseError{0, {"Out of memory"}, "Out of memory", ""};
        return nullptr;
    }
}

}  // namespace ferite
