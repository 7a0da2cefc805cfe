// The INI dialect, case by case: each row is a file's bytes, the entries the reader must report
// (section|name|value, in order) and ini_parse's result.
#include "ini.h"

#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Case {
    const char *name;
    std::string content;
    std::vector<std::string> entries;
    int result;
};

// With "a=" in front this makes 199 bytes, the most that one read takes. The remaining 51 bytes,
// "b=" and 49 letters, are then read as a line of their own.
const std::string kLongValue(197, 'x');

// An entry before any header has nothing in front of its first bar, as in "|top|0". In rows with
// hex escapes, the character after an escape must not be a hex digit, or the compiler would draw
// it into the escape.
const std::vector<Case> kCases = {
    {"plain entries and sections", "top=0\n[a]\nx=1\n[b]\ny = 2\n", {"|top|0", "a|x|1", "b|y|2"}, 0},
    {"inline comment after space", "width = 800 ; pixels\n", {"|width|800"}, 0},
    {"inline comment after tab", "k=v\t;c\n", {"|k|v"}, 0},
    {"semicolon inside a word", "title=My;Game\n", {"|title|My;Game"}, 0},
    {"semicolon opening the value", "x = ;y\n", {"|x|;y"}, 0},
    {"colon separator", "volume: 7\n", {"|volume|7"}, 0},
    {"equals wins over an earlier colon", "a:b=c\n", {"|a:b|c"}, 0},
    {"colon inside the value", "a=b:c\n", {"|a|b:c"}, 0},
    {"empty value and empty name", "key=\n=v\n", {"|key|", "||v"}, 0},
    {"separator behind a comment does not count", "abc ;x=1\nk=v\n", {"|k|v"}, 1},
    {"header keeps its inner spaces", "[ Video ]\nk=v\n", {" Video |k|v"}, 0},
    {"text after the header is ignored", "[audio] trailing\nk=v\n", {"audio|k|v"}, 0},
    {"semicolon inside a header", "[a;c]\nk=v\n", {"a;c|k|v"}, 0},
    {"comment inside a header is a bad line", "[s]\n[a ;c]\nk=v\n", {"s|k|v"}, 2},
    {"unclosed header keeps the section", "[s]\n[nohead\nk=v\nnosep\nz=1\n", {"s|k|v", "s|z|1"}, 2},
    {"comments and blank lines", "; c\n# c\n   ; indented\n\n\t\n", {}, 0},
    {"empty file", "", {}, 0},
    {"continuation lines", "x=1\n  x=2\n\t[b]\n  a ; b\n", {"|x|1", "|x|x=2", "|x|[b]", "|x|a ; b"}, 0},
    {"indented line after a header is ordinary", "x=1\n[s]\n  y=2\n", {"|x|1", "s|y|2"}, 0},
    {"indented line before any key is ordinary", "  y=2\n", {"|y|2"}, 0},
    {"byte-order mark skipped", "\xEF\xBB\xBFk=v\n", {"|k|v"}, 0},
    {"byte-order mark only on the first line", "a=1\n\xEF\xBB\xBFk=v\n", {"|a|1", "|\xEF\xBB\xBFk|v"}, 0},
    {"CR LF line ends", "[s]\r\nk=v\r\n", {"s|k|v"}, 0},
    {"high bytes are not white space", "k=\xA0v\xA0\n", {"|k|\xA0v\xA0"}, 0},
    {"duplicate keys are all reported", "k=1\nk=2\n[o]\nk=3\n", {"|k|1", "|k|2", "o|k|3"}, 0},
    {"a 250-byte line is read as 199 + 51 bytes",
     "a=" + kLongValue + "b=" + std::string(49, 'y') + "\n",
     {"|a|" + kLongValue, "|b|" + std::string(49, 'y')},
     0},
    {"long name: whole for its line, cut to 49 for continuations",
     std::string(60, 'n') + "=1\n  more\n",
     {"|" + std::string(60, 'n') + "|1", "|" + std::string(49, 'n') + "|more"},
     0},
    {"section name cut to 49 bytes",
     "[" + std::string(60, 's') + "]\nk=v\n",
     {std::string(49, 's') + "|k|v"},
     0},
    {"no line end at the end of the file", "k=v", {"|k|v"}, 0},
};

// user is the vector that Check hands to ini_parse. The nonzero return tells the reader that the
// entry was accepted; a 0 would count as an error on that line.
int Collect(void *user, const char *section, const char *name, const char *value) {
    static_cast<std::vector<std::string> *>(user)->push_back(std::string(section) + "|" + name + "|" + value);
    return 1;
}

std::string WriteTemporaryFile(const std::string &content) {
    // mkstemp writes the final name into this array, so it can't be a pointer to a literal.
    char path[] = "/tmp/ini-reader-test-XXXXXX";
    int descriptor = mkstemp(path);
    // After a failure the caller gets an empty path, which can't be opened; no row expects that
    // result, so the case fails instead of passing unnoticed.
    if (descriptor < 0 || write(descriptor, content.data(), content.size()) != (ssize_t)content.size()) {
        perror("temporary file");
        return "";
    }
    close(descriptor);
    return path;
}

bool Check(const Case &test) {
    std::string path = WriteTemporaryFile(test.content);
    std::vector<std::string> entries;
    int result = ini_parse(path.c_str(), Collect, &entries);
    // Removed before the comparison, so that a passing and a failing case alike leave no file
    // behind.
    unlink(path.c_str());
    if (entries == test.entries && result == test.result) return true;
    printf("FAIL %s: result %d (expected %d)\n", test.name, result, test.result);
    for (const std::string &entry : entries) printf("  got      [%s]\n", entry.c_str());
    for (const std::string &entry : test.entries) printf("  expected [%s]\n", entry.c_str());
    return false;
}

// The directory does not exist, so the open itself fails: the reader must return -1, which differs
// from any line number, and must not call Collect.
bool CheckMissingFile() {
    std::vector<std::string> entries;
    int result = ini_parse("/nonexistent/dir/file.ini", Collect, &entries);
    if (result == -1 && entries.empty()) return true;
    printf("FAIL missing file: result %d, %zu entries\n", result, entries.size());
    return false;
}

}  // namespace

int main() {
    int failed = 0;
    for (const Case &test : kCases) failed += Check(test) ? 0 : 1;
    failed += CheckMissingFile() ? 0 : 1;
    // The added 1 is the missing-file check, which has no row in kCases.
    printf("%zu cases, %d failed\n", kCases.size() + 1, failed);
    return failed == 0 ? 0 : 1;
}
