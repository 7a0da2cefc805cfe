// The "number" module: the Number namespace (rounding, powers, logarithms,
// trigonometry, kind tests and times()).
#include <cmath>
#include <cstdint>
#include <iterator>

#include "modules.h"

namespace fe::modules {

// For the natives with one number; the kind of the argument is lost, so numberAbs reads its
// argument directly.
static double arg0(FeriteVariable **params) { return numberArg(params[0]); }

// Keeps the kind of the argument where it can: -2.5 gives the real 2.5, -5 the integer 5. The one
// integer that turns into a real is INT32_MIN, whose negation would overflow.
static FE_NATIVE_FUNCTION(numberAbs) {
    const FeriteVariable *v = params[0];
    if (v->type == F_VAR_DOUBLE) FE_RETURN_DOUBLE(std::fabs(v->data.dval));
    int32_t n = v->data.lval;                            // integers and booleans
    if (n == INT32_MIN) FE_RETURN_DOUBLE(2147483648.0);  // does not fit 32 bits
    FE_RETURN_LONG(n < 0 ? -n : n);
}

// Gives a real, not an integer, and rounds downwards for negatives as well: -2.5 becomes -3.0.
static FE_NATIVE_FUNCTION(numberFloor) { FE_RETURN_DOUBLE(std::floor(arg0(params))); }
static FE_NATIVE_FUNCTION(numberCeil) { FE_RETURN_DOUBLE(std::ceil(arg0(params))); }
// Unlike floor and ceil this returns an integer, so the 32-bit limits of roundToInt32 apply to its
// result.
static FE_NATIVE_FUNCTION(numberRound) { FE_RETURN_LONG(roundToInt32(arg0(params))); }
static FE_NATIVE_FUNCTION(numberExp) { FE_RETURN_DOUBLE(std::exp(arg0(params))); }
static FE_NATIVE_FUNCTION(numberSin) { FE_RETURN_DOUBLE(std::sin(arg0(params))); }
static FE_NATIVE_FUNCTION(numberCos) { FE_RETURN_DOUBLE(std::cos(arg0(params))); }
static FE_NATIVE_FUNCTION(numberTan) { FE_RETURN_DOUBLE(std::tan(arg0(params))); }

// The first argument is the base and the second the exponent; pow(2, 10) is 1024.0.
static FE_NATIVE_FUNCTION(numberPow) {
    FE_RETURN_DOUBLE(std::pow(numberArg(params[0]), numberArg(params[1])));
}

// The order is that of C: y first, then x. Both signs count, so the angle covers the full circle.
static FE_NATIVE_FUNCTION(numberAtan2) {
    FE_RETURN_DOUBLE(std::atan2(numberArg(params[0]), numberArg(params[1])));
}

static FE_NATIVE_FUNCTION(numberSqrt) {
    double x = arg0(params);
    // Zero passes and gives 0. NaN passes as well, since the comparison is false, and comes back
    // as NaN.
    if (x < 0) return raise(script, "Number.sqrt() can only take positive values");
    FE_RETURN_DOUBLE(std::sqrt(x));
}

static FE_NATIVE_FUNCTION(numberLog) {
    double x = arg0(params);
    // Zero is refused here, unlike in numberSqrt, because its logarithm is minus infinity.
    if (x <= 0) return raise(script, "Number.log() can only take positive values");
    FE_RETURN_DOUBLE(std::log(x));
}

static FE_NATIVE_FUNCTION(numberLog10) {
    double x = arg0(params);
    // The same limit as in numberLog: zero and negatives raise an error.
    if (x <= 0) return raise(script, "Number.log10() can only take positive values");
    FE_RETURN_DOUBLE(std::log10(x));
}

// The ends -1 and 1 are inside. NaN fails both comparisons and so counts as inside; the C function
// then returns NaN.
static bool outsideUnitRange(double x) { return x < -1 || x > 1; }

static FE_NATIVE_FUNCTION(numberAsin) {
    double x = arg0(params);
    if (outsideUnitRange(x)) return raise(script, "Number.asin() can only take values between -1 and 1");
    // An angle in radians, from -pi/2 to pi/2.
    FE_RETURN_DOUBLE(std::asin(x));
}

static FE_NATIVE_FUNCTION(numberAcos) {
    double x = arg0(params);
    if (outsideUnitRange(x)) return raise(script, "Number.acos() can only take values between -1 and 1");
    // An angle in radians, from 0 to pi.
    FE_RETURN_DOUBLE(std::acos(x));
}

// The range check is narrower than atan needs, but scripts rely on it failing.
static FE_NATIVE_FUNCTION(numberAtan) {
    double x = arg0(params);
    if (outsideUnitRange(x)) return raise(script, "Number.atan() can only take values between -1 and 1");
    // With the argument held to -1 .. 1 the result stays between -pi/4 and pi/4.
    FE_RETURN_DOUBLE(std::atan(x));
}

// Tests the kind and not the value: 3.0 is no long although it is whole. A boolean is neither long
// nor double.
static FE_NATIVE_FUNCTION(numberIsLong) { FE_RETURN_BOOL(params[0]->type == F_VAR_LONG); }

static FE_NATIVE_FUNCTION(numberIsDouble) { FE_RETURN_BOOL(params[0]->type == F_VAR_DOUBLE); }

static const FeriteNativeEntry numberFunctions[] = {
    {"abs", numberAbs, "n"},      {"floor", numberFloor, "n"},   {"ceil", numberCeil, "n"},
    {"round", numberRound, "n"},  {"sqrt", numberSqrt, "n"},     {"pow", numberPow, "nn"},
    {"exp", numberExp, "n"},      {"log", numberLog, "n"},       {"log10", numberLog10, "n"},
    {"sin", numberSin, "n"},      {"cos", numberCos, "n"},       {"tan", numberTan, "n"},
    {"asin", numberAsin, "n"},    {"acos", numberAcos, "n"},     {"atan", numberAtan, "n"},
    {"atan2", numberAtan2, "nn"}, {"isLong", numberIsLong, "n"}, {"isDouble", numberIsDouble, "n"},
};

// times() hands a block to `deliver`, which only script code can do.
static const char *numberSource = R"(
namespace modifies Number {
    function times(number n) {
        number i;
        for (i = 0; i < n; i++)
            deliver();
    }
}
)";

bool isNumberFunction(FeriteNativeFunction fn) {
    for (const FeriteNativeEntry &e : numberFunctions)
        if (e.function == fn) return true;
    return false;
}

bool loadNumber(FeriteScript *script, std::vector<std::string> &errors) {
    // Has to come before openNamespace, which is told to refuse an existing Number: loadMath calls
    // this function each time, and a repeated load would otherwise fail on the module's own
    // namespace.
    if (alreadyLoaded(script, "Number", "abs", numberAbs)) return true;
    FeriteNamespace *ns = openNamespace(script, script->mainns, "Number", true, errors);
    // Each step runs only if the one before it succeeded, so a null namespace never reaches
    // addFunctions.
    return ns && addFunctions(script, ns, numberFunctions, std::size(numberFunctions), errors) &&
           compileSource(script, "number", numberSource, errors);
}

}  // namespace fe::modules
