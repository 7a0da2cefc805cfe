// The "console" module: Console.print/println to standard output and error,
// Console.readln from standard input, and the stream objects behind them.
//
// Output goes through C's stdout, the same buffered stream the host prints
// with, so Console text and host text stay in program order.
#include <cstdio>
#include <iterator>
#include <string>

#include "../vm.h"
#include "modules.h"

namespace fe::modules {

namespace {

// One per standard descriptor, for the whole process: the descriptors are too.
struct StdStream {
    // Equals the stream's index in standardStreams and streamVariables. 0 is read from, 1 and 2
    // are written to.
    int descriptor;
    FILE *file() const { return descriptor == 0 ? stdin : descriptor == 1 ? stdout : stderr; }
    // Appended by writeln, and the suffix that makes write flush. As the state is per process, a
    // change made by one script shows in the others until initStreams sets "\n" again.
    std::string endOfLine = "\n";
    // Set once a read has actually run into EOF, not when the last byte is handed out. With input
    // "ab\n", the first readln gives "ab\n" and leaves this false; the second gives "" and sets
    // it. initStreams does not clear it.
    bool metEnd = false;
};

// Stream objects point into this array through odata without owning it, so their release must not
// free the state.
StdStream standardStreams[3] = {{0}, {1}, {2}};

const char *const streamVariables[3] = {"stdin", "stdout", "stderr"};

// The cast is unchecked: odata has to be null or point at a StdStream. Callers handle the null
// result.
StdStream *streamOf(FeriteObject *self) { return self ? (StdStream *)self->odata : nullptr; }

// An empty tail counts as no match; otherwise every write would flush after setEndOfLine(""). The
// size test comes before the subtraction, which would wrap for a text shorter than the tail.
bool endsWith(const std::string &text, const std::string &tail) {
    return !tail.empty() && text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Writes by length, so NUL bytes inside the text go out too.
void writeText(StdStream &stream, const std::string &text, bool flush) {
    if (stream.descriptor == 2) std::fflush(stdout);  // what came before shows first
    std::fwrite(text.data(), 1, text.size(), stream.file());
    if (flush) std::fflush(stream.file());
}

// Reads up to `limit` bytes, stopping after `stop` when it is not EOF.
std::string readBytes(StdStream &stream, size_t limit, int stop) {
    std::fflush(stdout);  // a prompt written before reading must be visible
    std::string out;
    while (out.size() < limit) {
        // An int, so that EOF stays distinct from the byte 0xFF. For the same reason a `stop` of
        // EOF matches no byte, and just the limit or the end of input finishes the read.
        int c = std::getc(stdin);
        // Bytes collected before the end are still returned, so a last line without "\n" is not
        // lost.
        if (c == EOF) {
            stream.metEnd = true;
            break;
        }
        out += (char)c;
        // Tested after the append: the stop byte is part of the result.
        if (c == stop) break;
    }
    return out;
}

// FE_RETURN_CSTR for text that may hold NUL bytes.
FeriteVariable *stringResult(FeriteScript *script, const std::string &text) {
    // A length of 0 would mean "up to the first NUL", which for "" is right too.
    FE_RETURN_VAR(ferite_create_string_variable_from_ptr(
        script, "external_function_return_string_", text.data(), text.size(), FE_CHARSET_DEFAULT, FE_STATIC));
}

// Hands on raise's result, so a method can raise and leave in one return statement.
FeriteVariable *notOpen(FeriteScript *script, const char *what) {
    return raise(script, std::string("This stream is not open for ") + what);
}

// Null for stdin as well as for an object without stream state; the caller reports both the same
// way.
StdStream *writable(FeriteObject *self) {
    StdStream *s = streamOf(self);
    return s && s->descriptor != 0 ? s : nullptr;
}

StdStream *readable(FeriteObject *self) {
    StdStream *s = streamOf(self);
    return s && s->descriptor == 0 ? s : nullptr;
}

// Reads sval without looking at the type, so it is meant for parameters declared "s" in
// streamMethods.
std::string stringArg(const FeriteVariable *v) { return stdString(v->data.sval); }

}  // namespace

// Flushes only when the text ends with the stream's line ending: by default "done\n" appears at
// once, while "50%" may wait in C's buffer for a later flush or read. Returns the length in bytes.
static FE_NATIVE_FUNCTION(streamWrite) {
    StdStream *s = writable(FE_CONTAINER_TO_OBJECT);
    if (!s) return notOpen(script, "writing");
    std::string text = stringArg(params[0]);
    writeText(*s, text, endsWith(text, s->endOfLine));
    FE_RETURN_LONG((int32_t)text.size());
}

// The returned length includes the line ending: "ab" with the default ending gives 3.
static FE_NATIVE_FUNCTION(streamWriteln) {
    StdStream *s = writable(FE_CONTAINER_TO_OBJECT);
    if (!s) return notOpen(script, "writing");
    std::string text = stringArg(params[0]) + s->endOfLine;
    writeText(*s, text, true);
    FE_RETURN_LONG((int32_t)text.size());
}

static FE_NATIVE_FUNCTION(streamFlush) {
    if (StdStream *s = writable(FE_CONTAINER_TO_OBJECT)) std::fflush(s->file());
    FE_RETURN_TRUE;
}

// Stops at '\n' whatever setEndOfLine was given, and keeps it in the result. A blank line is
// therefore "\n", and "" means the input has ended.
static FE_NATIVE_FUNCTION(streamReadln) {
    StdStream *s = readable(FE_CONTAINER_TO_OBJECT);
    if (!s) return notOpen(script, "reading");
    return stringResult(script, readBytes(*s, std::string::npos, '\n'));
}

static FE_NATIVE_FUNCTION(streamRead) {
    StdStream *s = readable(FE_CONTAINER_TO_OBJECT);
    if (!s) return notOpen(script, "reading");
    double wanted = numberArg(params[0]);
    // Zero, negative numbers and NaN read nothing, and fractions are cut: 2.7 reads 2 bytes. The
    // cap comes before the cast because converting a double too large for size_t is undefined.
    size_t limit = wanted > 0 ? (wanted < 1e9 ? (size_t)wanted : (size_t)1e9) : 0;
    return stringResult(script, readBytes(*s, limit, EOF));
}

static FE_NATIVE_FUNCTION(streamGetc) {
    StdStream *s = readable(FE_CONTAINER_TO_OBJECT);
    if (!s) return notOpen(script, "reading");
    return stringResult(script, readBytes(*s, 1, EOF));
}

// Stays false for the output streams, since readBytes is reached through readable() alone.
static FE_NATIVE_FUNCTION(streamEos) {
    StdStream *s = streamOf(FE_CONTAINER_TO_OBJECT);
    FE_RETURN_BOOL(s && s->metEnd);
}

static FE_NATIVE_FUNCTION(streamSetEndOfLine) {
    if (StdStream *s = streamOf(FE_CONTAINER_TO_OBJECT)) s->endOfLine = stringArg(params[0]);
    FE_RETURN_TRUE;
}

static FE_NATIVE_FUNCTION(streamGetDescriptor) {
    StdStream *s = streamOf(FE_CONTAINER_TO_OBJECT);
    FE_RETURN_LONG(s ? s->descriptor : -1);
}

// The Console functions call "write", "writeln" and "readln" by name, so an object a script puts
// in place of a stream needs those methods; "print" and "println" are not looked up by them.
static const FeriteNativeEntry streamMethods[] = {
    {"write", streamWrite, "s"},
    {"writeln", streamWriteln, "s"},
    {"print", streamWrite, "s"},
    {"println", streamWriteln, "s"},
    {"flush", streamFlush, ""},
    {"readln", streamReadln, ""},
    {"read", streamRead, "n"},
    {"getc", streamGetc, ""},
    {"eos", streamEos, ""},
    {"setEndOfLine", streamSetEndOfLine, "s"},
    {"getDescriptor", streamGetDescriptor, ""},
};

// Calls `method` of the object held in Console.<variable>: the Console
// functions are defined in terms of the stream objects, which scripts may
// replace. The method's result is stored in `result`.
static bool callStream(FeriteScript *script, FeriteNamespace *console, const char *variable,
                       const char *method, FeriteVariable *args, int argc, FeriteVariable &result) {
    // Looked up on every call, so an object assigned to Console.stdout takes effect with the next
    // print. The failures before callFunction leave `result` untouched, which is why callers start
    // it as void.
    FeriteNamespaceBucket *b = ferite_find_namespace(script, console, variable, FENS_VAR);
    FeriteVariable *holder = b ? deref((FeriteVariable *)b->data) : nullptr;
    if (!holder || holder->type != F_VAR_OBJ) {
        raise(script, std::string("Console.") + variable + " does not hold a stream object");
        return false;
    }
    // Has to precede objectOf: a variable of object type may still hold null.
    if (!holder->data.oval) {
        raise(script, std::string("Trying to access method '") + method + "' in a null object.");
        return false;
    }
    Object *target = objectOf(*holder);
    FeriteFunction *f = pickOverload(findMethod(target->klass, method), args, argc);
    if (!f) {
        raise(script, std::string("Unable to find method '") + method + "(" + argTypes(args, argc) +
                          ")' in object created from class '" + classPath(target->klass) +
                          "' (it could be static)");
        return false;
    }
    FeriteVariable self = *holder;
    return callFunction(S(script), f, self, args, argc, result);
}

static FeriteVariable *printText(FeriteScript *script, void *console, const char *variable,
                                 const char *method, FeriteVariable *value) {
    std::string text;
    // The value becomes text before the method is chosen, so the overload is picked for a string
    // argument whatever was printed. If the conversion fails, nothing is written.
    if (!appendText(S(script), text, *value)) FE_RETURN_VOID;
    FeriteVariable arg = makeString(text);
    FeriteVariable result = makeVoid();
    callStream(script, (FeriteNamespace *)console, variable, method, &arg, 1, result);
    // Released whether or not the call succeeded. The byte count from the stream's method is
    // dropped, as Console's print functions return void.
    release(result);
    release(arg);
    FE_RETURN_VOID;
}

static FE_NATIVE_FUNCTION(consolePrintln) {
    return printText(script, __container__, "stdout", "writeln", params[0]);
}
static FE_NATIVE_FUNCTION(consolePrint) {
    return printText(script, __container__, "stdout", "write", params[0]);
}
static FE_NATIVE_FUNCTION(consolePrintlnErr) {
    return printText(script, __container__, "stderr", "writeln", params[0]);
}
static FE_NATIVE_FUNCTION(consolePrintErr) {
    return printText(script, __container__, "stderr", "write", params[0]);
}

static FE_NATIVE_FUNCTION(consoleReadln) {
    FeriteVariable result = makeVoid();
    std::string line;
    // A failed call, or a replacement readln that returns something other than a string, yields
    // "". The text is copied out before `result` is released.
    if (callStream(script, FE_CONTAINER_TO_NS, "stdin", "readln", nullptr, 0, result) &&
        result.type == F_VAR_STR)
        line = stdString(result.data.sval);
    release(result);
    return stringResult(script, line);
}

static FeriteVariable *newStreamObject(FeriteScript *script, FeriteClass *klass, StdStream &state) {
    FeriteVariable *object = ferite_build_object(script, klass);
    object->data.oval->odata = &state;
    return object;
}

// (Re)creates the three stream objects in Console.stdin/stdout/stderr.
static void initStreams(FeriteScript *script, FeriteNamespace *console) {
    FeriteNamespaceBucket *b = ferite_find_namespace(script, script->mainns, "Stream.StdioStream", FENS_CLS);
    // Without the class nothing is changed, so declareStreamClass has to have run first.
    if (!b) return;
    for (int fd = 0; fd < 3; fd++) {
        standardStreams[fd].endOfLine = "\n";
        FeriteVariable *object = newStreamObject(script, (FeriteClass *)b->data, standardStreams[fd]);
        FeriteNamespaceBucket *slot = ferite_find_namespace(script, console, streamVariables[fd], FENS_VAR);
        // On a repeated init the existing variable is kept and given the new object, which also
        // undoes a script's replacement. On the first one, the object itself is registered as the
        // variable and must not be destroyed here.
        if (slot) {
            assignRaw(*deref((FeriteVariable *)slot->data), *object);
            ferite_variable_destroy(script, object);
        } else {
            ferite_register_ns_variable(script, console, streamVariables[fd], object);
        }
    }
}

static FE_NATIVE_FUNCTION(consoleInit) {
    initStreams(script, FE_CONTAINER_TO_NS);
    FE_RETURN_VOID;
}

static const FeriteNativeEntry consoleFunctions[] = {
    {"println", consolePrintln, "v"},   {"print", consolePrint, "v"},  {"printlnErr", consolePrintlnErr, "v"},
    {"printErr", consolePrintErr, "v"}, {"readln", consoleReadln, ""}, {"init", consoleInit, ""},
};

// Compares function addresses against the table, so a new entry there is recognised without a
// change here. The stream objects' methods do not count.
bool isConsoleFunction(FeriteNativeFunction fn) {
    for (const FeriteNativeEntry &e : consoleFunctions)
        if (e.function == fn) return true;
    return false;
}

static FeriteClass *declareStreamClass(FeriteScript *script, std::vector<std::string> &errors) {
    FeriteNamespace *ns = openNamespace(script, script->mainns, "Stream", false, errors);
    if (!ns) return nullptr;
    // A clash makes loadConsole fail before the Console functions are added or the streams
    // created.
    if (ferite_find_namespace(script, ns, "StdioStream", 0)) {
        errors.push_back("An item 'StdioStream' already exists so the class can't be created.");
        return nullptr;
    }
    FeriteClass *klass = ferite_register_inherited_class(script, ns, "StdioStream", nullptr);
    for (const FeriteNativeEntry &m : streamMethods)
        ferite_register_class_function(
            script, klass, ferite_create_external_function(script, m.name, (void *)m.function, m.signature),
            0);
    return klass;
}

bool loadConsole(FeriteScript *script, std::vector<std::string> &errors) {
    // A repeated load returns here, before initStreams, and so keeps line endings and replaced
    // stream objects as they are.
    if (alreadyLoaded(script, "Console", "readln", consoleReadln)) return true;
    FeriteNamespace *console = openNamespace(script, script->mainns, "Console", true, errors);
    if (!console || !declareStreamClass(script, errors) ||
        !addFunctions(script, console, consoleFunctions, std::size(consoleFunctions), errors))
        return false;
    initStreams(script, console);
    return true;
}

}  // namespace fe::modules
