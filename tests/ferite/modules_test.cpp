// The built-in modules through the embedding interface, for what the corpus
// scripts cannot show: clashes with a script's own namespaces, the host
// registering over module functions, standard input with content, raw bytes
// on standard output, booleans passed as numbers and the parameter kinds that
// every module function declares.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ferite.h"

namespace {

// The directory is made once, on the first call, and each later call returns the same path, so
// files written by one test are still there for the next. The pattern is a local array because
// mkdtemp replaces the six X characters in place.
std::string tempDir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/ferite-modules-XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return dir;
}

// Replaces earlier content. The stream is a temporary, so it is flushed and closed by the end of
// that statement, and the file is complete before its path is returned. Binary mode keeps line
// ends such as "\r\n" unchanged.
std::string writeFile(const std::string &name, const std::string &content) {
    std::string path = tempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Returns the whole file byte for byte, zero bytes included. A file that cannot be opened gives an
// empty string.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Points one of the standard descriptors at a file for the lifetime of the object.
class Redirect {
  public:
    Redirect(FILE *stream, const std::string &path, int flags) : stream_(stream) {
        // Text still buffered belongs to the old target; without this flush it would end up in the
        // new file.
        std::fflush(stream_);
        // A second descriptor keeps the original target open, so the destructor can put it back.
        saved_ = dup(fileno(stream_));
        int fd = open(path.c_str(), flags, 0600);
        // Replaces the descriptor underneath the stream, so both stdio calls and direct writes to
        // that number reach the file. The number then holds the file open by itself, which is why
        // fd can be closed.
        dup2(fd, fileno(stream_));
        close(fd);
        // A script that read to the end of input leaves the end-of-file flag set on the stream;
        // without clearing it the next script could find its input finished before reading
        // anything.
        clearerr(stream_);
    }
    ~Redirect() {
        // This has to come before the descriptor is restored, or the last buffered output would go
        // to the original target and be missing from the file.
        std::fflush(stream_);
        dup2(saved_, fileno(stream_));
        close(saved_);
        clearerr(stream_);
    }

  private:
    FILE *stream_;
    int saved_;
};

struct ScriptRun {
    bool compiled = false;
    std::string out;  // standard output
    std::string log;  // compile or run-time error log
};

using Host = void (*)(FeriteScript *);

// Default for runScript, which calls its host without testing for null.
void noHost(FeriteScript *) {}

// Copies the log into a string and releases the engine's buffer, so the caller has nothing to
// free. A null log becomes empty text.
std::string takeLog(FeriteScript *script) {
    char *log = ferite_get_error_log(script);
    std::string text = log ? log : "";
    ferite_free(log);
    return text;
}

// Compiles and runs `source` as Main.fe with `input` on standard input.
// Standard error is captured with standard output when `mergeErrors` is set.
ScriptRun runScript(const std::string &source, const std::string &input = "", Host host = noHost,
                    bool mergeErrors = false) {
    std::string main = writeFile("Main.fe", source);
    std::string in = writeFile("stdin.txt", input);
    // Created empty in advance because the redirections below open with neither O_CREAT nor
    // O_TRUNC: the file must exist, and text from the previous run must be gone.
    std::string out = writeFile("stdout.txt", "");
    // When merged, both streams open the same file separately. O_APPEND makes each write land at
    // the current end; with their own offsets they would overwrite each other.
    std::string errors = mergeErrors ? out : writeFile("stderr.txt", "");
    ScriptRun run;
    {
        // The redirections last until the end of this block. Their destructors flush the streams,
        // so the output must be read back after the block, and anything printed while the script
        // is deleted is still captured.
        Redirect input_(stdin, in, O_RDONLY);
        Redirect output(stdout, out, O_WRONLY | O_APPEND);
        Redirect errorOutput(stderr, errors, O_WRONLY | O_APPEND);
        FeriteScript *script = ferite_script_compile(main.c_str());
        run.compiled = !ferite_has_compile_error(script);
        if (run.compiled) {
            // The host runs between compiling and executing: the modules named by uses are already
            // in place, so it can register over their functions, and a script may call functions
            // that did not exist when it was compiled.
            host(script);
            ferite_script_execute(script);
        }
        // Taken on both paths, and before the deletion, since the log is asked of the script.
        run.log = takeLog(script);
        ferite_script_delete(script);
    }
    run.out = readFile(out);
    return run;
}

// The engine is started once for the whole suite, while runScript compiles a new script on each
// call. State the engine keeps outside a script could therefore pass from one test to another.
class Modules : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ferite_init(0, nullptr);
        ASSERT_EQ(chdir(tempDir().c_str()), 0);  // uses finds files beside Main.fe
    }
    static void TearDownTestSuite() { ferite_deinit(); }
};

// The expected messages differ by name: a script's Number or Console clashes as a whole, while a
// Math namespace declared before the uses line clashes only on the member both define. The last
// two cases cover lookup instead: module names are case-sensitive, and an unknown name fails even
// beside a known one.
TEST_F(Modules, ScriptDeclarationsThatClashWithAModuleFailToCompile) {
    struct Case {
        const char *source;
        const char *message;
    } cases[] = {
        {"namespace Number { }\nuses \"math\";\n", "A namespace element called 'Number' already exists."},
        {"namespace Console { }\nuses \"console\";\n",
         "A namespace element called 'Console' already exists."},
        {"class Math { }\nuses \"math\";\n", "A namespace element called 'Math' already exists."},
        {"uses \"math\";\nnamespace Math { }\n", "A namespace element called 'Math' already exists."},
        {"namespace Math { function pi() { return 3; } }\nuses \"math\";\n",
         "There is already a function 'pi' with the parameter signature () in the namespace Math."},
        {"namespace Math { function max(number a, number b) { return a; } }\nuses \"math\";\n",
         "There is already a function 'max' with the parameter signature (number,number) in the namespace "
         "Math."},
        {"namespace Math { number pi; }\nuses \"math\";\n",
         "There is already an item named pi in the Math namespace (could be a variable, namespace or "
         "class)."},
        {"namespace Math { class Complex { } }\nuses \"math\";\n",
         "An item 'Complex' already exists so the class can't be created."},
        {"uses \"Console\";\n", "Unable to find module 'Console'"},
        {"uses \"console\", \"nosuchmodule\";\n", "Unable to find script module 'nosuchmodule'"},
    };
    for (const Case &c : cases) {
        ScriptRun run = runScript(c.source);
        EXPECT_FALSE(run.compiled) << c.source;
        // Searches for the message as a part of the log, so text around it does not matter.
        EXPECT_NE(run.log.find(c.message), std::string::npos) << c.source << "\nlog: " << run.log;
    }
}

TEST_F(Modules, ModuleNamesThatLoadAndWhatEachBrings) {
    // Module "number" brings Number without Math. The script still compiles, and the missing name
    // becomes a run-time error that monitor catches. The error text ends in a newline and println
    // adds another, hence the blank line.
    ScriptRun number = runScript(
        "uses \"number\", \"console\";\nConsole.println(Number.sqrt(81));\n"
        "monitor { Math.pi(); } handle { Console.println(err.str); }\n");
    EXPECT_EQ(number.out, "9.000000\nError: Can't find item named 'Math'\n\n") << number.log;

    ScriptRun compiled = runScript("uses \"math.fec\", \"console.fec\";\nConsole.println(Math.max(1, 2));\n");
    EXPECT_EQ(compiled.out, "2.000000\n") << compiled.log;

    // The file stays in the shared directory, so later tests that use "math" also run with it
    // present.
    writeFile("math.fe", "Console.println(\"the file, not the module\");\n");
    ScriptRun shadowed = runScript("uses \"console\", \"math\";\nConsole.println(Math.pi());\n");
    EXPECT_EQ(shadowed.out, "3.141593\n") << shadowed.log;
}

// Reads the first parameter as a string without checking, relying on the "s" signature it is
// registered with. puts adds the newline and goes through the buffered stdout.
FE_NATIVE_FUNCTION(hostPrintLine) {
    puts(params[0]->data.sval->data);  // as the engine prints
    FE_RETURN_VOID;
}

void registerHostPrintLine(FeriteScript *script) {
    FeriteNamespace *engine = ferite_register_namespace(script, "Engine", script->mainns);
    ferite_register_ns_function(
        script, engine, ferite_create_external_function(script, "printLine", (void *)hostPrintLine, "s"));
}

// 99 is a value that rounding 2.5 or 7.2 cannot give, so the output shows which function ran.
FE_NATIVE_FUNCTION(hostRound) { FE_RETURN_LONG(99); }

// Needs a script that has loaded a module bringing Number, because it looks the namespace up
// instead of creating it.
void registerHostRound(FeriteScript *script) {
    FeriteNamespaceBucket *b = ferite_find_namespace(script, script->mainns, "Number", FENS_NS);
    ASSERT_NE(b, nullptr);
    FeriteFunction *f =
        ferite_register_ns_function(script, (FeriteNamespace *)b->data,
                                    ferite_create_external_function(script, "round", (void *)hostRound, "n"));
    EXPECT_NE(f, nullptr);
}

// Both call forms must reach the replacement: Number.round(2.5) and (7.2).round() each print 99.
// Number.sqrt(4) still gives 2.000000, so its neighbours are untouched.
TEST_F(Modules, HostFunctionRegisteredOverAModuleFunctionIsTheOneScriptsGet) {
    ScriptRun run = runScript(
        "uses \"math\", \"console\";\n"
        "Console.println(\"\" + Number.round(2.5) + \" \" + (7.2).round() + \" \" + Number.sqrt(4));\n",
        "", registerHostRound);
    EXPECT_EQ(run.out, "99 99 2.000000\n") << run.log;
}

// Five reads meet three lines. The first two return their line ends and leave eos() false; "last"
// has no line end, so reading it runs into the end and eos() turns true. The remaining reads
// return empty strings.
TEST_F(Modules, ReadlnKeepsLineEndsAndGivesEmptyStringsAtTheEnd) {
    ScriptRun run = runScript(
        "uses \"console\";\nnumber i;\n"
        "for (i = 0; i < 5; i++) Console.println(\"[\" + Console.readln() + \"] \" + Console.stdin.eos());\n",
        "one\r\n\nlast");
    EXPECT_EQ(run.out, "[one\r\n] false\n[\n] false\n[last] true\n[] true\n[] true\n") << run.log;
}

TEST_F(Modules, ConsoleWritesEveryByteAndHonoursTheEndOfLine) {
    ScriptRun run = runScript(
        "uses \"console\";\n"
        "Console.print(\"a\\0b\");\n"
        "Console.stdout.setEndOfLine(\"\\r\\n\");\n"
        "Console.println(Console.stdout.getDescriptor());\n");
    // The length is given because the text contains a zero byte; without it the string would stop
    // after "a". The six bytes are a, zero, b, the descriptor 1, and the new line end.
    EXPECT_EQ(run.out, std::string("a\0b1\r\n", 6)) << run.log;
}

// Both streams share one file, so its order is the order in which text left the buffers. "out "
// and "host" must come before "err" although the script never flushes.
TEST_F(Modules, StandardOutputIsWrittenOutBeforeAnythingGoesToStandardError) {
    ScriptRun run = runScript(
        "uses \"console\";\n"
        "Console.print(\"out \");\n"
        "Engine.printLine(\"host\");\n"
        "Console.printErr(\"err\");\n"
        "Console.printlnErr(\"\");\n"
        "Console.println(\"out again\");\n",
        "", registerHostPrintLine, true);
    EXPECT_EQ(run.out, "out host\nerr\nout again\n") << run.log;
}

// The result keeps each function's own number kind: sqrt and max print 1.000000, abs and round
// print 1 and 0. isLong(true) is false, so a boolean is converted without counting as a long.
TEST_F(Modules, BooleansPassedAsNumbersCountAsOneAndZero) {
    ScriptRun run = runScript(
        "uses \"math\", \"console\";\n"
        "Console.println(\"\" + Number.sqrt(true) + \" \" + Math.max(true, 0) + \" \" + "
        "Number.abs(true) + \" \" + Number.round(false) + \" \" + Number.isLong(true));\n");
    EXPECT_EQ(run.out, "1.000000 1.000000 1 0 false\n") << run.log;
}

// Every module function declares what it takes: an argument of another kind fails the lookup
// instead of reaching the function.
TEST_F(Modules, EveryFunctionRefusesArgumentsItsParametersDoNotDeclare) {
    struct Case {
        const char *call;
        const char *refused;  // the call as the lookup error names it
    } cases[] = {
        {"Number.abs(\"x\")", "Number.abs(string)"},
        {"Number.floor(\"x\")", "Number.floor(string)"},
        {"Number.ceil(\"x\")", "Number.ceil(string)"},
        {"Number.round(\"x\")", "Number.round(string)"},
        {"Number.sqrt(\"x\")", "Number.sqrt(string)"},
        {"Number.pow(2, \"x\")", "Number.pow(number,string)"},
        {"Number.exp(\"x\")", "Number.exp(string)"},
        {"Number.log(\"x\")", "Number.log(string)"},
        {"Number.log10(\"x\")", "Number.log10(string)"},
        {"Number.sin(\"x\")", "Number.sin(string)"},
        {"Number.cos(\"x\")", "Number.cos(string)"},
        {"Number.tan(\"x\")", "Number.tan(string)"},
        {"Number.asin(\"x\")", "Number.asin(string)"},
        {"Number.acos(\"x\")", "Number.acos(string)"},
        {"Number.atan(\"x\")", "Number.atan(string)"},
        {"Number.atan2(\"x\", 1)", "Number.atan2(string,number)"},
        {"Number.isLong(\"x\")", "Number.isLong(string)"},
        {"Number.isDouble(null)", "Number.isDouble(object)"},
        {"Number.times([])", "Number.times(array)"},
        {"Math.pi(1)", "Math.pi(number)"},
        {"Math.max(1, \"x\")", "Math.max(number,string)"},
        {"Math.min(\"x\", 1)", "Math.min(string,number)"},
        {"Math.getRandMax(1)", "Math.getRandMax(number)"},
        {"Math.rand(1)", "Math.rand(number)"},
        {"Math.srand(\"x\")", "Math.srand(string)"},
        {"Math.seed(1)", "Math.seed(number)"},
        {"Math.randomNumber(1, \"x\")", "Math.randomNumber(number,string)"},
        {"Math.randomBitPattern(\"x\")", "Math.randomBitPattern(string)"},
        {"Console.init(1)", "Console.init(number)"},
    };
    // All calls go into one script, each in its own monitor block so that a refusal does not stop
    // the ones after it. The expected text grows in the same order, so a call that is wrongly
    // accepted shows up as a missing line.
    std::string source = "uses \"math\", \"console\";\n", expected;
    for (const Case &c : cases) {
        source += std::string("monitor { ") + c.call + "; } handle { Console.print(err.str); }\n";
        expected += std::string("Error: Unable to find method ") + c.refused +
                    " that accepts the parameters passed.\n";
    }
    ScriptRun run = runScript(source);
    EXPECT_EQ(run.out, expected) << run.log;
}

// The line end is changed while println's argument is being evaluated, so that same line already
// ends in "|" and a newline.
TEST_F(Modules, StreamMethodsTakeWhatTheyDeclareAndAnswerAsDocumented) {
    ScriptRun run = runScript(
        "uses \"console\";\n"
        "monitor { Console.stdin.read(\"x\"); } handle { Console.print(err.str); }\n"
        "monitor { Console.stdout.setEndOfLine(5); } handle { Console.print(err.str); }\n"
        "Console.println(\"\" + Console.stdout.setEndOfLine(\"|\\n\") + \" \" + "
        "Console.stdout.flush() + \" \" + Console.stdout.getDescriptor());\n");
    EXPECT_EQ(run.out,
              "Error: Unable to find method 'read(string)' in object created from class "
              "'Stream.StdioStream' (it could be static)\n"
              "Error: Unable to find method 'setEndOfLine(number)' in object created from class "
              "'Stream.StdioStream' (it could be static)\n"
              "true true 1|\n")
        << run.log;
}

// 2147483647.4 rounds down and still fits. 2147483647.5 rounds to 2147483648, one past the largest
// 32-bit value, and gives -2147483648, as does 10 to the power 400, which is beyond a double. The
// abs argument is the most negative value tried whose positive counterpart fits.
TEST_F(Modules, RoundingAtThe32BitEdges) {
    ScriptRun run = runScript(
        "uses \"math\", \"console\";\n"
        "Console.println(\"\" + Number.round(2147483647.4) + \" \" + Number.round(-2147483648.4) + "
        "\" \" + Number.round(2147483647.5) + \" \" + Number.round(Number.pow(10, 400)) + \" \" + "
        "Number.abs(-2147483647));\n");
    EXPECT_EQ(run.out, "2147483647 -2147483648 -2147483648 -2147483648 2147483647\n") << run.log;
}

TEST_F(Modules, EveryScriptStartsAsIfSeededWithOne) {
    const char *source =
        "uses \"math\", \"console\";\nnumber first = Math.rand();\n"
        "Math.srand(1);\nConsole.println(first == Math.rand());\n";
    // Leaves the generator seeded with 77 and one number further on, so a state carried over would
    // make the next script's first number differ.
    runScript("uses \"math\";\nMath.srand(77); Math.rand();\n");
    EXPECT_EQ(runScript(source).out, "true\n");
    // Repeated because the run before it has itself drawn numbers.
    EXPECT_EQ(runScript(source).out, "true\n");
}

// The seeds are a value too large for a double, a negative one, and 4294967301, which is 2 to the
// power 32 plus 5. Only the number drawn after the first is checked; the other two must merely let
// the script reach its last line.
TEST_F(Modules, SeedsOutsideThe32BitRangeStillSeed) {
    ScriptRun run = runScript(
        "uses \"math\", \"console\";\nnumber a;\n"
        "Math.srand(Number.pow(10, 400)); a = Math.rand();\n"
        "Math.srand(-5); Math.srand(4294967301.0);\n"
        "Console.println(Number.isLong(a) && a >= 0);\n");
    EXPECT_EQ(run.out, "true\n") << run.log;
}

}  // namespace
