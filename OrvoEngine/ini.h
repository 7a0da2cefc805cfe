#ifndef ORVOENGINE_INI_H
#define ORVOENGINE_INI_H

/* A small INI reader with the classic ini_parse interface and the one dialect the engine uses:
   200-byte line buffer, 50-byte section and key-name buffers, continuation lines, a UTF-8
   byte-order mark skipped, inline ';' comments only after white space, and parsing that goes
   on after a bad line. */

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ini_handler)(void *user, const char *section, const char *name, const char *value);

/* Calls handler once per entry, in file order. Returns 0 when every line was well formed, the
   number of the first bad line (or of the first entry whose handler returned 0) otherwise,
   and -1 when the file cannot be opened. */
int ini_parse(const char *filename, ini_handler handler, void *user);

#ifdef __cplusplus
}
#endif

#endif
