#include "ini.h"

#include <stdio.h>
#include <string.h>

enum { INI_LINE_BUFFER = 200, INI_NAME_BUFFER = 50 };

/* Only the six ASCII white-space bytes count: bytes from 0x80 up are text in any locale. */
static int ini_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static char *ini_skip_leading_space(char *text) {
    while (*text != '\0' && ini_is_space(*text)) ++text;
    return text;
}

static void ini_strip_trailing_space(char *text) {
    size_t length = strlen(text);
    while (length > 0 && ini_is_space(text[length - 1])) text[--length] = '\0';
}

/* The first byte of wanted in text, or where a comment (';' right after white space) starts,
   or the end of the text. wanted '\0' looks only for the comment. */
static char *ini_find_or_comment(char *text, char wanted) {
    int after_space = 0;
    while (*text != '\0' && *text != wanted && !(after_space && *text == ';')) {
        after_space = ini_is_space(*text);
        ++text;
    }
    return text;
}

/* Names longer than the buffer are cut short on purpose. */
static void ini_copy_cut(char *target, const char *source) {
    size_t length = strnlen(source, INI_NAME_BUFFER - 1);
    memcpy(target, source, length);
    target[length] = '\0';
}

/* A "[name]" header: 1 when well formed (section updated), 0 for a bad line. */
static int ini_read_section(char *line, char *section) {
    char *end = ini_find_or_comment(line + 1, ']');
    if (*end != ']') return 0;
    *end = '\0';
    ini_copy_cut(section, line + 1);
    return 1;
}

/* A "name = value" or "name: value" line. Sets *name and *value inside line; 0 for a bad line. */
static int ini_split_pair(char *line, char **name, char **value) {
    char *separator = ini_find_or_comment(line, '=');
    if (*separator != '=') separator = ini_find_or_comment(line, ':');
    if (*separator != '=' && *separator != ':') return 0;
    *separator = '\0';
    ini_strip_trailing_space(line);
    *name = line;
    *value = ini_skip_leading_space(separator + 1);
    char *comment = ini_find_or_comment(*value, '\0');
    *comment = '\0';
    ini_strip_trailing_space(*value);
    return 1;
}

static int ini_parse_file(FILE *file, ini_handler handler, void *user) {
    char line[INI_LINE_BUFFER];
    char section[INI_NAME_BUFFER] = "";
    char previous_name[INI_NAME_BUFFER] = "";
    int line_number = 0;
    int first_error = 0;

    while (fgets(line, sizeof line, file) != NULL) {
        ++line_number;
        char *start = line;
        if (line_number == 1 && strncmp(start, "\xEF\xBB\xBF", 3) == 0) start += 3;
        ini_strip_trailing_space(start);
        char *text = ini_skip_leading_space(start);
        int ok = 1;

        if (*text == '\0' || *text == ';' || *text == '#') {
            continue;
        } else if (previous_name[0] != '\0' && text > start) {
            ok = handler(user, section, previous_name, text);
        } else if (*text == '[') {
            ok = ini_read_section(text, section);
            if (ok) previous_name[0] = '\0';
        } else {
            char *name = NULL;
            char *value = NULL;
            ok = ini_split_pair(text, &name, &value);
            if (ok) {
                ini_copy_cut(previous_name, name);
                ok = handler(user, section, name, value);
            }
        }
        if (!ok && first_error == 0) first_error = line_number;
    }
    return first_error;
}

int ini_parse(const char *filename, ini_handler handler, void *user) {
    FILE *file = fopen(filename, "r");
    if (file == NULL) return -1;
    int result = ini_parse_file(file, handler, user);
    fclose(file);
    return result;
}
