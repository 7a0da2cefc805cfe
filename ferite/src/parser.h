// Parser entry point: source text in, syntax tree (ast.h) out.
//
// Used the same way for the main script, a `uses`d or included file (pass its
// name) and an eval() string (pass "eval()"). The parser never writes to any log
// itself; on failure it fills ParseError and the caller decides where it goes.
#ifndef FERITE_PARSER_H
#define FERITE_PARSER_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ast.h"

namespace ferite {

// Deeper source nesting (brackets, blocks, expressions, long operator chains)
// is rejected, so the tree and every recursive walk over it stay shallow.
constexpr int kMaxNesting = 1000;

struct ParseError {
    int line = 0;
    // The log lines, each without the "Error: " prefix the log adds and without
    // the final "Fatal error compiling script" line. Examples:
    //   {"Parse Error: on line 5 in \"Main.fe\" [4]",
    //    "   (syntax error, unexpected T_VAR_NUMBER, expecting '}')"}
    //   {"Can't initialise variable 'n' of type 'number' with the string 'x'.",
    //    "Parse Error: on line 4 in \"Main.fe\" [4]"}
    //   {"Parse Error: nesting too deep on line 1001 in \"Main.fe\""}
    //   {"Out of memory"}   (line 0: the source was too large to hold its tree)
    // For eval() the error text (err.str) is built from messages[0].
    std::vector<std::string> messages;
    // What the messages say, without the place: "syntax error, unexpected T_VAR_NUMBER,
    // expecting '}'"; explanations of several lines are joined with "; ".
    std::string text;
};

// Returns nullptr and fills `error` when the source does not parse.
std::unique_ptr<ast::Script> parse_script(std::string_view source, const std::string &filename,
                                          ParseError &error);

}  // namespace ferite

#endif
