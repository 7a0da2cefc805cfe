// Syntax tree produced by the parser and walked by the compiler.
//
// Every node kind is a struct deriving from Expr, Stmt or Decl; the base carries a
// `kind` tag so the compiler can switch over it and static_cast to the concrete
// struct (see as<T>() below). Children are owned through unique_ptr.
//
// Lines: `line` is the line of the node's first token. For expressions and
// declaration items, `end_line` is the line of the token that followed the node
// when the parser finished it (for a call: the token after its `)`); for
// statements ending in `;` or `}`, the line of that token. Error traces report
// the latter kind of line, so both are kept.
//
// Interpolated strings never reach the tree as such: the lexer has already split
// "a${n + 1}b" into "a" + n + 1 + "b", so they arrive as ordinary Binary nodes.
// __LINE__ and __FILE__ arrive as IntLiteral and StringLiteral.
//
// The tree depth is bounded by the parser (1,000 nesting levels), so recursive
// walks and destructors stay within a small, known stack budget.
#ifndef FERITE_AST_H
#define FERITE_AST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ferite::ast {

struct Node {
    int line = 0;
    int end_line = 0;
};

// ---------------------------------------------------------------------------
// Types

enum class TypeWord {
    Number,
    Integer,
    Float,
    String,
    Boolean,
    Array,
    Object,
    Void,
    Class,      // parameters and return types only
    Namespace,  // parameters and return types only
    Undefined,  // return types only
};

// One level of a hint: a type word, or a dotted class name (`object<Geo.Box>`).
struct HintItem {
    bool is_class_name = false;
    TypeWord word = TypeWord::Void;  // when !is_class_name
    std::string class_name;          // dotted, when is_class_name
};

// `array<array<number>>` is {array, number}: outermost level first. Empty: no hint.
using Hint = std::vector<HintItem>;

// A parameter or variable type: a type word plus an optional hint.
struct TypeSpec {
    TypeWord word = TypeWord::Void;
    Hint hint;
};

enum class ReturnKind {
    None,       // no `: type` given
    Type,       // a type word (with optional hint) or `undefined`
    ClassName,  // a dotted class name that must exist
};

struct ReturnType {
    ReturnKind kind = ReturnKind::None;
    TypeSpec type;           // ReturnKind::Type
    std::string class_name;  // ReturnKind::ClassName, dotted
};

// `Geo.Box` as {"Geo", "Box"}.
using QualifiedName = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Expressions

enum class ExprKind {
    IntLiteral,
    RealLiteral,
    StringLiteral,
    BoolLiteral,
    Name,  // bare identifier
    Self,
    Super,
    Member,        // object.name          (`.name` alone: object is an implicit Self)
    Index,         // object[index]
    Append,        // object[]
    Slice,         // object[low..high]   (either bound may be missing)
    Call,          // name(args)           bare call, resolved at run time
    SelfCall,      // self(args)
    SuperCall,     // super(args)
    MethodCall,    // object.name(args)
    Deliver,       // deliver(args)
    Unary,         // ! not - +
    IncDec,        // ++x --x x++ x--
    Binary,        // every infix operator, && and || included
    Assign,        // = += -= ...
    Isa,           // value isa type
    InstanceOf,    // value instanceof Class.Ref
    Conditional,   // (c ? a : b)
    ArrayLiteral,  // [a, 'k' => b]
    New,           // new Class.Ref(args)
    Closure,       // closure (params) { }
    Eval,          // eval(e)
    Include,       // include(e)
    Arguments,     // arguments()
    Recipient,     // recipient()
};

struct Expr : Node {
    explicit Expr(ExprKind k) : kind(k) {}
    virtual ~Expr() = default;
    const ExprKind kind;

    template <typename T> T &as() { return static_cast<T &>(*this); }
    template <typename T> const T &as() const { return static_cast<const T &>(*this); }
};
using ExprPtr = std::unique_ptr<Expr>;
using ExprList = std::vector<ExprPtr>;

struct Block;
using BlockPtr = std::unique_ptr<Block>;

// A declared parameter of a function, closure or `using` block.
struct Param {
    int line = 0;
    bool typed = true;  // false only for a bare closure parameter name (`closure (a) { }`)
    TypeSpec type;      // when typed
    bool by_reference = false;
    std::string name;
};

struct ParamList {
    std::vector<Param> params;
    bool variadic = false;  // ends with `...`
};

// The block handed to a call with `using`: `f() using (x) { }` or `using recipient()`.
struct UsingBlock {
    int line = 0;
    bool pass_recipient = false;  // `using recipient()`: no params/body
    ParamList params;
    BlockPtr body;
};
using UsingPtr = std::unique_ptr<UsingBlock>;

struct IntLiteral : Expr {
    IntLiteral() : Expr(ExprKind::IntLiteral) {}
    int32_t value = 0;
};

// Also used for integer literals too large for 32 bits.
struct RealLiteral : Expr {
    RealLiteral() : Expr(ExprKind::RealLiteral) {}
    double value = 0;
};

// Bytes, NULs allowed.
struct StringLiteral : Expr {
    StringLiteral() : Expr(ExprKind::StringLiteral) {}
    std::string value;
};

struct BoolLiteral : Expr {
    BoolLiteral() : Expr(ExprKind::BoolLiteral) {}
    bool value = false;
};

struct Name : Expr {
    Name() : Expr(ExprKind::Name) {}
    std::string name;
};

struct Self : Expr {
    Self() : Expr(ExprKind::Self) {}
    bool implicit = false;  // written as a leading `.name`
};

struct Super : Expr {
    Super() : Expr(ExprKind::Super) {}
};

struct Member : Expr {
    Member() : Expr(ExprKind::Member) {}
    ExprPtr object;
    std::string name;  // any word, keywords included
};

struct Index : Expr {
    Index() : Expr(ExprKind::Index) {}
    ExprPtr object;
    ExprPtr index;
};

struct Append : Expr {
    Append() : Expr(ExprKind::Append) {}
    ExprPtr object;
};

struct Slice : Expr {
    Slice() : Expr(ExprKind::Slice) {}
    ExprPtr object;
    ExprPtr low;   // may be null
    ExprPtr high;  // may be null
};

struct Call : Expr {
    Call() : Expr(ExprKind::Call) {}
    std::string name;
    ExprList args;
    UsingPtr using_block;  // may be null
};

struct SelfCall : Expr {
    SelfCall() : Expr(ExprKind::SelfCall) {}
    ExprList args;
    UsingPtr using_block;
};

struct SuperCall : Expr {
    SuperCall() : Expr(ExprKind::SuperCall) {}
    ExprList args;
    UsingPtr using_block;
};

struct MethodCall : Expr {
    MethodCall() : Expr(ExprKind::MethodCall) {}
    ExprPtr object;  // an implicit Self for `.f()`
    std::string name;
    ExprList args;
    UsingPtr using_block;
};

struct Deliver : Expr {
    Deliver() : Expr(ExprKind::Deliver) {}
    ExprList args;
};

enum class UnaryOp { Not, Negate, Positive };

struct Unary : Expr {
    Unary() : Expr(ExprKind::Unary) {}
    UnaryOp op = UnaryOp::Not;
    ExprPtr operand;
};

struct IncDec : Expr {
    IncDec() : Expr(ExprKind::IncDec) {}
    bool increment = true;  // ++ or --
    bool prefix = true;     // ++x or x++
    ExprPtr target;         // an lvalue: Name, Self/Super member, Member, Index, ...
};

enum class BinaryOp {
    Or,
    And,  // short-circuit; `or`/`and` spell the same
    BitOr,
    BitAnd,
    BitXor,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    ShiftLeft,
    ShiftRight,
    Add,
    Subtract,
    Multiply,
    Divide,
    Modulus,
};

struct Binary : Expr {
    Binary() : Expr(ExprKind::Binary) {}
    BinaryOp op = BinaryOp::Add;
    ExprPtr left;
    ExprPtr right;
};

enum class AssignOp {
    Assign,
    Add,
    Subtract,
    Multiply,
    Divide,
    ShiftLeft,
    ShiftRight,
    BitAnd,
    BitOr,
    BitXor,
};

struct Assign : Expr {
    Assign() : Expr(ExprKind::Assign) {}
    AssignOp op = AssignOp::Assign;
    ExprPtr target;  // an lvalue
    ExprPtr value;
};

struct Isa : Expr {
    Isa() : Expr(ExprKind::Isa) {}
    ExprPtr value;
    TypeWord type = TypeWord::Number;  // never Class/Namespace/Undefined
};

struct InstanceOf : Expr {
    InstanceOf() : Expr(ExprKind::InstanceOf) {}
    ExprPtr value;
    QualifiedName class_ref;
};

struct Conditional : Expr {
    Conditional() : Expr(ExprKind::Conditional) {}
    ExprPtr condition;
    ExprPtr when_true;
    ExprPtr when_false;
};

struct ArrayElement {
    ExprPtr key;  // null without `=>`
    ExprPtr value;
};

struct ArrayLiteral : Expr {
    ArrayLiteral() : Expr(ExprKind::ArrayLiteral) {}
    std::vector<ArrayElement> elements;
};

struct New : Expr {
    New() : Expr(ExprKind::New) {}
    QualifiedName class_ref;  // first part may be a variable holding a class
    ExprList args;
};

struct ClosureExpr : Expr {
    ClosureExpr() : Expr(ExprKind::Closure) {}
    ParamList params;
    BlockPtr body;
};

struct Eval : Expr {
    Eval() : Expr(ExprKind::Eval) {}
    ExprPtr source;
};

struct Include : Expr {
    Include() : Expr(ExprKind::Include) {}
    ExprPtr path;
};

struct Arguments : Expr {
    Arguments() : Expr(ExprKind::Arguments) {}
};

struct Recipient : Expr {
    Recipient() : Expr(ExprKind::Recipient) {}
};

// ---------------------------------------------------------------------------
// Statements

enum class StmtKind {
    Block,
    Empty,
    Expression,
    VarDecl,
    If,
    While,
    DoWhile,
    For,
    Switch,
    Monitor,
    Break,
    Continue,
    Return,
    Raise,
};

struct Stmt : Node {
    explicit Stmt(StmtKind k) : kind(k) {}
    virtual ~Stmt() = default;
    const StmtKind kind;

    template <typename T> T &as() { return static_cast<T &>(*this); }
    template <typename T> const T &as() const { return static_cast<const T &>(*this); }
};
using StmtPtr = std::unique_ptr<Stmt>;
using StmtList = std::vector<StmtPtr>;

// `{ decls statements }`. The parser guarantees that every VarDecl comes before the
// first other statement; declarations are executable (they reset their variables).
struct Block : Stmt {
    Block() : Stmt(StmtKind::Block) {}
    StmtList statements;
};

// A lone `;`.
struct Empty : Stmt {
    Empty() : Stmt(StmtKind::Empty) {}
};

struct ExpressionStmt : Stmt {
    ExpressionStmt() : Stmt(StmtKind::Expression) {}
    ExprPtr expr;
};

struct VarItem {
    int line = 0;      // line of the name
    int end_line = 0;  // line of the token after the item
    std::string name;
    ExprPtr init;  // may be null
};

// A local variable declaration in code (top level, function body, block, `for`).
struct VarDecl : Stmt {
    VarDecl() : Stmt(StmtKind::VarDecl) {}
    bool is_final = false;
    TypeSpec type;
    std::vector<VarItem> items;
};

struct If : Stmt {
    If() : Stmt(StmtKind::If) {}
    ExprPtr condition;
    StmtPtr then_branch;
    StmtPtr else_branch;  // may be null
};

struct While : Stmt {
    While() : Stmt(StmtKind::While) {}
    ExprPtr condition;
    StmtPtr body;
};

struct DoWhile : Stmt {
    DoWhile() : Stmt(StmtKind::DoWhile) {}
    StmtPtr body;
    ExprPtr condition;
};

struct For : Stmt {
    For() : Stmt(StmtKind::For) {}
    StmtPtr init;       // null, a VarDecl or an ExpressionStmt
    ExprPtr condition;  // may be null
    ExprPtr step;       // may be null
    StmtPtr body;
};

struct SwitchCase {
    int line = 0;
    ExprPtr value;  // null for `default`
    StmtList statements;
};

// `default`, when present, is the last case.
struct Switch : Stmt {
    Switch() : Stmt(StmtKind::Switch) {}
    ExprPtr subject;
    std::vector<SwitchCase> cases;
};

struct Monitor : Stmt {
    Monitor() : Stmt(StmtKind::Monitor) {}
    bool old_spelling = false;  // iferr/fix: the compiler warns
    BlockPtr body;
    std::string error_name;  // `handle (e)`: empty when absent
    BlockPtr handler;
    StmtPtr else_branch;  // may be null
};

struct Break : Stmt {
    Break() : Stmt(StmtKind::Break) {}
};

struct Continue : Stmt {
    Continue() : Stmt(StmtKind::Continue) {}
};

struct Return : Stmt {
    Return() : Stmt(StmtKind::Return) {}
    ExprPtr value;  // may be null
};

struct Raise : Stmt {
    Raise() : Stmt(StmtKind::Raise) {}
    ExprPtr value;
};

// ---------------------------------------------------------------------------
// Declarations

enum class Access { None, Public, Protected, Private };

// The parser has already rejected repeated modifiers, two access modifiers and
// modifiers a place never accepts; context checks that only warn are left to
// the compiler (e.g. `final` on a top-level function).
struct Modifiers {
    Access access = Access::None;
    bool is_static = false;
    bool is_final = false;
    bool is_atomic = false;
    bool is_native = false;
};

enum class DeclKind {
    Uses,
    Global,
    Variables,
    Function,
    Class,
    Protocol,
    Namespace,
    DirectiveUse,
};

struct Decl : Node {
    explicit Decl(DeclKind k) : kind(k) {}
    virtual ~Decl() = default;
    const DeclKind kind;

    template <typename T> T &as() { return static_cast<T &>(*this); }
    template <typename T> const T &as() const { return static_cast<const T &>(*this); }
};
using DeclPtr = std::unique_ptr<Decl>;
using DeclList = std::vector<DeclPtr>;

struct Uses : Decl {
    Uses() : Decl(DeclKind::Uses) {}
    std::vector<std::string> names;
};

// The initialiser of a global, class or namespace variable: a single literal whose
// kind the parser has already matched against the declared type.
enum class ConstantKind { None, Integer, Real, String, Boolean };

struct Constant {
    ConstantKind kind = ConstantKind::None;
    int32_t integer = 0;
    double real = 0;
    std::string string;
    bool boolean = false;
};

struct ConstItem {
    int line = 0;
    int end_line = 0;
    std::string name;
    Constant init;
};

// A variable declaration in a `global { }` block, a class or a namespace.
struct Variables : Decl {
    Variables() : Decl(DeclKind::Variables) {}
    Modifiers modifiers;
    TypeSpec type;
    std::vector<ConstItem> items;
};

struct Global : Decl {
    Global() : Decl(DeclKind::Global) {}
    std::vector<std::unique_ptr<Variables>> variables;
};

enum class FunctionKind { Function, Directive, Constructor, Destructor };

struct Function : Decl {
    Function() : Decl(DeclKind::Function) {}
    Modifiers modifiers;
    FunctionKind function_kind = FunctionKind::Function;
    std::string name;  // "constructor"/"destructor" for those heads
    ParamList params;
    // Line of the token after the parameter list (after the name when the list
    // is omitted): where signature errors are reported.
    int signature_line = 0;
    ReturnType return_type;
    // Always a Block: a one-line body is wrapped in one. For `function f();`
    // the block is empty and has_body is false.
    BlockPtr body;
    bool has_body = true;
};

struct Class : Decl {
    Class() : Decl(DeclKind::Class) {}
    bool is_abstract = false;
    bool is_final = false;
    bool modifies = false;                // `class modifies X`
    std::string name;                     // dotted only when `modifies`
    std::string extends;                  // dotted; empty when absent
    std::vector<std::string> implements;  // dotted names
    DeclList members;                     // Variables, Function, DirectiveUse in source order
};

struct Protocol : Decl {
    Protocol() : Decl(DeclKind::Protocol) {}
    std::string name;
    std::vector<std::unique_ptr<Function>> methods;
};

struct Namespace : Decl {
    Namespace() : Decl(DeclKind::Namespace) {}
    bool modifies = false;
    std::string name;
    // Variables, Function, Class, Protocol, Namespace, DirectiveUse in source order.
    DeclList members;
};

enum class DirectiveArgKind { String, Real, Boolean };

struct DirectiveArg {
    DirectiveArgKind kind = DirectiveArgKind::String;
    std::string text;  // strings, bare words, `( raw text )`
    double real = 0;   // integers arrive as reals too
    bool boolean = false;
};

// `[name arg, arg ...];` inside a class or namespace body.
struct DirectiveUse : Decl {
    DirectiveUse() : Decl(DeclKind::DirectiveUse) {}
    std::string name;
    std::vector<DirectiveArg> args;
};

// ---------------------------------------------------------------------------
// A whole source file (main script, used file, included file or eval string).

struct Script {
    std::string filename;
    DeclList declarations;  // Uses, Global, Function, Class, Protocol, Namespace
    BlockPtr main;          // top-level variables, then top-level statements
    int last_line = 0;      // line after the last token (for the implicit end)
};

}  // namespace ferite::ast

#endif
