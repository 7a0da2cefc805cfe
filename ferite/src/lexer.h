// Lexer: turns source text into tokens on demand.
//
// The source must already have its line endings turned into LF (see
// normalize_line_endings). Interpolated strings are expanded here into ordinary
// tokens, "a${n + 1}b" giving STRING("a") + n + 1 + STRING("b"), so the parser
// never sees interpolation.
#ifndef FERITE_LEXER_H
#define FERITE_LEXER_H

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace ferite {

enum class Tok {
    End,
    Invalid,  // a character that cannot start a token, or an unterminated string
    TooDeep,  // interpolation nested beyond the limit
    Ident,
    Int,
    Real,
    String,

    // keywords
    If,
    Else,
    While,
    Do,
    For,
    Foreach,
    Switch,
    Case,
    Default,
    Break,
    Continue,
    Return,
    Raise,
    Monitor,
    Handle,
    Iferr,
    Fix,
    Function,
    Class,
    Protocol,
    Namespace,
    Global,
    Uses,
    Directive,
    Expansion,
    Extends,
    Implements,
    Modifies,
    Constructor,
    Destructor,
    New,
    Closure,
    Using,
    Deliver,
    Recipient,
    Eval,
    Include,
    Arguments,
    Self,
    Super,
    True,
    False,
    Isa,
    Instanceof,
    And,
    Or,
    Not,
    Final,
    Static,
    Atomic,
    Native,
    Public,
    Private,
    Protected,
    Abstract,
    Number,
    Integer,
    Float,
    StringType,
    Boolean,
    Array,
    Object,
    Void,
    Undefined,
    Line,
    File,        // __LINE__ __FILE__
    ModuleItem,  // module-init, module-deinit, ... (native module code, not supported)

    // punctuation
    Ellipsis,
    DotDot,
    Arrow,
    EqualEqual,
    NotEqual,
    LessEqual,
    GreaterEqual,
    ShiftLeftAssign,
    ShiftRightAssign,
    ShiftLeft,
    ShiftRight,
    PlusAssign,
    MinusAssign,
    StarAssign,
    SlashAssign,
    AmpAssign,
    PipeAssign,
    CaretAssign,
    PlusPlus,
    MinusMinus,
    AndAnd,
    OrOr,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    Assign,
    Less,
    Greater,
    Bang,
    Amp,
    Pipe,
    Caret,
    Dot,
    Comma,
    Semicolon,
    Colon,
    Question,
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
};

struct Token {
    Tok type = Tok::End;
    int line = 1;
    // Identifier and keyword spelling, or the bytes of a string literal.
    std::string text;
    // Int: int_value when fits_int; otherwise only `real` (too large for 32 bits).
    // Real: `real`.
    int32_t int_value = 0;
    double real = 0;
    bool fits_int = true;
    // String: true on the first piece of an interpolated string, so places that
    // need a single constant string can reject it.
    bool interpolated = false;
    // Invalid "unterminated string": the line of its opening quote (`line` is where input ended).
    // The last piece of a string that runs over several lines: the line of its opening quote, and
    // closed_line that of its closing one.
    int opened_line = 0;
    int closed_line = 0;
};

// True for identifiers and keywords spelled as a word (usable after `.`).
bool is_word(Tok type);

// The name the error log uses for a token type (T_LABEL, ';', $end, ...).
std::string token_name(const Token &token);

// CR LF and lone CR become LF.
std::string normalize_line_endings(std::string_view source);

class Lexer {
  public:
    // `depth` counts enclosing interpolations; first_line numbers the first byte.
    explicit Lexer(std::string_view source, int first_line = 1, int depth = 0);

    Token next();

    // With the lexer positioned right after a `(`, reads up to the matching `)`
    // (balanced) and returns the text between them. Returns false at end of input.
    bool read_balanced_text(std::string &text);

    // The line the lexer is on (used for the end-of-input position).
    int line() const { return line_; }

  private:
    Token scan();
    void skip_blanks();
    bool skip_block_comment();
    Token make(Tok type) const;
    Token make_here(Tok type, std::string text) const;
    Token scan_word();
    Token scan_number();
    Token scan_punctuation();
    Token scan_single_quoted();
    Token scan_double_quoted();
    void read_escape(std::string &out);
    bool read_interpolated_code(Token &failure);
    void push_piece(std::string &piece, bool &first);

    char peek(size_t ahead = 0) const;
    bool at_end() const { return pos_ >= source_.size(); }

    std::string_view source_;
    size_t pos_ = 0;
    int line_ = 1;
    int depth_ = 0;
    int token_line_ = 1;
    std::deque<Token> pending_;
};

}  // namespace ferite

#endif
