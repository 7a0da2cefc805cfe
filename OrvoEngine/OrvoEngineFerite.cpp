// Engine functions for console output, message boxes, reading INI files and writing files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "OrvoEngineInternal.h"
#include "ini.h"

namespace orvo {

// ---------------------------------------------------------------------------------------------
// Console output and message boxes
// ---------------------------------------------------------------------------------------------

FE_NATIVE_FUNCTION(_OrvoEngine_FeritePrintLine) {
    FeriteString *str = nullptr;
    ferite_get_parameters(params, 1, &str);
    puts(str->data);
    // out at once, whatever standard output is: a log or a pipe keeps the lines of a program
    // that is killed, and they stay in order with the error log on standard error
    fflush(stdout);
    FE_RETURN_VOID;
}

// Blocks until the user closes the box; it belongs to the game's window once there is one.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteShowSimpleMessageBox) {
    double flags = 0;
    FeriteString *title = nullptr;
    FeriteString *message = nullptr;
    ferite_get_parameters(params, 3, &flags, &title, &message);
    SDL_ShowSimpleMessageBox(toUint32(flags), title->data, message->data, _OrvoEngine_GetWindow());
    FE_RETURN_VOID;
}

// ---------------------------------------------------------------------------------------------
// INI reading and file writing
// ---------------------------------------------------------------------------------------------

// Where the INI reader's callback puts the entries.
struct IniRecord {
    FeriteScript *script;
    FeriteUnifiedArray *array;
};

// Appends one Engine.INI object per entry. Memory that runs out loses the entry here rather than
// unwinding through the C reader; the script itself stops at its next safe point.
static int _OrvoEngine_ParseINIHandler(void *user, const char *section, const char *name, const char *value) {
    IniRecord *record = (IniRecord *)user;
    FeriteScript *script = record->script;
    try {
        FeriteVariable *entry = buildScriptObject(script, "INI");
        if (entry == nullptr) return 1;
        setStringField(script, entry->data.oval, "section", section);
        setStringField(script, entry->data.oval, "name", name);
        setStringField(script, entry->data.oval, "value", value);
        ferite_uarray_add(script, record->array, entry, nullptr, FE_ARRAY_ADD_AT_END);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

// Every entry of the file as an Engine.INI object, in file order. A missing or unreadable file
// gives an empty array, and so does a script that declares no class Engine.INI: without it
// there is nothing to put the entries into.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteParseINI) {
    FeriteString *file = nullptr;
    ferite_get_parameters(params, 1, &file);
    recordSuccess();
    FeriteVariable *list = ferite_create_uarray_variable(script, "list", 32, 1);
    if (findScriptClass(script, "INI") != nullptr) {
        IniRecord record = {script, list->data.aval};
        if (ini_parse(file->data, _OrvoEngine_ParseINIHandler, &record) < 0)
            recordFailure(std::string(file->data) + ": " + strerror(errno));
    }
    FE_RETURN_VAR(list);
}

// Where a save really goes: a symbolic link (or a chain of them) keeps pointing where it did,
// and its final target is the file replaced. Fills `target` and whether it exists; false with
// errno set when the chain cannot be followed.
static bool resolveSaveTarget(const std::string &path, std::string &target, struct stat &status,
                              bool &exists) {
    target = path;
    for (int links = 0; links < 40; links++) {
        if (lstat(target.c_str(), &status) != 0) {
            if (errno != ENOENT) return false;
            exists = false;
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            return true;
        }
        std::string link(PATH_MAX, '\0');
        ssize_t length = readlink(target.c_str(), &link[0], link.size());
        if (length < 0) return false;
        link.resize(length);
        size_t slash = target.rfind('/');
        target = link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

static bool writeAll(int descriptor, const char *data, size_t length) {
    while (length > 0) {
        ssize_t written = write(descriptor, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

// In place, as for a device or a pipe, which cannot be replaced by renaming.
static bool writeInPlace(const char *path, const char *content) {
    FILE *out = fopen(path, "w");
    if (out == nullptr) return false;
    bool written = fputs(content, out) >= 0 && fflush(out) == 0;
    int savedErrno = errno;
    bool closed = fclose(out) == 0;
    if (!written) errno = savedErrno;
    return written && closed;
}

// Writes the content into a new file beside the target, flushes it to the disk and renames it
// over the target, so that a crash, a kill or a full disk leaves either the old file or the new
// one, never a part of either.
static bool replaceFileWhole(const char *path, const char *content) {
    std::string target;
    struct stat old;
    bool exists = false;
    if (!resolveSaveTarget(path, target, old, exists)) return false;
    if (exists && !S_ISREG(old.st_mode)) return writeInPlace(target.c_str(), content);
    if (exists && access(target.c_str(), W_OK) != 0) return false;  // fopen "w" would refuse it too

    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    // short, whatever the target's name: a name near the file system's limit still gets one
    std::string temporary = (slash == std::string::npos ? "" : folder) + ".orvo-save-XXXXXX";
    int descriptor = mkstemp(&temporary[0]);
    if (descriptor < 0) {
        // a folder that only lets its existing files be written: the one way left is in place
        if (exists && (errno == EACCES || errno == EPERM)) return writeInPlace(target.c_str(), content);
        return false;
    }
    mode_t mode = 0;
    if (exists) {
        mode = old.st_mode & 07777;
        // the owner and group stay where the process may keep them; the permissions always do
        int keptOwner = fchown(descriptor, old.st_uid, old.st_gid);
        (void)keptOwner;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool written = fchmod(descriptor, mode) == 0 && writeAll(descriptor, content, strlen(content)) &&
                   fsync(descriptor) == 0;
    int savedErrno = errno;
    bool closed = close(descriptor) == 0;
    if (written && !closed) savedErrno = errno;
    bool renamed = written && closed && rename(temporary.c_str(), target.c_str()) == 0;
    if (written && closed && !renamed) savedErrno = errno;
    if (!renamed) {
        unlink(temporary.c_str());
        errno = savedErrno;
        return false;
    }
    // the rename itself reaches the disk with the folder; the new content is in place either way
    int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return true;
}

// The new content replaces the old one whole or not at all. False when the file could not be
// opened or any step of writing it failed; lastError() then says why.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteWriteToFile) {
    FeriteString *filename = nullptr;
    FeriteString *content = nullptr;
    ferite_get_parameters(params, 2, &filename, &content);
    recordSuccess();
    if (!replaceFileWhole(filename->data, content->data)) {
        recordFailure(std::string(filename->data) + ": " + strerror(errno));
        FE_RETURN_BOOL(false);
    }
    FE_RETURN_BOOL(true);
}

}  // namespace orvo
