// The "string" module: String.sprintf, C-style formatting of numbers and text into a string,
// for text such as "%.2f" of a real with two decimals.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "../vm.h"
#include "modules.h"

namespace fe::modules {

namespace {

// Searched with strchr, which also finds the closing zero byte of the list. That is why the
// callers test for '\0' as well.
const char *const kFlags = "-+ #0";
// Letters not listed, such as n and p, are refused before snprintf sees them; those would expect a
// pointer where only numbers are passed.
const char *const kConversions = "diouxXcsfFeEgG";

// One directive's text, handed to the C library with a single value: widths and precisions
// are bounded so that the result stays a sensible size. The integer directives take the number
// truncated toward zero, which must fit 64 bits.
bool formatOne(const std::string &directive, char conversion, const FeriteVariable *v, std::string &out,
               std::string &problem) {
    const double number = numberArg(v);
    const bool integral = std::strchr("diouxXc", conversion) != nullptr;
    // The negated test also catches NaN. Both bounds are exclusive: 9223372036854775808 is one
    // more than int64_t can hold, and the casts below would be undefined outside the range.
    if (integral && !(number > -9223372036854775808.0 && number < 9223372036854775808.0)) {
        problem = directive + conversion + " needs a whole number of at most 64 bits, not " + plainText(*v);
        return false;
    }
    // Widths go up to 999, so a directive such as %600d can outgrow this. snprintf then returns
    // the length it needed, and the check below turns that into an error instead of cut text.
    char buffer[512];
    int written = 0;
    if (std::strchr("di", conversion)) {
        // The length prefix has to match the argument's type. The directive carries none of its
        // own, because stringSprintf drops those the script wrote.
        written = std::snprintf(buffer, sizeof buffer, (directive + "lld").c_str(), (long long)number);
    } else if (std::strchr("ouxX", conversion)) {
        // as C would read the integer's 32 bits: -1 is ffffffff
        const unsigned long long bits = (uint32_t)(int64_t)number;
        written = std::snprintf(buffer, sizeof buffer, (directive + "ll" + conversion).c_str(), bits);
    } else if (conversion == 'c') {
        // Only the low byte is used: 321 & 0xff is 65, which prints as A in ASCII.
        written =
            std::snprintf(buffer, sizeof buffer, (directive + "c").c_str(), (int)((int64_t)number & 0xff));
    } else {
        written = std::snprintf(buffer, sizeof buffer, (directive + conversion).c_str(), number);
    }
    if (written < 0 || written >= (int)sizeof buffer) {
        problem = "the text of " + directive + conversion + " is too long";
        return false;
    }
    // Appended by length, so a zero byte written by %c is kept.
    out.append(buffer, written);
    return true;
}

// %s pads or cuts the value's text as C does with a string.
void formatText(const std::string &text, bool leftAligned, int width, int precision, std::string &out) {
    // A precision of -1 means none was given, while 0 cuts the text to nothing. Both precision and
    // width count bytes.
    std::string shown = precision >= 0 && (size_t)precision < text.size() ? text.substr(0, precision) : text;
    if ((int)shown.size() < width) {
        // Pads with blanks only; a 0 flag has no effect on %s. A width of 6 and the text "abc"
        // give three blanks.
        const std::string padding(width - shown.size(), ' ');
        shown = leftAligned ? shown + padding : padding + shown;
    }
    out += shown;
}

// Up to three digits: larger widths and precisions are refused.
bool readCount(const std::string &format, size_t &at, int &count) {
    // No digits at all is valid and gives 0, so "%.f" means a precision of 0 as in C.
    count = 0;
    size_t digits = 0;
    while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
        // Stops with at on the fourth digit: "1234" leaves count at 123 and at on the 4. The
        // caller skips the remaining digits.
        if (++digits > 3) return false;
        count = count * 10 + (format[at++] - '0');
    }
    return true;
}

bool isNumber(const FeriteVariable *v) {
    return v->type == F_VAR_LONG || v->type == F_VAR_DOUBLE || v->type == F_VAR_BOOL;
}

FE_NATIVE_FUNCTION(stringSprintf) {
    const std::string format = stdString(params[0]->data.sval);
    // The values follow the format, and a null pointer marks the end of the list.
    FeriteVariable **next = params + 1;
    std::string out, problem;
    for (size_t at = 0; at < format.size();) {
        if (format[at] != '%') {
            out += format[at++];
            continue;
        }
        // Remembers where the % stands, so that error messages can quote the directive as written.
        const size_t start = at++;
        if (at < format.size() && format[at] == '%') {
            out += '%';
            ++at;
            continue;
        }
        // Rebuilt from the accepted flags, width and precision only; formatOne adds the length
        // prefix and the conversion letter.
        std::string directive = "%";
        bool leftAligned = false;
        while (at < format.size() && std::strchr(kFlags, format[at]) && format[at] != '\0') {
            // Noted apart from the directive because %s is laid out by formatText, which does not
            // read the directive.
            leftAligned = leftAligned || format[at] == '-';
            directive += format[at++];
        }
        int width = 0, precision = -1;
        size_t widthStart = at;
        bool sane = readCount(format, at, width);
        directive += format.substr(widthStart, at - widthStart);
        if (sane && at < format.size() && format[at] == '.') {
            size_t precisionStart = at++;
            sane = readCount(format, at, precision);
            directive += format.substr(precisionStart, at - precisionStart);
        }
        // After a refused count, moves past the rest of the number so that the message shows the
        // whole directive, %12345d for example.
        while (!sane && at < format.size() && (std::isdigit((unsigned char)format[at]) || format[at] == '.'))
            ++at;
        while (at < format.size() && std::strchr("hlLqjzt", format[at]) && format[at] != '\0')
            ++at;  // C habits
        // Runs up to and including the conversion letter. If the format ends early, substr stops
        // at its end: for "100%" this is just "%".
        const std::string written = format.substr(start, at + 1 - start);
        if (!sane)
            return raise(script, "String.sprintf(): the width or precision of " + written + " is too large");
        // The length test comes first, as the later ones read format[at].
        if (at >= format.size() || !std::strchr(kConversions, format[at]) || format[at] == '\0')
            return raise(script, "String.sprintf(): '" + written + "' is not a format directive");
        const char conversion = format[at++];
        if (*next == nullptr) return raise(script, "String.sprintf(): no value is left for " + written);
        const FeriteVariable *value = *next++;
        if (conversion == 's') {
            std::string text;
            // When the text cannot be built, the call ends with a void result and adds no message
            // of its own.
            if (!appendText(S(script), text, *value)) FE_RETURN_VOID;
            formatText(text, leftAligned, width, precision, out);
        } else if (!isNumber(value)) {
            return raise(script,
                         "String.sprintf(): " + written + " needs a number, not " + plainText(*value));
        } else if (!formatOne(directive, conversion, value, out, problem)) {
            return raise(script, "String.sprintf(): " + problem);
        }
    }
    // Values left over are an error too, found only once the whole format has been worked through.
    if (*next != nullptr) return raise(script, "String.sprintf(): more values than the format uses");
    // Passes the size along with the data, since the text may contain zero bytes.
    FE_RETURN_VAR(ferite_create_string_variable_from_ptr(
        script, "external_function_return_string_", out.data(), out.size(), FE_CHARSET_DEFAULT, FE_STATIC));
}

// The signature asks for a string and then lets further values follow, which stringSprintf checks
// itself against the format.
const FeriteNativeEntry stringFunctions[] = {
    {"sprintf", stringSprintf, "s."},
};

}  // namespace

bool isStringFunction(FeriteNativeFunction fn) {
    for (const FeriteNativeEntry &e : stringFunctions)
        if (e.function == fn) return true;
    return false;
}

// The namespace String may exist already: the host adds its own string helpers to it as well.
bool loadString(FeriteScript *script, std::vector<std::string> &errors) {
    // Without this a second load would find sprintf registered and report a clash.
    if (alreadyLoaded(script, "String", "sprintf", stringSprintf)) return true;
    // Passes false for declare, so an existing String namespace is extended and not refused.
    FeriteNamespace *ns = openNamespace(script, script->mainns, "String", false, errors);
    return ns && addFunctions(script, ns, stringFunctions, std::size(stringFunctions), errors);
}

}  // namespace fe::modules
