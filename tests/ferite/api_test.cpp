// Tests of the embedding API as the engine uses it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ferite.h"

namespace {

// Natives are plain functions that can't reach the fixture, so what they record is kept in
// globals. SetUp clears both; a test that runs several scripts and compares the output of each
// clears g_output itself.
std::vector<std::string> g_output;
int g_nativeDestructors = 0;

// The signature "s" lets only a string through, so text is set before it is used. Copying by
// length keeps NUL bytes that a C string copy would cut off.
FE_NATIVE_FUNCTION(printLine) {
    FeriteString *text = nullptr;
    ferite_get_parameters(params, 1, &text);
    g_output.emplace_back(text->data, text->length);
    FE_RETURN_VOID;
}

// ferite_get_parameters writes a number as a double whatever its type in the script, so n must be
// a double: half(3) gives 1.5 and half(true) gives 0.5.
FE_NATIVE_FUNCTION(half) {
    double n = 0;
    ferite_get_parameters(params, 1, &n);
    FE_RETURN_DOUBLE(n / 2);
}

FE_NATIVE_FUNCTION(truth) { FE_RETURN_TRUE; }

// The index arrives as a double and is cut to an int. Its range is left to
// ferite_uarray_del_index, which raises the "Index out of bounds" error in the script.
FE_NATIVE_FUNCTION(deleteAt) {
    FeriteUnifiedArray *a = nullptr;
    double n = 0;
    ferite_get_parameters(params, 2, &a, &n);
    ferite_uarray_del_index(script, a, (int)n);
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(append) {
    FeriteUnifiedArray *a = nullptr;
    double n = 0;
    ferite_get_parameters(params, 2, &a, &n);
    // A null key adds an element that can be reached by index but not by name. The new variable is
    // handed to the array and not destroyed here.
    ferite_uarray_add(script, a, ferite_create_number_long_variable(script, "n", (int32_t)n, FE_STATIC),
                      nullptr, FE_ARRAY_ADD_AT_END);
    FE_RETURN_VOID;
}

// Looks the class up from the root namespace, so the script must pass the full path, such as
// "Engine.Event". An unknown path gives the null object. The "type" field is set by name, and is
// added to this one object when its class declares none.
FE_NATIVE_FUNCTION(build) {
    FeriteString *path = nullptr;
    ferite_get_parameters(params, 1, &path);
    FeriteNamespaceBucket *b = ferite_find_namespace(script, script->mainns, path->data, FENS_CLS);
    if (!b) FE_RETURN_NULL_OBJECT;
    FeriteVariable *obj = ferite_build_object(script, (FeriteClass *)b->data);
    ferite_object_set_var(script, obj->data.oval, "type",
                          ferite_create_number_long_variable(script, "type", 768, FE_STATIC));
    FE_RETURN_VAR(obj);
}

// The object may be null: the script's isA(null, "Obj") arrives here and has to give false.
FE_NATIVE_FUNCTION(isA) {
    FeriteObject *o = nullptr;
    FeriteString *name = nullptr;
    ferite_get_parameters(params, 2, &o, &name);
    FE_RETURN_BOOL(ferite_object_is_subclass(o, name->data));
}

// Leaves out the FE_RETURN macros on purpose, so the caller gets a null pointer in place of a
// variable.
FE_NATIVE_FUNCTION(returnsNothing) { return nullptr; }

FE_NATIVE_FUNCTION(stopMe) {
    ferite_stop_script(script);
    FE_RETURN_VOID;
}

// What the profiler's calls answer while the script runs.
std::vector<int> g_profileCallsInside;

FE_NATIVE_FUNCTION(profileInside) {
    // The items of a braced list are evaluated from left to right, so start, stop and write are
    // tried in that order. During a run all three must answer 0.
    g_profileCallsInside = {ferite_profile_start(script), ferite_profile_stop(script),
                            ferite_profile_write(script, "/tmp/never-written")};
    FE_RETURN_VOID;
}

// uordblks counts the bytes in use in the heap of the whole process, not of one script. The tests
// therefore compare two readings instead of judging a single one.
FE_NATIVE_FUNCTION(heapKilobytes) { FE_RETURN_LONG(mallinfo2().uordblks / 1024); }

// Counts in its own global and not through g_output, so a test can tell a native destructor's run
// from that of a destructor written in script.
FE_NATIVE_FUNCTION(probeDestructor) {
    g_nativeDestructors++;
    FE_CONTAINER_TO_OBJECT->odata = nullptr;
    FE_RETURN_VOID;
}

// A script in its own directory, compiled with Engine.printLine and the helpers above.
class ScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, which needs a writable array. Each test gets a
        // directory of its own, so files of the same name don't meet.
        char pattern[] = "/tmp/ferite-api-XXXXXX";
        dir_ = mkdtemp(pattern);
        g_output.clear();
        g_nativeDestructors = 0;
        ferite_init(0, nullptr);
    }
    void TearDown() override {
        // The script goes before ferite_deinit, because deleting it may still run destructors. A
        // test that deletes its script must set script_ to nullptr, or it would be deleted a
        // second time here.
        if (script_) ferite_script_delete(script_);
        ferite_deinit();
        std::string cmd = "rm -rf " + dir_;
        EXPECT_EQ(0, std::system(cmd.c_str()));
    }

    // Returns a script even when the source has errors; the caller asks ferite_has_compile_error.
    // The previous script_ is overwritten without being deleted, so a test that compiles again
    // must delete it first.
    FeriteScript *compile(const std::string &source) {
        std::string path = dir_ + "/Main.fe";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the compiler opens it.
        std::ofstream(path) << source;
        script_ = ferite_script_compile(path.c_str());
        return script_;
    }

    // A script with its own "namespace Engine { ... }" has already created the namespace while
    // compiling. The natives must join that one, so it is looked up first and registered only when
    // absent.
    FeriteNamespace *engine() {
        FeriteNamespaceBucket *b = ferite_find_namespace(script_, script_->mainns, "Engine", FENS_NS);
        return b ? (FeriteNamespace *)b->data : ferite_register_namespace(script_, "Engine", script_->mainns);
    }

    // sig has one letter per parameter: "s" takes a string, "n" a number or a boolean, "o" an
    // object (null included) and "a" an array. Without letters the function takes no arguments.
    void addFunction(const char *name, void *fn, const char *sig) {
        ferite_register_ns_function(script_, engine(),
                                    ferite_create_external_function(script_, name, fn, sig));
    }

    // Called after compiling and before executing. Scripts still compile, because calls into
    // Engine are looked up when they run; code that runs during compilation, as in a used file,
    // can't call these natives yet.
    void registerAll() {
        addFunction("printLine", (void *)printLine, "s");
        addFunction("half", (void *)half, "n");
        addFunction("truth", (void *)truth, "");
        addFunction("deleteAt", (void *)deleteAt, "an");
        addFunction("append", (void *)append, "an");
        addFunction("build", (void *)build, "s");
        addFunction("isA", (void *)isA, "os");
        addFunction("returnsNothing", (void *)returnsNothing, "");
        addFunction("stopMe", (void *)stopMe, "");
        addFunction("heapKilobytes", (void *)heapKilobytes, "");
        addFunction("profileInside", (void *)profileInside, "");
        // Probe has no script code, so the tests can watch a native destructor apart from script
        // ones. The name "destructor" is what makes the engine call the function when a Probe
        // goes.
        FeriteClass *probe = ferite_register_inherited_class(script_, engine(), "Probe", nullptr);
        ferite_register_class_function(
            script_, probe,
            ferite_create_external_function(script_, "destructor", (void *)probeDestructor, ""), 0);
    }

    // Compiles, registers and runs; returns the error log ("" after success).
    std::string run(const std::string &source) {
        // A script that doesn't compile is not executed, and its log is returned at once. After a
        // successful run the log is dropped, warnings included; a test that wants the warnings
        // must make its script fail or call log() itself.
        compile(source);
        if (ferite_has_compile_error(script_)) return log();
        registerAll();
        ferite_script_execute(script_);
        return ferite_has_runtime_error(script_) ? log() : "";
    }

    // The library hands over a buffer that the caller must give back with ferite_free, so the text
    // is copied first.
    std::string log() {
        char *text = ferite_get_error_log(script_);
        std::string out = text;
        ferite_free(text);
        return out;
    }

    // Without a line break find returns npos, and substr then gives the whole text.
    std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

    std::string dir_;
    FeriteScript *script_ = nullptr;
};

TEST_F(ScriptTest, UnreadableFileIsACompileErrorWithExactText) {
    // The second path is the test's directory. It exists but can't be read as a file, and must
    // give the same message as a missing one.
    for (std::string path : {std::string("does-not-exist.fe"), dir_}) {
        script_ = ferite_script_compile(path.c_str());
        // A failed compile still gives a script object, since the log is read from it. It has to
        // be deleted like any other.
        ASSERT_NE(script_, nullptr);
        EXPECT_EQ(1, ferite_has_compile_error(script_));
        EXPECT_EQ("Error: Can't open script " + path + "\n", log());
        EXPECT_EQ(0, ferite_script_execute(script_));
        ferite_script_delete(script_);
        script_ = nullptr;
    }
}

// Used files are compiled into the script; a relative name is first looked for
// beside the used file that names it. The code of a used file runs while compiling.
TEST_F(ScriptTest, UsedFilesResolveBesideTheirUserAndRunWhileCompiling) {
    // The relative names below are looked up from the working directory, which belongs to the
    // whole process. It is put back at the end so that later tests don't start in a removed
    // directory. With a null buffer getcwd allocates the result, hence the free.
    char *cwd = getcwd(nullptr, 0);
    std::string here = cwd;
    std::free(cwd);
    ASSERT_EQ(0, chdir(dir_.c_str()));
    ASSERT_EQ(0, system("mkdir -p sub"));
    // There are two files named b.fe. The output "a sub-b" shows that the one beside sub/a.fe wins
    // over the one in the working directory; "a top-b" would mean the wrong order.
    std::ofstream("sub/a.fe") << "uses \"b.fe\";\nnamespace A { string v = \"a\"; }\n";
    std::ofstream("sub/b.fe") << "namespace B { string v = \"sub-b\"; }\n";
    std::ofstream("b.fe") << "namespace B { string v = \"top-b\"; }\n";
    std::ofstream("fails.fe") << "nosuch();\n";
    EXPECT_EQ("", run("uses \"sub/a.fe\";\nEngine.printLine(A.v + \" \" + B.v);\n"));
    EXPECT_EQ((std::vector<std::string>{"a sub-b"}), g_output);
    ferite_script_delete(script_);
    script_ = nullptr;
    // The used file's code runs while Main.fe compiles, so its failure counts as a compile error
    // and Main.fe is not executed. The trace names the file's top-level code "entry:fails.fe".
    std::string err = run("uses \"fails.fe\";\n");
    EXPECT_EQ(
        "Error: Unable to find method 'nosuch()' in namespace ''\n"
        "Error: \tin fails.fe:1 (function: 'entry:fails.fe' in 'top-level-script')\n",
        err);
    ASSERT_EQ(0, chdir(here.c_str()));
}

TEST_F(ScriptTest, WarningsWhileRunningCarryThePositionOfTheRunningCode) {
    std::string err = run("Engine.printLine(\"x\");\neval(\"break; return 1;\");\nnosuch();\n");
    std::string where = "[" + dir_ + "/Main.fe:2] ";
    EXPECT_EQ(0u, err.find("Warning: " + where +
                           "Trying to use break in non-looping block. (ignoring)\n"
                           "Warning: " +
                           where +
                           "  [on line 1, in eval()]\n"
                           "Error: Unable to find method 'nosuch()' in namespace ''\n"));
}

TEST_F(ScriptTest, CallsWithMoreArgumentsThanAnInstructionHoldsAreRejected) {
    std::string args;
    // With the closing "2" the call has 70001 arguments, more than the 65535 that the message
    // names as the limit.
    for (int i = 0; i < 70000; i++) args += "1,";
    std::string err = run("function f(...) { return 1; }\nf(" + args + "2);\n");
    EXPECT_NE(std::string::npos, err.find("Too many arguments in a call (at most 65535)"));
}

// A raised message keeps its own line breaks; the log's entry ends after them.
TEST_F(ScriptTest, RaisedMessagesKeepTheirLineBreaksInTheLog) {
    const std::string trace =
        "Error: \tin " + dir_ + "/Main.fe:1 (function: '!__start__' in 'top-level-script')\n";
    // The script's message is "a" and a line break. The entry adds its own break after it, so an
    // empty line stands before the trace; the second script, without the break, has none.
    EXPECT_EQ("Error: a\n\n" + trace, run("raise new Error(\"a\\n\");\n"));
    ferite_script_delete(script_);
    script_ = nullptr;
    EXPECT_EQ("Error: a\n" + trace, run("raise new Error(\"a\");\n"));
}

// The closing bracket is missing. The log has to begin with the place of the error and also hold
// the line that names the script as a whole.
TEST_F(ScriptTest, SyntaxErrorLogEndsWithFatalLine) {
    compile("Engine.printLine(\"x\";\n");
    EXPECT_EQ(1, ferite_has_compile_error(script_));
    std::string text = log();
    EXPECT_EQ(0u, text.find("Error: Parse Error: on line 1 in \"" + dir_ + "/Main.fe\""));
    EXPECT_NE(std::string::npos, text.find("Error: Fatal error compiling script \"" + dir_ + "/Main.fe\"\n"));
}

TEST_F(ScriptTest, ArgvIsCopiedAtCompileTime) {
    char a0[] = "prog", a1[] = "--fe-debug", a2[] = "x y";
    char *argv[] = {a0, a1, a2};
    ferite_set_script_argv(3, argv);
    compile("Engine.printLine(\"\" + argv);");
    // The host's arguments are withdrawn before the script runs. The printed array can be complete
    // only if compiling took its own copies.
    ferite_set_script_argv(0, nullptr);
    registerAll();
    ASSERT_EQ(1, ferite_script_execute(script_));
    ASSERT_EQ(1u, g_output.size());
    EXPECT_EQ("[ \"prog\", \"--fe-debug\", \"x y\" ]", g_output[0]);
}

// The path is followed from the given parent, one dotted part at a time. Kind 0 accepts an item of
// any kind. A class is not a step on the way, so "Engine.Foo.x" finds nothing, and a bare "Foo" is
// not searched for inside Engine.
TEST_F(ScriptTest, FindNamespaceFollowsDottedPathsAndKinds) {
    compile("namespace Engine { class Foo { } namespace Inner { class Deep { } } }\nclass TopClass { }\n");
    registerAll();
    FeriteNamespace *main = script_->mainns;
    struct Case {
        FeriteNamespace *parent;
        const char *path;
        int kind;
        bool found;
    } cases[] = {
        {main, "Engine", FENS_NS, true},
        {main, "Engine", 0, true},
        {main, "Engine", FENS_CLS, false},
        {main, "Engine.Foo", FENS_CLS, true},
        {main, "Engine.Probe", FENS_CLS, true},
        {main, "Engine.Foo", FENS_NS, false},
        {main, "Engine.Missing", FENS_CLS, false},
        {main, "Foo", FENS_CLS, false},
        {main, "Engine.Foo.x", FENS_VAR, false},
        {main, "Engine.Inner.Deep", FENS_CLS, true},
        {engine(), "Inner.Deep", FENS_CLS, true},
        {main, "Engine.printLine", FENS_FNC, true},
        {main, "Engine.printLine", FENS_CLS, false},
        {main, "Engine.", 0, false},
        {main, "argv", FENS_VAR, true},
        {main, "null", FENS_VAR, true},
        {main, "Obj", FENS_CLS, true},
        {main, "Error", FENS_CLS, true},
        {main, "TopClass", FENS_CLS, true},
    };
    for (auto &c : cases) {
        FeriteNamespaceBucket *b = ferite_find_namespace(script_, c.parent, c.path, c.kind);
        EXPECT_EQ(c.found, b != nullptr) << c.path << " kind " << c.kind;
        // With kind 0 there is no expected type to compare, so only lookups for a stated kind are
        // checked.
        if (b && c.kind) EXPECT_EQ(c.kind, b->type) << c.path;
    }
}

TEST_F(ScriptTest, RegisteringATakenClassNameIsRefusedAndLogged) {
    compile("namespace Engine { class Foo { } }");
    // The script's own class took the name while compiling, so the registration gives a null class
    // and logs the reason. The script's class is left in place.
    FeriteClass *k = ferite_register_inherited_class(script_, engine(), "Foo", nullptr);
    EXPECT_EQ(nullptr, k);
    EXPECT_EQ(1, ferite_has_runtime_error(script_));
    EXPECT_EQ("Error: An item 'Foo' already exists so the class can't be created.\n", log());
    // A host may pass the refused class on without looking; registering a function on null must
    // answer 0 and not crash.
    EXPECT_EQ(0, ferite_register_class_function(
                     script_, k, ferite_create_external_function(script_, "x", (void *)truth, ""), 0));
    // The refusal set the run-time error flag before anything ran. Executing starts afresh, so the
    // script succeeds and the flag is clear afterwards.
    EXPECT_EQ(1, ferite_script_execute(script_));
    EXPECT_EQ(0, ferite_has_runtime_error(script_));
}

// An unknown parent is worth a warning but is not an error: the class is still created, and the
// compile error flag stays 0.
TEST_F(ScriptTest, UnknownParentClassWarnsAndDerivesFromObj) {
    compile("");
    FeriteClass *k = ferite_register_inherited_class(script_, engine(), "Thing", "Nope");
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(0, ferite_has_compile_error(script_));
    EXPECT_EQ("Warning: Parent class Nope does not exist. Not inheriting from it for Thing.\n", log());
}

// The integer 3 is halved to 1.5, not cut to 1, because the native works on doubles; the result
// prints with six decimals. The boolean from truth() equals true but not the number 1, so both
// `if` lines print.
TEST_F(ScriptTest, NativesReceiveNumbersAsDoublesAndReturnDisposableValues) {
    std::string err = run(
        "Engine.printLine(\"\" + Engine.half(3) + \" \" + Engine.half(2.5) + \" \" + Engine.half(true));\n"
        "if (Engine.truth() == true) Engine.printLine(\"true\");\n"
        "if (Engine.truth() != 1) Engine.printLine(\"not 1\");\n");
    EXPECT_EQ("", err);
    EXPECT_EQ((std::vector<std::string>{"1.500000 1.250000 0.500000", "true", "not 1"}), g_output);
}

// No overload accepts the arguments, so the call fails before the native is entered and nothing is
// printed. The message lists the types passed, with null shown as an object. The last row differs:
// the name itself is unknown, which has a message of its own.
TEST_F(ScriptTest, SignatureMismatchNeverEntersTheNative) {
    struct Case {
        const char *call;
        const char *error;
    } cases[] = {
        {"Engine.printLine(42);",
         "Unable to find method Engine.printLine(number) that accepts the parameters passed."},
        {"Engine.printLine(\"a\", \"b\");",
         "Unable to find method Engine.printLine(string,string) that accepts the parameters passed."},
        {"Engine.printLine(null);",
         "Unable to find method Engine.printLine(object) that accepts the parameters passed."},
        {"Engine.printLine();",
         "Unable to find method Engine.printLine() that accepts the parameters passed."},
        {"Engine.nothere(1, \"x\");", "Unable to find method 'nothere(number,string)' in namespace 'Engine'"},
    };
    for (auto &c : cases) {
        std::string err = run(c.call);
        EXPECT_EQ(std::string("Error: ") + c.error, firstLine(err)) << c.call;
        EXPECT_TRUE(g_output.empty()) << c.call;
        ferite_script_delete(script_);
        script_ = nullptr;
    }
}

// A native must not return NULL; if one does, its result reads as void.
TEST_F(ScriptTest, NativeReturningNullGivesVoid) {
    // The result is used once as a value and once dropped, as both paths must cope with the null
    // pointer. As a void it joins to a string as no text.
    EXPECT_EQ("", run("void v = Engine.returnsNothing();\nEngine.returnsNothing();\n"
                      "Engine.printLine(\"[\" + v + \"] \" + (v isa void));\n"));
    EXPECT_EQ((std::vector<std::string>{"[] true"}), g_output);
}

// An error inside a destructor ends that destructor only; the code that was
// running when the object was collected never sees it.
TEST_F(ScriptTest, DestructorErrorsStayInTheDestructor) {
    // "in" without "no" shows that the failing call ended the destructor. "after" without "caught"
    // shows that the surrounding monitor block went on undisturbed, and the log must hold nothing
    // of the error either.
    EXPECT_EQ("",
              run("class R { destructor { Engine.printLine(\"in\"); nosuch(); Engine.printLine(\"no\"); } }\n"
                  "object r = new R(); number i;\n"
                  "monitor { r = null; for (i = 0; i < 3; i++) { } Engine.printLine(\"after\"); }\n"
                  "handle { Engine.printLine(\"caught\"); }\n"));
    EXPECT_EQ((std::vector<std::string>{"in", "after"}), g_output);
}

// The list ends at its null pointer. Three values are asked for but two are there, so the result
// is 2 and z keeps its 99. The boolean arrives as 1.0 in place of the -5. Without a list the
// result is -1.
TEST_F(ScriptTest, GetParametersStopsAtTheEndOfTheList) {
    FeriteVariable *a = ferite_create_number_long_variable(nullptr, "a", 3, FE_STATIC);
    FeriteVariable *b = ferite_create_boolean_variable(nullptr, "b", 1, FE_STATIC);
    FeriteVariable *list[] = {a, b, nullptr};
    double x = 0, y = -5, z = 99;
    EXPECT_EQ(2, ferite_get_parameters(list, 3, &x, &y, &z));
    EXPECT_EQ(3.0, x);
    EXPECT_EQ(1.0, y);
    EXPECT_EQ(99.0, z);
    EXPECT_EQ(-1, ferite_get_parameters(nullptr, 1, &x));
    ferite_variable_destroy(nullptr, a);
    ferite_variable_destroy(nullptr, b);
}

// In the first line printed, 768 has replaced the inherited -1, while 5 and "base" come from the
// field initialisers; "ctor" is absent because no constructor ran. The built Bare object was given
// a type of its own. c comes from the same class through `new` and has none, so the last line
// fails.
TEST_F(ScriptTest, BuiltObjectsSkipConstructorsAndTakeFieldsByName) {
    std::string err =
        run("namespace Engine {\n"
            "  class Base { number type = -1; string label = \"base\"; }\n"
            "  class Event extends Base { number key = 5; function constructor() { "
            "Engine.printLine(\"ctor\"); } }\n"
            "  class Bare { }\n"
            "}\n"
            "object e = Engine.build(\"Engine.Event\");\n"
            "object b = Engine.build(\"Engine.Bare\");\n"
            "object c = new Engine.Bare();\n"
            "Engine.printLine(\"\" + e.type + \" \" + e.key + \" \" + e.label + \" \" + b.type);\n"
            "Engine.printLine(\"\" + Engine.isA(e, \"Base\") + Engine.isA(e, \"Engine.Event\") + "
            "Engine.isA(null, \"Obj\"));\n"
            "if (Engine.build(\"Engine.Missing\") == null) Engine.printLine(\"null\");\n"
            "Engine.printLine(c.type);\n");
    // The middle text is three answers in a row: true for the bare parent name "Base", false for
    // the dotted "Engine.Event" and false for the null object. The subclass test therefore wants a
    // class name without its namespace.
    EXPECT_EQ((std::vector<std::string>{"768 5 base 768", "truefalsefalse", "null"}), g_output);
    EXPECT_EQ(
        "Error: Trying to access non-existant variable 'type' in object created from class 'Bare' (it could "
        "be static)",
        firstLine(err));
}

// After the append the array is x, y, 3, and deleting index 0 leaves y, 3. Index 2 is then one
// past the end and raises an error that the monitor block can handle. A negative index doesn't
// count from the end: -1 is out of bounds too, and ends the script.
TEST_F(ScriptTest, ArrayHelpersChangeTheScriptsOwnArray) {
    std::string err =
        run("array a = [\"x\", \"y\"];\n"
            "Engine.append(a, 3);\n"
            "Engine.deleteAt(a, 0);\n"
            "Engine.printLine(\"\" + a);\n"
            "monitor { Engine.deleteAt(a, 2); } handle { Engine.printLine(err.str); }\n"
            "Engine.deleteAt(a, -1);\n");
    EXPECT_EQ((std::vector<std::string>{"[ \"y\", 3 ]", "Error: Index out of bounds 2, can't delete item\n"}),
              g_output);
    EXPECT_EQ("Error: Index out of bounds -1, can't delete item", firstLine(err));
}

// Arrays are values: a native changing one variable's array leaves copies alone.
TEST_F(ScriptTest, ArrayHelpersLeaveCopiesAlone) {
    // After "b = a" both variables hold 1, 2. The append must split them first, so a becomes 1, 2,
    // 3 while b stays as it was; deleting b's first item then leaves it with 2.
    EXPECT_EQ("", run("array a = [1, 2], b;\nb = a;\nEngine.append(a, 3);\nEngine.deleteAt(b, 0);\n"
                      "Engine.printLine(\"\" + a + \" \" + b);\n"));
    EXPECT_EQ((std::vector<std::string>{"[ 1, 2, 3 ] [ 2 ]"}), g_output);
}

TEST_F(ScriptTest, HashGetFindsOnlyKeyedElements) {
    compile("");
    FeriteVariable *arr = ferite_create_uarray_variable(script_, "a", 0, FE_STATIC);
    FeriteUnifiedArray *a = arr->data.aval;
    ferite_uarray_add(script_, a, ferite_create_number_long_variable(script_, "v", 1, FE_STATIC), "one",
                      FE_ARRAY_ADD_AT_END);
    ferite_uarray_add(script_, a, ferite_create_number_long_variable(script_, "v", 2, FE_STATIC), nullptr,
                      FE_ARRAY_ADD_AT_END);
    // Adding at the start moves the element "one" from index 0 to index 1. The lookup by key must
    // still find it, and deleting index 1 below must remove both the element and its key.
    ferite_uarray_add(script_, a, ferite_create_number_long_variable(script_, "v", 0, FE_STATIC), nullptr,
                      FE_ARRAY_ADD_AT_START);
    ASSERT_EQ(3, a->size);
    auto *one = (FeriteVariable *)ferite_hash_get(script_, a->hash, "one");
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(1, one->data.lval);
    EXPECT_EQ(nullptr, ferite_hash_get(script_, a->hash, ""));
    ferite_uarray_del_index(script_, a, 1);
    EXPECT_EQ(nullptr, ferite_hash_get(script_, a->hash, "one"));
    EXPECT_EQ(2, a->size);
    ferite_variable_destroy(script_, arr);
}

TEST_F(ScriptTest, StringsKeepNulBytes) {
    compile("");
    // The length is given explicitly, so a string of a single NUL byte has length 1 and not 0.
    FeriteString *s = ferite_str_new(script_, "\0", 1, FE_CHARSET_DEFAULT);
    FeriteVariable *v = ferite_create_string_variable(script_, "s", s, FE_STATIC);
    // The variable must stay valid after the string it was made from has been destroyed, as the
    // next two checks read it.
    ferite_str_destroy(script_, s);
    EXPECT_EQ(1u, v->data.sval->length);
    EXPECT_EQ('\0', v->data.sval->data[0]);
    // With 0 for the length the text is measured as a C string, so it ends at the first NUL and
    // gives 2 bytes.
    FeriteVariable *w = ferite_create_string_variable_from_ptr(script_, "w", "ab\0cd", 0, 0, FE_STATIC);
    EXPECT_EQ(2u, w->data.sval->length);
    FeriteString *t = ferite_str_new(script_, "\0xyz", 4, FE_CHARSET_DEFAULT);
    EXPECT_EQ(std::string("\0xyz", 4), std::string(t->data, t->length));
    // Beyond the 4 counted bytes stands a closing NUL, so data can also be passed to C functions.
    EXPECT_EQ('\0', t->data[4]);
    ferite_str_destroy(script_, t);
    ferite_variable_destroy(script_, v);
    ferite_variable_destroy(script_, w);
}

TEST_F(ScriptTest, ConstantsAreAssignableButKeepTheirType) {
    compile(
        "Engine.printLine(\"\" + Engine.ANSWER); Engine.ANSWER = 7; Engine.printLine(\"\" + Engine.ANSWER);\n"
        "Engine.ANSWER = \"x\";");
    registerAll();
    FeriteVariable *answer = ferite_create_number_long_variable(script_, "ANSWER", 42, FE_STATIC);
    // The variable is marked as a temporary on purpose. Registration must clear the mark, because
    // the namespace now keeps the variable, and must return the same pointer and not a copy.
    answer->flags |= FE_FLAG_DISPOSABLE;
    EXPECT_EQ(answer, ferite_register_ns_variable(script_, engine(), "ANSWER", answer));
    EXPECT_EQ(0, answer->flags & FE_FLAG_DISPOSABLE);
    // The first assignment puts a number in a number and works. The second tries a string, which
    // ends the run, hence 0 and the two lines printed before it.
    EXPECT_EQ(0, ferite_script_execute(script_));
    EXPECT_EQ((std::vector<std::string>{"42", "7"}), g_output);
    EXPECT_EQ("Error: Can't assign variables of type number and string", firstLine(log()));
}

TEST_F(ScriptTest, ScriptDestructorsRunAtDeletionInCreationOrder) {
    // The ids are set in the opposite order to the creation of the objects. "d1" before "d2"
    // therefore shows that creation decides the order, and both come after "end", when the script
    // is deleted.
    EXPECT_EQ("", run("namespace Engine { class Res { number id; function destructor() { "
                      "Engine.printLine(\"d\" + .id); } } }\n"
                      "object a = new Engine.Res(); object b = new Engine.Res();\n"
                      "b.id = 2; a.id = 1; Engine.printLine(\"end\");"));
    ferite_script_delete(script_);
    script_ = nullptr;
    EXPECT_EQ((std::vector<std::string>{"end", "d1", "d2"}), g_output);
}

// printLine doesn't accept the number 1.5, so the run ends in an error with both objects alive. At
// deletion the script's destructor is skipped, while the native one still runs, once.
TEST_F(ScriptTest, AfterAnErrorOnlyNativeDestructorsRun) {
    std::string err =
        run("namespace Engine { class Res { function destructor() { Engine.printLine(\"script\"); } } }\n"
            "object a = new Engine.Res(); object p = new Engine.Probe();\n"
            "Engine.printLine(1.5);");
    EXPECT_NE("", err);
    ferite_script_delete(script_);
    script_ = nullptr;
    EXPECT_TRUE(g_output.empty());
    EXPECT_EQ(1, g_nativeDestructors);
}

TEST_F(ScriptTest, DroppedObjectsAndCyclesAreCollectedWhileRunning) {
    // The loop makes 200000 nodes. The odd rounds' 100000 go as soon as their variables are
    // overwritten, while the even rounds' 100000 point at each other in pairs. More than 100000
    // freed means that cycles were collected too, and a peak under 60000 means that it happened
    // during the loop and not at its end.
    std::string err =
        run("class Node {\n"
            "  static number live = 0; static number peak = 0; static number freed = 0;\n"
            "  object peer;\n"
            "  constructor() { Node.live++; if (Node.live > Node.peak) Node.peak = Node.live; }\n"
            "  destructor { Node.live--; Node.freed++; }\n"
            "}\n"
            "number i; object a, b;\n"
            "for (i = 0; i < 100000; i++) {\n"
            "  a = new Node(); b = new Node();\n"
            "  if (i % 2 == 0) { a.peer = b; b.peer = a; }\n"
            "}\n"
            "a = null; b = null;\n"
            "Engine.printLine(\"\" + (Node.peak < 60000) + \" \" + (Node.freed > 100000));\n");
    EXPECT_EQ("", err);
    EXPECT_EQ((std::vector<std::string>{"true true"}), g_output);
    ferite_script_delete(script_);
    script_ = nullptr;
}

// Records released while cycles are broken must be freed too: a loop making
// cycles keeps using the same memory however long it runs.
TEST_F(ScriptTest, MakingCyclesInALoopRunsInFlatMemory) {
    // The first 50000 rounds bring the heap to its working size. The next 300000 make 600000
    // objects and may add less than 16384 KB, about 28 bytes per object, so even a small leak per
    // object would show.
    std::string err =
        run("class Pair { object peer; array data; }\n"
            "function churn(number n) { number i; object a, b;\n"
            "  for (i = 0; i < n; i++) { a = new Pair(); b = new Pair(); a.peer = b; b.peer = a; a.data[] = "
            "i; } }\n"
            "number before;\n"
            "churn(50000);\n"
            "before = Engine.heapKilobytes();\n"
            "churn(300000);\n"
            "Engine.printLine(\"\" + (Engine.heapKilobytes() - before < 16384));\n");
    EXPECT_EQ("", err);
    EXPECT_EQ((std::vector<std::string>{"true"}), g_output);
}

TEST_F(ScriptTest, EveryDestructorRunsExactlyOnceIncludingCyclesAtDeletion) {
    // The loop makes 300 pairs, or 600 nodes. One pair in three is kept alive by the array, so its
    // nodes reach their destructors at deletion, while others may go during the run. The count is
    // taken after deletion: fewer than 600 would mean a destructor was missed, more that one ran
    // twice.
    std::string err =
        run("global { number made = 0; }\n"
            "class Node { object peer; constructor() { made++; } destructor { Engine.printLine(\"x\"); } }\n"
            "number i; object a, b; array keep;\n"
            "for (i = 0; i < 300; i++) { a = new Node(); b = new Node(); a.peer = b; b.peer = a; if (i % 3 "
            "== 0) keep[] = a; }\n");
    EXPECT_EQ("", err);
    ferite_script_delete(script_);
    script_ = nullptr;
    EXPECT_EQ(600u, g_output.size());
}

// A host module "greeting": Greeting.hello() and a count of how often the loader ran.
int g_greetingLoads = 0;

FE_NATIVE_FUNCTION(hello) { FE_RETURN_CSTR("hello", 0); }

// A null result means that the module is loaded. Any other text is the reason for the refusal and
// becomes the compile error that the script's user sees.
const char *loadGreeting(FeriteScript *script, const char *name) {
    g_greetingLoads++;
    if (std::string(name) != "greeting") return "wrong name";
    // Kind 0 finds an item of any kind, so a class named Greeting blocks the name as well as a
    // namespace would.
    if (ferite_find_namespace(script, script->mainns, "Greeting", 0)) return "Greeting is taken";
    FeriteNamespace *ns = ferite_register_namespace(script, "Greeting", script->mainns);
    ferite_register_ns_function(script, ns,
                                ferite_create_external_function(script, "hello", (void *)hello, ""));
    return nullptr;
}

const char *refuseMath(FeriteScript *, const char *) { return "the host took math"; }

TEST_F(ScriptTest, HostModulesLoadWhileCompilingAndReportTheirRefusal) {
    ferite_register_host_module("greeting", loadGreeting);
    // "math" is also a built-in module. The script below uses it and Math.max works, so the
    // built-in one is taken and this loader's refusal does not appear.
    ferite_register_host_module("math", refuseMath);
    g_greetingLoads = 0;
    // This file's last line runs while the script is still compiling. Greeting.hello must be
    // callable by then, so the loader has to run as soon as `uses` is met and not when the script
    // starts.
    std::ofstream(dir_ + "/used.fe")
        << "uses \"greeting\";\nnamespace Early { string text; }\nEarly.text = Greeting.hello();\n";
    EXPECT_EQ("", run("uses \"greeting\", \"math\";\nuses \"" + dir_ +
                      "/used.fe\";\n"
                      "Engine.printLine(Early.text + \" \" + Greeting.hello() + \" \" + Math.max(1, 2));\n"));
    EXPECT_EQ((std::vector<std::string>{"hello hello 2.000000"}), g_output);
    // Both files name the module, but it is loaded once per script; a second load would find the
    // namespace taken and refuse.
    EXPECT_EQ(1, g_greetingLoads);
    ferite_script_delete(script_);
    script_ = nullptr;

    EXPECT_EQ("Error: Greeting is taken", firstLine(run("class Greeting { }\nuses \"greeting\";\n")));
    ferite_script_delete(script_);
    script_ = nullptr;
    // With an extension the name means a file and is not matched against the host modules.
    EXPECT_EQ("Error: Unable to find script module 'greeting.fe'", firstLine(run("uses \"greeting.fe\";\n")));
}

FE_NATIVE_FUNCTION(hasVar) {
    FeriteObject *o = nullptr;
    FeriteString *name = nullptr;
    ferite_get_parameters(params, 2, &o, &name);
    FE_RETURN_BOOL(ferite_object_has_var(o, name->data));
}

TEST_F(ScriptTest, ObjectHasVarSeesDeclaredInheritedAndAddedFields) {
    // Not done through run(), because hasVar has to be registered between compiling and executing.
    compile(
        "class Base { number inherited; }\n"
        "class Event extends Base { number declared; }\n"
        "object e = new Event(), b;\n"
        "Engine.printLine(\"\" + Engine.hasVar(e, \"declared\") + Engine.hasVar(e, \"inherited\")"
        " + Engine.hasVar(e, \"missing\") + Engine.hasVar(null, \"declared\"));\n"
        "b = Engine.build(\"Event\");\n"
        "Engine.printLine(\"\" + Engine.hasVar(b, \"type\"));\n");
    ASSERT_EQ(0, ferite_has_compile_error(script_)) << log();
    registerAll();
    addFunction("hasVar", (void *)hasVar, "os");
    ferite_script_execute(script_);
    EXPECT_EQ("", ferite_has_runtime_error(script_) ? log() : "");
    EXPECT_EQ((std::vector<std::string>{"truetruefalsefalse", "true"}), g_output);
}

// A script that would run or grow for ever stops at the host's limit with an error that its own
// monitor block does not catch, naming the line it had reached.
TEST_F(ScriptTest, LimitsStopRunawayScriptsPastTheirMonitorBlocks) {
    // A value of 0 leaves that limit off. The rows with a step budget have no memory limit, and
    // the other way round.
    struct Case {
        const char *name;
        uint64_t steps;
        size_t memory;
        const char *statement;  // line 5, inside a monitor block
        const char *error;
    };
    // spread(40) calls itself twice per level, which would take about two million million calls
    // without a single loop. In the last row s starts at 1 MiB, so the second doubling already
    // asks for 4 MiB. All seven would reach 128 MiB, below kMaxStringBytes, so it is the budget
    // that stops it.
    const Case cases[] = {
        {"endless loop", 10000, 0, "while (true) { i++; }", "Step budget of 10000 exhausted"},
        {"calls without a loop", 10000, 0, "spread(40);", "Step budget of 10000 exhausted"},
        {"objects", 0, 4 << 20, "for (i = 0; true; i++) a[] = new C();", "Out of memory"},
        {"nested arrays", 0, 4 << 20, "for (i = 0; true; i++) a[] = [i, i];", "Out of memory"},
        {"closures", 0, 4 << 20, "for (i = 0; true; i++) a[] = closure (x) { return x + i; };",
         "Out of memory"},
        {"joined strings", 0, 4 << 20,
         "for (i = 0; true; i++) a[] = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" + i;",
         "Out of memory"},
        {"keyed stores", 0, 4 << 20, "for (i = 0; true; i++) a[\"k\" + i] = i;", "Out of memory"},
        {"numbers", 0, 4 << 20, "for (i = 0; true; i++) a[] = i;", "Out of memory"},
        {"one string doubling without a loop", 0, 4 << 20,
         "s = s + s; s = s + s; s = s + s; s = s + s; s = s + s; s = s + s; s = s + s;", "Out of memory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_output.clear();
        compile(std::string("class C { number x; }\n"
                            "function spread(number n) { if (n > 0) { spread(n - 1); spread(n - 1); } }\n"
                            "array a; number i = 0; string s = \"") +
                std::string(1 << 20, 's') +
                "\";\n"
                "monitor {\n" +
                c.statement +
                "\n"
                "} handle { Engine.printLine(\"caught\"); }\n"
                "Engine.printLine(\"after\");\n");
        registerAll();
        // The limits are set after compiling, so that they apply to the run.
        ferite_set_step_budget(script_, c.steps);
        ferite_set_memory_budget(script_, c.memory);
        EXPECT_EQ(0, ferite_script_execute(script_));
        std::string err = log();
        EXPECT_EQ(std::string("Error: ") + c.error, firstLine(err));
        // The space after the 5 keeps a line such as 50 from matching.
        EXPECT_NE(std::string::npos, err.find("/Main.fe:5 ")) << err;
        // Neither "caught" nor "after" may appear: the handle block is passed over, and the code
        // after it isn't reached.
        EXPECT_TRUE(g_output.empty());
        ferite_script_delete(script_);
        script_ = nullptr;
    }
}

// A host's stop request, made from a native, takes effect at the next loop round or call, past
// monitor blocks; the code between the request and that point still runs.
TEST_F(ScriptTest, StopRequestsHaltAtTheNextLoopRoundOrCall) {
    struct Case {
        const char *name;
        const char *statement;  // inside a monitor block
        std::vector<std::string> output;
    };
    // In the loop the rest of the round still prints, once, before the next round is refused. In
    // the second row the native printLine still runs after the request, so it is the call of the
    // script function f that stops, before its body prints.
    const Case cases[] = {
        {"loop",
         "while (true) { Engine.stopMe(); Engine.printLine(\"rest of the round\"); }",
         {"rest of the round"}},
        {"call", "Engine.stopMe(); Engine.printLine(\"before the call\"); f();", {"before the call"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_output.clear();
        compile(std::string("function f() { Engine.printLine(\"in f\"); }\nmonitor {\n") + c.statement +
                "\n} handle { Engine.printLine(\"caught\"); }\nEngine.printLine(\"after\");\n");
        registerAll();
        EXPECT_EQ(0, ferite_stop_requested(script_));
        EXPECT_EQ(0, ferite_script_execute(script_));
        EXPECT_EQ("Error: Stopped by the host", firstLine(log()));
        // The request stays readable after the run, so the host can tell its own stop from a
        // failure of the script.
        EXPECT_EQ(1, ferite_stop_requested(script_));
        EXPECT_EQ(c.output, g_output);
        ferite_script_delete(script_);
        script_ = nullptr;
    }
}

// The profiler is started and stopped by the host around a run, never from inside it; the table
// counts script functions and natives exactly.
TEST_F(ScriptTest, ProfileRunsAroundARunAndCountsEveryCall) {
    // The calls answer 0 for a null script instead of crashing.
    EXPECT_EQ(0, ferite_profile_start(nullptr));
    EXPECT_EQ(0, ferite_profile_stop(nullptr));
    compile(
        "function f(number n) { Engine.printLine(\"f\"); return n; }\n"
        "f(1); f(2); f(3); Engine.profileInside();\n");
    registerAll();
    // errno is cleared first, so that the value checked below comes from this call.
    errno = 0;
    EXPECT_EQ(0, ferite_profile_write(script_, (dir_ + "/profile.txt").c_str()));
    EXPECT_EQ(EINVAL, errno);  // nothing profiled yet
    EXPECT_EQ(0, ferite_profile_stop(script_));
    // A second start while profiling answers 0 and leaves the first in force, just as a second
    // stop does further down.
    ASSERT_EQ(1, ferite_profile_start(script_));
    EXPECT_EQ(0, ferite_profile_start(script_));
    EXPECT_EQ(1, ferite_script_execute(script_));
    EXPECT_EQ((std::vector<int>{0, 0, 0}), g_profileCallsInside);
    EXPECT_EQ(1, ferite_profile_stop(script_));
    EXPECT_EQ(0, ferite_profile_stop(script_));
    errno = 0;
    // The folder is missing, so the file can't be made: the caller gets 0, and errno keeps the
    // system's reason.
    EXPECT_EQ(0, ferite_profile_write(script_, (dir_ + "/missing/profile.txt").c_str()));
    EXPECT_EQ(ENOENT, errno);
    ASSERT_EQ(1, ferite_profile_write(script_, (dir_ + "/profile.txt").c_str()));
    std::ifstream table(dir_ + "/profile.txt");
    std::map<std::string, unsigned long> calls;
    for (std::string line; std::getline(table, line);) {
        // Lines that begin with '#' are headings and carry no counts.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        unsigned long count = 0;
        std::string self, selfShare, total, totalShare, name;
        // The columns are split at white space, with the function's name last. Times and shares
        // vary between runs, so they are read past and the counts alone are compared.
        fields >> count >> self >> selfShare >> total >> totalShare >> name;
        calls[name] = count;
    }
    // "main" stands for the top-level code, run once. f is called three times and prints each
    // time. The refused start and stop inside the run have not disturbed the counts.
    EXPECT_EQ((std::map<std::string, unsigned long>{
                  {"main", 1}, {"f", 3}, {"Engine.printLine", 3}, {"Engine.profileInside", 1}}),
              calls);
    // The same write also makes a second file beside the table, with ".folded" added to its name.
    EXPECT_TRUE(std::ifstream(dir_ + "/profile.txt.folded").good());
}

// Hosts that reload on a change watch every file read: the main one, used ones (also from a
// file that fails to compile) and included ones, in the order read.
TEST_F(ScriptTest, SourceFilesListEveryFileReadInOrder) {
    char *cwd = getcwd(nullptr, 0);
    std::string here = cwd;
    std::free(cwd);
    ASSERT_EQ(0, chdir(dir_.c_str()));
    std::ofstream("used.fe") << "namespace U { number n = 1; }\n";
    std::ofstream("included.fe") << "Engine.printLine(\"included\");\n";
    std::ofstream("broken.fe") << "number n = ;\n";
    // `uses` is read while compiling and `include` when its line runs, so the included file joins
    // the list during execution.
    EXPECT_EQ("", run("uses \"used.fe\";\ninclude(\"included.fe\");\n"));
    std::vector<std::string> files;
    // An index past the last file gives null, which ends the loop.
    for (int i = 0; const char *file = ferite_script_source_file(script_, i); ++i) files.push_back(file);
    // Names are listed as they were given: the main file with the full path that compile() passes,
    // the others as the script wrote them.
    EXPECT_EQ((std::vector<std::string>{dir_ + "/Main.fe", "used.fe", "included.fe"}), files);
    EXPECT_EQ(nullptr, ferite_script_source_file(script_, -1));
    ferite_script_delete(script_);
    compile("uses \"broken.fe\";\n");
    ASSERT_TRUE(ferite_has_compile_error(script_));
    // The file that failed to compile is still listed, after Main.fe at index 0. A host can thus
    // watch it and try again once it is mended.
    EXPECT_STREQ("broken.fe", ferite_script_source_file(script_, 1));
    ASSERT_EQ(0, chdir(here.c_str()));
}

// Memory running out inside a loop body is reported on the line that grows, not the loop's.
TEST_F(ScriptTest, OutOfMemoryNamesTheLineThatGrows) {
    const char *statements[] = {
        "a[] = new C();",
        "a[] = [i, j];",
        "a[] = closure (x) { return x + i; };",
        "a[] = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" + i;",
        "a[\"k\" + i] = i;",
        "a[] = i;",
    };
    for (const char *statement : statements) {
        SCOPED_TRACE(statement);
        compile(std::string("class C { number x; }\n"
                            "array a; number i, j;\n"
                            "for (i = 0; true; i++) {\n"
                            "    j = i * 2;\n") +
                "    " + statement +
                "\n"
                "    j = j + 1;\n"
                "}\n");
        registerAll();
        ferite_set_memory_budget(script_, 4 << 20);
        EXPECT_EQ(0, ferite_script_execute(script_));
        std::string err = log();
        EXPECT_EQ("Error: Out of memory", firstLine(err));
        EXPECT_NE(std::string::npos, err.find("/Main.fe:5 ")) << err;
        ferite_script_delete(script_);
        script_ = nullptr;
    }
}

// A budget counts the values of its own script: another script's values, made before or held
// while it runs, do not count against it.
TEST_F(ScriptTest, MemoryBudgetCountsOnlyItsOwnScriptsValues) {
    std::string otherPath = dir_ + "/Other.fe";
    // The array is global, so its 200000 strings outlive the run and are still held while the
    // second script executes under its budget.
    std::ofstream(otherPath) << "global { array held; }\n"
                                "number i;\n"
                                "for (i = 0; i < 200000; i++) held[] = \"value \" + i;\n";
    FeriteScript *other = ferite_script_compile(otherPath.c_str());
    ASSERT_FALSE(ferite_has_compile_error(other));
    ASSERT_EQ(1, ferite_script_execute(other));

    compile(
        "array a; number i;\n"
        "for (i = 0; i < 20000; i++) a[] = \"value \" + i;\n"
        "Engine.printLine(\"\" + i);\n");
    registerAll();
    // The 4 MiB have to be enough for this script's own 20000 strings. The other script's, ten
    // times as many, would weigh on the budget if they were counted.
    ferite_set_memory_budget(script_, 4 << 20);
    EXPECT_EQ(1, ferite_script_execute(script_)) << log();
    // The fixture knows nothing of this script, so the test deletes it itself, before TearDown
    // shuts the library down.
    ferite_script_delete(other);
    EXPECT_EQ((std::vector<std::string>{"20000"}), g_output);
}

// Objects left at the script's end get their destructors at deletion, still under the budget.
TEST_F(ScriptTest, StepBudgetStopsEndlessDestructorsAtDeletion) {
    // The object is still held when the script ends, so its destructor runs inside
    // ferite_script_delete and not during the run.
    compile(
        "class D { destructor { Engine.printLine(\"in\"); while (true) { } } }\n"
        "object kept = new D();\n");
    registerAll();
    ferite_set_step_budget(script_, 1000);
    // The run itself stays well under 1000 steps and succeeds. The endless loop starts at
    // deletion, where the budget must end it or the delete would not return.
    EXPECT_EQ(1, ferite_script_execute(script_));
    ferite_script_delete(script_);
    script_ = nullptr;
    EXPECT_EQ((std::vector<std::string>{"in"}), g_output);
}

// Code that eval compiles goes once it has run, when it defined nothing that stays.
TEST_F(ScriptTest, EvalInALoopRunsInFlatMemory) {
    // The first 2000 evals bring the heap to its working size. The next 20000 may add less than
    // 1024 KB, about 52 bytes for each, so compiled code that stayed behind would be noticed. x
    // ends as the sum of 0 to 1999 plus the sum of 0 to 19999: 1999000 + 199990000 = 201989000,
    // which shows that no eval was skipped.
    std::string err =
        run("global { number x = 0; }\n"
            "function churn(number n) { number i; for (i = 0; i < n; i++) eval(\"x = x + \" + i + \";\"); }\n"
            "number before;\n"
            "churn(2000);\n"
            "before = Engine.heapKilobytes();\n"
            "churn(20000);\n"
            "Engine.printLine(\"\" + (Engine.heapKilobytes() - before < 1024));\n"
            "Engine.printLine(\"\" + x);\n");
    EXPECT_EQ("", err);
    EXPECT_EQ((std::vector<std::string>{"true", "201989000"}), g_output);
}

}  // namespace

// ---- errors as data -------------------------------------------------------

namespace {

// A message as the test compares it.
struct Seen {
    // atRunTime is 0 for what is found while compiling and 1 for the run. The texts are copied
    // into strings, so they don't depend on the script's lifetime.
    int kind, atRunTime;
    std::string file;
    int line;
    std::string message, hint;
    bool operator==(const Seen &o) const {
        return std::tie(kind, atRunTime, file, line, message, hint) ==
               std::tie(o.kind, o.atRunTime, o.file, o.line, o.message, o.hint);
    }
};

// GoogleTest prints values through this operator, so a failed comparison shows readable messages
// and not raw bytes.
std::ostream &operator<<(std::ostream &out, const Seen &m) {
    return out << "{kind " << m.kind << ", run " << m.atRunTime << ", " << m.file << ":" << m.line << ", \""
               << m.message << "\", hint \"" << m.hint << "\"}";
}

std::vector<Seen> messagesOf(FeriteScript *script) {
    std::vector<Seen> seen;
    // The walk ends at the first null, and the number found must agree with ferite_message_count.
    for (int i = 0; const FeriteMessage *m = ferite_message(script, i); i++)
        seen.push_back({m->kind, m->at_run_time, m->file, m->line, m->message, m->hint});
    EXPECT_EQ((int)seen.size(), ferite_message_count(script));
    return seen;
}

const int kError = FERITE_MESSAGE_ERROR, kWarning = FERITE_MESSAGE_WARNING;

// Scripts compiled by a relative name from their folder, as the engine compiles Main.fe.
class MessageTest : public ScriptTest {
  protected:
    // The base class must go first, because it makes the directory that is entered here.
    void SetUp() override {
        ScriptTest::SetUp();
        char *cwd = getcwd(nullptr, 0);
        home_ = cwd;
        std::free(cwd);
        ASSERT_EQ(0, chdir(dir_.c_str()));
    }
    // In the opposite order to SetUp: the directory is left before the base class removes it.
    void TearDown() override {
        EXPECT_EQ(0, chdir(home_.c_str()));
        ScriptTest::TearDown();
    }

    void write(const std::string &name, const std::string &text) { std::ofstream(name) << text; }

    std::string home_;
};

TEST_F(MessageTest, EachErrorAndWarningIsAMessageWithItsPlace) {
    // `run` says that the script is expected to compile and is then executed. Without it, the
    // compile itself must fail.
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;  // Main.fe first
        bool run;
        std::vector<Seen> expected;
    };
    // A used file's code that fails during compilation is marked 0 for atRunTime, although it was
    // running. The place is the line in the used file, not the `uses` that named it. A handled
    // error expects no messages at all.
    const std::vector<Case> cases = {
        {"a syntax error",
         {{"Main.fe", "number x = 1;\nfunction late() { }\n"}},
         false,
         {{kError, 0, "Main.fe", 2, "syntax error, unexpected T_FUNCTION, expecting $end", ""}}},
        {"a missing used module, placed at its `uses`",
         {{"Main.fe", "// game\n\nuses \"walls.fe\";\n"}},
         false,
         {{kError, 0, "Main.fe", 3, "Unable to find script module 'walls.fe'", ""}}},
        {"an error in a used file",
         {{"Main.fe", "uses \"lib.fe\";\n"}, {"lib.fe", "namespace L {\n    number n = 2 + 2;\n}\n"}},
         false,
         {{kError, 0, "lib.fe", 2, "syntax error, unexpected T_PLUS, expecting ';'", ""}}},
        {"a used file's code failing while the script compiles",
         {{"Main.fe", "uses \"lib.fe\";\n"}, {"lib.fe", "number n = 0;\nn = n / 0;\n"}},
         false,
         {{kError, 0, "lib.fe", 2, "Divide By Zero Error", ""}}},
        {"a semantic error",
         {{"Main.fe", "function f() {\n    number x;\n    number x;\n}\n"}},
         false,
         {{kError, 0, "Main.fe", 3, "A variable called \"x\" already exists within the same scope", ""}}},
        {"a run-time error",
         {{"Main.fe", "number n = 0;\n\nn = n / 0;\n"}},
         true,
         {{kError, 1, "Main.fe", 3, "Divide By Zero Error", ""}}},
        {"a raised error object, its line break left to the log",
         {{"Main.fe", "function f() {\n    raise new Error(\"no\\n\");\n}\nf();\n"}},
         true,
         {{kError, 1, "Main.fe", 2, "no", ""}}},
        {"a warning of a script that compiles and runs",
         {{"Main.fe", "class A extends Nope { }\n"}},
         true,
         {{kWarning, 0, "Main.fe", 1, "Parent class Nope does not exist. Not inheriting from it for A.",
           ""}}},
        {"a syntax error's likely cause, in a used file",
         {{"Main.fe", "uses \"lib.fe\";\n"}, {"lib.fe", "string s = \"open;\n"}},
         false,
         {{kError, 0, "lib.fe", 2, "syntax error, unexpected $undefined",
           "the string opened on line 1 is not closed"}}},
        {"a call no overload takes, with the forms they accept",
         {{"Main.fe", "function f(number a) { }\nfunction f(string a, array b) { }\nf();\n"}},
         true,
         {{kError, 1, "Main.fe", 3, "Unable to find method (null).f() that accepts the parameters passed.",
           "f accepts (number) or (string,array)"}}},
        {"a handled error, gone from the log and the messages",
         {{"Main.fe", "number n = 0;\nmonitor { n = n / 0; } handle { n = 1; }\n"}},
         true,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[name, text] : c.files) write(name, text);
        script_ = ferite_script_compile("Main.fe");
        EXPECT_EQ(!c.run, ferite_has_compile_error(script_) == 1);
        if (c.run) {
            // A warning alone, or no message, still means success. Only a row whose first message
            // is an error expects execute to answer 0.
            bool fails = !c.expected.empty() && c.expected[0].kind == kError;
            EXPECT_EQ(!fails, ferite_script_execute(script_) == 1);
        }
        EXPECT_EQ(c.expected, messagesOf(script_));
        EXPECT_EQ(nullptr, ferite_message(script_, -1));
        ferite_script_delete(script_);
        script_ = nullptr;
        // The next row must not find this one's files, such as a lib.fe left over from an earlier
        // case.
        for (const auto &file : c.files) std::remove(file.first.c_str());
    }
}

// The log still reads as it did: the messages are a second view of the same entries.
TEST_F(MessageTest, TheLogIsUnchangedBesideTheMessages) {
    write("Main.fe", "uses \"walls\";\n");
    script_ = ferite_script_compile("Main.fe");
    // The log has three lines for this one failure. The last two follow from the first, so there
    // is a single message, with the place of the `uses`.
    EXPECT_EQ(
        "Error: Unable to find script module 'walls'\n"
        "Error: Unable to find module 'walls'\n"
        "Error: Fatal error compiling script \"Main.fe\"\n",
        log());
    EXPECT_EQ((std::vector<Seen>{{kError, 0, "Main.fe", 1, "Unable to find script module 'walls'", ""}}),
              messagesOf(script_));
}

// An editor's unsaved text is compiled in place of the file on disk, its `uses` looked up as the
// file's would be.
TEST_F(MessageTest, CompiledTextStandsForTheFileOnDisk) {
    write("lib.fe", "namespace L { number n = 7; }\n");
    write("Main.fe", "uses \"lib.fe\";\nEngine.printLine(\"\" + L.n);\n");
    script_ = ferite_script_compile_text("Main.fe", "uses \"lib.fe\";\n\nnumber x = L.n\n");
    EXPECT_EQ((std::vector<Seen>{{kError, 0, "Main.fe", 4, "syntax error, unexpected $end", ""}}),
              messagesOf(script_));
    EXPECT_EQ(std::string("Main.fe"), ferite_script_source_file(script_, 0));
    ferite_script_delete(script_);

    // Now the other way round: the file on disk would not parse, and the text passed in is
    // correct. Its `uses` still finds lib.fe on disk, so the script prints 7.
    write("Main.fe", "this does not parse\n");
    script_ = ferite_script_compile_text("Main.fe", "uses \"lib.fe\";\nEngine.printLine(\"\" + L.n);\n");
    ASSERT_EQ(0, ferite_has_compile_error(script_));
    registerAll();
    EXPECT_EQ(1, ferite_script_execute(script_));
    EXPECT_EQ((std::vector<std::string>{"7"}), g_output);
    EXPECT_EQ(0, ferite_message_count(script_));
}

}  // namespace
