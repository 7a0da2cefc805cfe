// Operators on values: arithmetic, comparison, concatenation and their errors.
#include "ops.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace fe {

// Computes the results of the language's operators and checks assignments. binaryOp picks a helper
// from the operator and the operand types: two integers are worked out in 64 bits and narrowed by
// numberResult, other numbers go through double, and a string on the left of a plus is joined by
// concat. Functions that take a Script return false on failure and leave the output or target as
// it was, so a caller must test the result before reading it. equalityOp and valuesEqual take no
// Script and report no error: values of different kinds just count as unequal.
static const char *opVerb(Op op) {
    switch (op) {
    case OP_ADD: return "add";
    case OP_SUB: return "minus";
    case OP_MUL: return "mult";
    case OP_DIV: return "divide";
    case OP_MOD: return "modulus";
    case OP_BOR: return "binary_or";
    case OP_BAND: return "binary_and";
    case OP_BXOR: return "binary_xor";
    case OP_SHL: return "left_shift";
    case OP_SHR: return "right_shift";
    default: return "assign";
    }
}

// Returns false in every case, so a caller can raise the error and fail in one return statement.
static bool typeError(Script *s, Op op, const FeriteVariable &a, const FeriteVariable &b) {
    raiseError(
        s, std::string("Can't ") + opVerb(op) + " variables of type " + typeName(a) + " and " + typeName(b),
        1);
    return false;
}

// The caller computes in 64 bits, where a sum, difference or product of two 32-bit values cannot
// overflow. A result outside 32 bits becomes a double: 2147483647 + 1 gives 2147483648.0.
FeriteVariable numberResult(int64_t exact) {
    if (exact >= INT32_MIN && exact <= INT32_MAX) return makeLong((int32_t)exact);
    return makeDouble((double)exact);
}

int32_t toInt32(const FeriteVariable &v) {
    if (v.type == F_VAR_LONG || v.type == F_VAR_BOOL) return v.data.lval;
    double d = std::trunc(v.data.dval);
    // The range test comes after truncation, so 2147483647.9 still converts to 2147483647. Without
    // the test the cast below would be undefined for NaN and for large values.
    if (std::isnan(d) || d < (double)INT32_MIN || d > (double)INT32_MAX) return INT32_MIN;
    return (int32_t)d;
}

static bool arithmetic(Script *s, Op op, const FeriteVariable &a, const FeriteVariable &b,
                       FeriteVariable &out) {
    if (a.type == F_VAR_LONG && b.type == F_VAR_LONG) {
        int64_t x = a.data.lval, y = b.data.lval;
        switch (op) {
        case OP_ADD: out = numberResult(x + y); return true;
        case OP_SUB: out = numberResult(x - y); return true;
        case OP_MUL: out = numberResult(x * y); return true;
        case OP_DIV:
            // Integer division by zero is undefined in C++, so it has to be caught before the
            // division.
            if (y == 0) {
                raiseError(s, "Divide By Zero Error");
                return false;
            }
            // The quotient is cut toward zero, so 7 / 2 is 3 and -7 / 2 is -3. Dividing
            // -2147483648 by -1 gives 2147483648, which only fits because the operands are 64 bits
            // wide, and numberResult returns it as a double.
            out = numberResult(x / y);
            return true;
        default: break;
        }
    }
    // At least one operand is a double here, so the result is a double even when it is whole: 1 +
    // 2.0 gives 3.0.
    double x = numberOf(a), y = numberOf(b);
    switch (op) {
    case OP_ADD: out = makeDouble(x + y); return true;
    case OP_SUB: out = makeDouble(x - y); return true;
    case OP_MUL: out = makeDouble(x * y); return true;
    case OP_DIV:
        if (y == 0) {
            raiseError(s, "Divide By Zero Error");
            return false;
        }
        out = makeDouble(x / y);
        return true;
    default: return false;
    }
}

static bool modulus(Script *s, const FeriteVariable &a, const FeriteVariable &b, FeriteVariable &out) {
    // Both operands are cut to integers first, so a divisor of 0.5 counts as zero and raises the
    // error. The 64-bit type keeps -2147483648 % -1 defined.
    int64_t x = toInt32(a), y = toInt32(b);
    if (y == 0) {
        raiseError(s, "modulus By Zero Error");
        return false;
    }
    int64_t r = x % y;
    // The remainder takes the sign of the left operand, as in -7 % 3 = -1. One double operand is
    // enough to make the result a double: 7.9 % 3 gives 1.0.
    out = (a.type == F_VAR_DOUBLE || b.type == F_VAR_DOUBLE) ? makeDouble((double)r) : makeLong((int32_t)r);
    return true;
}

static FeriteVariable bitwise(Op op, const FeriteVariable &a, const FeriteVariable &b) {
    int32_t x = toInt32(a), y = toInt32(b);
    switch (op) {
    case OP_BOR: return makeLong(x | y);
    case OP_BAND: return makeLong(x & y);
    case OP_BXOR: return makeLong(x ^ y);
    // The shift goes through unsigned so that bits may leave at the top without signed overflow.
    // The count is masked to 0..31, since a shift by 32 or more is undefined: 1 << 33 acts as 1 <<
    // 1 and gives 2.
    case OP_SHL: return makeLong((int32_t)((uint32_t)x << (y & 31)));
    // binaryOp sends five operators here, so the default is the right shift.
    default: return makeLong(x >> (y & 31));
    }
}

static std::string removeAll(const FeriteString *hay, const FeriteString *needle) {
    std::string src(hay->data, hay->length);
    // An empty needle would match at every position without moving pos, and the loop below would
    // not end.
    if (needle->length == 0) return src;
    std::string pat(needle->data, needle->length), out;
    size_t pos = 0;
    while (true) {
        size_t hit = src.find(pat, pos);
        if (hit == std::string::npos) break;
        out.append(src, pos, hit - pos);
        // The search goes on after the match in the source text, so text that comes together
        // through a removal is not matched again: "aabb" minus "ab" leaves "ab".
        pos = hit + pat.size();
    }
    out.append(src, pos, std::string::npos);
    return out;
}

static bool concat(Script *s, const FeriteVariable &a, const FeriteVariable &b, FeriteVariable &out) {
    // Only a string's length is known up front. For other types extra stays 0, and the size is
    // checked again once their text has been built.
    size_t extra = b.type == F_VAR_STR ? b.data.sval->length : 0;
    if (a.data.sval->length + extra > kMaxStringBytes || s->outOfMemory ||
        outgrowsBudget(sizeof(FeriteString) + a.data.sval->length + extra)) {
        raiseOutOfMemory(s);
        return false;
    }
    if (b.type == F_VAR_STR) {  // the common case, built in place without a temporary
        FeriteString *joined = joinStrings(a.data.sval, b.data.sval);
        if (!joined) {
            raiseOutOfMemory(s);
            return false;
        }
        out = makePointer(F_VAR_STR, joined);
        return true;
    }
    std::string text(a.data.sval->data, a.data.sval->length);
    // Converts the right operand to text behind the left one. When that fails, no further error is
    // raised here.
    if (!appendText(s, text, b)) return false;
    if (text.size() > kMaxStringBytes) {
        raiseOutOfMemory(s);
        return false;
    }
    out = makeString(text);
    return true;
}

bool binaryOp(Script *s, Op op, const FeriteVariable &a, const FeriteVariable &b, FeriteVariable &out) {
    bool numbers = isNumber(a) && isNumber(b);
    switch (op) {
    case OP_ADD:
        // Tested before the numbers, and only on the left operand: "n" + 1 joins, while 1 + "n"
        // falls through to the type error.
        if (a.type == F_VAR_STR) return concat(s, a, b, out);
        if (numbers) return arithmetic(s, op, a, b, out);
        return typeError(s, op, a, b);
    case OP_SUB:
        // Subtraction on strings needs two of them and removes each occurrence of the right one
        // from the left.
        if (a.type == F_VAR_STR && b.type == F_VAR_STR) {
            out = makeString(removeAll(a.data.sval, b.data.sval));
            return true;
        }
        if (numbers) return arithmetic(s, op, a, b, out);
        return typeError(s, op, a, b);
    case OP_MUL:
    case OP_DIV:
        if (numbers) return arithmetic(s, op, a, b, out);
        return typeError(s, op, a, b);
    case OP_MOD:
        if (numbers) return modulus(s, a, b, out);
        return typeError(s, op, a, b);
    case OP_BOR:
    case OP_BAND:
    case OP_BXOR:
    case OP_SHL:
    case OP_SHR:
        if (!numbers) return typeError(s, op, a, b);
        out = bitwise(op, a, b);
        return true;
    default: return typeError(s, op, a, b);
    }
}

// Integers and doubles count as one kind, so 1 and 1.0 can be equal. Other types must match
// exactly.
static bool sameKind(const FeriteVariable &a, const FeriteVariable &b) {
    return a.type == b.type || (isNumber(a) && isNumber(b));
}

bool valuesEqual(const FeriteVariable &a, const FeriteVariable &b) {
    if (!sameKind(a, b)) return false;
    switch (a.type) {
    case F_VAR_LONG:
        if (b.type == F_VAR_LONG) return a.data.lval == b.data.lval;
        // With a double involved, values closer than 0.000001 are equal. This is not transitive: 0
        // equals 0.0000006, which equals 0.0000012, but 0 does not equal 0.0000012.
        return std::fabs(numberOf(a) - numberOf(b)) < 0.000001;
    case F_VAR_DOUBLE: return std::fabs(numberOf(a) - numberOf(b)) < 0.000001;
    case F_VAR_STR:
        // The lengths are compared first, so memcmp stays inside both buffers and strings with
        // zero bytes in them compare correctly.
        return a.data.sval->length == b.data.sval->length &&
               std::memcmp(a.data.sval->data, b.data.sval->data, a.data.sval->length) == 0;
    case F_VAR_BOOL: return (a.data.lval != 0) == (b.data.lval != 0);
    case F_VAR_UARRAY: return arraysEqual(arrayOf(a), arrayOf(b));
    case F_VAR_VOID: return true;
    // The remaining types are equal only when both hold the same pointer.
    default: return a.data.pval == b.data.pval;
    }
}

FeriteVariable equalityOp(Op op, const FeriteVariable &a, const FeriteVariable &b) {
    // For operands of different kinds the result type depends on the operator: equality yields the
    // integer 0, inequality the boolean true.
    if (!sameKind(a, b)) return op == OP_EQ ? makeLong(0) : makeBool(true);
    bool eq = valuesEqual(a, b);
    return makeBool(op == OP_EQ ? eq : !eq);
}

bool compareOp(Script *s, Op op, const FeriteVariable &a, const FeriteVariable &b, FeriteVariable &out) {
    // The left operand is checked first, so with two wrong operands its message is the one raised.
    if (!isNumber(a)) {
        raiseError(s, std::string("ERK, can't compare items of type ") + typeName(a) + " and " + typeName(b));
        return false;
    }
    if (!isNumber(b)) {
        raiseError(s, std::string("ERROR: can't compare values of type ") + typeName(b) + " with integers");
        return false;
    }
    bool r;
    if (a.type == F_VAR_LONG && b.type == F_VAR_LONG) {
        int32_t x = a.data.lval, y = b.data.lval;
        // Any operator other than the first three is taken as greater-or-equal, so callers must
        // pass only the four ordering operators.
        r = op == OP_LT ? x < y : op == OP_LE ? x <= y : op == OP_GT ? x > y : x >= y;
    } else {
        double x = numberOf(a), y = numberOf(b);
        r = op == OP_LT ? x < y : op == OP_LE ? x <= y : op == OP_GT ? x > y : x >= y;
    }
    out = makeBool(r);
    return true;
}

bool unaryOp(Script *s, Op op, const FeriteVariable &a, FeriteVariable &out) {
    if (op == OP_NOT) {
        out = makeBool(!truthy(a));
        return true;
    }
    if (!isNumber(a)) {
        raiseError(s, std::string(op == OP_NEG ? "Can't negatise" : "Can't positise") +
                          " variables of type " + typeName(a));
        return false;
    }
    if (a.type == F_VAR_LONG) {
        int64_t v = a.data.lval;
        // The plus sign yields the absolute value, so +(-5) is 5. Negating -2147483648 in 64 bits
        // gives 2147483648, which numberResult turns into a double.
        out = numberResult(op == OP_NEG ? -v : (v < 0 ? -v : v));
    } else {
        // Subtracting from 0.0 keeps the negation of 0.0 a positive zero, where a plain minus
        // would give -0.0.
        out = makeDouble(op == OP_NEG ? 0.0 - a.data.dval : std::fabs(a.data.dval));
    }
    return true;
}

bool isaType(const FeriteVariable &v, uint32_t typeCode) {
    switch (typeCode) {
    case 0:
    // Codes 0 and 1 both accept any number, so integers and doubles are not told apart here. Codes
    // above 5 test for void.
    case 1: return isNumber(v);
    case 2: return v.type == F_VAR_STR;
    case 3: return v.type == F_VAR_BOOL;
    case 4: return v.type == F_VAR_UARRAY;
    case 5: return v.type == F_VAR_OBJ;
    default: return v.type == F_VAR_VOID;
    }
}

// Assignment of v into a typed variable, with the language's conversions.
bool assignChecked(Script *s, FeriteVariable &dst, const FeriteVariable &v) {
    if (dst.flags & FE_FLAG_FINAL) {
        raiseError(s, "Can not assign to a constant variable.");
        return false;
    }
    short t = dst.type;
    bool ok = false;
    FeriteVariable value = v;
    switch (t) {
    // A void variable accepts a value of any type.
    case F_VAR_VOID: ok = true; break;
    case F_VAR_LONG:
        if (v.type == F_VAR_BOOL) {
            value = makeLong(v.data.lval ? 1 : 0);
            ok = true;
        } else {
            ok = isNumber(v);
        }
        break;
    case F_VAR_DOUBLE: ok = isNumber(v); break;
    case F_VAR_BOOL:
        if (isNumber(v)) {
            double d = numberOf(v);
            // The comparison is exact, so 0.5 is refused, and NaN is too because it differs from
            // both numbers.
            if (d != 0 && d != 1) {
                raiseError(s, "Can not assign any number other than 0 or 1 to a boolean type.");
                return false;
            }
            value = makeBool(d == 1);
            ok = true;
        } else {
            ok = v.type == F_VAR_BOOL;
        }
        break;
    default: ok = v.type == t; break;
    }
    if (!ok) {
        raiseError(s, std::string("Can't assign variables of type ") + typeName(dst) + " and " + typeName(v),
                   1);
        return false;
    }
    assignRaw(dst, value);
    // A variable marked FINALSET takes one assignment and then becomes final. The switch comes
    // after the checks, so a refused assignment leaves the variable open for another try.
    if (dst.flags & FE_FLAG_FINALSET) dst.flags = (short)((dst.flags & ~FE_FLAG_FINALSET) | FE_FLAG_FINAL);
    return true;
}

}  // namespace fe
