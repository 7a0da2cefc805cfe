// Front end of the ferite implementation: lexer rules, what parses and what is
// rejected (with which log text), and the shape of the trees the compiler gets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lexer.h"
#include "parser.h"

using namespace ferite;

namespace {

// Collects tokens up to the end of input, leaving the End token out. A bad token is kept and stops
// the loop, so tests can look for it with back() and the lexer is never asked to go on past it.
std::vector<Token> lex_all(const std::string &source) {
    Lexer lexer(source);
    std::vector<Token> tokens;
    for (Token token = lexer.next(); token.type != Tok::End; token = lexer.next()) {
        tokens.push_back(token);
        // The push comes before this check on purpose: the token that ends the run stays in the
        // result as its last element.
        if (token.type == Tok::Invalid || token.type == Tok::TooDeep) break;
    }
    return tokens;
}

// Parses under the name "Main.fe", which shows up in the expected error texts and as the value of
// __FILE__. Returns null when the source is rejected. The error is copied out on success too, so a
// caller may pass the same ParseError to several calls and finds only the latest result in it.
std::unique_ptr<ast::Script> parse(const std::string &source, ParseError *error_out = nullptr) {
    ParseError error;
    auto script = parse_script(source, "Main.fe", error);
    if (error_out) *error_out = error;
    return script;
}

// Compact prefix notation of an expression, enough to see grouping.
std::string show(const ast::Expr &expr);

// Turns the operator into its symbol by using the enum value as an index. The table therefore has
// to list the symbols in the order of ast::BinaryOp; an operator inserted in the enum needs its
// symbol at the same position here, or the ones after it print wrongly.
std::string show_binary_op(ast::BinaryOp op) {
    static const char *names[] = {
        "||", "&&", "|", "&", "^", "==", "!=", "<", "<=", ">", ">=", "<<", ">>", "+", "-", "*", "/", "%"};
    return names[static_cast<int>(op)];
}

// Puts a space before each argument rather than between them, so the result can be appended
// straight after a name and an empty list adds nothing.
std::string show_args(const ast::ExprList &args) {
    std::string text;
    for (const auto &arg : args) text += " " + show(*arg);
    return text;
}

// Walks the tree recursively and puts parentheses around each operator, so two groupings of the
// same source give different strings. Literals, names, self and super print bare. Parentheses
// written in the source leave no trace, as "(a)" shows as plain a.
std::string show(const ast::Expr &expr) {
    using K = ast::ExprKind;
    switch (expr.kind) {
    case K::IntLiteral: return std::to_string(expr.as<ast::IntLiteral>().value);
    // std::to_string prints six decimals, so .5 appears as real:0.500000. The prefix tells a real
    // from an int of equal value, which matters for literals too large for 32 bits.
    case K::RealLiteral: return "real:" + std::to_string(expr.as<ast::RealLiteral>().value);
    case K::StringLiteral: return "'" + expr.as<ast::StringLiteral>().value + "'";
    case K::BoolLiteral: return expr.as<ast::BoolLiteral>().value ? "true" : "false";
    case K::Name: return expr.as<ast::Name>().name;
    case K::Self: return "self";
    case K::Super: return "super";
    case K::Member: {
        auto &member = expr.as<ast::Member>();
        return "(. " + show(*member.object) + " " + member.name + ")";
    }
    case K::MethodCall: {
        auto &call = expr.as<ast::MethodCall>();
        return "(.call " + show(*call.object) + " " + call.name + show_args(call.args) + ")";
    }
    case K::Call: {
        auto &call = expr.as<ast::Call>();
        // Only the presence of a using block is shown, not its contents.
        return "(call " + call.name + show_args(call.args) + (call.using_block ? " using" : "") + ")";
    }
    case K::Index: {
        auto &index = expr.as<ast::Index>();
        return "([] " + show(*index.object) + " " + show(*index.index) + ")";
    }
    // An append such as a[] prints with one operand, "([] a)", while an index access prints two,
    // so the shared symbol stays unambiguous.
    case K::Append: return "([] " + show(*expr.as<ast::Append>().object) + ")";
    case K::Slice: {
        auto &slice = expr.as<ast::Slice>();
        // Either bound of a slice may be null when the source leaves it out. An underscore holds
        // its place, so a[2..] gives "(.. a 2 _)".
        return "(.. " + show(*slice.object) + " " + (slice.low ? show(*slice.low) : "_") + " " +
               (slice.high ? show(*slice.high) : "_") + ")";
    }
    case K::Unary: {
        auto &unary = expr.as<ast::Unary>();
        // Indexed by the enum value like the binary table, so the order has to follow the unary
        // operators' enum. The signs are spelled neg and pos to keep them apart from binary minus
        // and plus.
        const char *op[] = {"!", "neg", "pos"};
        return std::string("(") + op[static_cast<int>(unary.op)] + " " + show(*unary.operand) + ")";
    }
    case K::IncDec: {
        auto &step = expr.as<ast::IncDec>();
        std::string op = step.increment ? "++" : "--";
        return step.prefix ? "(" + op + "pre " + show(*step.target) + ")"
                           : "(" + op + "post " + show(*step.target) + ")";
    }
    case K::Binary: {
        auto &binary = expr.as<ast::Binary>();
        return "(" + show_binary_op(binary.op) + " " + show(*binary.left) + " " + show(*binary.right) + ")";
    }
    case K::Assign: {
        auto &assign = expr.as<ast::Assign>();
        // The order has to match the assignment operators' enum, because the value is used
        // directly as an index.
        const char *op[] = {"=", "+=", "-=", "*=", "/=", "<<=", ">>=", "&=", "|=", "^="};
        return std::string("(") + op[static_cast<int>(assign.op)] + " " + show(*assign.target) + " " +
               show(*assign.value) + ")";
    }
    // The tested type is left out of this and the next form; they exist to show which operand the
    // test was bound to.
    case K::Isa: return "(isa " + show(*expr.as<ast::Isa>().value) + ")";
    case K::InstanceOf: return "(instanceof " + show(*expr.as<ast::InstanceOf>().value) + ")";
    case K::Conditional: {
        auto &c = expr.as<ast::Conditional>();
        return "(? " + show(*c.condition) + " " + show(*c.when_true) + " " + show(*c.when_false) + ")";
    }
    case K::ArrayLiteral: {
        std::string text = "[";
        // A null key marks a positional element. Each element ends in a semicolon, so ['k' => 1,
        // 2] prints as ['k'=>1;2;].
        for (const auto &element : expr.as<ast::ArrayLiteral>().elements)
            text += (element.key ? show(*element.key) + "=>" : "") + show(*element.value) + ";";
        return text + "]";
    }
    case K::New: return "(new" + show_args(expr.as<ast::New>().args) + ")";
    // Kinds without a case above, closures among them, end up here, so a test that needs to see
    // their shape has to inspect the node directly.
    default: return "?";
    }
}

// The expression of `x = <source>;`'s right side, shown.
std::string show_expression(const std::string &source) {
    ParseError error;
    // The declaration becomes statement 0 and the assignment statement 1, which is why at(1) is
    // read below. The source must be a single expression that can stand to the right of an
    // assignment.
    auto script = parse("void x; x = " + source + ";", &error);
    // A rejected source yields its first message instead of a tree, so a comparison in the caller
    // fails with the reason visible rather than with a null pointer.
    if (!script) return "error: " + error.messages[0];
    auto &statement = script->main->statements.at(1)->as<ast::ExpressionStmt>();
    return show(*statement.expr->as<ast::Assign>().value);
}

// ---------------------------------------------------------------------------
// Lexer

TEST(Lexer, IntegerLiteralsInEveryBase) {
    struct Case {
        const char *text;
        int32_t value;
    };
    // Covers decimal, octal, hex and binary up to the largest 32-bit value. For example 017 is 1*8
    // + 7 = 15, and 0xAbC with mixed case is 10*256 + 11*16 + 12 = 2748.
    const Case cases[] = {
        {"0", 0},
        {"017", 15},
        {"0x1F", 31},
        {"0xAbC", 2748},
        {"0b1011", 11},
        {"2147483647", 2147483647},
        {"0x7FFFFFFF", 2147483647},
        {"00", 0},
    };
    for (const Case &c : cases) {
        auto tokens = lex_all(c.text);
        // An assertion rather than an expectation, because the following lines index tokens[0] and
        // must not run on an empty list.
        ASSERT_EQ(tokens.size(), 1u) << c.text;
        EXPECT_EQ(tokens[0].type, Tok::Int) << c.text;
        EXPECT_TRUE(tokens[0].fits_int) << c.text;
        EXPECT_EQ(tokens[0].int_value, c.value) << c.text;
    }
}

TEST(Lexer, IntegerLiteralsBeyond32BitsBecomeExactReals) {
    struct Case {
        const char *text;
        double value;
    };
    // Each value is just past, or far past, what int32_t holds, in all four bases. 040000000000 is
    // 4 * 8^10 = 2^32, and 0xFFFFFFFF must stay 4294967295 instead of wrapping to -1. The last
    // literal is 2^64 + 1, which a double cannot hold, so the nearest one, 2^64, is expected.
    const Case cases[] = {
        {"2147483648", 2147483648.0},
        {"0xFFFFFFFF", 4294967295.0},
        {"99999999999", 99999999999.0},
        {"040000000000", 4294967296.0},
        {"0b100000000000000000000000000000000", 4294967296.0},
        {"18446744073709551617", 18446744073709551616.0},
    };
    for (const Case &c : cases) {
        auto tokens = lex_all(c.text);
        ASSERT_EQ(tokens.size(), 1u) << c.text;
        EXPECT_FALSE(tokens[0].fits_int) << c.text;
        // Compared for exact equality, not within a tolerance: a literal has to become the nearest
        // double.
        EXPECT_EQ(tokens[0].real, c.value) << c.text;
    }
    // Four hundred nines exceed the largest double (about 1.8e308). The result is still one token,
    // with an infinite value instead of an error.
    auto huge = lex_all(std::string(400, '9'));
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_TRUE(std::isinf(huge[0].real));
}

TEST(Lexer, LongestMatchSplitsNumbersAndOperators) {
    struct Case {
        const char *text;
        std::vector<Tok> types;
    };
    // The lexer takes the longest token it can at each point and does not report leftovers as
    // errors. In "08" the 8 is no octal digit, so two ints come out, yet "09.5" is one real since
    // the longer match wins. There is no exponent form, no upper case 0X prefix and no %=
    // operator. "1..2" keeps the dots together rather than reading "1." as a number, and
    // module-init is one token only when written without spaces.
    const Case cases[] = {
        {"08", {Tok::Int, Tok::Int}},
        {"1e3", {Tok::Int, Tok::Ident}},
        {"0X1F", {Tok::Int, Tok::Ident}},
        {"12.", {Tok::Int, Tok::Dot}},
        {"1.2.3", {Tok::Real, Tok::Real}},
        {"09.5", {Tok::Real}},
        {".5", {Tok::Real}},
        {"1..2", {Tok::Int, Tok::DotDot, Tok::Int}},
        {"0...5", {Tok::Int, Tok::Ellipsis, Tok::Int}},
        {"5.f", {Tok::Int, Tok::Dot, Tok::Ident}},
        {"0b102", {Tok::Int, Tok::Int}},
        {"a --b", {Tok::Ident, Tok::MinusMinus, Tok::Ident}},
        {"i+++j", {Tok::Ident, Tok::PlusPlus, Tok::Plus, Tok::Ident}},
        {"x=-1", {Tok::Ident, Tok::Assign, Tok::Minus, Tok::Int}},
        {"a<<=b>>c", {Tok::Ident, Tok::ShiftLeftAssign, Tok::Ident, Tok::ShiftRight, Tok::Ident}},
        {"n %= 2", {Tok::Ident, Tok::Percent, Tok::Assign, Tok::Int}},
        {"module-init module - init", {Tok::ModuleItem, Tok::Ident, Tok::Minus, Tok::Ident}},
        {"ifx If NEW new", {Tok::Ident, Tok::Ident, Tok::Ident, Tok::New}},
        {"undefined __LINE__", {Tok::Undefined, Tok::Line}},
    };
    for (const Case &c : cases) {
        std::vector<Tok> types;
        for (const Token &token : lex_all(c.text)) types.push_back(token.type);
        EXPECT_EQ(types, c.types) << c.text;
    }
}

TEST(Lexer, CommentsNestAndAnUnclosedOneEndsTheInput) {
    // The first comment closes at its second end mark because the inner one is counted. The
    // comment opened on the next line has two openings and one close, so it swallows the d and the
    // input ends without an Invalid token.
    auto tokens = lex_all("a /* one /* two */ still */ b // c\n/* open /* x */ d");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].text, "a");
    EXPECT_EQ(tokens[1].text, "b");
    // A quote inside a comment does not start a string, so the end mark after it still counts.
    auto quoted = lex_all("/* \"*/ x");
    ASSERT_EQ(quoted.size(), 1u);
    EXPECT_EQ(quoted[0].text, "x");
}

TEST(Lexer, StringEscapes) {
    struct Case {
        const char *source;
        std::string value;
    };
    // In double quotes a numeric escape takes a limited number of digits: \1011 is octal 101 (A)
    // followed by the character 1, and \d0659 is decimal 065 (A) followed by 9. Incomplete or
    // unknown escapes lose only the backslash, so \x4g becomes x4g. Octal 400 would be 256 and
    // does not fit a byte, so \40 (a space) is taken and the 0 stays as text. In single quotes
    // only \' is an escape; a pair of backslashes stays a pair, but the second one does not escape
    // the closing quote.
    const Case cases[] = {
        {R"("\n\t\r\f\a")", "\n\t\r\f\a"},
        {R"("\"\\\$")", "\"\\$"},
        {R"("\x41\x7a")", "Az"},
        {R"("\101\60\1011")", "A0A1"},
        {R"("\d65\d0659")", "AA9"},
        {R"("\b01000011")", "C"},
        {R"("\x4g\b0101\d\x")", "x4gb0101dx"},
        {R"("\q\e\'\{")", "qe'{"},
        {R"("a\0b")", std::string("a\0b", 3)},
        {R"("\400")", std::string("\040"
                                  "0",
                                  2)},
        {"\"two\nlines\"", "two\nlines"},
        {"\"esc\\\nnl\"", "esc\nnl"},
        {R"('no \n escapes \' here')", "no \\n escapes ' here"},
        {R"('\\')", "\\\\"},
        {R"('\\\'')", "\\\\'"},
        {R"("$ 5 $5 trailing $")", "$ 5 $5 trailing $"},
        {R"("\${x}")", "${x}"},
    };
    for (const Case &c : cases) {
        auto tokens = lex_all(c.source);
        ASSERT_EQ(tokens.size(), 1u) << c.source;
        EXPECT_EQ(tokens[0].type, Tok::String) << c.source;
        EXPECT_EQ(tokens[0].text, c.value) << c.source;
        // A dollar sign that is escaped, or not followed by a name or an opening brace, is plain
        // text and must not mark the string as interpolated.
        EXPECT_FALSE(tokens[0].interpolated) << c.source;
    }
}

TEST(Lexer, InterpolationExpandsIntoConcatenatedTokens) {
    // The string is split into pieces joined by Plus tokens. The name ends at the dot, so ".x " is
    // text, and the brace inside the nested string does not close the ${ section. The Plus at
    // index 7 is the one written in the source; those around it were added by the lexer.
    auto tokens = lex_all(R"("pre$name.x ${ n + "}" } post")");
    std::vector<Tok> types;
    for (const Token &token : tokens) types.push_back(token.type);
    std::vector<Tok> expected = {Tok::String, Tok::Plus, Tok::Ident,  Tok::Plus, Tok::String, Tok::Plus,
                                 Tok::Ident,  Tok::Plus, Tok::String, Tok::Plus, Tok::String};
    ASSERT_EQ(types, expected);
    EXPECT_EQ(tokens[0].text, "pre");
    // The flag sits on the first piece and not on the last, although both came from the same
    // string.
    EXPECT_TRUE(tokens[0].interpolated);
    EXPECT_EQ(tokens[2].text, "name");
    EXPECT_EQ(tokens[4].text, ".x ");
    EXPECT_EQ(tokens[8].text, "}");
    EXPECT_EQ(tokens[10].text, " post");
    EXPECT_FALSE(tokens[10].interpolated);

    // A word after the dollar sign is an identifier even when it is a keyword elsewhere. The five
    // tokens include an empty string on each side, so the concatenation starts with a string even
    // if no text precedes the name.
    auto keyword_name = lex_all(R"("$if")");
    ASSERT_EQ(keyword_name.size(), 5u);
    EXPECT_EQ(keyword_name[2].type, Tok::Ident);
}

// Valid tokens may come before the bad one, hence the look at back(). In the last source the inner
// quote opens a nested string that ends at the final quote, taking the brace with it, so the ${
// section is never closed. Form feed and vertical tab do not count as white space.
TEST(Lexer, BadInputGivesAnInvalidToken) {
    for (const char *source :
         {"@", "#", "$x", "\f", "\v", "\x80", "\"open", "'open", "\"${ open", "\"${ \"x }\""}) {
        auto tokens = lex_all(source);
        ASSERT_FALSE(tokens.empty()) << source;
        EXPECT_EQ(tokens.back().type, Tok::Invalid) << source;
    }
    // The length is passed explicitly so the NUL byte is really part of the source. It must be
    // reported as Invalid and not be mistaken for the end of the input.
    auto nul = lex_all(std::string("a\0b", 3));
    ASSERT_EQ(nul.size(), 2u);
    EXPECT_EQ(nul[1].type, Tok::Invalid);
}

TEST(Lexer, LinesCountEveryNewline) {
    auto tokens = lex_all("a\n/* x\n y */ b \"s\ns\" c\r\nd");
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(tokens[0].line, 1);
    EXPECT_EQ(tokens[1].line, 3);
    EXPECT_EQ(tokens[3].line, 4);
    // Pieces of one string carry the line they stand on, not the line of the opening quote. The
    // nine tokens are "one\n", two, "\n", three and a closing empty string, with a Plus between
    // neighbours.
    auto pieces = lex_all("\"one\n$two\n${three}\"");
    ASSERT_EQ(pieces.size(), 9u);
    EXPECT_EQ(pieces[0].line, 1);
    EXPECT_EQ(pieces[2].line, 2);
    EXPECT_EQ(pieces[6].line, 3);
    EXPECT_EQ(pieces[8].line, 3);
    // A carriage return with a newline becomes one newline, and so does a lone carriage return, so
    // neither form is counted twice or missed.
    std::string normalized = normalize_line_endings("a\r\nb\rc\n");
    EXPECT_EQ(normalized, "a\nb\nc\n");
}

// ---------------------------------------------------------------------------
// What parses

struct Verdict {
    // Only a pointer is kept, so the text has to outlive the call to expect_verdicts.
    const char *source;
    bool accepted;
};

// Checks acceptance alone, not the tree. When a source that should pass is rejected, its first
// message is printed too, which tells why.
void expect_verdicts(const std::vector<Verdict> &cases) {
    for (const Verdict &c : cases) {
        ParseError error;
        bool accepted = parse(c.source, &error) != nullptr;
        EXPECT_EQ(accepted, c.accepted) << c.source << (accepted ? "" : "\n  " + error.messages.at(0));
    }
}

TEST(Parser, ScriptLayout) {
    // Declarations come first and statements after them; once the statements have begun, no
    // declaration may follow. A stray semicolon is an empty statement, so "class A { };" already
    // ends the declarations and the next class is refused. A final variable is accepted after
    // another variable but not directly after a function.
    expect_verdicts({
        {"", true},
        {"uses 'a', \"b.fe\"; global { number g; } function f() { } class A { } "
         "protocol P { } namespace N { } number x; x = 1;",
         true},
        {"number a; function f() { }", false},
        {"f(); number a;", false},
        {"class A { }; class B { }", false},
        {"function f() { } final number B = 1;", false},
        {"number a; final number B = 1;", true},
        {"static function f() { } atomic function g() { } final function h() { }", true},
        {"public function f() { }", false},
        {"[rename a, b];", false},
        {"uses \"a$x\";", false},
        {"module-init { }", false},
        {"native function f() { }", false},
    });
}

TEST(Parser, GlobalConstants) {
    // Initial values here are single literals, not expressions: sums, parentheses, null, __LINE__
    // and interpolated strings are refused. A sign may stand before an integer, decimal or hex,
    // but not before a real, so -1 passes and -2.5 does not.
    expect_verdicts({
        {"global { final number A = -1; static string S = 'x'; atomic boolean B = true; "
         "integer I = 2.5; number H = +0x10; string D = \"plain\"; }",
         true},
        {"global { number r = -2.5; }", false},
        {"global { number r = 1 + 2; }", false},
        {"global { number r = (1); }", false},
        {"global { object o = null; }", false},
        {"global { string s = \"a$x\"; }", false},
        {"global { number n = __LINE__; }", false},
        {"global { float f = 2; }", false},
        {"global { array a = 1; }", false},
        {"global { public number n; }", false},
    });
}

TEST(Parser, DeclarationsAndTypes) {
    // The lexer reads two closing angle brackets as one shift operator, so nested hints only parse
    // if the parser accepts that token as two closers; three in a row must work as well. A class
    // name cannot stand as a variable's type by itself; it goes inside object<...>.
    expect_verdicts({
        {"array<array<number>> a; string<UTF8> s; object<Geo.Box> o; number<anything> n;", true},
        {"array<array<array<number>>> a;", true},
        {"class Foo { } Foo x;", false},
        {"function f() { static number x; }", false},
        {"number undefined = 1;", false},
        {"number or = 1;", false},
        {"array<number, string> a;", false},
        {"number a = 2, b, c = a * 10 + 1;", true},
    });
}

TEST(Parser, Functions) {
    // The parameter list may be missing and the body may be a block, a single statement or just a
    // semicolon. A variable declaration is not a statement and cannot be a body. After a plain
    // type such as number the body has to be a block, while a hinted type, undefined or a class
    // name may be followed by a single statement.
    expect_verdicts({
        {"function f(number a, string &b, class c, namespace d, array<string> e, ...) { }", true},
        {"function g { } function h() return 1; function i();", true},
        {"function f() : number return 3;", false},
        {"function f() : number { return 3; }", true},
        {"function f() : undefined return 3; function g() : array<string> return [];", true},
        {"function f() : Some.Class return null;", true},
        {"function f() if (1) return 1; else return 2;", true},
        {"function f() number x;", false},
        {"function f(number a ...) { }", false},
        {"function f(number a,) { }", false},
        {"function f(a) { }", false},
        {"function f(final number a) { }", false},
        {"function f() { } function g() { function h() { } }", false},
        {"function handle() { }", false},
        {"constructor(number a) : number { } destructor { }", true},
    });
}

TEST(Parser, ClassesProtocolsNamespaces) {
    // The order of the parts is fixed: extends comes before implements, and abstract and final
    // exclude each other. A new class or namespace takes a simple name, whereas modifies accepts a
    // dotted one. In a directive, commas between arguments are optional, but one right after the
    // directive's name or before the closing bracket is refused, and the semicolon is required.
    expect_verdicts({
        {"class A { static number n = 0; private string s = 'q'; constructor { } "
         "function destructor() { } static constructor { } function m() : A { return self; } "
         "function stub(); static final number MAX = 10; }",
         true},
        {"abstract class A { } final class B extends A implements P, Q.R { }", true},
        {"abstract final class A { }", false},
        {"static class A { }", false},
        {"class A implements P extends B { }", false},
        {"class A { function handle() { } }", false},
        {"class A { number default; }", false},
        {"class A { f(); }", false},
        {"class A { class B { } }", false},
        {"class N.A { }", false},
        {"namespace N { class B { } } class modifies N.B { function g() { } }", true},
        {"class A { function f() { } rename f g; }", false},
        {"class A { function f() { } [rename f, g]; [alias g h]; [delete g]; }", true},
        {"class A { [d , a]; }", false},
        {"class A { [d a,]; }", false},
        {"class A { [d a] }", false},
        {"protocol P { function f(number a); static function g(); }", true},
        {"protocol P { number x; }", false},
        {"protocol P { public function f(); }", false},
        {"namespace N { number a = 1; function f() { } class C { } protocol P { } "
         "namespace I { } } namespace modifies N { namespace modifies I { } }",
         true},
        {"namespace A.B { }", false},
        {"namespace N { f(); }", false},
        {"directive d(...) { } namespace N { [d word 'q' 1 2.5 true number class (raw (t) x)]; }", true},
        {"namespace N { [d -1]; }", false},
        {"namespace N { [d integer]; }", false},
        {"namespace N { [d \"a$x\"]; }", false},
    });
}

TEST(Parser, Statements) {
    // Variables are declared only at the start of a block, so neither a single-statement branch
    // nor a case body can declare one without its own braces. A for loop may declare several
    // variables but not start with two comma-separated assignments. In a switch, default appears
    // at most once and comes last. A handle block needs at least one real statement; even an extra
    // semicolon after one is refused.
    expect_verdicts({
        {"number i; for (number k = 0, m = 1; k < 2; k++) { } for (;;) break; do i++; while (i < 3);", true},
        {"number i, j; for (i = 0, j = 1; i < 2; i++) { }", false},
        {"do { } while (1)", false},
        {"if (1) number x;", false},
        {"if (1) { number x; } else if (2) ; else { }", true},
        {"{ f(); number late; }", false},
        {"switch (1) { case 1: number z; }", false},
        {"switch (1) { case 1: { number z; } case 2: case 3: f(); break; default: }", true},
        {"switch (1) { f(); case 1: }", false},
        {"switch (1) { default: case 1: }", false},
        {"switch (1) { default: default: }", false},
        {"monitor { } handle (e) { f(); } else f();", true},
        {"iferr { } fix { f(); }", true},
        {"monitor { } handle { }", false},
        {"monitor { } handle { number x; }", false},
        {"monitor { } handle { f(); ; }", false},
        {"monitor f(); handle { f(); }", false},
        {"monitor { } handle (object e) { f(); }", false},
        {"if (1) monitor { } handle { f(); } else f();", true},
        {"foreach (a) { }", false},
        {"return; return 1; raise new Error('x', 1); continue; break;", true},
        {"raise;", false},
        {"elseif (1) { }", false},
    });
}

TEST(Parser, Expressions) {
    // What may follow an expression depends on how it begins. Indexing works on names, members and
    // the result of a method call, but not on literals, parenthesised expressions or plain
    // function calls. A conditional needs its own parentheses wherever it appears. Spacing can
    // matter: "0...5" contains the ellipsis token and fails, while "1.. .5" is a slice up to the
    // real .5.
    expect_verdicts({
        {"number a, b; b = 1 + a = 2 + 3;", true},
        {"number a; (a) = 1;", false},
        {"f() = 1;", false},
        {"f().x = 1;", false},
        {"o.f() = 1;", true},
        {"number n; n %= 2;", false},
        {"string s = x > 0 ? 'a' : 'b';", false},
        {"string s = (x > 0 ? 'a' : (x ? 'b' : 'c'));", true},
        {"string s = (1 ? 'a' : 0 ? 'b' : 'c');", false},
        {"number n = a[0][-1] + a[0][0..1][1]; s = s[..1] + s[1..] + s[..] + s[i + 1..i + 2];", true},
        {"number n = [1, 2][0];", false},
        {"string s = 'abc'[1];", false},
        {"string s = \"a$x\"[0];", false},
        {"string s = (t)[0];", false},
        {"number n = f()[0];", false},
        {"number n = f().v[0];", false},
        {"string s = o.w()[0]; s = C.make()[1]; s = 'xy'.id()[0];", true},
        {"(i)++;", false},
        {"5++;", false},
        {"++ ++i;", false},
        {"i++ ++;", false},
        {"++i = 3;", false},
        {"o.me().v++; a[0]++; .v++; --.v;", true},
        {"object o = new K;", false},
        {"object o = new (K)();", false},
        {"object o = new self();", false},
        {"object o = new 'K'();", false},
        {"new K().f();", false},
        {"(new K()).f();", true},
        {"object o = new N.K(1, 2);", true},
        {"new K() using { };", false},
        {"object c = closure () { };", false},
        {"object c = closure (a, number b, array<string> q, number &r, ...) { number x; };", true},
        {"object c = closure { return 1; };", true},
        {"number n = closure { return 1; }.invoke();", false},
        {"number n = f() using (x) { return x; }; g(1) using recipient(); o.m() using { }.v;", true},
        {"f() using () { };", false},
        {"recipient().invoke(1);", false},
        {"arguments()[0];", false},
        {"eval(s).x;", false},
        {"deliver(1).x; deliver();", true},
        {"boolean b = 1 isa class;", false},
        {"boolean b = 1 isa integer; b = k instanceof N.M;", true},
        {"boolean b = k instanceof (K);", false},
        {"array a = ['k' => 1, 'a' + 'b' => 2, 3];", true},
        {"array a = [1, 2,];", false},
        {"array a = ['a' => 'b' => 'c'];", false},
        {"f(1,);", false},
        {"f(,1);", false},
        {"s = 'a' 'b';", false},
        {"s[0...5];", false},
        {"s[1.. .5];", true},
        {"o.5;", false},
        {"o.(x);", false},
        {"o.new(); o.class; o.if();", true},
        {"5; x isa number; (1 ? 2 : 3); .f(); 5.twice(); 'ab'.f()[1];", true},
        {"eval(1, 2);", false},
        {"arguments(1);", false},
        {"x = 1 ? 2 : 3;", false},
    });
}

// ---------------------------------------------------------------------------
// Tree shapes

TEST(Parser, PrecedenceAndGrouping) {
    // Each tree is the text show() gives for the source, so a changed precedence appears as moved
    // parentheses.
    struct Case {
        const char *source;
        const char *tree;
    };
    // Unlike in C, ^ binds tighter than &, so 12 & 10 ^ 6 groups as 12 & (10 ^ 6). The words and
    // and or share the levels of && and ||. An assignment takes only the target directly to its
    // left, even under a sign: -a = 3 negates the result of a = 3. Interpolation adds no
    // parentheses, so "a${n + 1}b" becomes (('a' + n) + 1) + 'b', and a method call after such a
    // string applies to its last piece alone. The minus of -2147483648 is applied to a literal
    // that is already a real.
    const Case cases[] = {
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"1 - 2 - 3", "(- (- 1 2) 3)"},
        {"12 & 10 ^ 6", "(& 12 (^ 10 6))"},
        {"a | b & c", "(| a (& b c))"},
        {"5 & 4 == 4", "(& 5 (== 4 4))"},
        {"1 < 2 < 3", "(< (< 1 2) 3)"},
        {"1 == 1 isa number", "(== 1 (isa 1))"},
        {"2 + 3 isa number == true", "(== (isa (+ 2 3)) true)"},
        {"1 << 2 + 3", "(<< 1 (+ 2 3))"},
        {"a || b && c or d and e", "(|| (|| a (&& b c)) (&& d e))"},
        {"!x + 1", "(+ (! x) 1)"},
        {"not a == 6", "(== (! a) 6)"},
        {"-i++", "(neg (++post i))"},
        {"-a = 3", "(neg (= a 3))"},
        {"!a = 0", "(! (= a 0))"},
        {"b = 1 + a = 2 + 3", "(= b (+ 1 (= a (+ 2 3))))"},
        {"a += b -= 1", "(+= a (-= b 1))"},
        {"(y = 0 ? 'a' : 'b')", "(? (= y 0) 'a' 'b')"},
        {"a || b = c", "(|| a (= b c))"},
        {"\"a${n + 1}b\"", "(+ (+ (+ 'a' n) 1) 'b')"},
        {"\"a$n\".f()", "(+ (+ 'a' n) (.call '' f))"},
        {"\"a${ \"b$x\" }c\"", "(+ (+ (+ (+ 'a' 'b') x) '') 'c')"},
        {"-.5 + .v", "(+ (neg real:0.500000) (. self v))"},
        {"o.a.b(1)[2..][]", "([] (.. (.call (. o a) b 1) 2 _))"},
        {"['k' => 0 || 5, 2]", "['k'=>(|| 0 5);2;]"},
        {"2147483648", "real:2147483648.000000"},
        {"-2147483648", "(neg real:2147483648.000000)"},
        {"__LINE__ + __FILE__", "(+ 1 'Main.fe')"},
        {"(a)", "a"},
        {"f(1, g(2)) using { }", "(call f 1 (call g 2) using)"},
    };
    for (const Case &c : cases) EXPECT_EQ(show_expression(c.source), c.tree) << c.source;
}

TEST(Parser, DeclarationsRecordWhatTheCompilerChecks) {
    auto script = parse(
        "uses 'a', 'b';\n"
        "global { static final number N = -5, M; string S = 'x'; }\n"
        "abstract class Shape extends Geo.Base implements P, Q {\n"
        "  protected static array<object<Geo.Box>> boxes;\n"
        "  public function area(number &a, ...) : number { return 1; }\n"
        "  [rename area, size];\n"
        "}\n"
        "protocol P { function draw(); }\n"
        "namespace modifies N { function f return 1; }\n"
        "number top;\n"
        "top = 1;\n");
    ASSERT_TRUE(script);
    // Five, not six: everything from "number top;" on belongs to main and is checked at the end.
    ASSERT_EQ(script->declarations.size(), 5u);

    auto &uses = script->declarations[0]->as<ast::Uses>();
    EXPECT_EQ(uses.names, (std::vector<std::string>{"a", "b"}));

    auto &global = script->declarations[1]->as<ast::Global>();
    ASSERT_EQ(global.variables.size(), 2u);
    // Both N and M share this node and its modifiers; only the initial values are kept per item.
    auto &numbers = *global.variables[0];
    EXPECT_TRUE(numbers.modifiers.is_static);
    EXPECT_TRUE(numbers.modifiers.is_final);
    ASSERT_EQ(numbers.items.size(), 2u);
    EXPECT_EQ(numbers.items[0].init.kind, ast::ConstantKind::Integer);
    // The sign is already folded into the constant, so no unary node has to be evaluated later.
    EXPECT_EQ(numbers.items[0].init.integer, -5);
    // M was given no value, and this kind records that instead of a zero.
    EXPECT_EQ(numbers.items[1].init.kind, ast::ConstantKind::None);

    auto &shape = script->declarations[2]->as<ast::Class>();
    EXPECT_TRUE(shape.is_abstract);
    EXPECT_EQ(shape.extends, "Geo.Base");
    EXPECT_EQ(shape.implements, (std::vector<std::string>{"P", "Q"}));
    ASSERT_EQ(shape.members.size(), 3u);
    auto &boxes = shape.members[0]->as<ast::Variables>();
    EXPECT_EQ(boxes.modifiers.access, ast::Access::Protected);
    // The hint lists what stands inside the outer type, flattened from the outside in:
    // array<object<Geo.Box>> gives Object and then the class name, with array itself not included.
    ASSERT_EQ(boxes.type.hint.size(), 2u);
    EXPECT_EQ(boxes.type.hint[0].word, ast::TypeWord::Object);
    EXPECT_EQ(boxes.type.hint[1].class_name, "Geo.Box");
    auto &area = shape.members[1]->as<ast::Function>();
    EXPECT_EQ(area.modifiers.access, ast::Access::Public);
    // The ellipsis is not a parameter of its own; it only sets the variadic flag.
    ASSERT_EQ(area.params.params.size(), 1u);
    EXPECT_TRUE(area.params.params[0].by_reference);
    EXPECT_TRUE(area.params.variadic);
    EXPECT_EQ(area.return_type.kind, ast::ReturnKind::Type);
    EXPECT_EQ(area.line, 5);
    auto &rename = shape.members[2]->as<ast::DirectiveUse>();
    EXPECT_EQ(rename.name, "rename");
    ASSERT_EQ(rename.args.size(), 2u);
    EXPECT_EQ(rename.args[1].text, "size");

    auto &protocol = script->declarations[3]->as<ast::Protocol>();
    ASSERT_EQ(protocol.methods.size(), 1u);
    // A method that ends in a semicolon has no body, which is different from a body without
    // statements.
    EXPECT_FALSE(protocol.methods[0]->has_body);

    auto &space = script->declarations[4]->as<ast::Namespace>();
    EXPECT_TRUE(space.modifies);
    auto &f = space.members[0]->as<ast::Function>();
    EXPECT_TRUE(f.has_body);
    // A body written as one statement is wrapped in a block, so later stages see the same form as
    // with braces.
    ASSERT_EQ(f.body->statements.size(), 1u);
    EXPECT_EQ(f.body->statements[0]->kind, ast::StmtKind::Return);

    ASSERT_EQ(script->main->statements.size(), 2u);
    EXPECT_EQ(script->main->statements[0]->kind, ast::StmtKind::VarDecl);
    EXPECT_EQ(script->main->statements[1]->line, 11);
}

TEST(Parser, StatementsRecordTheirParts) {
    auto script = parse(
        "for (final number i = 0, j; ; ) break;\n"
        "for (;;) { }\n"
        "switch (x) { case 1: case 2: f(); default: g(); h(); }\n"
        "iferr { f(); } fix (e) { g(); } else h();\n"
        "monitor { } handle { g(); }\n");
    ASSERT_TRUE(script);
    auto &statements = script->main->statements;
    ASSERT_EQ(statements.size(), 5u);

    auto &counted = statements[0]->as<ast::For>();
    // The parts of a for header are separate pointers, and a part left empty is null. Here init is
    // set while condition and step are not; in the second loop init is null too.
    ASSERT_TRUE(counted.init);
    auto &init = counted.init->as<ast::VarDecl>();
    EXPECT_TRUE(init.is_final);
    EXPECT_EQ(init.items.size(), 2u);
    EXPECT_FALSE(counted.condition);
    EXPECT_FALSE(counted.step);
    auto &forever = statements[1]->as<ast::For>();
    EXPECT_FALSE(forever.init);

    auto &choice = statements[2]->as<ast::Switch>();
    // Labels that share code are kept as separate cases: "case 1:" has an empty statement list and
    // falls into the next one. The default branch is the case whose value is null.
    ASSERT_EQ(choice.cases.size(), 3u);
    EXPECT_TRUE(choice.cases[0].statements.empty());
    EXPECT_EQ(choice.cases[1].statements.size(), 1u);
    EXPECT_FALSE(choice.cases[2].value);
    EXPECT_EQ(choice.cases[2].statements.size(), 2u);

    auto &old = statements[3]->as<ast::Monitor>();
    // iferr and fix build the same node as monitor and handle; only this flag remembers which
    // words were used.
    EXPECT_TRUE(old.old_spelling);
    EXPECT_EQ(old.error_name, "e");
    EXPECT_TRUE(old.else_branch);
    auto &plain = statements[4]->as<ast::Monitor>();
    EXPECT_FALSE(plain.old_spelling);
    // An empty name stands for a handler that does not name its error.
    EXPECT_TRUE(plain.error_name.empty());
    EXPECT_FALSE(plain.else_branch);
}

TEST(Parser, DirectiveArgumentsKeepTheirSpelling) {
    // Seven arguments, whether or not a comma separates them. Keywords count as words, and the
    // parenthesised part is a single argument.
    auto script = parse("namespace N { [d word, if 'q' 3 2.5 true (a + (b) c)]; }");
    ASSERT_TRUE(script);
    auto &use = script->declarations[0]->as<ast::Namespace>().members[0]->as<ast::DirectiveUse>();
    ASSERT_EQ(use.args.size(), 7u);
    EXPECT_EQ(use.args[1].text, "if");
    EXPECT_EQ(use.args[2].text, "q");
    // Numbers are kept as reals even when written as integers, so 3 arrives as 3.0.
    EXPECT_EQ(use.args[3].kind, ast::DirectiveArgKind::Real);
    EXPECT_EQ(use.args[3].real, 3.0);
    EXPECT_EQ(use.args[5].kind, ast::DirectiveArgKind::Boolean);
    // The outer parentheses are dropped, while the inner ones and the spacing stay exactly as
    // written.
    EXPECT_EQ(use.args[6].text, "a + (b) c");
}

TEST(Parser, ErrorLinesOfCallsRaisesAndSignatures) {
    auto script = parse("f(1,\n2\n)\n;\nraise e\n;");
    ASSERT_TRUE(script);
    auto &call = script->main->statements[0]->as<ast::ExpressionStmt>().expr->as<ast::Call>();
    EXPECT_EQ(call.line, 1);
    EXPECT_EQ(call.end_line, 4);
    EXPECT_EQ(script->main->statements[1]->end_line, 6);

    auto compound = parse("if (1)\n f();\nelse\n g()\n;\nwhile (1) {\n}\nf();");
    ASSERT_TRUE(compound);
    EXPECT_EQ(compound->main->statements[0]->end_line, 5);
    EXPECT_EQ(compound->main->statements[1]->end_line, 7);

    auto functions = parse("function f(number a,\n string b)\n{ }\nfunction g\n{ }");
    ASSERT_TRUE(functions);
    // This is the line where the body's opening brace stands, not the line of the name or of the
    // last parameter, which are 1 and 2 here.
    EXPECT_EQ(functions->declarations[0]->as<ast::Function>().signature_line, 3);
    EXPECT_EQ(functions->declarations[1]->as<ast::Function>().signature_line, 5);
}

// ---------------------------------------------------------------------------
// Error texts

TEST(ParseErrors, SyntaxErrorsNameTheLineAndTheToken) {
    struct Case {
        const char *source;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"function f() {\n number a = 1;\n a++;\n number b = 2;\n}",
         {"Parse Error: on line 4 in \"Main.fe\" [4]",
          "   (syntax error, unexpected T_VAR_NUMBER, expecting '}')"}},
        {"f();\n\nfunction g() { }",
         {"Parse Error: on line 3 in \"Main.fe\" [4]",
          "   (syntax error, unexpected T_FUNCTION, expecting $end)"}},
        {"f(\n", {"Parse Error: on line 2 in \"Main.fe\" [4]", "   (syntax error, unexpected $end)"}},
        {"number x = 1 @ 2;",
         {"Parse Error: on line 1 in \"Main.fe\" [4]", "   (syntax error, unexpected $undefined)"}},
        {"f(\"a\" \"b\");",
         {"Parse Error: on line 1 in \"Main.fe\" [4]", "   (syntax error, unexpected T_QSTRING)"}},
        {"global { number n = 1 + 2; }",
         {"Parse Error: on line 1 in \"Main.fe\" [4]",
          "   (syntax error, unexpected T_PLUS, expecting ';')"}},
        {"global {\n string title = 5;\n}",
         {"Can't initialise variable 'title' of type 'string' with the number 5.",
          "Parse Error: on line 2 in \"Main.fe\" [4]"}},
        {"class C { number v = 'text'; }",
         {"Can't initialise variable 'v' of type 'number' with the string 'text'.",
          "Parse Error: on line 1 in \"Main.fe\" [4]"}},
        {"global { string s = 2.5; boolean b = 1; }",
         {"Can't initialise variable 's' of type 'string' with the number 2.500000.",
          "Parse Error: on line 1 in \"Main.fe\" [4]"}},
        {"global { float f = 3; }",
         {"Can't initialise variable 'f' of type 'number' with the number 3.",
          "Parse Error: on line 1 in \"Main.fe\" [4]"}},
        {"global { string s = true; }",
         {"Can't initialise variable 's' of type 'string' with the number 1.",
          "Parse Error: on line 1 in \"Main.fe\" [4]"}},
        {"class C { protected private number v; }",
         {"Item is already protected - you can't make it private",
          "Parse Error: on line 1 in \"Main.fe\" [4]"}},
        {"class C { static static number v; }",
         {"Item is already static - you can't make it static again",
          "Parse Error: on line 1 in \"Main.fe\" [4]"}},
        {"public function f() { }",
         {"Item is already private - you can't make it public", "Parse Error: on line 1 in \"Main.fe\" [4]"}},
        {"monitor { f(); }\nhandle {\n}",
         {"You are not allowed to have empty handle blocks.", "Parse Error: on line 3 in \"Main.fe\" [4]"}},
        {"number<'x'> n;",
         {"Quoted string hint type not supported", "Parse Error: on line 1 in \"Main.fe\" [4]"}},
        {"foreach (a) { }",
         {"'foreach' has been removed from ferite for more elegant methods.",
          "Please console the documentation for the Array module.",
          "Parse Error: on line 1 in \"Main.fe\" [4]"}},
    };
    for (const Case &c : cases) {
        ParseError error;
        EXPECT_FALSE(parse(c.source, &error)) << c.source;
        // Compares the whole list, so an extra, missing or reordered message fails the test as
        // well.
        EXPECT_EQ(error.messages, c.messages) << c.source;
    }
}

TEST(ParseErrors, EvalStringsUseTheirOwnName) {
    ParseError error;
    // The given name takes the place of the file name in the message, and the lines are counted
    // within the string itself.
    EXPECT_FALSE(parse_script("number x = 1;\nreturn x +;", "eval()", error));
    EXPECT_EQ(error.messages.at(0), "Parse Error: on line 2 in \"eval()\" [4]");
    EXPECT_EQ(error.line, 2);
}

// ---------------------------------------------------------------------------
// Limits: nothing may exhaust the C stack.

std::string repeat(const std::string &piece, size_t times) {
    std::string text;
    // Reserving the full length first avoids repeated reallocation when a piece is added a hundred
    // thousand times.
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(Limits, NestingUpToTheLimitParses) {
    // The built strings are temporaries of which Verdict keeps only pointers. They live until the
    // end of this full statement, so the call has to stay one expression; moving the list into a
    // variable would leave the pointers dangling. The sum and the nested ifs are here because
    // depth can come from long operator chains and statements as well as from brackets.
    expect_verdicts({
        {("x = " + repeat("(", 900) + "1" + repeat(")", 900) + ";").c_str(), true},
        {("x = " + repeat("[", 900) + repeat("]", 900) + ";").c_str(), true},
        {("x = 1" + repeat(" + 1", 900) + ";").c_str(), true},
        {(repeat("if (1) ", 900) + ";").c_str(), true},
    });
}

TEST(Limits, DeeperNestingIsRejectedWithItsOwnMessage) {
    // Each source goes deep through a different construct. Some, like the chain of additions or of
    // member accesses, nest only in the resulting tree and not in the text. Several are never
    // closed, so the limit has to be hit before the parser gets to complain about the end of the
    // input.
    const std::string cases[] = {
        "x = " + repeat("(", 100000) + "1" + repeat(")", 100000) + ";",
        "x = " + repeat("[", 100000) + ";",
        "x = " + repeat("- ", 100000) + "1;",
        "x = " + repeat("a = ", 100000) + "1;",
        "x = 1" + repeat(" + 1", 100000) + ";",
        "x = a" + repeat(".b", 100000) + ";",
        "x = a" + repeat("[0]", 100000) + ";",
        repeat("{", 100000),
        repeat("if (1) ", 100000) + ";",
        repeat("namespace N { ", 100000),
        "x = " + repeat("closure { return ", 100000),
        "array" + repeat("<array", 100000) + "> a;",
        "x = " + repeat("(1 ? 2 : ", 100000),
        "x = " + repeat("f(", 100000),
    };
    for (const std::string &source : cases) {
        ParseError error;
        EXPECT_FALSE(parse(source, &error)) << source.substr(0, 40);
        // Exactly one message: the depth error must not be followed by a syntax error for the
        // unfinished text. Only the first 40 characters are printed on failure, as the sources are
        // huge.
        ASSERT_EQ(error.messages.size(), 1u) << source.substr(0, 40);
        EXPECT_EQ(error.messages[0], "Parse Error: nesting too deep on line 1 in \"Main.fe\"")
            << source.substr(0, 40);
    }
}

TEST(Limits, LargeAndGarbageInputsEndCleanly) {
    // Length alone must not count as nesting: 200000 statements in a row, plus the declaration in
    // front, give 200001 entries in main.
    std::string flat = repeat("x = x + 1;\n", 200000);
    auto script = parse("number x;\n" + flat);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->main->statements.size(), 200001u);

    std::string garbage;
    // A fixed seed makes the byte sequence the same on every run, so a failure can be repeated.
    uint32_t state = 12345;
    for (int i = 0; i < 1 << 20; ++i) {
        state = state * 1103515245u + 12345u;
        // The unsigned arithmetic wraps modulo 2^32. The top byte is taken because the low bits of
        // such a generator repeat after short periods.
        garbage += static_cast<char>(state >> 24);
    }
    ParseError error;
    EXPECT_FALSE(parse(garbage, &error));
    EXPECT_FALSE(error.messages.empty());

    // A string of a million characters that is never closed is rejected.
    EXPECT_FALSE(parse(repeat("\"", 1) + repeat("a", 1 << 20), &error));
    // The reverse expectation: the comments never close, so they swallow the rest including the x,
    // and what remains is an empty script, which is accepted. Comment depth does not count toward
    // the nesting limit.
    EXPECT_FALSE(parse(repeat("/* ", 100000) + "x", &error) == nullptr);
}

}  // namespace
