// The "math" module: the Math namespace (pi, min/max, random numbers) and the
// class Math.Complex. It loads "number" first.
#include <cmath>
#include <cstdint>
#include <ctime>
#include <iterator>

#include "modules.h"

namespace fe::modules {

namespace {

// xoshiro128** seeded through splitmix64: one generator for the whole process,
// like the C library's rand(), but with a far better sequence.
class RandomGenerator {
  public:
    // Seeds through reseed, so a new generator and a reseeded one with the same seed give the same
    // sequence.
    explicit RandomGenerator(uint32_t seed) { reseed(seed); }

    // Spreads one 32-bit seed over the four state words. Each splitmix call advances mix through
    // its reference, so the four words come from four different steps. An all-zero state would
    // make nextWord return 0 for ever; seed 0 avoids that because splitmix adds its constant
    // before it mixes.
    void reseed(uint32_t seed) {
        uint64_t mix = seed;
        for (uint32_t &word : state_) word = (uint32_t)(splitmix(mix) >> 32);
    }

    // 0 .. 2147483647
    int32_t next() { return (int32_t)(nextWord() >> 1); }

  private:
    // Advances x in place and returns a scrambled copy of it; the caller must keep x between calls
    // to get a sequence.
    static uint64_t splitmix(uint64_t &x) {
        uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // k must stay between 1 and 31, since a shift by 32 is undefined for a 32-bit value. The
    // callers pass 7 and 11.
    static uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

    // The result is taken from state_[1] before the state moves on. The order of the updates
    // matters: state_[1] and state_[0] are mixed with words that the two lines before them have
    // already changed.
    uint32_t nextWord() {
        uint32_t result = rotl(state_[1] * 5, 7) * 9;
        // Must be saved here, as state_[1] is overwritten before t is used.
        uint32_t t = state_[1] << 9;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 11);
        return result;
    }

    uint32_t state_[4];
};

// Equals the largest value next() can give: 0xFFFFFFFF >> 1 is 2147483647. The division in
// Math.randomNumber therefore runs from 0 to 1, both ends included.
constexpr int32_t kRandMax = 2147483647;

// Built on the first call and kept until the process ends, so scripts share one sequence and a
// reseed by one is seen by the others.
RandomGenerator &generator() {
    static RandomGenerator shared(1);
    return shared;
}

}  // namespace

static FE_NATIVE_FUNCTION(mathPi) { FE_RETURN_DOUBLE(M_PI); }

// The result is a real even for two integers. If the arguments are equal, or one is NaN, the
// comparison is false and the first is returned.
static FE_NATIVE_FUNCTION(mathMax) {
    double a = numberArg(params[0]), b = numberArg(params[1]);
    FE_RETURN_DOUBLE(a < b ? b : a);
}

// Mirrors mathMax, with the same choice of the first argument for ties and NaN.
static FE_NATIVE_FUNCTION(mathMin) {
    double a = numberArg(params[0]), b = numberArg(params[1]);
    FE_RETURN_DOUBLE(a > b ? b : a);
}

static FE_NATIVE_FUNCTION(mathGetRandMax) { FE_RETURN_LONG(kRandMax); }
static FE_NATIVE_FUNCTION(mathRand) { FE_RETURN_LONG(generator().next()); }

// The seed is the argument truncated toward zero, wrapped to 32 bits.
static uint32_t seedOf(double x) {
    // NaN and the infinities have no integer value, and converting them would be undefined.
    if (!std::isfinite(x)) return 0;
    // fmod brings the value within 32 bits of magnitude but keeps its sign, so it fits int64_t;
    // the unsigned cast then wraps negatives. 4294967301 gives 5, and -1 gives 4294967295.
    return (uint32_t)(int64_t)std::fmod(std::trunc(x), 4294967296.0);
}

static FE_NATIVE_FUNCTION(mathSrand) {
    generator().reseed(seedOf(numberArg(params[0])));
    FE_RETURN_VOID;
}

// The fraction of the current second in nanoseconds: a seed for Math.srand.
static FE_NATIVE_FUNCTION(mathSeed) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // tv_nsec is below 1000000000, so it fits 32 bits.
    FE_RETURN_LONG((int32_t)now.tv_nsec);
}

// Each entry holds the script name, the native and its signature, with one letter per parameter:
// "nn" takes two numbers. addFunctions registers from this table and isMathFunction searches it,
// so a native added here is known to both.
static const FeriteNativeEntry mathFunctions[] = {
    {"pi", mathPi, ""},     {"max", mathMax, "nn"},
    {"min", mathMin, "nn"}, {"getRandMax", mathGetRandMax, ""},
    {"rand", mathRand, ""}, {"srand", mathSrand, "n"},
    {"seed", mathSeed, ""},
};

// Written in the script language so that kinds, integer division and errors
// (a boolean bound fails at the subtraction) follow the language's own rules.
static const char *mathSource = R"(
namespace modifies Math {
    function randomNumber(number min, number max) {
        number r, k;
        r = Math.rand() / (0.0 + Math.getRandMax());
        k = Number.round((max - min) * r);
        return k + min;
    }

    function randomBitPattern(number size) {
        array pattern;
        number i, position;
        for (i = 0; i < size; i++)
            pattern[] = 0;
        for (i = 0; i < size / 2; i++) {
            position = Math.randomNumber(0, size - 1);
            while (pattern[position] == 1)
                position = Math.randomNumber(0, size - 1);
            pattern[position] = 1;
        }
        return pattern;
    }

    class Complex {
        number real;
        number imaginary;
        final number sqrt2 = 1.41421356;

        constructor(number re, number im) {
            .real = re;
            .imaginary = im;
        }
        function add(object a, object b) {
            .real = a.real + b.real;
            .imaginary = a.imaginary + b.imaginary;
        }
        function sub(object a, object b) {
            .real = a.real - b.real;
            .imaginary = a.imaginary - b.imaginary;
        }
        function mult(object a, object b) {
            number re, im;
            re = a.real * b.real - a.imaginary * b.imaginary;
            im = a.imaginary * b.real + a.real * b.imaginary;
            .real = re;
            .imaginary = im;
        }
        function div(object a, object b) {
            number re, im, divisor;
            divisor = b.real * b.real + b.imaginary * b.imaginary;
            re = a.real * b.real + a.imaginary * b.imaginary;
            im = a.imaginary * b.real - a.real * b.imaginary;
            .real = re / divisor;
            .imaginary = im / divisor;
        }
        function conjugate(object c) {
            .real = c.real;
            .imaginary = -c.imaginary;
        }
        function copy(object c) {
            .real = c.real;
            .imaginary = c.imaginary;
        }
        function modulus() {
            return Number.sqrt(.real * .real + .imaginary * .imaginary);
        }
        function sqrt(object a) {
            number m, h, re, im;
            m = a.modulus();
            h = .sqrt2 / 2;
            re = h * Number.sqrt(m + a.real);
            im = h * Number.sqrt(m - a.real);
            if (a.imaginary < 0)
                im = -im;
            .real = re;
            .imaginary = im;
        }
        function toString() {
            return "" + .real + "+" + .imaginary + "i";
        }
    }
}
)";

// Compares function addresses, so the name a script uses for the function plays no part.
bool isMathFunction(FeriteNativeFunction fn) {
    for (const FeriteNativeEntry &e : mathFunctions)
        if (e.function == fn) return true;
    return false;
}

bool loadMath(FeriteScript *script, std::vector<std::string> &errors) {
    // Must succeed first: the script source below calls Number.round and Number.sqrt. The errors
    // loadNumber reported stay ahead of the line added here.
    if (!loadNumber(script, errors)) {
        errors.push_back("Unable to find module 'number'");  // the dependency that failed
        return false;
    }
    // A second load ends here. Going on would make addFunctions meet its own natives and report a
    // clash, and would restart the random sequence in the middle of a script.
    if (alreadyLoaded(script, "Math", "pi", mathPi)) return true;
    FeriteNamespace *ns = openNamespace(script, script->mainns, "Math", false, errors);
    // The natives go in before the source is compiled, since that source calls Math.rand and
    // Math.getRandMax. The first step that fails skips the rest.
    if (!ns || !addFunctions(script, ns, mathFunctions, std::size(mathFunctions), errors) ||
        !compileSource(script, "math", mathSource, errors))
        return false;
    generator().reseed(1);  // each script starts unseeded, also when an earlier one drew numbers
    return true;
}

}  // namespace fe::modules
