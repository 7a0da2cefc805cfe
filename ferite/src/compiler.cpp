// Compiler: walks the syntax tree, fills namespaces and classes, and emits
// bytecode for function bodies. Local variables live in stack slots fixed at
// compile time; every other name is looked up when the code runs, as the
// language requires.
#include "compiler.h"

#include <algorithm>
#include <new>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "parser.h"
#include "vm.h"

namespace fe {

namespace ast = ferite::ast;

namespace {

// Thrown from deep inside the recursive compile calls and caught in compileText, which moves the
// fields into the CompileResult. An empty one, CompileFailure{}, means that a static constructor
// or a directive run while compiling ended in an error.
struct CompileFailure {
    std::vector<std::string> messages;
    bool fatalLine = true;  // false: a used file's code failed while running
    Problem problem;        // no text when code run while compiling raised its own error
};

// These numbers end up in the bytecode, as the operand of OP_ISA and, through declWord, in the
// second word of local declarations. Reordering the list changes what compiled instructions mean.
enum TypeCode : uint32_t { TC_NUMBER, TC_FLOAT, TC_STRING, TC_BOOLEAN, TC_ARRAY, TC_OBJECT, TC_VOID };

// Integer is folded into number, so bytecode does not tell the two apart. A type word without a
// case of its own counts as void.
TypeCode typeCode(ast::TypeWord w) {
    switch (w) {
    case ast::TypeWord::Number:
    case ast::TypeWord::Integer: return TC_NUMBER;
    case ast::TypeWord::Float: return TC_FLOAT;
    case ast::TypeWord::String: return TC_STRING;
    case ast::TypeWord::Boolean: return TC_BOOLEAN;
    case ast::TypeWord::Array: return TC_ARRAY;
    case ast::TypeWord::Object: return TC_OBJECT;
    default: return TC_VOID;
    }
}

// One letter per parameter, used to compare overloads. Number, integer and float share 'n', so
// f(number x) and f(float x) both have the signature "n"; an untyped parameter gets 'v'.
char sigLetter(const ast::Param &p) {
    if (!p.typed) return 'v';
    switch (p.type.word) {
    case ast::TypeWord::Number:
    case ast::TypeWord::Integer:
    case ast::TypeWord::Float: return 'n';
    case ast::TypeWord::String: return 's';
    case ast::TypeWord::Boolean: return 'b';
    case ast::TypeWord::Array: return 'a';
    case ast::TypeWord::Object: return 'o';
    default: return 'v';
    }
}

// Positions of forward jumps that cannot be aimed yet. compileBreak adds to the lists of the
// innermost entry and closeLoop patches them once both targets are known. A switch uses the same
// record as a loop.
struct Loop {
    std::vector<size_t> breaks;
    std::vector<size_t> continues;
    // How many monitor blocks were open when the loop began. The difference from the function's
    // current depth is the number that a break or continue has to end before it jumps.
    int monitorDepth = 0;
    bool isSwitch = false;
};

// What one block has declared. A block holds two kinds of name: `declared` has the names that may
// not be declared again here, and `hidden` has those among them that already had a slot in this
// function when they were declared.
struct BlockScope {
    // Names whose previous slot must come back when the block closes. A name that is new to the
    // function is not listed here, so closeBlock leaves it visible to the code that follows the
    // block.
    std::vector<std::string> hidden;
    std::unordered_set<std::string> declared;
};

// Working state for one function body, closures included. It lives in the C++ frame that starts
// the body, and fs_ points at it while compileBody runs; nested closures stack up by saving and
// restoring that pointer.
struct FnState {
    Proto *proto = nullptr;
    FnState *enclosing = nullptr;
    bool isClosure = false;
    // The position in this list is the capture's index in the bytecode and the order of the fields
    // in the closure's class. Names are appended and never moved, because instructions already
    // emitted hold their indexes.
    std::vector<std::string> captures;
    // Name to the slots it has had, innermost last. Reading a name takes the last slot; closing a
    // block that hid an outer variable drops the last one again.
    std::unordered_map<std::string, std::vector<uint32_t>> visible;
    std::vector<BlockScope> blocks;
    std::unordered_map<std::string, uint32_t> nameIndex;
    // Counts upwards through the whole function. Closing a block does not give its slots back, so
    // two variables in sibling blocks have different slots.
    uint32_t nextSlot = 0;
    std::vector<Loop> loops;
    int monitorDepth = 0;
    // Operands on the stack at the point being compiled, kept by adjust. Its highest value becomes
    // the proto's maxStack, from which the frame size is worked out, so code that emits branches
    // must keep it balanced.
    int depth = 0;
    // The class whose code this is. Inside a closure it is the class of the surrounding method,
    // not the closure's own generated class, and noteSuperUse relies on that.
    FeriteClass *klass = nullptr;
    FeriteClass *instanceOf = nullptr;  // an instance method's class: self is always its object
    FeriteNamespace *ns = nullptr;
    std::string fname;
};

}  // namespace

// Turns signature letters into the text shown in messages: "ns" gives "(number,string)", the same
// with variadic gives "(number,string,...)", and no letters with variadic gives "(...)" without a
// leading comma.
std::string signatureText(const std::string &letters, bool variadic) {
    std::string out = "(";
    for (size_t i = 0; i < letters.size(); i++) {
        if (i) out += ',';
        switch (letters[i]) {
        case 'n': out += "number"; break;
        case 's': out += "string"; break;
        case 'o': out += "object"; break;
        case 'a': out += "array"; break;
        case 'b': out += "boolean"; break;
        default: out += "void"; break;
        }
    }
    if (variadic) out += letters.empty() ? "..." : ",...";
    return out + ")";
}

std::string signatureText(const FeriteFunction *f) { return signatureText(f->sig, f->variadic); }

class Compiler {
  public:
    Compiler(Script *script, const std::string &file, CompileHost &host, std::vector<std::string> useDirs)
        : script_(script), file_(file), host_(host), useDirs_(std::move(useDirs)) {
        top_ = script->mainns;
    }

    // Declarations go first and in source order, so the main block is compiled with the file's
    // names already in the namespace. A function body sees only what was declared before it: that
    // decides shadow warnings and whether a closure captures a name. Static constructors and
    // directives run during this pass.
    Proto *compileTree(ast::Script &tree, const std::string &startName) {
        for (auto &d : tree.declarations) compileDecl(*d, top_);
        return compileMain(*tree.main, startName, tree.last_line);
    }

  private:
    Script *script_;
    std::string file_;
    CompileHost &host_;
    std::vector<std::string> useDirs_;  // directories of the used files being compiled, outer first
    FeriteNamespace *top_;
    // The function being compiled, null while no body is open. Everything that emits code,
    // declares locals or resolves names goes through it, so those methods may be called only from
    // inside compileBody.
    FnState *fs_ = nullptr;

    // ---- errors -------------------------------------------------------------

    std::string placeLine(int line) const {
        return "Compile Error: on line " + std::to_string(line) + ", in " + file_;
    }

    // The log's lines, and what they say as data: the explanation at the line in this file.
    CompileFailure failure(int line, std::vector<std::string> log, const std::string &text) const {
        return CompileFailure{std::move(log), true, Problem{file_, line, text}};
    }

    // A directive that could not be applied, after what went wrong with it.
    CompileFailure badDirective(const ast::DirectiveUse &d, std::vector<std::string> log) const {
        log.push_back("Unable to apply directive " + d.name);
        std::string text;
        // The log lines also become one text for the data. For a rename with one argument that is
        // "Incorrect parameters for function rename; Unable to apply directive rename".
        for (const std::string &entry : log) text += (text.empty() ? "" : "; ") + entry;
        return failure(d.line, std::move(log), text);
    }

    // Ends the whole compilation by throwing. The log gets a place line and an indented
    // explanation, while the Problem keeps file, line and explanation apart.
    [[noreturn]] void fail(int line, const std::string &explanation) {
        throw failure(line, {placeLine(line), "  " + explanation}, explanation);
    }

    // Records the warning as data only. The line for the log is added separately by the callers,
    // whose wording and layout differ, so a new warning needs both calls.
    void warn(int line, const std::string &text) { noteWarning(script_, Problem{file_, line, text}); }

    // Warnings the log gives no place: the data names the file.
    void warnUnplaced(const std::string &text) {
        addWarning(script_, "Warning: [(null):0] " + text + "\n");
        warn(0, text);
    }

    void warnAt(int line, const std::string &text) {
        addWarning(script_, "Warning: " + text + "\n");
        addWarning(script_, "Warning:   [on line " + std::to_string(line) + ", in " + file_ + "]\n");
        warn(line, text);
    }

    // ---- emission ----------------------------------------------------------

    Proto *newProto(const std::string &name, const std::string &container) {
        auto p = std::make_unique<Proto>();
        p->name = name;
        p->container = container;
        p->file = file_;
        // The script holds the proto through a unique_ptr, so the raw pointer returned here stays
        // valid when the vector grows, for example while a nested closure adds protos of its own.
        script_->protos.push_back(std::move(p));
        return script_->protos.back().get();
    }

    // Index of the next code word, not a count of instructions: two-word instructions take two
    // positions. This is the unit in which jump targets are expressed.
    size_t here() const { return fs_->proto->code.size(); }

    void adjust(int delta) {
        fs_->depth += delta;
        // maxStack keeps the high-water mark. With depths 1, 2, 3, 1 it ends at 3, and finishProto
        // sizes the frame from it.
        if (fs_->depth > (int)fs_->proto->maxStack) fs_->proto->maxStack = fs_->depth;
    }

    // Appends an instruction, and its second word for those that take two, counting the stack
    // depth by its effect in instructions.def.
    size_t emit(Op op, uint32_t a, int line, uint32_t second = 0) {
        // The operand is checked before anything is appended, since encode packs it into the same
        // word as the opcode.
        checkOperand(op, a, line);
        Proto &p = *fs_->proto;
        size_t pos = here();
        p.code.push_back(encode(op, a));
        // `lines` runs parallel to `code`, with one entry per word, so a code position can be used
        // directly to find its source line, as patch does.
        p.lines.push_back(line);
        if (kOps[op].words == 2) {
            p.code.push_back(second);
            p.lines.push_back(line);
        }
        // The effect can depend on the second word, such as the argument count of a call, so it is
        // worked out only when both words are in the code.
        StackEffect effect = stackEffect(p, pos);
        adjust(effect.out - effect.in);
        // The position of the first word, which callers keep when the jump target is not known yet
        // and hand to patch later.
        return pos;
    }

    // Fills in the target of a jump that was emitted with operand 0. The opcode is kept and the
    // stack depth is not touched, as emit has already counted the instruction.
    void patch(size_t pos, size_t target) {
        uint32_t &w = fs_->proto->code[pos];
        // The target is clamped, not cut, to 32 bits before the check. A plain cast would turn a
        // target of 2^32 + 5 into 5, which would pass and send the jump to the wrong place.
        checkOperand(opOf(w), (uint32_t)std::min<size_t>(target, UINT32_MAX), fs_->proto->lines[pos]);
        w = encode(opOf(w), (uint32_t)target);
    }

    // An operand must fit in its bits: a function too large for them is refused.
    void checkOperand(Op op, uint32_t a, int line) {
        const char *what;
        // Which limit message applies depends on what the opcode's operand stands for. Jump
        // targets have a message of their own because there the length of the code is the problem,
        // not a count of things.
        switch (kOps[op].operand) {
        case Operand::Const: what = "constants"; break;
        case Operand::Slot: what = "local variables"; break;
        case Operand::Capture: what = "captured variables"; break;
        case Operand::Name: what = "names"; break;
        case Operand::Lval: what = "assignments"; break;
        case Operand::Closure: what = "closures"; break;
        case Operand::Count: what = "values passed to a block"; break;
        case Operand::Target:
            if (a > kMaxOperand)
                fail(line, "Function too long: its code goes past " + std::to_string(kMaxOperand) + " words");
            return;
        default: return;  // Member and Step operands are checked before their flag goes in
        }
        if (a > kMaxOperand) tooMany(what, kMaxOperand, line);
    }

    // Also called directly for operands that share their bits with a flag, where the limit is
    // kMaxFlaggedOperand and checkOperand does not look.
    [[noreturn]] void tooMany(const char *what, uint32_t most, int line) {
        fail(line,
             std::string("Too many ") + what + " in one function (at most " + std::to_string(most) + ")");
    }

    // Each distinct name is stored once per function, however often it is used. The index also
    // selects the name's entry in the proto's caches, which finishProto makes as long as the name
    // table.
    uint32_t nameIndex(const std::string &name) {
        auto it = fs_->nameIndex.find(name);
        if (it != fs_->nameIndex.end()) return it->second;
        uint32_t idx = (uint32_t)fs_->proto->names.size();
        fs_->proto->names.push_back(name);
        fs_->nameIndex[name] = idx;
        return idx;
    }

    // Constants are not merged: a literal written twice takes two entries, and both count towards
    // the operand limit.
    uint32_t constIndex(const FeriteVariable &v) {
        fs_->proto->constants.push_back(v);
        return (uint32_t)fs_->proto->constants.size() - 1;
    }

    // ---- scopes ------------------------------------------------------------

    void openBlock() { fs_->blocks.emplace_back(); }

    // Brings back the outer variables this block had hidden. With x in slot 0 outside and in slot
    // 2 inside, the stack {0, 2} becomes {0} and x means slot 0 again. Names that hid nothing keep
    // their slot and can still be found afterwards.
    void closeBlock() {
        for (auto &name : fs_->blocks.back().hidden) fs_->visible[name].pop_back();
        fs_->blocks.pop_back();
    }

    static const char *kindWord(int kind) {
        switch (kind) {
        case FENS_NS: return "namespace";
        case FENS_FNC: return "function";
        case FENS_CLS: return "class";
        default: return "variable";
        }
    }

    // Looks only in the top-level namespace, and compilation goes on after the warning: the local
    // simply wins, since resolveName tries locals first.
    void warnShadow(const std::string &name, const char *what, int line) {
        FeriteNamespaceBucket *b = nsFind(top_, name, 0);
        if (!b) return;
        std::string text = std::string("Declaration of ") + what + " '" + name + "' shadows " +
                           kindWord(b->type) + " " + name;
        addWarning(script_, "Warning: " + text + " (line " + std::to_string(line) + ", in " + file_ + ")\n");
        warn(line, text);
    }

    // Gives the name a new slot in the current block. The same name may exist in an outer block,
    // which is then hidden, but not twice in one block.
    uint32_t declareLocal(const std::string &name, int line, const char *what = "variable") {
        BlockScope &blk = fs_->blocks.back();
        if (blk.declared.count(name)) {
            // The outermost block also holds the parameters, as compileBody declares them there
            // before the body's own statements. A local in the body with a parameter's name
            // therefore fails here.
            if (fs_->blocks.size() == 1)
                fail(line, "A variable called \"" + name + "\" already exists within the same scope");
            fail(line, "A variable called \"" + name +
                           "\" has already been declared within the current scope of function " + fs_->fname);
        }
        warnShadow(name, what, line);
        blk.declared.insert(name);
        auto &stack = fs_->visible[name];
        // This test must come before the push below, which makes the list non-empty for every
        // name.
        if (!stack.empty()) blk.hidden.push_back(name);
        uint32_t slot = fs_->nextSlot++;
        stack.push_back(slot);
        // nslots is the size the frame needs and follows the highest slot handed out so far.
        if (fs_->nextSlot > fs_->proto->nslots) fs_->proto->nslots = fs_->nextSlot;
        return slot;
    }

    // The slot is written only when the result is true; callers must not use it otherwise.
    bool findLocal(const std::string &name, uint32_t &slot) {
        auto it = fs_->visible.find(name);
        if (it == fs_->visible.end() || it->second.empty()) return false;
        slot = it->second.back();
        return true;
    }

    // Finds a captured name or appends it. With captures {"a", "self"}, "self" gives 1 and a new
    // "b" gives 2. Since this may add a capture, it should be called only when the capture will
    // really be used.
    uint32_t captureIndex(FnState *st, const std::string &name) {
        for (size_t i = 0; i < st->captures.size(); i++)
            if (st->captures[i] == name) return (uint32_t)i;
        st->captures.push_back(name);
        return (uint32_t)st->captures.size() - 1;
    }

    // Tells which table the index from resolveName belongs to: the function's slots, its captures
    // or the proto's names.
    enum class NameKind { Local, Capture, Global };

    // Whether resolveName would find name among the closure's captures (without adding it).
    bool isCapture(const std::string &name) {
        uint32_t slot;
        if (!fs_->isClosure || findLocal(name, slot)) return false;
        // Mirrors the order in resolveName: locals first, then known captures, then the top-level
        // namespace. The two must be changed together, or the fast paths would choose a different
        // variable from the general path.
        return std::find(fs_->captures.begin(), fs_->captures.end(), name) != fs_->captures.end() ||
               !nsFind(top_, name, 0);
    }

    // Decides where a name lives. Locals come first; a closure then looks at its captures; what is
    // left is found by name at run time. In a closure this call can add a capture, so it is made
    // only when code is about to be emitted.
    NameKind resolveName(const std::string &name, uint32_t &index) {
        if (findLocal(name, index)) return NameKind::Local;
        if (fs_->isClosure) {
            for (size_t i = 0; i < fs_->captures.size(); i++)
                if (fs_->captures[i] == name) {
                    index = (uint32_t)i;
                    return NameKind::Capture;
                }
            // A name that is neither local nor known at the top level at this moment is assumed to
            // belong to the surrounding function and is captured. If that function has no such
            // local either, emitCaptureSource falls back to a capture further out or to a global.
            if (!nsFind(top_, name, 0)) {
                index = captureIndex(fs_, name);
                return NameKind::Capture;
            }
        }
        index = nameIndex(name);
        return NameKind::Global;
    }

    // ---- declarations ------------------------------------------------------

    void compileDecl(ast::Decl &d, FeriteNamespace *ns) {
        // `ns` is the namespace being filled, the top-level one or a nested one when
        // compileNamespace calls back into this method. Everything except `uses` is declared
        // relative to it.
        switch (d.kind) {
        case ast::DeclKind::Uses: compileUses(d.as<ast::Uses>()); break;
        case ast::DeclKind::Global:
            for (auto &v : d.as<ast::Global>().variables) declareNsVariables(*v, ns);
            break;
        case ast::DeclKind::Variables: declareNsVariables(d.as<ast::Variables>(), ns); break;
        case ast::DeclKind::Function: declareNsFunction(d.as<ast::Function>(), ns); break;
        case ast::DeclKind::Class: compileClass(d.as<ast::Class>(), ns); break;
        case ast::DeclKind::Protocol: compileProtocol(d.as<ast::Protocol>(), ns); break;
        case ast::DeclKind::Namespace: compileNamespace(d.as<ast::Namespace>(), ns); break;
        case ast::DeclKind::DirectiveUse: applyNsDirective(d.as<ast::DirectiveUse>(), ns); break;
        }
    }

    // The initial value of a namespace variable or class field, made at compile time. Only
    // constants occur here, so no code is emitted.
    FeriteVariable constantValue(const ast::TypeSpec &type, const ast::Constant &c) {
        switch (c.kind) {
        case ast::ConstantKind::Integer:
            // A whole number given to a float is widened, so `float f = 3` starts as the double
            // 3.0. The reverse is not done: a real constant stays a double whatever the declared
            // type.
            return typeCode(type.word) == TC_FLOAT ? makeDouble(c.integer) : makeLong(c.integer);
        case ast::ConstantKind::Real: return makeDouble(c.real);
        case ast::ConstantKind::String: return makeString(c.string);
        case ast::ConstantKind::Boolean: return makeBool(c.boolean);
        // No initializer was written, so the declared type decides the starting value.
        default: return defaultValue(typeCode(type.word));
        }
    }

    FeriteVariable defaultValue(TypeCode tc) {
        switch (tc) {
        case TC_NUMBER: return makeLong(0);
        case TC_FLOAT: return makeDouble(0);
        case TC_STRING: return makeString("", 0);
        case TC_BOOLEAN: return makeBool(false);
        // Each call makes a new array belonging to the script, so two variables declared without
        // initializers do not share one.
        case TC_ARRAY: return makePointer(F_VAR_UARRAY, newArray(script_));
        case TC_OBJECT: return makePointer(F_VAR_OBJ, nullptr);
        default: return makeVoid();
        }
    }

    static short finalFlags(bool isFinal, const ast::Constant &c) {
        if (!isFinal) return 0;
        // A final variable without an initializer has no value from the source yet and is marked
        // FINALSET, one with an initializer FINAL. `final number n;` and `final number n = 1;`
        // therefore start with different flags.
        return c.kind == ast::ConstantKind::None ? FE_FLAG_FINALSET : FE_FLAG_FINAL;
    }

    void declareNsVariables(ast::Variables &v, FeriteNamespace *ns) {
        for (auto &item : v.items) {
            // The kind-specific lookup comes first so that a clash with another variable gets its
            // own message; the second lookup, with kind 0, catches a function, class or namespace
            // of that name.
            if (nsFind(ns, item.name, FENS_VAR))
                fail(item.end_line, "A variable called \"" + item.name + "\" already exists");
            if (nsFind(ns, item.name, 0)) nameTaken(item.name, ns, item.end_line);
            FeriteVariable value = constantValue(v.type, item.init);
            value.flags = finalFlags(v.modifiers.is_final, item.init);
            // The value moves into storage of its own, and the namespace entry holds a pointer to
            // that storage rather than the value.
            FeriteVariable *var = newGlobal(script_, value);
            nsAdd(script_, ns, item.name, FENS_VAR, var);
        }
    }

    [[noreturn]] void nameTaken(const std::string &name, FeriteNamespace *ns, int line) {
        if (ns == top_)
            fail(line, "There is already an item named " + name +
                           " in the top-level namespace (could be a global variable, namespace or class).");
        fail(line, "There is already an item named " + name + " in the " + ns->name +
                       " namespace (could be a variable, namespace or class).");
    }

    std::string nsLabel(FeriteNamespace *ns) { return ns == top_ ? "(null)" : ns->name; }

    // Adds a function to a namespace, or an overload to one that is there. A name can be shared
    // only among functions; any other kind of item under it ends the compilation.
    void declareNsFunction(ast::Function &f, FeriteNamespace *ns) {
        if (f.modifiers.is_final && ns == top_) {
            addWarning(script_, "Warning: Keyword 'final' can not be applied to functions ('" + f.name +
                                    "' on line " + std::to_string(f.line) + " in " + file_ + ")\n");
            warn(f.line, "Keyword 'final' can not be applied to functions ('" + f.name + "')");
        }
        FeriteNamespaceBucket *existing = nsFind(ns, f.name, 0);
        if (existing && existing->type != FENS_FNC) nameTaken(f.name, ns, f.line);
        std::string container = ns == top_ ? "top-level-script" : ns->name;
        // The body is compiled before the name is added, so during a first declaration nsFind does
        // not find the function itself. A local with the same name inside it gives no shadow
        // warning.
        FeriteFunction *fn = compileFunction(f, nullptr, ns, container);
        if (!existing) {
            nsAdd(script_, ns, f.name, FENS_FNC, fn);
            return;
        }
        FeriteFunction *head = (FeriteFunction *)existing->data;
        // Overloads form a chain through `next`, and addOverload refuses a function whose
        // signature is already in it.
        if (!addOverload(head, fn)) duplicateSignature(f, fn, "namespace " + nsLabel(ns));
        // The head of the chain may have changed, so the namespace entry is pointed at it again.
        existing->data = head;
    }

    // Reports the line where the body starts if there is one, otherwise the line of the
    // declaration. The log has an extra line of advice that the Problem's text leaves out.
    [[noreturn]] void duplicateSignature(ast::Function &f, FeriteFunction *fn, const std::string &where) {
        int line = f.body ? f.body->line : f.line;
        std::string text = "There is already a function '" + fn->name + "' with the parameter signature " +
                           signatureText(fn) + " in the " + where + ".";
        throw failure(line,
                      {placeLine(line), "  " + text,
                       "  Please check the other functions with the same name and fix this "
                       "error by changing its required parameters or removing it."},
                      text);
    }

    // Makes the function object with its signature and access, then compiles the body if there is
    // one. Linking it into a namespace or class is left to the caller, which also deals with
    // duplicates.
    FeriteFunction *compileFunction(ast::Function &f, FeriteClass *klass, FeriteNamespace *ns,
                                    const std::string &container) {
        auto *fn = new FeriteFunction;
        // The script's list gets the function before the body is compiled, so an error thrown
        // further down does not lose the only pointer to it.
        script_->functions.push_back(fn);
        fn->name = f.name;
        fn->klass = klass;
        fn->ns = ns;
        fn->isStatic = f.modifiers.is_static;
        fn->isDirective = f.function_kind == ast::FunctionKind::Directive;
        fn->vis = f.modifiers.access == ast::Access::Private     ? VIS_PRIVATE
                  : f.modifiers.access == ast::Access::Protected ? VIS_PROTECTED
                                                                 : VIS_PUBLIC;
        if (f.params.params.size() > 31) {
            std::string text =
                "Maximum number of parameters for function '" + f.name + "' exceeded, must be less than 31";
            throw failure(f.line,
                          {placeLine(f.line), "  " + text,
                           "  [If this is a constructor for a closure, it is usually due the closure trying "
                           "to\n   bind to too many variables.]"},
                          text);
        }
        for (auto &p : f.params.params) fn->sig += sigLetter(p);
        fn->variadic = f.params.variadic;
        // A declaration without a body, as in a protocol, ends with a signature and no bytecode.
        if (!f.has_body) return fn;
        FnState st;
        st.klass = klass;
        // Set only where self is sure to be an object of this class. In static methods and
        // directives it is not, and a protocol has no objects of its own. isKnownSelfField depends
        // on this to allow field reads that cannot fail.
        if (klass && !fn->isStatic && !fn->isDirective && !klass->isProtocol) st.instanceOf = klass;
        st.ns = ns;
        st.fname = f.name;
        fn->proto = compileBody(st, f.name, container, f.params, *f.body, f.body->end_line);
        return fn;
    }

    // Compiles one body into a new proto and returns it. Functions, the main block and closures
    // all come through here; for a closure it is entered while the outer function is half done,
    // hence the saved fs_.
    Proto *compileBody(FnState &st, const std::string &name, const std::string &container,
                       const ast::ParamList &params, ast::Block &body, int endLine) {
        FnState *saved = fs_;
        st.proto = newProto(name, container);
        fs_ = &st;
        openBlock();
        // Parameters are declared before anything else, so they take slots 0 to n-1 in order. A
        // function (a, b) has a in slot 0 and b in slot 1, and its first local gets slot 2.
        for (auto &p : params.params) {
            declareLocal(p.name, p.line, "parameter");
            st.proto->byRef.push_back(p.by_reference);
        }
        st.proto->nparams = (uint32_t)params.params.size();
        st.proto->nslots = st.nextSlot;
        compileStatements(body.statements);
        // Emitted even if the last statement is a return. It ends bodies that run off their end,
        // and it gives jumps aimed past the last statement, such as those of a closing `if`, an
        // instruction to land on.
        emit(OP_RETURN_VOID, 0, endLine);
        closeBlock();
        // Works on fs_, so it has to run before the saved state is put back.
        finishProto();
        fs_ = saved;
        return st.proto;
    }

    // Fixes the sizes that can be known only when the whole body is emitted, then lets the
    // fast-path pass rewrite the code.
    void finishProto() {
        Proto *p = fs_->proto;
        p->caches.resize(p->names.size());
        // One entry per code word, so an instruction finds its cache by its own position.
        p->inlineCaches.resize(p->code.size());
        // Locals, the deepest operand stack and a fixed extra of 16 words. With 3 slots and a
        // maxStack of 5 the frame takes 24 words.
        p->frameWords = p->nslots + p->maxStack + 16;
        // True when the function never uses its arguments array and has no by-reference parameter.
        // A negative argsSlot means that no slot was reserved for the array.
        p->plainParams =
            p->argsSlot < 0 && std::find(p->byRef.begin(), p->byRef.end(), true) == p->byRef.end();
        // Comes last, when jumps are patched and operands are final. Nothing may be emitted into
        // the proto after this.
        if (kFastPaths) fuseInstructions(*p);
    }

    // The main block is compiled as a function without parameters, so variables declared in it are
    // locals in slots, unlike those of a global declaration.
    Proto *compileMain(ast::Block &main, const std::string &startName, int lastLine) {
        FnState st;
        st.fname = startName;
        ast::ParamList none;
        return compileBody(st, startName, "top-level-script", none, main, lastLine);
    }

    // ---- classes -----------------------------------------------------------

    FeriteClass *lookupClass(const std::string &dotted, FeriteNamespace *ns) {
        // Tries the given namespace first and the top level second. For "A.B.C" it goes through
        // namespaces A and B and looks for class C there; if any step fails, the whole path is
        // tried again from the top.
        for (FeriteNamespace *start : {ns, top_}) {
            FeriteNamespace *cur = start;
            std::stringstream parts(dotted);
            std::string part, next;
            // The name must not be empty, because the last part is read below without a test.
            // createClass checks `extends` for that before calling.
            std::vector<std::string> names;
            while (std::getline(parts, part, '.')) names.push_back(part);
            bool ok = true;
            // Stops before the last part: the parts in front have to be namespaces, the last one a
            // class.
            for (size_t i = 0; i + 1 < names.size() && ok; i++) {
                FeriteNamespaceBucket *b = nsFind(cur, names[i], FENS_NS);
                if (b)
                    cur = (FeriteNamespace *)b->data;
                else
                    ok = false;
            }
            if (!ok) continue;
            FeriteNamespaceBucket *b = nsFind(cur, names.back(), FENS_CLS);
            if (b) return (FeriteClass *)b->data;
        }
        return nullptr;
    }

    // Checks the name and the parent, then makes the class and enters it in the namespace. Its
    // members are added afterwards by compileClass.
    FeriteClass *createClass(ast::Class &c, FeriteNamespace *ns) {
        if (nsFind(ns, c.name, 0) || nsFind(ns, c.name, FENS_VAR)) {
            std::string taken = "An item '" + c.name + "' already exists so the class can't be created.";
            std::string refusal = "Unable to create class '" + c.name + "'";
            throw failure(c.line, {taken, placeLine(c.line), "\t" + refusal}, taken + "; " + refusal);
        }
        // The fallback parent. An unknown parent only gives a warning and leaves this in place,
        // whereas a protocol or a final class as parent ends the compilation.
        FeriteClass *parent = script_->objClass;
        if (!c.extends.empty()) {
            FeriteClass *p = lookupClass(c.extends, ns);
            if (!p) {
                std::string text = "Parent class " + c.extends +
                                   " does not exist. Not inheriting from it for " + c.name + ".";
                addWarning(script_, "Warning: " + text + "\n");
                warn(c.line, text);
            } else if (p->isProtocol) {
                fail(c.line, "Parent '" + c.extends +
                                 "' is a protocol and not a class and therefore can not be "
                                 "extended by new class " +
                                 c.name);
            } else if (p->isFinal) {
                std::string text =
                    "Parent class " + c.extends + " is final and can not be extended by new class " + c.name;
                std::string refusal = "Unable to create class '" + c.name + "'";
                throw failure(c.line, {placeLine(c.line), "  " + text, "\t" + refusal},
                              text + "; " + refusal);
            } else {
                parent = p;
            }
        }
        FeriteClass *k = newClass(script_, ns, c.name, parent);
        k->isAbstract = c.is_abstract;
        k->isFinal = c.is_final;
        // The name is entered before any method is compiled, so code in the class body can already
        // find the class.
        nsAdd(script_, ns, c.name, FENS_CLS, k);
        for (auto &name : c.implements) {
            FeriteClass *p = lookupClass(name, ns);
            if (!p) fail(c.line, "Unable to find protocol '" + name + "' for class " + c.name + ".");
            if (!p->isProtocol)
                fail(c.line,
                     name + " is not a defined protocol and can not be implemented by " + c.name + ".");
            // The protocols are only noted here. Whether the class fulfils them cannot be tested
            // until its methods exist, which checkProtocols does later.
            k->implements.push_back(p);
        }
        return k;
    }

    FeriteClass *modifiedClass(ast::Class &c, FeriteNamespace *ns) {
        // This lookup falls back to the top level, so a declaration inside a namespace can modify
        // a top-level class. If none is found, the new class goes into the current namespace with
        // the plain object class as parent.
        FeriteClass *k = lookupClass(c.name, ns);
        if (!k) {
            warnAt(c.line, "Class '" + c.name + "' doesn't exist, creating a new class");
            k = newClass(script_, ns, c.name, script_->objClass);
            nsAdd(script_, ns, c.name, FENS_CLS, k);
        } else if (k->isFinal) {
            fail(c.line, "Class '" + c.name + "' is final and can't be modified");
        }
        return k;
    }

    // Builds or extends a class in a fixed order: members as written, then directives, then the
    // static constructor, then the protocol check. The later steps need the complete set of
    // members.
    void compileClass(ast::Class &c, FeriteNamespace *ns) {
        FeriteClass *k = c.modifies ? modifiedClass(c, ns) : createClass(c, ns);
        // Instance fields declared in this one declaration. Being local to it, the set refuses the
        // same field twice here but says nothing about inherited fields.
        std::unordered_set<std::string> ownFields;
        std::vector<ast::DirectiveUse *> directives;
        for (auto &m : c.members) {
            switch (m->kind) {
            case ast::DeclKind::Variables:
                addClassVariables(k, m->as<ast::Variables>(), ownFields, c.modifies);
                break;
            case ast::DeclKind::Function: addMethod(k, m->as<ast::Function>()); break;
            // Put aside until the other members are in, so that a rename or alias may stand above
            // the method it names.
            case ast::DeclKind::DirectiveUse: directives.push_back(&m->as<ast::DirectiveUse>()); break;
            default: break;
            }
        }
        for (auto *d : directives) applyClassDirective(k, *d);
        // Modifying a class neither runs its static constructor again nor repeats the protocol
        // check.
        if (!c.modifies) {
            runStaticConstructor(k);
            checkProtocols(k, c);
        }
    }

    void addClassVariables(FeriteClass *k, ast::Variables &v, std::unordered_set<std::string> &own,
                           bool modifying) {
        Visibility vis = v.modifiers.access == ast::Access::Private     ? VIS_PRIVATE
                         : v.modifiers.access == ast::Access::Protected ? VIS_PROTECTED
                                                                        : VIS_PUBLIC;
        for (auto &item : v.items) {
            FeriteVariable value = constantValue(v.type, item.init);
            value.flags = finalFlags(v.modifiers.is_final, item.init);
            if (v.modifiers.is_static) {
                if (k->staticVars.count(item.name))
                    fail(item.end_line, "A variable called \"" + item.name + "\" already exists");
                // A static variable has one storage place for the whole class, made like a global,
                // instead of a field in each object.
                k->staticVars[item.name] = StaticVar{newGlobal(script_, value), vis, k};
                continue;
            }
            if (own.count(item.name))
                fail(item.end_line, "A variable called \"" + item.name + "\" already exists");
            own.insert(item.name);
            FieldDecl field;
            field.name = item.name;
            field.init = value;
            field.vis = vis;
            field.owner = k;
            field.isFinal = v.modifiers.is_final;
            // Objects may already exist when a class is modified, and those may lack the field.
            // The mark keeps isKnownSelfField from treating the field as present in all of them.
            field.addedLater = modifying;
            if (value.type == F_VAR_UARRAY) {
                // each object gets a fresh array; the class keeps only the marker
                release(value);
                // A null array pointer is the marker. makePointer builds a fresh value, so the
                // flags, which carry `final`, are copied over from the old one.
                field.init = makePointer(F_VAR_UARRAY, nullptr);
                field.init.flags = value.flags;
            }
            addField(k, field);
            inheritField(k, field);
            // A new instance field moves the version on, as addMethod, renameMember and
            // aliasMethod do when they change a class's members.
            script_->itemsVersion++;
        }
    }

    // A field added to a class after subclasses were made reaches them too.
    void inheritField(FeriteClass *k, const FieldDecl &field) {
        for (FeriteClass *c : script_->classes) {
            // Skips the class itself, classes that do not descend from it, and descendants that
            // already have a field of that name, whose own declaration stays in force.
            if (c == k || !isSubclass(c, k) || c->fieldIndex.count(field.name)) continue;
            FieldDecl copy = field;
            // The copy shares the initial value with the original declaration, so it takes a
            // reference of its own. `owner` is copied unchanged and still names the class that
            // declared the field.
            retain(copy.init);
            addField(c, copy);
        }
    }

    // Compiles one method and links it into the class's table for static or instance functions.
    // Overloads are chained per class: only this class's own table is consulted.
    void addMethod(FeriteClass *k, ast::Function &f) {
        if (f.function_kind == ast::FunctionKind::Function &&
            (f.name == k->name || f.name == "Constructor")) {
            // Old spellings are accepted with a warning and renamed in the tree itself, so
            // everything after this, the overload check included, sees the new name. In a class
            // Foo, both `function Foo()` and `function Constructor()` become "constructor".
            warnAt(f.line, "ferite no longer uses the class name for the constructor of a class. " + f.name +
                               " has been renamed to 'constructor' (" + k->name + ").");
            f.name = "constructor";
        } else if (f.function_kind == ast::FunctionKind::Function && f.name == "Destructor") {
            warnAt(f.line,
                   "ferite no longer uses the keyword Destructor for the destructor of a "
                   "class. Destructor has been renamed to 'destructor' (" +
                       k->name + ").");
            f.name = "destructor";
        }
        // Directives are kept with the static functions whether or not they are marked static,
        // because they run on the class; applyClassDirective looks for them there.
        bool isStatic = f.modifiers.is_static || f.function_kind == ast::FunctionKind::Directive;
        auto &table = isStatic ? k->statics : k->methods;
        // Other methods may be overloaded, but a second instance destructor is refused even with
        // different parameters.
        if (!isStatic && f.name == "destructor" && table.count("destructor"))
            fail(f.line, "You can only have one 'instance' destructor in the class " + k->name);
        FeriteFunction *fn = compileFunction(f, k, k->ns, k->name);
        FeriteFunction *head = table.count(f.name) ? table[f.name] : nullptr;
        if (!addOverload(head, fn)) duplicateSignature(f, fn, "class " + k->name);
        table[f.name] = head;
        script_->itemsVersion++;
    }

    void runStaticConstructor(FeriteClass *k) {
        // The static constructor is called without arguments, so the chain is searched for the
        // overload with an empty signature. If there is none, nothing runs.
        FeriteFunction *ctor = findStatic(k, "constructor");
        while (ctor && !ctor->sig.empty()) ctor = ctor->next;
        if (!ctor) return;
        FeriteVariable result = makeVoid();
        // This runs script code in the middle of compilation, with only the declarations above it
        // in place. If it fails, the error it raised is the report, so the exception carries no
        // text.
        if (!host_.run(script_, ctor, makePointer(F_VAR_CLASS, k), nullptr, 0, result))
            throw CompileFailure{};
        release(result);
    }

    void checkProtocols(FeriteClass *k, ast::Class &c) {
        for (FeriteClass *p : k->implements) {
            // Each method the protocol asks for must exist as an instance method and match in its
            // parameters. The first one that does not ends the compilation.
            for (auto &entry : p->methods) {
                FeriteFunction *want = entry.second;
                FeriteFunction *have = findMethod(k, entry.first);
                if (!have || have->isStatic)
                    protocolFailure(c, p, "The function " + entry.first + " is not implemented.");
                if (!protocolCompatible(want, have))
                    protocolFailure(c, p, "The function " + entry.first + " is not correctly implemented.");
            }
        }
    }

    // Compares parameter letters one by one. 'v' in the protocol accepts any type in the class,
    // but not the other way round: wanted "vn" is met by "sn", while wanted "n" is not met by "v".
    static bool protocolCompatible(FeriteFunction *want, FeriteFunction *have) {
        if (want->sig.size() != have->sig.size()) return false;
        for (size_t i = 0; i < want->sig.size(); i++)
            if (want->sig[i] != 'v' && want->sig[i] != have->sig[i]) return false;
        return true;
    }

    [[noreturn]] void protocolFailure(ast::Class &c, FeriteClass *p, const std::string &detail) {
        std::string text = "Class " + c.name + " does not correctly implement protocol " + p->name;
        throw failure(c.line, {"Compile Error: " + text, "  " + detail}, text + "; " + detail);
    }

    void compileProtocol(ast::Protocol &p, FeriteNamespace *ns) {
        if (nsFind(ns, p.name, 0)) {
            std::string text = "An item '" + p.name + "' already exists so the class can't be created.";
            throw failure(p.line, {text}, text);
        }
        FeriteClass *k = newClass(script_, ns, p.name, script_->objClass);
        // Must be set before the methods are compiled, because compileFunction reads it to decide
        // that self is not a known object.
        k->isProtocol = true;
        nsAdd(script_, ns, p.name, FENS_CLS, k);
        for (auto &m : p.methods) {
            // A protocol says what objects must offer, so static functions are left out. Of
            // several methods with one name the first is kept, since the table is not chained
            // here.
            if (m->modifiers.is_static) continue;
            FeriteFunction *fn = compileFunction(*m, k, ns, k->name);
            if (!k->methods.count(m->name)) k->methods[m->name] = fn;
        }
    }

    static FeriteVariable directiveArgument(const ast::DirectiveArg &a) {
        switch (a.kind) {
        case ast::DirectiveArgKind::Real: return makeDouble(a.real);
        case ast::DirectiveArgKind::Boolean: return makeBool(a.boolean);
        // Kinds without a case of their own are passed to the directive as the text they were
        // written with.
        default: return makeString(a.text);
        }
    }

    // Runs a script-written directive with self = the class or namespace.
    bool runDirective(FeriteFunction *head, const FeriteVariable &self, ast::DirectiveUse &d) {
        // A directive and plain functions may share a name. The chain is followed to the first
        // directive in it, and overloads are chosen from there on.
        FeriteFunction *f = head;
        while (f && !f->isDirective) f = f->next;
        if (!f) {
            const char *kind = self.type == F_VAR_CLASS ? "class" : "namespace";
            warnAt(d.line, std::string("Attempting to apply ") + kind + " directive " + d.name + " but " +
                               d.name + " is a function not a directive.");
            // Finding only plain functions is not an error: the warning is given and the directive
            // has no effect.
            return true;
        }
        std::vector<FeriteVariable> args;
        for (auto &a : d.args) args.push_back(directiveArgument(a));
        // Gives null if no overload fits the arguments. The run is then skipped, and the case is
        // told apart from a failed run below.
        f = pickOverload(f, args.data(), (int)args.size());
        FeriteVariable result = makeVoid();
        bool ok = f && host_.run(script_, f, self, args.data(), (int)args.size(), result);
        // The values are released before either exception can be thrown, so a failing directive
        // does not leave them behind.
        for (auto &a : args) release(a);
        release(result);
        if (!f) throw badDirective(d, {"Incorrect parameters for function " + d.name});
        // The script code raised its own error, so no text is added; the case above is the
        // compiler's own finding and gets one.
        if (!ok) throw CompileFailure{};
        return true;
    }

    // Built-in class directives rename, alias and delete; others are class-level functions.
    void applyClassDirective(FeriteClass *k, ast::DirectiveUse &d) {
        if (d.name == "delete") return;
        if (d.name != "rename" && d.name != "alias") {
            FeriteFunction *head = nullptr;
            // Searches upwards from the class, so the nearest definition of the directive wins
            // over one in a class further up.
            for (FeriteClass *c = k; c && !head; c = c->parent) {
                auto it = c->statics.find(d.name);
                if (it != c->statics.end()) head = it->second;
            }
            if (!head) throw badDirective(d, {});
            runDirective(head, makePointer(F_VAR_CLASS, k), d);
            return;
        }
        // Both built-ins take the existing name and then the new one.
        if (d.args.size() != 2) throw badDirective(d, {"Incorrect parameters for function " + d.name});
        const std::string &from = d.args[0].text, &to = d.args[1].text;
        if (d.name == "rename")
            renameMember(k, from, to);
        else
            aliasMethod(k, from, to);
    }

    // Looks for the name among instance methods, static functions, fields and static variables, in
    // that order, and renames the first one found. If nothing has the name, there is a warning and
    // the class stays as it was.
    void renameMember(FeriteClass *k, const std::string &from, const std::string &to) {
        script_->itemsVersion++;
        for (auto *table : {&k->methods, &k->statics}) {
            auto it = table->find(from);
            if (it == table->end()) continue;
            FeriteFunction *f = it->second;
            table->erase(it);
            // All overloads are in one chain and each carries its own name, so the name is changed
            // in every one of them.
            for (FeriteFunction *g = f; g; g = g->next) g->name = to;
            (*table)[to] = f;
            return;
        }
        auto fi = k->fieldIndex.find(from);
        if (fi != k->fieldIndex.end()) {
            // The field keeps its number and only the name leading to it changes, so the layout of
            // objects stays the same. The number is read before the erase, which invalidates the
            // iterator.
            int idx = fi->second;
            k->fieldIndex.erase(fi);
            k->fieldIndex[to] = idx;
            k->fields[idx].name = to;
            return;
        }
        auto si = k->staticVars.find(from);
        if (si != k->staticVars.end()) {
            // Copied out first, because erasing the entry destroys it.
            StaticVar v = si->second;
            k->staticVars.erase(si);
            k->staticVars[to] = v;
            return;
        }
        warnUnplaced("Unable to find class attribute '" + from + "' to rename in class '" + k->name + "'!");
    }

    // Gives a method a second name. Unlike a rename, it keeps the old name, and it covers only
    // functions, not variables.
    void aliasMethod(FeriteClass *k, const std::string &from, const std::string &to) {
        script_->itemsVersion++;
        for (auto *table : {&k->methods, &k->statics}) {
            auto it = table->find(from);
            if (it == table->end()) continue;
            if (table->count(to)) {
                warnUnplaced("Can not alias '" + from + "' to '" + to + "', as '" + to +
                             "' already exists within the class '" + k->name + "'");
                return;
            }
            FeriteFunction *copyHead = nullptr;
            // Every overload is copied, since a function object holds a single name and a single
            // `next` link and cannot be in two chains. The copies point at the same compiled body.
            for (FeriteFunction *g = it->second; g; g = g->next) {
                auto *c = new FeriteFunction(*g);
                script_->functions.push_back(c);
                c->name = to;
                // Cleared so that the copy does not drag the original chain along; addOverload
                // then links it into the new one.
                c->next = nullptr;
                addOverload(copyHead, c);
            }
            (*table)[to] = copyHead;
            return;
        }
        warnUnplaced("Can not alias '" + from + "' to '" + to + "', as '" + from + "' can not be found");
    }

    void applyNsDirective(ast::DirectiveUse &d, FeriteNamespace *ns) {
        if (d.name != "rename") {
            // Other directives are looked for in the top-level namespace only, not in the
            // namespace they are applied to, which they receive as self.
            FeriteNamespaceBucket *b = nsFind(top_, d.name, FENS_FNC);
            if (!b) throw badDirective(d, {});
            runDirective((FeriteFunction *)b->data, makePointer(F_VAR_NS, ns), d);
            return;
        }
        if (d.args.size() != 2) throw badDirective(d, {"Incorrect parameters for function rename"});
        const std::string &from = d.args[0].text, &to = d.args[1].text;
        auto it = ns->items.find(from);
        if (it == ns->items.end() || it->second.empty()) {
            warnUnplaced("Unable to find attribute '" + from + "' to rename in namespace '" + ns->name +
                         "'!");
            return;
        }
        // A name can have several entries of different kinds. The list is moved out before the map
        // is changed, and each entry is then added again under the new name with the same data
        // pointer.
        auto moved = std::move(it->second);
        ns->items.erase(it);
        for (auto &b : moved) {
            // Functions also carry their name inside, so each overload in the chain is renamed
            // along with the entry.
            if (b->type == FENS_FNC)
                for (auto *g = (FeriteFunction *)b->data; g; g = g->next) g->name = to;
            nsAdd(script_, ns, to, b->type, b->data);
        }
    }

    // ---- namespaces and uses ---------------------------------------------

    void compileNamespace(ast::Namespace &n, FeriteNamespace *parent) {
        FeriteNamespace *ns = nullptr;
        // Modifying an existing namespace adds to it; one that is missing is created without a
        // warning. Without `modifies`, a name already in use is an error.
        if (n.modifies) {
            FeriteNamespaceBucket *b = nsFind(parent, n.name, FENS_NS);
            if (b) ns = (FeriteNamespace *)b->data;
        } else if (nsFind(parent, n.name, 0) || nsFind(parent, n.name, FENS_VAR)) {
            fail(n.line, "A namespace element called '" + n.name + "' already exists.");
        }
        if (!ns) {
            ns = newNamespace(script_, n.name, parent);
            nsAdd(script_, parent, n.name, FENS_NS, ns);
        }
        // Kept back until the other members are declared, so that a rename can refer to an item
        // written below it.
        std::vector<ast::DirectiveUse *> directives;
        for (auto &m : n.members) {
            if (m->kind == ast::DeclKind::DirectiveUse)
                directives.push_back(&m->as<ast::DirectiveUse>());
            else
                compileDecl(*m, ns);
        }
        for (auto *d : directives) applyNsDirective(*d, ns);
    }

    void compileUses(ast::Uses &u) {
        for (auto &name : u.names) {
            UseFailure failure;
            // The host brings in the used file. Its failure is passed on whole, including
            // fatalLine, so the error keeps the place and text it was given there.
            if (!host_.use(script_, name, file_, u.line, useDirs_, failure))
                throw CompileFailure{std::move(failure.log), failure.fatalLine, std::move(failure.problem)};
        }
    }

    // ---- statements --------------------------------------------------------

    void compileStatements(ast::StmtList &list) {
        for (auto &s : list) compileStmt(*s);
    }

    void compileBlock(ast::Block &b) {
        openBlock();
        compileStatements(b.statements);
        closeBlock();
    }

    void compileStmt(ast::Stmt &s) {
        // A statement leaves the operand stack as deep as it found it. Loops and branches count on
        // that, because their jumps join code from different statements at the same depth.
        switch (s.kind) {
        case ast::StmtKind::Block: compileBlock(s.as<ast::Block>()); break;
        case ast::StmtKind::Empty: break;
        case ast::StmtKind::Expression: compileExprStmt(*s.as<ast::ExpressionStmt>().expr); break;
        case ast::StmtKind::VarDecl: compileVarDecl(s.as<ast::VarDecl>()); break;
        case ast::StmtKind::If: compileIf(s.as<ast::If>()); break;
        case ast::StmtKind::While: compileWhile(s.as<ast::While>()); break;
        case ast::StmtKind::DoWhile: compileDoWhile(s.as<ast::DoWhile>()); break;
        case ast::StmtKind::For: compileFor(s.as<ast::For>()); break;
        case ast::StmtKind::Switch: compileSwitch(s.as<ast::Switch>()); break;
        case ast::StmtKind::Monitor: compileMonitor(s.as<ast::Monitor>()); break;
        case ast::StmtKind::Break: compileBreak(s, false); break;
        case ast::StmtKind::Continue: compileBreak(s, true); break;
        case ast::StmtKind::Return: compileReturn(s.as<ast::Return>()); break;
        case ast::StmtKind::Raise:
            compileExpr(*s.as<ast::Raise>().value);
            emit(OP_RAISE, 0, s.end_line);
            break;
        }
    }

    // An operand whose reading cannot change any variable: a number, a local, or an element
    // of a local taken with such an operand.
    bool isPlainOperand(ast::Expr &e) {
        uint32_t slot;
        if (e.kind == ast::ExprKind::Index) {
            auto &index = e.as<ast::Index>();
            return index.object->kind == ast::ExprKind::Name && isPlainOperand(*index.object) &&
                   isPlainOperand(*index.index);
        }
        // String literals are not included, though they change nothing either. With locals t, u
        // and i, `t[i]` and `t[u[0]]` qualify; `t[0][1]` does not, because its object is not a
        // name.
        return e.kind == ast::ExprKind::IntLiteral || e.kind == ast::ExprKind::RealLiteral ||
               (e.kind == ast::ExprKind::Name && findLocal(e.as<ast::Name>().name, slot));
    }

    // Compiles an expression whose value nobody uses. The shorter forms are tried first; each
    // refuses before emitting anything, so falling through to the next one is harmless. The
    // general form computes the value and pops it.
    void compileExprStmt(ast::Expr &e) {
        if (e.kind == ast::ExprKind::Assign) {
            auto &a = e.as<ast::Assign>();
            uint32_t slot;
            // local op= operand, as a statement: the plain operation and store, which the VM
            // runs on its fast paths (reading the local first changes nothing here)
            if (kFastPaths && a.op != ast::AssignOp::Assign && a.target->kind == ast::ExprKind::Name &&
                findLocal(a.target->as<ast::Name>().name, slot) && isPlainOperand(*a.value)) {
                // `i += 2` becomes: get local i, push 2, add, store into i and pop. The local
                // stays in place and no place descriptor is needed.
                emit(OP_GET_LOCAL, slot, a.end_line);
                compileExpr(*a.value);
                emit(assignOp(a.op), 0, a.end_line);
                emit(OP_SET_LOCAL_POP, slot, e.end_line);
                return;
            }
            if (compileIntoVariable(a)) return;
            if (compileIntoSelfField(a)) return;
            if (compileDirectStore(a, true)) return;
        }
        compileExpr(e);
        emit(OP_POP, 0, e.end_line);
    }

    // Whether working e out reads variables and literals, does arithmetic on them and nothing
    // else: it changes no variable, so it can be worked out before one it reads. A string joined
    // with an object or an array asks script code for its text, so what + adds must be known
    // to be neither.
    bool isVariableArithmetic(const ast::Expr &e) const {
        using K = ast::ExprKind;
        switch (e.kind) {
        case K::IntLiteral:
        case K::RealLiteral:
        case K::StringLiteral:
        case K::Name: return true;
        case K::Member: return isKnownSelfField(e);
        case K::Unary: return isVariableArithmetic(*e.as<ast::Unary>().operand);
        case K::Binary: {
            auto &b = e.as<ast::Binary>();
            switch (b.op) {
            case ast::BinaryOp::Add:
                // Only the shape of the expression is known here, not the values. `x + 1` passes,
                // `x + y` does not, because y could hold an object.
                if (!isNeverContainer(*b.right)) return false;
                [[fallthrough]];
            case ast::BinaryOp::Subtract:
            case ast::BinaryOp::Multiply:
            case ast::BinaryOp::Divide:
            case ast::BinaryOp::Modulus:
                return isVariableArithmetic(*b.left) && isVariableArithmetic(*b.right);
            default: return false;
            }
        }
        default: return false;
        }
    }

    // `.name` or `self.name` in an instance method, where every object the method can run on has
    // that field and the method may read it: reading it runs no script code and cannot fail.
    bool isKnownSelfField(const ast::Expr &e) const {
        // Null in closures, static functions, directives and the main block, so no field counts as
        // known there.
        FeriteClass *k = fs_->instanceOf;
        if (!k || e.kind != ast::ExprKind::Member || e.as<ast::Member>().object->kind != ast::ExprKind::Self)
            return false;
        auto it = k->fieldIndex.find(e.as<ast::Member>().name);
        if (it == k->fieldIndex.end()) return false;
        const FieldDecl &field = k->fields[it->second];
        // A field from a later modification may be missing in older objects, and a non-public
        // field is accepted only if this very class declared it.
        return !field.addedLater && (field.vis == VIS_PUBLIC || field.owner == k);
    }

    // Whether e's value is never an object or an array: a literal, or what an operator gives
    // (a number, a string or a boolean, or an error).
    static bool isNeverContainer(const ast::Expr &e) {
        using K = ast::ExprKind;
        // Names, members, calls and the like are left out, since their value can be of any type.
        return e.kind == K::IntLiteral || e.kind == K::RealLiteral || e.kind == K::StringLiteral ||
               e.kind == K::Unary || e.kind == K::Binary;
    }

    // An accumulation `t = t op e` or `t op= e`, op one of + - *: its operator, e, and the line
    // an error of the operator names.
    struct Accumulation {
        Op op;
        ast::Expr *operand;
        int opLine;
    };
    // False when a is not one; namesTarget says whether the left operand of `t op e` names t.
    template <typename NamesTarget>
    bool splitAccumulation(ast::Assign &a, NamesTarget namesTarget, Accumulation &out) {
        if (a.op != ast::AssignOp::Assign) {
            out = {assignOp(a.op), a.value.get(), a.end_line};
            // Other compound operators, such as /=, are turned away here, but `out` has been
            // filled by then; it is valid only when the result is true.
            return out.op == OP_ADD || out.op == OP_SUB || out.op == OP_MUL;
        }
        if (a.value->kind != ast::ExprKind::Binary) return false;
        auto &b = a.value->as<ast::Binary>();
        // The target has to be the left operand. `t = t - i * 2` splits into OP_SUB with operand
        // `i * 2`, while `t = 2 - t` is refused because subtraction does not commute.
        if (!namesTarget(*b.left)) return false;
        if (b.op != ast::BinaryOp::Add && b.op != ast::BinaryOp::Subtract && b.op != ast::BinaryOp::Multiply)
            return false;
        out = {binaryOp(b.op), b.right.get(), b.line};
        return true;
    }

    // `a = a op e` (a a local or a captured variable) or `a op= e` (a a local), op one of + - *,
    // as a statement, e arithmetic on variables that is not a plain operand: e first, then a
    // under it, the operator and the store, which the VM does in one step on numbers. Reading a
    // before or after e gives the same value. False, with nothing emitted, otherwise.
    bool compileIntoVariable(ast::Assign &a) {
        if (!kFastPaths || a.target->kind != ast::ExprKind::Name) return false;
        const std::string &name = a.target->as<ast::Name>().name;
        Accumulation acc;
        auto namesTarget = [&](const ast::Expr &e) {
            return e.kind == ast::ExprKind::Name && e.as<ast::Name>().name == name;
        };
        // All tests come before the first emit, so that a false result leaves the code and the
        // list of captures untouched.
        if (!splitAccumulation(a, namesTarget, acc)) return false;
        // With a plain operand the ordinary order, variable first, is already the short form, so
        // `a = a + 1` is left to compileDirectStore.
        if (isPlainOperand(*acc.operand) || !isVariableArithmetic(*acc.operand)) return false;
        uint32_t slot;
        bool local = findLocal(name, slot);
        // a compound assignment to a captured variable keeps its own path
        if (!local && (a.op != ast::AssignOp::Assign || !isCapture(name))) return false;
        // For `sum = sum + i * 2` the stack goes from [i*2] to [sum, i*2], because the next
        // instruction slips the variable in underneath; then the operator leaves the total and the
        // store takes it off.
        compileExpr(*acc.operand);
        // isCapture only asked. This call gives the index and, if the name is new to the closure,
        // adds it to the captures.
        if (!local) resolveName(name, slot);
        emit(local ? OP_UNDER_LOCAL : OP_UNDER_CAPTURE, slot, a.target->line);
        emit(acc.op, 0, acc.opLine);
        emit(local ? OP_SET_LOCAL_POP : OP_SET_CAPTURE_POP, slot, a.end_line);
        return true;
    }

    // `.x = .x op e` (e arithmetic on variables) or `.x op= e` (any e), op one of + - *, as a
    // statement in an instance method whose objects all have x: e first, then the field under
    // it, the operator and the store, which the VM does in one step on numbers. The compound
    // form works e out first anyway; in the other, reading x before or after e gives the same
    // value. False, with nothing emitted, otherwise.
    bool compileIntoSelfField(ast::Assign &a) {
        if (!kFastPaths || !isKnownSelfField(*a.target)) return false;
        const std::string &name = a.target->as<ast::Member>().name;
        Accumulation acc;
        auto namesTarget = [&](const ast::Expr &e) {
            return isKnownSelfField(e) && e.as<ast::Member>().name == name;
        };
        if (!splitAccumulation(a, namesTarget, acc)) return false;
        // In the written-out form the field would be read before e, so e must not be able to
        // change it. In the compound form e comes first in any case and may be any expression.
        if (a.op == ast::AssignOp::Assign && !isVariableArithmetic(*acc.operand)) return false;
        compileExpr(*acc.operand);
        compileExpr(*a.target);
        // After both are pushed the stack is [e, field]. The swap makes it [field, e], which
        // subtraction needs: `.x = .x - 2` with x at 5 has to give 3, not -3.
        emit(OP_SWAP, 0, a.target->line);
        emit(acc.op, 0, acc.opLine);
        // No value expression is passed, which tells compileLval that the value is already on the
        // stack. The store leaves it there, so it is popped afterwards.
        compileLval(*a.target, LvalAction::Assign, Op(0), nullptr, a.end_line);
        emit(OP_POP, 0, a.end_line);
        return true;
    }

    void compileVarDecl(ast::VarDecl &d) {
        // Type and `final` apply to the whole declaration, so one packed word serves all its
        // variables.
        uint32_t decl = declWord(typeCode(d.type.word), d.is_final);
        for (auto &item : d.items) {
            // The name is declared before its initializer is compiled. In `number x = x;` the
            // right-hand x is therefore the new variable, not an outer one.
            uint32_t slot = declareLocal(item.name, item.line);
            if (item.init) compileExpr(*item.init);
            // An instruction is emitted even without an initializer, so a declaration in a loop
            // body is carried out on each round.
            emit(item.init ? OP_DECL_LOCAL_INIT : OP_DECL_LOCAL, slot, item.end_line, decl);
        }
    }

    void compileCondition(ast::Expr &e) { compileExpr(e); }

    void compileIf(ast::If &s) {
        compileCondition(*s.condition);
        // Emitted with a dummy target; where the false case goes is known only after the branch
        // has been compiled.
        size_t skip = emit(OP_JUMP_FALSE, 0, s.condition->end_line);
        compileStmt(*s.then_branch);
        if (!s.else_branch) {
            patch(skip, here());
            return;
        }
        // Ends the then-branch by jumping past the else-branch. It has to be emitted before the
        // first jump is patched, so that the false case lands behind it.
        size_t over = emit(OP_JUMP, 0, s.line);
        patch(skip, here());
        compileStmt(*s.else_branch);
        patch(over, here());
    }

    void openLoop(bool isSwitch) {
        Loop l;
        // Remembered so that compileBreak can tell monitors opened inside the loop from those
        // around it.
        l.monitorDepth = fs_->monitorDepth;
        l.isSwitch = isSwitch;
        fs_->loops.push_back(l);
    }

    // Aims the collected jumps and removes the record. The caller passes the targets because each
    // kind of loop continues somewhere else.
    void closeLoop(size_t continueTarget, size_t breakTarget) {
        Loop &l = fs_->loops.back();
        for (size_t p : l.continues) patch(p, continueTarget);
        for (size_t p : l.breaks) patch(p, breakTarget);
        fs_->loops.pop_back();
    }

    // Loops test their condition at the bottom, so each round takes one jump, not two:
    //   JUMP cond; top: body; [step;] cond: condition; JUMP_TRUE top
    void compileWhile(ast::While &s) {
        size_t entry = emit(OP_JUMP, 0, s.line);
        size_t top = here();
        openLoop(false);
        compileStmt(*s.body);
        // `continue` goes to the test, not to the top of the body, so the condition is checked
        // before another round.
        size_t cond = here();
        patch(entry, cond);
        compileCondition(*s.condition);
        // A jump backwards: the target is already known and needs no patch.
        emit(OP_JUMP_TRUE, (uint32_t)top, s.condition->end_line);
        closeLoop(cond, here());
    }

    void compileDoWhile(ast::DoWhile &s) {
        // There is no jump to the condition in front, so the body runs once before the first test.
        size_t top = here();
        openLoop(false);
        compileStmt(*s.body);
        size_t cond = here();
        compileCondition(*s.condition);
        emit(OP_JUMP_TRUE, (uint32_t)top, s.condition->end_line);
        closeLoop(cond, here());
    }

    void compileFor(ast::For &s) {
        // The loop has a block of its own around the initializer, so a second loop with `number i`
        // in the same function does not clash with the first.
        openBlock();
        if (s.init) compileStmt(*s.init);
        // SIZE_MAX stands for "no jump emitted". Without a condition there is nothing to enter at,
        // and the body simply follows.
        size_t entry = s.condition ? emit(OP_JUMP, 0, s.line) : SIZE_MAX;
        size_t top = here();
        openLoop(false);
        compileStmt(*s.body);
        // The target of `continue`, so that the step still runs before the next test.
        size_t step = here();
        // Compiled as a statement, which drops its value and gives `i += 2` the short form.
        if (s.step) compileExprStmt(*s.step);
        if (s.condition) {
            // The first entry lands behind the step, which must not run before the first round.
            patch(entry, here());
            compileCondition(*s.condition);
            emit(OP_JUMP_TRUE, (uint32_t)top, s.condition->end_line);
        } else {
            emit(OP_JUMP, (uint32_t)top, s.line);
        }
        closeLoop(step, here());
        closeBlock();
    }

    void compileSwitch(ast::Switch &s) {
        // A slot without a name, so script code cannot reach it. The subject is evaluated once
        // into it and compared with the cases in order.
        uint32_t subject = fs_->nextSlot++;
        if (fs_->nextSlot > fs_->proto->nslots) fs_->proto->nslots = fs_->nextSlot;
        size_t restart = here();
        compileExpr(*s.subject);
        emit(OP_SET_LOCAL_POP, subject, s.subject->end_line);
        // The jump to each body, by case number. The default has none and keeps SIZE_MAX.
        std::vector<size_t> toBody(s.cases.size(), SIZE_MAX);
        size_t defaultCase = SIZE_MAX;
        for (size_t i = 0; i < s.cases.size(); i++) {
            auto &c = s.cases[i];
            if (!c.value) {
                // The default is skipped during the tests, wherever it is written, and used only
                // if no other case matched.
                defaultCase = i;
                continue;
            }
            emit(OP_GET_LOCAL, subject, c.line);
            compileExpr(*c.value);
            emit(OP_CASE_MATCH, 0, c.line);
            toBody[i] = emit(OP_JUMP_TRUE, 0, c.line);
        }
        size_t noMatch = emit(OP_JUMP, 0, s.line);
        openLoop(true);
        std::vector<size_t> bodyStart(s.cases.size());
        for (size_t i = 0; i < s.cases.size(); i++) {
            // Bodies are laid out one after another with no jump between them, so a case without
            // `break` runs on into the next.
            bodyStart[i] = here();
            compileStatements(s.cases[i].statements);
        }
        size_t end = here();
        for (size_t i = 0; i < s.cases.size(); i++)
            if (toBody[i] != SIZE_MAX) patch(toBody[i], bodyStart[i]);
        // With cases 1, default, 2 the tests for 1 and 2 come first and a miss jumps to
        // bodyStart[1]. Without a default it goes to the end.
        patch(noMatch, defaultCase == SIZE_MAX ? end : bodyStart[defaultCase]);
        // `break` leaves the switch; `continue` goes back to `restart`, where the subject is
        // evaluated again and matched afresh.
        closeLoop(restart, end);
        // the switch subject slot is released with the frame; clear it now so a
        // large value does not linger
        emit(OP_DECL_LOCAL, subject, s.line, declWord(TC_VOID, false));
    }

    void compileMonitor(ast::Monitor &m) {
        if (m.old_spelling) {
            addWarning(script_, "Warning: Parse Warning: on line " + std::to_string(m.line) + " in \"" +
                                    file_ + "\"\n");
            addWarning(script_,
                       "Warning:    (The keyword 'iferr' has been deprecated in favour of "
                       "'monitor', please update your code!)\n");
            warn(m.line,
                 "The keyword 'iferr' has been deprecated in favour of 'monitor', please update your code!");
        }
        // The operand will be the start of the handler, filled in once the body and the
        // else-branch have been emitted.
        size_t setup = emit(OP_MONITOR, 0, m.line);
        // Counted only around the body. A break in there must end this monitor as well, while the
        // else-branch and the handler run after it has ended.
        fs_->monitorDepth++;
        compileBlock(*m.body);
        fs_->monitorDepth--;
        emit(OP_MONITOR_END, 0, m.body->end_line);
        // Reached when the body finished without an error. It stands behind OP_MONITOR_END, so an
        // error raised here goes to an outer monitor, not to this handler.
        if (m.else_branch) compileStmt(*m.else_branch);
        // Takes the successful path around the handler.
        size_t over = emit(OP_JUMP, 0, m.line);
        patch(setup, here());
        openBlock();
        if (!m.error_name.empty()) {
            uint32_t slot = declareLocal(m.error_name, m.handler->line);
            // The error is taken from the global `err` and copied into a final local under the
            // name the script chose.
            emit(OP_GET_GLOBAL, nameIndex("err"), m.handler->line);
            emit(OP_DECL_LOCAL_INIT, slot, m.handler->line, declWord(TC_VOID, true));
        }
        // The handler's statements share the block with the error variable, so declaring that name
        // again directly in the handler is refused.
        compileStatements(m.handler->statements);
        closeBlock();
        patch(over, here());
    }

    void compileBreak(ast::Stmt &s, bool isContinue) {
        // Loops are kept per function, so a `break` inside a closure does not see the loop around
        // the closure. It gets the warning and no code.
        if (fs_->loops.empty()) {
            warnAt(s.line, std::string("Trying to use ") + (isContinue ? "continue" : "break") +
                               " in non-looping block. (ignoring)");
            return;
        }
        Loop &l = fs_->loops.back();
        // One end for each monitor opened since the loop began: a loop opened at depth 1 with a
        // break at depth 3 gets two. fs_->monitorDepth stays as it is, because the code after the
        // break is still inside them.
        for (int i = l.monitorDepth; i < fs_->monitorDepth; i++) emit(OP_MONITOR_END, 0, s.line);
        size_t j = emit(OP_JUMP, 0, s.line);
        (isContinue ? l.continues : l.breaks).push_back(j);
    }

    void compileReturn(ast::Return &r) {
        if (!r.value) {
            emit(OP_RETURN_VOID, 0, r.end_line);
            return;
        }
        compileExpr(*r.value);
        emit(OP_RETURN, 0, r.end_line);
    }

    // ---- expressions -------------------------------------------------------

    void compileExpr(ast::Expr &e) {
        // Each kind of expression leaves exactly one value on the stack, or a reference where an
        // operator or call reads through it. Callers rely on that count when they emit what
        // consumes it.
        switch (e.kind) {
        case ast::ExprKind::IntLiteral: pushInt(e.as<ast::IntLiteral>().value, e.line); break;
        case ast::ExprKind::RealLiteral:
            emit(OP_PUSH_CONST, constIndex(makeDouble(e.as<ast::RealLiteral>().value)), e.line);
            break;
        case ast::ExprKind::StringLiteral:
            emit(OP_PUSH_CONST, constIndex(makeString(e.as<ast::StringLiteral>().value)), e.line);
            break;
        case ast::ExprKind::BoolLiteral:
            emit(e.as<ast::BoolLiteral>().value ? OP_PUSH_TRUE : OP_PUSH_FALSE, 0, e.line);
            break;
        case ast::ExprKind::Name: compileName(e.as<ast::Name>().name, e.line); break;
        case ast::ExprKind::Self: compileSelf(e.line); break;
        case ast::ExprKind::Super:
            noteSuperUse();
            emit(OP_PUSH_SUPER, 0, e.line);
            break;
        case ast::ExprKind::Member: compileMember(e.as<ast::Member>()); break;
        case ast::ExprKind::Index:
            compileExpr(*e.as<ast::Index>().object);
            compileExpr(*e.as<ast::Index>().index);
            emit(OP_GET_INDEX, 0, e.line);
            break;
        case ast::ExprKind::Append:
            // Reading `x[]` has no element to give: x is evaluated for its effects, dropped, and
            // void takes its place.
            compileExpr(*e.as<ast::Append>().object);
            emit(OP_POP, 0, e.line);
            emit(OP_PUSH_VOID, 0, e.line);
            break;
        case ast::ExprKind::Slice: compileSlice(e.as<ast::Slice>()); break;
        case ast::ExprKind::Call: compileCall(e.as<ast::Call>()); break;
        case ast::ExprKind::SelfCall: {
            auto &c = e.as<ast::SelfCall>();
            // Calling `self(...)` is a call of the constructor, found by its name at run time;
            // `super(...)` below works alike.
            compileCallTail(OP_CALL_SELF, nameIndex("constructor"), c.args, c.using_block.get(), e.end_line,
                            nullptr);
            break;
        }
        case ast::ExprKind::SuperCall: {
            auto &c = e.as<ast::SuperCall>();
            noteSuperUse();
            compileCallTail(OP_CALL_SUPER, nameIndex("constructor"), c.args, c.using_block.get(), e.end_line,
                            nullptr);
            break;
        }
        case ast::ExprKind::MethodCall: compileMethodCall(e.as<ast::MethodCall>()); break;
        case ast::ExprKind::Deliver: {
            auto &d = e.as<ast::Deliver>();
            // Arguments to a delivered block are compiled as values, not as the references that
            // compileArgument makes. Their number is the operand, checked against the limit in
            // emit.
            for (auto &a : d.args) compileExpr(*a);
            emit(OP_DELIVER, (uint32_t)d.args.size(), e.end_line);
            break;
        }
        case ast::ExprKind::Unary: compileUnary(e.as<ast::Unary>()); break;
        case ast::ExprKind::IncDec: compileIncDec(e.as<ast::IncDec>()); break;
        case ast::ExprKind::Binary: compileBinary(e.as<ast::Binary>()); break;
        case ast::ExprKind::Assign: compileAssign(e.as<ast::Assign>()); break;
        case ast::ExprKind::Isa:
            compileExpr(*e.as<ast::Isa>().value);
            emit(OP_ISA, typeCode(e.as<ast::Isa>().type), e.line);
            break;
        case ast::ExprKind::InstanceOf:
            compileExpr(*e.as<ast::InstanceOf>().value);
            compileClassRef(e.as<ast::InstanceOf>().class_ref, e.line);
            emit(OP_INSTANCEOF, 0, e.line);
            break;
        case ast::ExprKind::Conditional: compileConditional(e.as<ast::Conditional>()); break;
        case ast::ExprKind::ArrayLiteral: compileArrayLiteral(e.as<ast::ArrayLiteral>()); break;
        case ast::ExprKind::New: {
            auto &n = e.as<ast::New>();
            checkArgumentCount(n.args, e.line);
            // The class goes on the stack first, beneath the arguments, which are passed as values
            // here.
            compileClassRef(n.class_ref, e.line);
            for (auto &a : n.args) compileExpr(*a);
            emit(OP_NEW, 0, e.end_line, callWord((int)n.args.size(), 0));
            break;
        }
        case ast::ExprKind::Closure: {
            auto &c = e.as<ast::ClosureExpr>();
            compileClosure(c.params, *c.body, e.line);
            break;
        }
        case ast::ExprKind::Eval:
            compileExpr(*e.as<ast::Eval>().source);
            emit(OP_EVAL, 0, e.end_line);
            break;
        case ast::ExprKind::Include:
            compileExpr(*e.as<ast::Include>().path);
            emit(OP_INCLUDE, 0, e.end_line);
            break;
        case ast::ExprKind::Arguments:
            // The slot is reserved at the first use and shared by later ones. A function that
            // never asks keeps a negative argsSlot and can count as having plain parameters.
            if (fs_->proto->argsSlot < 0) fs_->proto->argsSlot = (int32_t)reserveSlot();
            emit(OP_ARGUMENTS, 0, e.line);
            break;
        case ast::ExprKind::Recipient: emit(OP_PUSH_RECIPIENT, 0, e.line); break;
        }
    }

    // A slot for the compiler's own use. It has no name, so no lookup in `visible` can return it.
    uint32_t reserveSlot() {
        uint32_t slot = fs_->nextSlot++;
        if (fs_->nextSlot > fs_->proto->nslots) fs_->proto->nslots = fs_->nextSlot;
        return slot;
    }

    void pushInt(int32_t v, int line) {
        // Small numbers travel in the instruction itself. Negative ones are cut to the operand's
        // bits in two's complement, so -1 becomes kMaxOperand and the reader has to extend the
        // sign. Larger ones go to the constants.
        if (v >= kMinIntOperand && v <= kMaxIntOperand)
            emit(OP_PUSH_INT, (uint32_t)v & kMaxOperand, line);
        else
            emit(OP_PUSH_CONST, constIndex(makeLong(v)), line);
    }

    // Pushes the value a name stands for, or with asRef a reference to its variable.
    void compileName(const std::string &name, int line, bool asRef = false) {
        uint32_t idx;
        // The index means a slot, a capture or a name depending on the kind, so the opcode has to
        // be chosen together with it.
        switch (resolveName(name, idx)) {
        case NameKind::Local: emit(asRef ? OP_GET_LOCAL_REF : OP_GET_LOCAL, idx, line); break;
        case NameKind::Capture: emit(asRef ? OP_GET_CAPTURE_REF : OP_GET_CAPTURE, idx, line); break;
        case NameKind::Global: emit(asRef ? OP_GET_GLOBAL_REF : OP_GET_GLOBAL, idx, line); break;
        }
    }

    void compileSelf(int line) {
        // A closure's own object is not what the script means by self. The self of the surrounding
        // method is captured like a variable, under the name "self".
        if (fs_->isClosure)
            emit(OP_GET_CAPTURE, captureIndex(fs_, "self"), line);
        else
            emit(OP_PUSH_SELF, 0, line);
    }

    static bool isSelfExpr(const ast::Expr &e) { return e.kind == ast::ExprKind::Self; }

    uint32_t memberOperand(const std::string &name, bool selfAccess, int line) {
        uint32_t index = nameIndex(name);
        // One operand bit is taken by the self-access flag, so fewer names fit than in a plain
        // operand. emit does not check this kind, hence the test here.
        if (index > kMaxFlaggedOperand) tooMany("names", kMaxFlaggedOperand, line);
        return fe::memberOperand(index, selfAccess);
    }

    // A closure reaches `super` through the self it captures and the class of the method it was
    // made in.
    void noteSuperUse() {
        // Outside closures the running method already provides self and its class. Code that uses
        // super must call this before emitting, or a closure would lack the capture.
        if (!fs_->isClosure) return;
        fs_->proto->selfCapture = (int32_t)captureIndex(fs_, "self");
        fs_->proto->superOwner = fs_->klass;
    }

    void compileMember(ast::Member &m) {
        // Nothing is pushed for super itself; its member has an instruction of its own that starts
        // from the current object.
        if (m.object->kind == ast::ExprKind::Super) {
            noteSuperUse();
            emit(OP_GET_SUPER_MEMBER, nameIndex(m.name), m.line);
            return;
        }
        compileExpr(*m.object);
        int line = m.end_line ? m.end_line : m.line;
        emit(OP_GET_MEMBER,
             memberOperand(m.name, isSelfExpr(*m.object) || m.object->kind == ast::ExprKind::Super, line),
             line);
    }

    void compileSlice(ast::Slice &s) {
        compileExpr(*s.object);
        // Both bounds are pushed in every case, with void for a missing one, so OP_SLICE finds the
        // same three operands. The flags say which were written: low alone gives 1, high alone 2,
        // both 3.
        uint32_t flags = 0;
        if (s.low) {
            compileExpr(*s.low);
            flags |= 1;
        } else {
            emit(OP_PUSH_VOID, 0, s.line);
        }
        if (s.high) {
            compileExpr(*s.high);
            flags |= 2;
        } else {
            emit(OP_PUSH_VOID, 0, s.line);
        }
        emit(OP_SLICE, flags, s.line);
    }

    // Arguments that are plain variables or members travel as references so
    // that by-reference parameters can bind them; values otherwise.
    void compileArgument(ast::Expr &a) {
        if (a.kind == ast::ExprKind::Name) {
            compileName(a.as<ast::Name>().name, a.line, true);
            return;
        }
        if ((a.kind == ast::ExprKind::Member || a.kind == ast::ExprKind::Index) && isNamedPlace(a)) {
            compileLval(a, LvalAction::MakeRef, Op(0), nullptr, a.line);
            return;
        }
        compileExpr(a);
        if (isLiteral(a)) emit(OP_FREEZE, 0, a.line);
    }

    // A field or element reached from a variable, self or super. One reached from a temporary
    // (`o.r().t`) is no place to refer to: the temporary is gone once the reference is made.
    static bool isNamedPlace(const ast::Expr &e) {
        // Steps inwards through members and elements to what the place starts from. `o.list[2].x`
        // starts from the name o and qualifies; `f().x` starts from a call and does not.
        const ast::Expr *base = &e;
        while (true) {
            if (base->kind == ast::ExprKind::Member)
                base = base->as<ast::Member>().object.get();
            else if (base->kind == ast::ExprKind::Index)
                base = base->as<ast::Index>().object.get();
            else
                break;
        }
        return base->kind == ast::ExprKind::Name || base->kind == ast::ExprKind::Self ||
               base->kind == ast::ExprKind::Super;
    }

    // Stack layout of a call: [block] [receiver] arguments.
    static bool isLiteral(const ast::Expr &e) {
        return e.kind == ast::ExprKind::IntLiteral || e.kind == ast::ExprKind::RealLiteral ||
               e.kind == ast::ExprKind::StringLiteral || e.kind == ast::ExprKind::BoolLiteral;
    }

    // The argument count travels in 16 bits of the call instruction.
    void checkArgumentCount(const ast::ExprList &args, int line) {
        if (args.size() > kMaxCallArgs)
            fail(line, "Too many arguments in a call (at most " + std::to_string(kMaxCallArgs) + ")");
    }

    // Shared end of all calls by name. The block is compiled first, then the receiver, then the
    // arguments, which gives the stack order the call instruction expects.
    void compileCallTail(Op op, uint32_t name, ast::ExprList &args, ast::UsingBlock *block, int line,
                         ast::Expr *receiver) {
        checkArgumentCount(args, line);
        uint32_t flags = 0;
        if (block) {
            // Handing on the block that this function itself received needs no new closure, only
            // the flag.
            if (block->pass_recipient) {
                flags = CALL_PASS_RECIPIENT;
            } else {
                compileClosure(block->params, *block->body, block->line);
                flags = CALL_WITH_BLOCK;
            }
        }
        if (receiver) compileExpr(*receiver);
        for (auto &a : args) compileArgument(*a);
        // The second word carries the argument count and the block flag; emit reads them back to
        // work out how many operands the call takes off the stack.
        emit(op, name, line, callWord((int)args.size(), flags));
    }

    void compileCall(ast::Call &c) {
        // The function is named, not resolved: locals and captures are not looked at, and the name
        // goes straight into the instruction.
        compileCallTail(OP_CALL, nameIndex(c.name), c.args, c.using_block.get(), c.end_line, nullptr);
    }

    void compileMethodCall(ast::MethodCall &c) {
        if (c.object->kind == ast::ExprKind::Super) {
            noteSuperUse();
            compileCallTail(OP_CALL_SUPER, nameIndex(c.name), c.args, c.using_block.get(), c.end_line,
                            nullptr);
            return;
        }
        // Calls on self carry a flag of their own in the operand, as member reads do, which marks
        // the access as coming from inside the object.
        uint32_t operand = memberOperand(c.name, isSelfExpr(*c.object), c.end_line);
        compileCallTail(OP_CALL_METHOD, operand, c.args, c.using_block.get(), c.end_line, c.object.get());
    }

    void compileUnary(ast::Unary &u) {
        compileExpr(*u.operand);
        Op op = u.op == ast::UnaryOp::Not ? OP_NOT : u.op == ast::UnaryOp::Negate ? OP_NEG : OP_POS;
        emit(op, 0, u.line);
    }

    static Op binaryOp(ast::BinaryOp op) {
        switch (op) {
        case ast::BinaryOp::BitOr: return OP_BOR;
        case ast::BinaryOp::BitAnd: return OP_BAND;
        case ast::BinaryOp::BitXor: return OP_BXOR;
        case ast::BinaryOp::Equal: return OP_EQ;
        case ast::BinaryOp::NotEqual: return OP_NE;
        case ast::BinaryOp::Less: return OP_LT;
        case ast::BinaryOp::LessEqual: return OP_LE;
        case ast::BinaryOp::Greater: return OP_GT;
        case ast::BinaryOp::GreaterEqual: return OP_GE;
        case ast::BinaryOp::ShiftLeft: return OP_SHL;
        case ast::BinaryOp::ShiftRight: return OP_SHR;
        case ast::BinaryOp::Add: return OP_ADD;
        case ast::BinaryOp::Subtract: return OP_SUB;
        case ast::BinaryOp::Multiply: return OP_MUL;
        case ast::BinaryOp::Divide: return OP_DIV;
        case ast::BinaryOp::Modulus: return OP_MOD;
        default: return OP_ADD;
        }
    }

    // Plain assignment falls into the default. compileAssign passes that result along with the
    // action Assign, and splitAccumulation tests for plain assignment before it calls this.
    static Op assignOp(ast::AssignOp op) {
        switch (op) {
        case ast::AssignOp::Add: return OP_ADD;
        case ast::AssignOp::Subtract: return OP_SUB;
        case ast::AssignOp::Multiply: return OP_MUL;
        case ast::AssignOp::Divide: return OP_DIV;
        case ast::AssignOp::ShiftLeft: return OP_SHL;
        case ast::AssignOp::ShiftRight: return OP_SHR;
        case ast::AssignOp::BitAnd: return OP_BAND;
        case ast::AssignOp::BitOr: return OP_BOR;
        case ast::AssignOp::BitXor: return OP_BXOR;
        default: return OP_ADD;
        }
    }

    void compileBinary(ast::Binary &b) {
        if (b.op == ast::BinaryOp::And || b.op == ast::BinaryOp::Or) {
            compileExpr(*b.left);
            // The instruction also serves as a jump to just past the right operand, so that
            // operand is skipped when the left one settles the result.
            size_t j = emit(b.op == ast::BinaryOp::And ? OP_AND : OP_OR, 0, b.line);
            compileExpr(*b.right);
            patch(j, here());
            return;
        }
        // With i at 1, `i + i++` pushes a reference to i, then the old value 1 while i becomes 2;
        // the operator reads i as 2 and gives 3. Without side effects on the right, the simpler
        // order gives the same result.
        if (hasSideEffects(*b.right) && compileLateOperand(*b.left, *b.right)) {
            emit(binaryOp(b.op), 0, b.line);
            return;
        }
        compileExpr(*b.left);
        compileExpr(*b.right);
        emit(binaryOp(b.op), 0, b.line);
    }

    // Whether evaluating e can change a variable: it calls code, assigns or steps a value.
    static bool hasSideEffects(const ast::Expr &e) {
        using K = ast::ExprKind;
        // Accepts null, since bounds of a slice and keys of an array literal may be missing.
        auto any = [](const ast::Expr *x) { return x && hasSideEffects(*x); };
        switch (e.kind) {
        case K::Call:
        case K::SelfCall:
        case K::SuperCall:
        case K::MethodCall:
        case K::Deliver:
        case K::IncDec:
        case K::Assign:
        case K::New:
        case K::Eval:
        case K::Include: return true;
        case K::Member: return any(e.as<ast::Member>().object.get());
        case K::Index: return any(e.as<ast::Index>().object.get()) || any(e.as<ast::Index>().index.get());
        case K::Append: return any(e.as<ast::Append>().object.get());
        case K::Slice: {
            auto &s = e.as<ast::Slice>();
            return any(s.object.get()) || any(s.low.get()) || any(s.high.get());
        }
        case K::Unary: return any(e.as<ast::Unary>().operand.get());
        case K::Binary: return any(e.as<ast::Binary>().left.get()) || any(e.as<ast::Binary>().right.get());
        case K::Isa: return any(e.as<ast::Isa>().value.get());
        case K::InstanceOf: return any(e.as<ast::InstanceOf>().value.get());
        case K::Conditional: {
            auto &c = e.as<ast::Conditional>();
            return any(c.condition.get()) || any(c.when_true.get()) || any(c.when_false.get());
        }
        case K::ArrayLiteral:
            for (auto &el : e.as<ast::ArrayLiteral>().elements)
                if (any(el.key.get()) || any(el.value.get())) return true;
            return false;
        // Names and literals only read, and making a closure does not run it.
        default: return false;
        }
    }

    // A left operand that is a variable, field or element is read when the operator runs, after
    // the right operand's side effects: a variable or element travels as a reference that the
    // operator reads; a field's object travels as a value (which keeps it alive) and the field
    // is read once the right operand is on the stack. Emits left, right and the reads; false,
    // with nothing emitted, for a left operand that is already a value.
    bool compileLateOperand(ast::Expr &left, ast::Expr &right) {
        if (left.kind == ast::ExprKind::Name) {
            // asRef matters here: a plain value would freeze the variable as it was before the
            // right operand ran.
            compileName(left.as<ast::Name>().name, left.line, true);
            compileExpr(right);
            return true;
        }
        if (left.kind == ast::ExprKind::Index && isNamedPlace(left)) {
            compileLval(left, LvalAction::MakeRef, Op(0), nullptr, left.line);
            compileExpr(right);
            return true;
        }
        if (left.kind == ast::ExprKind::Member &&
            left.as<ast::Member>().object->kind != ast::ExprKind::Super) {
            auto &m = left.as<ast::Member>();
            // The stack goes [object, right], swapped to [right, object], then [right, field]
            // after the read, and [field, right] after the second swap, the order the operator
            // needs.
            compileExpr(*m.object);
            compileExpr(right);
            emit(OP_SWAP, 0, left.line);
            int line = m.end_line ? m.end_line : m.line;
            emit(OP_GET_MEMBER, memberOperand(m.name, isSelfExpr(*m.object), line), line);
            emit(OP_SWAP, 0, left.line);
            return true;
        }
        // Calls, literals and other computed operands end up here, as do members of super and
        // elements reached from a temporary.
        return false;
    }

    void compileConditional(ast::Conditional &c) {
        compileExpr(*c.condition);
        size_t toElse = emit(OP_JUMP_FALSE, 0, c.line);
        compileExpr(*c.when_true);
        size_t toEnd = emit(OP_JUMP, 0, c.line);
        // Both arms push one value but only one arm runs. Starting from depth 0, the first arm
        // brings the count to 1; taking it back to 0 lets the second arm end at 1 instead of 2.
        adjust(-1);
        patch(toElse, here());
        compileExpr(*c.when_false);
        patch(toEnd, here());
    }

    void compileArrayLiteral(ast::ArrayLiteral &a) {
        // The array stays on the stack while the elements are added one by one, and is the value
        // of the expression at the end. A key, where there is one, is pushed before its value.
        emit(OP_NEW_ARRAY, 0, a.line);
        for (auto &el : a.elements) {
            if (el.key) {
                compileExpr(*el.key);
                compileExpr(*el.value);
                emit(OP_ARRAY_PUSH_KEY, 0, el.value->line);
            } else {
                compileExpr(*el.value);
                emit(OP_ARRAY_PUSH, 0, el.value->line);
            }
        }
    }

    void compileClassRef(const ast::QualifiedName &ref, int line) {
        // The first part is resolved like any name, so it may also be a local variable holding a
        // class. The further parts are read from it as members.
        compileName(ref[0], line);
        for (size_t i = 1; i < ref.size(); i++) emit(OP_GET_MEMBER, memberOperand(ref[i], false, line), line);
    }

    // ---- assignable places -------------------------------------------------

    // `name = value` to a local or a captured variable: the value, then a direct store that
    // pops it when the assignment is a statement. False, with nothing emitted, for other targets.
    bool compileDirectStore(ast::Assign &a, bool pop) {
        if (!kFastPaths || a.op != ast::AssignOp::Assign || a.target->kind != ast::ExprKind::Name)
            return false;
        const std::string &name = a.target->as<ast::Name>().name;
        uint32_t slot;
        Op store;
        // The target is settled before the value is compiled, so that refusing leaves nothing
        // emitted. The slot stays valid, as later declarations do not move existing slots.
        if (findLocal(name, slot)) {
            store = pop ? OP_SET_LOCAL_POP : OP_SET_LOCAL;
        } else if (isCapture(name)) {
            store = pop ? OP_SET_CAPTURE_POP : OP_SET_CAPTURE;
        } else {
            return false;
        }
        compileExpr(*a.value);
        // Only now is the capture entered and its index known; isCapture did no more than ask.
        if (store == OP_SET_CAPTURE_POP || store == OP_SET_CAPTURE) resolveName(name, slot);
        emit(store, slot, a.end_line);
        return true;
    }

    void compileAssign(ast::Assign &a) {
        // The value has to stay on the stack here, because the assignment is part of a larger
        // expression.
        if (compileDirectStore(a, false)) return;
        LvalAction action = a.op == ast::AssignOp::Assign ? LvalAction::Assign : LvalAction::Compound;
        compileLval(*a.target, action, assignOp(a.op), a.value.get(), a.end_line);
    }

    void compileIncDec(ast::IncDec &d) {
        LvalAction action = d.increment ? (d.prefix ? LvalAction::PreInc : LvalAction::PostInc)
                                        : (d.prefix ? LvalAction::PreDec : LvalAction::PostDec);
        // The short form exists for increments of locals. Decrements, and steps of captures,
        // globals, fields and elements, go through compileLval.
        if (kFastPaths && d.target->kind == ast::ExprKind::Name && d.increment) {
            uint32_t slot;
            if (findLocal(d.target->as<ast::Name>().name, slot)) {
                // The operand also holds the prefix flag, so the limit on slots is the smaller
                // one.
                if (slot > kMaxFlaggedOperand) tooMany("local variables", kMaxFlaggedOperand, d.line);
                emit(OP_INC_LOCAL, stepOperand(slot, d.prefix), d.line);
                return;
            }
        }
        compileLval(*d.target, action, Op(0), nullptr, d.line);
    }

    // Describes a place (a variable, or a path of members and elements from one) and emits one
    // OP_LVAL that finds it and acts on it. Without a value expression, the action needs none or
    // the caller has already pushed it.
    void compileLval(ast::Expr &target, LvalAction action, Op compound, ast::Expr *value, int line) {
        // The value is worked out before the base and the index expressions, so in `a[f()] = g()`
        // g runs before f.
        if (value) compileExpr(*value);
        LvalDesc desc;
        desc.action = action;
        desc.compound = compound;
        desc.selfAccess = false;
        std::vector<ast::Expr *> path;
        ast::Expr *base = &target;
        // Walks from the outermost step inwards. For `o.a[i].b` the path is collected as b, [i], a
        // with base o.
        while (true) {
            if (base->kind == ast::ExprKind::Member) {
                path.push_back(base);
                base = base->as<ast::Member>().object.get();
            } else if (base->kind == ast::ExprKind::Index) {
                path.push_back(base);
                base = base->as<ast::Index>().object.get();
            } else if (base->kind == ast::ExprKind::Append) {
                path.push_back(base);
                base = base->as<ast::Append>().object.get();
            } else {
                break;
            }
        }
        compileLvalBase(*base, desc, !path.empty());
        // Going backwards restores the order from the base out: member a, index, member b. Only
        // index steps push a value, so here i is the one operand on the stack.
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            ast::Expr *step = *it;
            if (step->kind == ast::ExprKind::Member) {
                desc.steps.push_back({StepKind::Member, nameIndex(step->as<ast::Member>().name)});
            } else if (step->kind == ast::ExprKind::Index) {
                compileExpr(*step->as<ast::Index>().index);
                desc.steps.push_back({StepKind::Index, 0});
            } else {
                desc.steps.push_back({StepKind::Append, 0});
            }
        }
        // Each use gets a descriptor of its own, and the instruction holds its number.
        fs_->proto->lvals.push_back(std::move(desc));
        emit(OP_LVAL, (uint32_t)fs_->proto->lvals.size() - 1, line);
    }

    void compileLvalBase(ast::Expr &base, LvalDesc &desc, bool hasSteps) {
        if (base.kind == ast::ExprKind::Name) {
            uint32_t idx;
            // A named base is recorded by its index and nothing is pushed, so the instruction
            // works on the variable itself.
            switch (resolveName(base.as<ast::Name>().name, idx)) {
            case NameKind::Local: desc.base = LvalBase::Local; break;
            case NameKind::Capture: desc.base = LvalBase::Capture; break;
            case NameKind::Global: desc.base = LvalBase::Global; break;
            }
            desc.baseIndex = idx;
            return;
        }
        // As the start of a path, super and self are described rather than pushed. Standing alone
        // they have no place to store to and are handled as a value below.
        if (base.kind == ast::ExprKind::Super && hasSteps) {
            noteSuperUse();
            desc.selfAccess = true;
            desc.base = LvalBase::Super;
            desc.baseIndex = 0;
            return;
        }
        if (base.kind == ast::ExprKind::Self && hasSteps) {
            desc.selfAccess = true;
            if (fs_->isClosure) {
                // Inside a closure the object is reached through the captured self.
                desc.base = LvalBase::Capture;
                desc.baseIndex = captureIndex(fs_, "self");
            } else {
                desc.base = LvalBase::Self;
                desc.baseIndex = 0;
            }
            return;
        }
        // Any other base, such as the result of a call, is computed onto the stack, and the steps
        // start from that value.
        compileExpr(base);
        desc.base = LvalBase::Stack;
        desc.baseIndex = 0;
    }

    // ---- closures ----------------------------------------------------------

    std::string closurePath() {
        // The class or namespace a closure was written in, for its generated name; empty at the
        // top level.
        if (fs_->klass) return fs_->klass->name + ".";
        if (fs_->ns && fs_->ns != top_) return fs_->ns->name + ".";
        return "";
    }

    // Makes a class with an `invoke` method and one field per captured variable, then emits in the
    // surrounding function the code that collects the captures and creates the object.
    void compileClosure(const ast::ParamList &params, ast::Block &body, int line) {
        int n = ++script_->closureCount;
        // The counter makes the name unique in the script: the third closure, written in class
        // Foo, is "!closure:3:Foo.".
        std::string name = "!closure:" + std::to_string(n) + ":" + closurePath();
        FeriteClass *k = newClass(script_, top_, name, script_->closureClass);
        FnState st;
        st.enclosing = fs_;
        st.isClosure = true;
        // Taken from the surrounding function, so that super and the names of nested closures
        // refer to the method's class rather than to the class made above.
        st.klass = fs_->klass;
        st.ns = fs_->ns;
        st.fname = "invoke";
        auto *fn = new FeriteFunction;
        script_->functions.push_back(fn);
        fn->name = "invoke";
        fn->klass = k;
        for (auto &p : params.params) fn->sig += sigLetter(p);
        fn->variadic = params.variadic;
        // The captures are discovered while the body is compiled, so everything that depends on
        // them has to follow this line.
        fn->proto = compileBody(st, "invoke", name, params, body, body.end_line);
        fn->proto->isClosure = true;
        k->methods["invoke"] = fn;
        // Fields are added in capture order, which matches the indexes already used in the body.
        for (auto &cap : st.captures) {
            FieldDecl field;
            field.name = cap;
            field.init = makeVoid();
            field.owner = k;
            addField(k, field);
        }
        // Back in the surrounding function: one boxed variable is pushed per capture, in the same
        // order. If that function is a closure too, this can add to its own captures, passing the
        // variable down through the levels.
        for (auto &cap : st.captures) emitCaptureSource(cap, line);
        // The count tells the instruction how many boxed variables belong to the closure.
        fs_->proto->closures.push_back(ClosureInfo{k, (uint32_t)st.captures.size()});
        emit(OP_MAKE_CLOSURE, (uint32_t)fs_->proto->closures.size() - 1, line);
    }

    // Finds the variable for an inner closure's capture as seen from the surrounding function:
    // self, then a local, then a capture of its own, and a global by name as the last resort.
    // Boxing shares the variable instead of copying its present value.
    void emitCaptureSource(const std::string &name, int line) {
        uint32_t slot;
        if (name == "self") {
            if (fs_->isClosure)
                emit(OP_BOX_CAPTURE, captureIndex(fs_, "self"), line);
            else
                emit(OP_BOX_SELF, 0, line);
        } else if (findLocal(name, slot)) {
            emit(OP_BOX_LOCAL, slot, line);
        } else if (fs_->isClosure) {
            emit(OP_BOX_CAPTURE, captureIndex(fs_, name), line);
        } else {
            emit(OP_BOX_GLOBAL, nameIndex(name), line);
        }
    }
};

CompileResult compileText(Script *script, std::string_view source, const std::string &file,
                          const std::string &startName, CompileHost &host, std::vector<std::string> useDirs) {
    CompileResult result;
    ferite::ParseError perr;
    auto tree = ferite::parse_script(source, file, perr);
    // A text that does not parse never reaches the compiler, so nothing has been added to the
    // script's namespaces at this point.
    if (!tree) {
        result.failure = LoadFailure::Parse;
        result.errors = std::move(perr.messages);
        if (!perr.hint.empty()) result.errors.push_back(hintEntry(perr.hint));
        result.parseErrorLine = perr.line;
        result.problem = Problem{file, perr.line, std::move(perr.text), perr.hint};
        return result;
    }
    // Messages from here on use the file name stored in the tree.
    Compiler compiler(script, tree->filename, host, std::move(useDirs));
    try {
        result.start = compiler.compileTree(*tree, startName);
    } catch (CompileFailure &failure) {
        // Declarations made before the error stay in the script; the result only says that there
        // is no start function to run.
        result.failure = LoadFailure::Compile;
        result.errors = std::move(failure.messages);
        result.fatalLine = failure.fatalLine;
        result.problem = std::move(failure.problem);
    } catch (const std::bad_alloc &) {
        // the script's code is not all there: it does not run (an eval's caller gets the error)
        result = CompileResult();
        result.failure = LoadFailure::Compile;
        result.errors.push_back("Out of memory");
        result.problem = Problem{file, 0, "Out of memory"};
    }
    return result;
}

}  // namespace fe
