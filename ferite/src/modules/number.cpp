// The "number" module: the Number namespace (rounding, powers, logarithms,
// trigonometry, kind tests and times()).
#include <cmath>
#include <cstdint>
#include <iterator>

#include "modules.h"

namespace fe::modules {

static double arg0(FeriteVariable **params) { return numberArg(params[0]); }

static FE_NATIVE_FUNCTION(numberAbs) {
    const FeriteVariable *v = params[0];
    if (v->type == F_VAR_DOUBLE) return doubleResult(script, std::fabs(v->data.dval));
    int32_t n = v->data.lval;  // integers and booleans
    if (n == INT32_MIN) return doubleResult(script, 2147483648.0);  // does not fit 32 bits
    return longResult(script, n < 0 ? -n : n);
}

static FE_NATIVE_FUNCTION(numberFloor) { return doubleResult(script, std::floor(arg0(params))); }
static FE_NATIVE_FUNCTION(numberCeil) { return doubleResult(script, std::ceil(arg0(params))); }
static FE_NATIVE_FUNCTION(numberRound) { return longResult(script, roundToInt32(arg0(params))); }
static FE_NATIVE_FUNCTION(numberExp) { return doubleResult(script, std::exp(arg0(params))); }
static FE_NATIVE_FUNCTION(numberSin) { return doubleResult(script, std::sin(arg0(params))); }
static FE_NATIVE_FUNCTION(numberCos) { return doubleResult(script, std::cos(arg0(params))); }
static FE_NATIVE_FUNCTION(numberTan) { return doubleResult(script, std::tan(arg0(params))); }

static FE_NATIVE_FUNCTION(numberPow) {
    return doubleResult(script, std::pow(numberArg(params[0]), numberArg(params[1])));
}

static FE_NATIVE_FUNCTION(numberAtan2) {
    return doubleResult(script, std::atan2(numberArg(params[0]), numberArg(params[1])));
}

static FE_NATIVE_FUNCTION(numberSqrt) {
    double x = arg0(params);
    if (x < 0) return raise(script, "Number.sqrt() can only take positive values");
    return doubleResult(script, std::sqrt(x));
}

static FE_NATIVE_FUNCTION(numberLog) {
    double x = arg0(params);
    if (x <= 0) return raise(script, "Number.log() can only take positive values");
    return doubleResult(script, std::log(x));
}

static FE_NATIVE_FUNCTION(numberLog10) {
    double x = arg0(params);
    if (x <= 0) return raise(script, "Number.log10() can only take positive values");
    return doubleResult(script, std::log10(x));
}

static bool outsideUnitRange(double x) { return x < -1 || x > 1; }

static FE_NATIVE_FUNCTION(numberAsin) {
    double x = arg0(params);
    if (outsideUnitRange(x)) return raise(script, "Number.asin() can only take values between -1 and 1");
    return doubleResult(script, std::asin(x));
}

static FE_NATIVE_FUNCTION(numberAcos) {
    double x = arg0(params);
    if (outsideUnitRange(x)) return raise(script, "Number.acos() can only take values between -1 and 1");
    return doubleResult(script, std::acos(x));
}

// The range check is narrower than atan needs, but scripts rely on it failing.
static FE_NATIVE_FUNCTION(numberAtan) {
    double x = arg0(params);
    if (outsideUnitRange(x)) return raise(script, "Number.atan() can only take values between -1 and 1");
    return doubleResult(script, std::atan(x));
}

static FE_NATIVE_FUNCTION(numberIsLong) {
    FE_RETURN_BOOL(params[0]->type == F_VAR_LONG);
}

static FE_NATIVE_FUNCTION(numberIsDouble) {
    FE_RETURN_BOOL(params[0]->type == F_VAR_DOUBLE);
}

static const NativeEntry numberFunctions[] = {
    {"abs", numberAbs, "n"},       {"floor", numberFloor, "n"},   {"ceil", numberCeil, "n"},
    {"round", numberRound, "n"},   {"sqrt", numberSqrt, "n"},     {"pow", numberPow, "nn"},
    {"exp", numberExp, "n"},       {"log", numberLog, "n"},       {"log10", numberLog10, "n"},
    {"sin", numberSin, "n"},       {"cos", numberCos, "n"},       {"tan", numberTan, "n"},
    {"asin", numberAsin, "n"},     {"acos", numberAcos, "n"},     {"atan", numberAtan, "n"},
    {"atan2", numberAtan2, "nn"},  {"isLong", numberIsLong, "v"}, {"isDouble", numberIsDouble, "v"},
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
    for (const NativeEntry &e : numberFunctions)
        if (e.fn == fn) return true;
    return false;
}

bool loadNumber(FeriteScript *script, std::vector<std::string> &errors) {
    if (alreadyLoaded(script, "Number", "abs", numberAbs)) return true;
    FeriteNamespace *ns = openNamespace(script, script->mainns, "Number", true, errors);
    return ns && addFunctions(script, ns, numberFunctions, std::size(numberFunctions), errors) &&
           compileSource(script, "number", numberSource, errors);
}

}  // namespace fe::modules
