/*
 * Hands out tokens on demand: a call to next() returns a queued token if there is one, and
 * otherwise skips blanks and picks a scanner by the first character. Double-quoted strings with
 * interpolation become several tokens joined by `+`; a nested Lexer reads the embedded code, and
 * the queue holds the results for later calls. The scanners share one position and one line
 * counter, so code that steps over a newline must count it too. Bad input comes back as an Invalid
 * or TooDeep token. Line endings must be reduced to LF beforehand, since a CR outside strings and
 * comments starts no token.
 */
#include "lexer.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "parser.h"

namespace ferite {

namespace {

// Plain range tests keep the result independent of the locale, and bytes above 127 fail them
// whether char is signed or not.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return is_letter(c) || is_digit(c); }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_binary(char c) { return c == '0' || c == '1'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_binary(std::string_view text) {
    for (char c : text)
        if (!is_binary(c)) return false;
    return true;
}

// Expects a character that passed is_hex. Octal and binary digits work as well, which lets
// set_integer_value use it for every base.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// The keys are views of string literals, so they stay valid for the whole run. Lookup is
// case-sensitive, and a new keyword also needs its Tok value between If and File for is_word to
// accept it.
const std::unordered_map<std::string_view, Tok> &keywords() {
    static const std::unordered_map<std::string_view, Tok> table = {
        {"if", Tok::If},
        {"else", Tok::Else},
        {"while", Tok::While},
        {"do", Tok::Do},
        {"for", Tok::For},
        {"foreach", Tok::Foreach},
        {"switch", Tok::Switch},
        {"case", Tok::Case},
        {"default", Tok::Default},
        {"break", Tok::Break},
        {"continue", Tok::Continue},
        {"return", Tok::Return},
        {"raise", Tok::Raise},
        {"monitor", Tok::Monitor},
        {"handle", Tok::Handle},
        {"iferr", Tok::Iferr},
        {"fix", Tok::Fix},
        {"function", Tok::Function},
        {"class", Tok::Class},
        {"protocol", Tok::Protocol},
        {"namespace", Tok::Namespace},
        {"global", Tok::Global},
        {"uses", Tok::Uses},
        {"directive", Tok::Directive},
        {"expansion", Tok::Expansion},
        {"extends", Tok::Extends},
        {"implements", Tok::Implements},
        {"modifies", Tok::Modifies},
        {"constructor", Tok::Constructor},
        {"destructor", Tok::Destructor},
        {"new", Tok::New},
        {"closure", Tok::Closure},
        {"using", Tok::Using},
        {"deliver", Tok::Deliver},
        {"recipient", Tok::Recipient},
        {"eval", Tok::Eval},
        {"include", Tok::Include},
        {"arguments", Tok::Arguments},
        {"self", Tok::Self},
        {"super", Tok::Super},
        {"true", Tok::True},
        {"false", Tok::False},
        {"isa", Tok::Isa},
        {"instanceof", Tok::Instanceof},
        {"and", Tok::And},
        {"or", Tok::Or},
        {"not", Tok::Not},
        {"final", Tok::Final},
        {"static", Tok::Static},
        {"atomic", Tok::Atomic},
        {"native", Tok::Native},
        {"public", Tok::Public},
        {"private", Tok::Private},
        {"protected", Tok::Protected},
        {"abstract", Tok::Abstract},
        {"number", Tok::Number},
        {"integer", Tok::Integer},
        {"float", Tok::Float},
        {"string", Tok::StringType},
        {"boolean", Tok::Boolean},
        {"array", Tok::Array},
        {"object", Tok::Object},
        {"void", Tok::Void},
        {"undefined", Tok::Undefined},
        {"__LINE__", Tok::Line},
        {"__FILE__", Tok::File},
    };
    return table;
}

// These contain a `-`, which is not a word character, so scan_word has to look for them before it
// reads an ordinary word.
const char *const kModuleWords[] = {
    "module-init", "module-deinit", "module-register", "module-unregister", "module-header", "module-flags",
};

struct Punct {
    const char *text;
    Tok type;
};

// Longest first, so the first match is the longest match.
const Punct kPunctuation[] = {
    {"...", Tok::Ellipsis},
    {"<<=", Tok::ShiftLeftAssign},
    {">>=", Tok::ShiftRightAssign},
    {"..", Tok::DotDot},
    {"=>", Tok::Arrow},
    {"==", Tok::EqualEqual},
    {"!=", Tok::NotEqual},
    {"<=", Tok::LessEqual},
    {">=", Tok::GreaterEqual},
    {"<<", Tok::ShiftLeft},
    {">>", Tok::ShiftRight},
    {"+=", Tok::PlusAssign},
    {"-=", Tok::MinusAssign},
    {"*=", Tok::StarAssign},
    {"/=", Tok::SlashAssign},
    {"&=", Tok::AmpAssign},
    {"|=", Tok::PipeAssign},
    {"^=", Tok::CaretAssign},
    {"++", Tok::PlusPlus},
    {"--", Tok::MinusMinus},
    {"&&", Tok::AndAnd},
    {"||", Tok::OrOr},
    {"+", Tok::Plus},
    {"-", Tok::Minus},
    {"*", Tok::Star},
    {"/", Tok::Slash},
    {"%", Tok::Percent},
    {"=", Tok::Assign},
    {"<", Tok::Less},
    {">", Tok::Greater},
    {"!", Tok::Bang},
    {"&", Tok::Amp},
    {"|", Tok::Pipe},
    {"^", Tok::Caret},
    {".", Tok::Dot},
    {",", Tok::Comma},
    {";", Tok::Semicolon},
    {":", Tok::Colon},
    {"?", Tok::Question},
    {"(", Tok::LParen},
    {")", Tok::RParen},
    {"[", Tok::LBracket},
    {"]", Tok::RBracket},
    {"{", Tok::LBrace},
    {"}", Tok::RBrace},
};

// Digits of a base-2^k literal (octal or binary) rewritten as hexadecimal digits,
// so every too-large literal can be rounded by one exact conversion.
std::string power_of_two_digits_to_hex(std::string_view digits, int bits_per_digit) {
    // Zeros are added on the left until the length is a multiple of four, which leaves the value
    // unchanged. Octal "17" becomes 001111, then 00001111, then "0f".
    std::string bits;
    for (char c : digits) {
        int value = c - '0';
        // Highest bit first, so the bits of successive digits line up as one long binary number.
        for (int bit = bits_per_digit - 1; bit >= 0; --bit) bits += ((value >> bit) & 1) ? '1' : '0';
    }
    while (bits.size() % 4 != 0) bits.insert(bits.begin(), '0');
    std::string hex;
    for (size_t i = 0; i < bits.size(); i += 4) {
        int nibble =
            (bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 + (bits[i + 2] - '0') * 2 + (bits[i + 3] - '0');
        hex += "0123456789abcdef"[nibble];
    }
    return hex;
}

// For the hex format the digits must come without "0x", which from_chars does not accept. On an
// out-of-range result from_chars leaves `value` untouched, so without the check an integer literal
// of 400 nines would come out as 0 instead of infinity.
double digits_to_double(std::string_view digits, std::chars_format format) {
    double value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, format);
    if (result.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
    return value;
}

// Sets the token's value from the literal's digits in the given base.
void set_integer_value(Token &token, std::string_view digits, int base) {
    uint64_t value = 0;
    bool overflow = false;
    for (char c : digits) {
        // Before each step the value is at most 2147483647 and the base at most 16, so the 64-bit
        // product cannot wrap.
        value = value * base + hex_value(c);
        if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            overflow = true;
            break;
        }
    }
    // 2147483647 still ends here, with both the integer and the real form set; 2147483648 does
    // not.
    if (!overflow) {
        token.int_value = static_cast<int32_t>(value);
        token.real = static_cast<double>(value);
        return;
    }
    // The loop stopped partway, so `value` is useless now and the conversion starts again from the
    // digits. 0xffffffff becomes the real 4294967295, not -1.
    token.fits_int = false;
    if (base == 10)
        token.real = digits_to_double(digits, std::chars_format::general);
    else if (base == 16)
        token.real = digits_to_double(digits, std::chars_format::hex);
    else
        token.real =
            digits_to_double(power_of_two_digits_to_hex(digits, base == 8 ? 3 : 1), std::chars_format::hex);
}

}  // namespace

// Relies on the order of the enum: the keywords must stay contiguous from If to File. ModuleItem
// comes right after File and is therefore not a word.
bool is_word(Tok type) { return type == Tok::Ident || (type >= Tok::If && type <= Tok::File); }

std::string token_name(const Token &token) {
    switch (token.type) {
    case Tok::End: return "$end";
    case Tok::Invalid:
    case Tok::TooDeep: return "$undefined";
    case Tok::Ident: return "T_LABEL";
    case Tok::Int: return "T_NNUMBER";
    case Tok::Real: return "T_RNUMBER";
    case Tok::String: return "T_QSTRING";
    // The three numeric type keywords share one name, so the log cannot tell them apart.
    case Tok::Number:
    case Tok::Integer:
    case Tok::Float: return "T_VAR_NUMBER";
    case Tok::StringType: return "T_VAR_STRING";
    case Tok::Boolean: return "T_VAR_BOOLEAN";
    case Tok::Array: return "T_VAR_ARRAY";
    case Tok::Object: return "T_VAR_OBJECT";
    case Tok::Void: return "T_VAR_VOID";
    case Tok::Dot: return "T_OBJOP";
    case Tok::Plus: return "T_PLUS";
    case Tok::Minus: return "T_MINUS";
    default: break;
    }
    // The name is built from the token's own spelling, so `text` must be filled in: "foreach"
    // gives T_FOREACH and "module-init" gives T_MODULE_INIT.
    if (is_word(token.type) || token.type == Tok::ModuleItem) {
        std::string name = "T_";
        for (char c : token.text) {
            // Underscores are dropped while the name is still just "T_", which removes leading
            // ones but keeps the rest: "__LINE__" gives T_LINE__.
            if (c == '-')
                name += '_';
            else if (c != '_' || name.size() > 2)
                name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
        return name;
    }
    return "'" + token.text + "'";
}

std::string normalize_line_endings(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] != '\r') {
            out += source[i];
            continue;
        }
        out += '\n';
        // The LF of a CR LF pair is skipped because the CR has already produced one. CR CR LF
        // therefore gives two line breaks.
        if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
    }
    return out;
}

// Only a view of the source is kept, so the text must outlive the lexer.
Lexer::Lexer(std::string_view source, int first_line, int depth)
    : source_(source), line_(first_line), depth_(depth) {}

// Past the end this yields NUL, so lookahead needs no bounds check of its own. A NUL byte in the
// source looks the same, which is why loops ask at_end() to find the real end.
char Lexer::peek(size_t ahead) const { return pos_ + ahead < source_.size() ? source_[pos_ + ahead] : '\0'; }

// Uses the line recorded by scan(), so a token that runs over several lines is placed where it
// begins.
Token Lexer::make(Tok type) const {
    Token token;
    token.type = type;
    token.line = token_line_;
    return token;
}

// The queue must be emptied before scanning goes on, or the rest of an expanded string would come
// out after the code that follows it. Once the input is used up, each further call returns End.
Token Lexer::next() {
    if (!pending_.empty()) {
        Token token = std::move(pending_.front());
        pending_.pop_front();
        return token;
    }
    return scan();
}

// Whitespace and comments. An unclosed block comment runs to the end silently.
void Lexer::skip_blanks() {
    while (!at_end()) {
        char c = peek();
        // A `//` comment stops in front of its LF, leaving the newline branch to count the line on
        // the next round.
        if (c == ' ' || c == '\t') {
            ++pos_;
        } else if (c == '\n') {
            ++pos_;
            ++line_;
        } else if (c == '/' && peek(1) == '/') {
            while (!at_end() && peek() != '\n') ++pos_;
        } else if (c == '/' && peek(1) == '*') {
            if (!skip_block_comment()) return;
        } else {
            return;
        }
    }
}

// Block comments nest; returns false when the input ends inside one.
bool Lexer::skip_block_comment() {
    int open = 0;
    while (!at_end()) {
        if (peek() == '/' && peek(1) == '*') {
            ++open;
            pos_ += 2;
        } else if (peek() == '*' && peek(1) == '/') {
            pos_ += 2;
            if (--open == 0) return true;
        } else {
            if (peek() == '\n') ++line_;
            ++pos_;
        }
    }
    return false;
}

Token Lexer::scan() {
    skip_blanks();
    // Recorded after the blanks, so the token gets its own line and not that of the whitespace
    // before it.
    token_line_ = line_;
    if (at_end()) return make(Tok::End);
    char c = peek();
    if (is_letter(c)) return scan_word();
    // Must be tested before punctuation, or the `.` of ".5" would be taken as a Dot.
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return scan_number();
    if (c == '"') return scan_double_quoted();
    if (c == '\'') return scan_single_quoted();
    return scan_punctuation();
}

Token Lexer::scan_word() {
    // Without this pass "module-init" would split into a word, a Minus and another word. Near the
    // end of input substr returns a shorter view, which simply fails to match.
    for (const char *word : kModuleWords) {
        size_t length = std::strlen(word);
        if (source_.substr(pos_, length) == word) {
            Token token = make(Tok::ModuleItem);
            token.text = word;
            pos_ += length;
            return token;
        }
    }
    size_t start = pos_;
    while (!at_end() && is_word_char(peek())) ++pos_;
    std::string_view word = source_.substr(start, pos_ - start);
    // The complete word is looked up, so "iffy" is an identifier and not `if` with something after
    // it.
    auto keyword = keywords().find(word);
    Token token = make(keyword == keywords().end() ? Tok::Ident : keyword->second);
    // Keywords keep their spelling too: token_name builds their log names from it.
    token.text = std::string(word);
    return token;
}

// INT = "0" | [1-9][0-9]* | "0" octal+ | "0x" hex+ | "0b" binary+ ;
// REAL = [0-9]* "." [0-9]+ . Longest match: "08" is "0" then "8".
Token Lexer::scan_number() {
    size_t start = pos_;
    size_t digits_end = pos_;
    while (digits_end < source_.size() && is_digit(source_[digits_end])) ++digits_end;
    // Tested before the integer forms, so "010.5" is the real 10.5 and not an octal number. A
    // digit must follow the dot: "1..5" gives 1, `..` and 5.
    if (digits_end + 1 < source_.size() && source_[digits_end] == '.' && is_digit(source_[digits_end + 1])) {
        pos_ = digits_end + 1;
        while (!at_end() && is_digit(peek())) ++pos_;
        Token token = make(Tok::Real);
        token.text = std::string(source_.substr(start, pos_ - start));
        token.real = digits_to_double(token.text, std::chars_format::general);
        return token;
    }
    Token token = make(Tok::Int);
    // The prefix counts only with a digit behind it; a bare "0x" is the integer 0 followed by the
    // identifier x.
    if (peek() == '0' && peek(1) == 'x' && is_hex(peek(2))) {
        pos_ += 2;
        while (!at_end() && is_hex(peek())) ++pos_;
        set_integer_value(token, source_.substr(start + 2, pos_ - start - 2), 16);
    } else if (peek() == '0' && peek(1) == 'b' && is_binary(peek(2))) {
        pos_ += 2;
        while (!at_end() && is_binary(peek())) ++pos_;
        set_integer_value(token, source_.substr(start + 2, pos_ - start - 2), 2);
    } else if (peek() == '0') {
        ++pos_;
        while (!at_end() && is_octal(peek())) ++pos_;
        // The leading zero is passed along, as it adds nothing to the value: "017" gives 15, and
        // "0" alone gives 0.
        set_integer_value(token, source_.substr(start, pos_ - start), 8);
    } else {
        // There is no exponent form, so "1e5" is the integer 1 followed by the identifier e5.
        pos_ = digits_end;
        set_integer_value(token, source_.substr(start, pos_ - start), 10);
    }
    token.text = std::string(source_.substr(start, pos_ - start));
    return token;
}

Token Lexer::scan_punctuation() {
    // Depends on the table's order: with `<` ahead of `<<=`, the longer operator would never be
    // matched.
    for (const Punct &punct : kPunctuation) {
        size_t length = std::strlen(punct.text);
        if (source_.substr(pos_, length) == punct.text) {
            Token token = make(punct.type);
            token.text = punct.text;
            pos_ += length;
            return token;
        }
    }
    // One byte is consumed even though nothing matched, so the lexer moves on and cannot return
    // the same bad character forever.
    Token token = make(Tok::Invalid);
    token.text = std::string(1, peek());
    ++pos_;
    return token;
}

// 'text': no interpolation, and a backslash only ever escapes a quote. It still
// pairs with the character after it, so '\\' is two backslashes, not an escaped quote.
Token Lexer::scan_single_quoted() {
    ++pos_;
    Token token = make(Tok::String);
    while (!at_end()) {
        char c = peek();
        if (c == '\'') {
            ++pos_;
            return token;
        }
        if (c == '\\' && peek(1) == '\'') {
            token.text += '\'';
            pos_ += 2;
            continue;
        }
        // Adds the backslash and moves to its partner, which the lines below add and, if it is a
        // newline, count. So '\n' stays a backslash and an n.
        if (c == '\\' && pos_ + 1 < source_.size()) {
            token.text += c;
            c = source_[++pos_];
        }
        if (c == '\n') ++line_;
        token.text += c;
        ++pos_;
    }
    token.type = Tok::Invalid;
    token.text = "unterminated string";
    // The opening line must be saved before `line` is overwritten with the place where the input
    // ended.
    token.opened_line = token.line;
    token.line = line_;
    return token;
}

// Reads the escape after a backslash (already consumed) into `out`.
void Lexer::read_escape(std::string &out) {
    // The caller must make sure that a character follows the backslash, since one is consumed here
    // unconditionally.
    char c = peek();
    ++pos_;
    switch (c) {
    case 'n': out += '\n'; return;
    case 't': out += '\t'; return;
    case 'r': out += '\r'; return;
    case 'f': out += '\f'; return;
    case 'a': out += '\a'; return;
    case '\n':
        ++line_;
        out += '\n';
        return;
    default: break;
    }
    // Exactly two hex digits are needed: \x41 is 4 * 16 + 1 = 65. With fewer, the x falls through
    // to the last branch as a plain letter.
    if (c == 'x' && is_hex(peek()) && is_hex(peek(1))) {
        out += static_cast<char>(hex_value(peek()) * 16 + hex_value(peek(1)));
        pos_ += 2;
    } else if (is_octal(c)) {
        int value = c - '0';
        // Takes up to two more digits while the value still fits a byte. \101 gives 65; in \777
        // the third digit would make 511, so the result is byte 63 followed by the text "7".
        for (int i = 0; i < 2 && is_octal(peek()) && value * 8 + (peek() - '0') <= 255; ++i)
            value = value * 8 + (peek() - '0'), ++pos_;
        out += static_cast<char>(value);
    } else if (c == 'd' && is_digit(peek())) {
        int value = 0;
        // Up to three decimal digits under the same limit: \d065 gives 65, while \d300 gives byte
        // 30 followed by the text "0".
        for (int i = 0; i < 3 && is_digit(peek()) && value * 10 + (peek() - '0') <= 255; ++i)
            value = value * 10 + (peek() - '0'), ++pos_;
        out += static_cast<char>(value);
    } else if (c == 'b' && pos_ + 8 <= source_.size() && all_binary(source_.substr(pos_, 8))) {
        // All eight digits are known to be present, so the value cannot exceed 255: \b01000001
        // gives 65.
        int value = 0;
        for (int i = 0; i < 8; ++i) value = value * 2 + (source_[pos_ + i] - '0');
        pos_ += 8;
        out += static_cast<char>(value);
    } else {
        // Any other character stands for itself without the backslash, which is how a quote, a
        // backslash or a `$` that starts no interpolation gets into the text.
        out += c;
    }
}

// Tokens made inside a string after its first piece carry the line they are on.
Token Lexer::make_here(Tok type, std::string text) const {
    Token token;
    token.type = type;
    token.line = line_;
    token.text = std::move(text);
    return token;
}

// Queues the text gathered so far, even if empty, and the `+` after it. Only the first piece takes
// the string's opening line and the interpolated mark; clearing `first` makes later pieces use the
// current line.
void Lexer::push_piece(std::string &piece, bool &first) {
    Token token = first ? make(Tok::String) : make_here(Tok::String, "");
    token.text = std::move(piece);
    token.interpolated = first;
    first = false;
    // A moved-from string has an unspecified value, so it is emptied before the next piece is
    // gathered.
    piece.clear();
    pending_.push_back(std::move(token));
    pending_.push_back(make_here(Tok::Plus, "+"));
}

// "text" with escapes; $name and ${code} expand into `+`-joined tokens that
// always start and end with a string piece.
Token Lexer::scan_double_quoted() {
    ++pos_;
    std::string piece;
    bool first = true;
    // Prepared up front so that every way out of the loop has an error to return;
    // read_interpolated_code may change or replace it.
    Token failure = make(Tok::Invalid);
    failure.text = "unterminated string";
    failure.opened_line = failure.line;
    while (true) {
        if (at_end()) break;
        char c = peek();
        if (c == '"') {
            ++pos_;
            // If `first` is still true, nothing was interpolated and this is an ordinary single
            // string token.
            Token last = first ? make(Tok::String) : make_here(Tok::String, "");
            last.text = std::move(piece);
            if (line_ > token_line_) last.opened_line = token_line_, last.closed_line = line_;
            pending_.push_back(std::move(last));
            // Scanning starts only with an empty queue, so the front is this string's first token.
            // Without interpolation that is the token just pushed.
            Token token = std::move(pending_.front());
            pending_.pop_front();
            return token;
        }
        if (c == '\\') {
            ++pos_;
            if (at_end()) break;
            read_escape(piece);
        } else if (c == '$' && is_letter(peek(1))) {
            // The text before the `$` has to be queued ahead of the name: "a$n b" yields "a", +,
            // n, + and " b".
            push_piece(piece, first);
            size_t start = ++pos_;
            while (!at_end() && is_word_char(peek())) ++pos_;
            // The name is not looked up among the keywords, so "$if" refers to an identifier,
            // whereas the code in ${if} is lexed as the keyword.
            pending_.push_back(make_here(Tok::Ident, std::string(source_.substr(start, pos_ - start))));
            pending_.push_back(make_here(Tok::Plus, "+"));
        } else if (c == '$' && peek(1) == '{') {
            push_piece(piece, first);
            pos_ += 2;
            if (!read_interpolated_code(failure)) break;
            pending_.push_back(make_here(Tok::Plus, "+"));
        } else {
            if (c == '\n') ++line_;
            piece += c;
            ++pos_;
        }
    }
    // Pieces already queued are dropped, so the parser gets the failure alone and not half a
    // string after it.
    pending_.clear();
    failure.line = line_;
    return failure;
}

// Lexes the code of a ${...} (the lexer stands after the `{`) into pending
// tokens. The code ends at the first `}` outside a nested string literal.
bool Lexer::read_interpolated_code(Token &failure) {
    size_t start = pos_;
    int start_line = line_;
    while (!at_end() && peek() != '}') {
        char c = peek();
        ++pos_;
        if (c == '\n') ++line_;
        if (c != '"' && c != '\'') continue;
        // Skips a nested string so that a `}` inside it does not end the code. Stepping over the
        // character after a backslash keeps an escaped quote from ending the string early.
        while (!at_end() && peek() != c) {
            if (peek() == '\\' && pos_ + 1 < source_.size()) ++pos_;
            if (peek() == '\n') ++line_;
            ++pos_;
        }
        if (at_end()) return false;
        ++pos_;
    }
    if (at_end()) return false;
    std::string_view code = source_.substr(start, pos_ - start);
    ++pos_;
    // Each level of interpolation runs another Lexer from within this call, so the limit bounds
    // the recursion.
    if (depth_ >= kMaxNesting) {
        failure.type = Tok::TooDeep;
        return false;
    }
    // Starting at the line where the code began gives the inner tokens the same line numbers as
    // the surrounding source.
    Lexer inner(code, start_line, depth_ + 1);
    for (Token token = inner.next(); token.type != Tok::End; token = inner.next()) {
        if (token.type == Tok::Invalid || token.type == Tok::TooDeep) {
            // The inner error replaces the prepared one, so the cause inside the code is reported
            // and not an unterminated outer string.
            failure = std::move(token);
            return false;
        }
        pending_.push_back(std::move(token));
    }
    return true;
}

// Works on raw characters from the current position, so the token after the `(` must not have been
// fetched yet. Text is appended to what the caller passes in.
bool Lexer::read_balanced_text(std::string &text) {
    int open = 0;
    while (!at_end()) {
        char c = peek();
        ++pos_;
        // Tested before anything is added, so the matching `)` is consumed but left out: from
        // "a(b)c) d" the text is "a(b)c".
        if (c == ')' && open == 0) return true;
        if (c == '(') ++open;
        if (c == ')') --open;
        if (c == '\n') ++line_;
        text += c;
    }
    return false;
}

}  // namespace ferite
