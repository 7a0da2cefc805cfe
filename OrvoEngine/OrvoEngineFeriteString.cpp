// The script namespace String.
#include <cerrno>
#include <cstdlib>

#include "OrvoEngineInternal.h"

namespace orvo {

// Bytes, not characters: a two-byte UTF-8 character counts 2.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteStringLength) {
    FeriteString *string = nullptr;
    ferite_get_parameters(params, 1, &string);
    FE_RETURN_LONG((int32_t)string->length);
}

// The first byte as 0 to 255; -1 for the empty string.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteStringByteToNumber) {
    FeriteString *string = nullptr;
    ferite_get_parameters(params, 1, &string);
    int32_t value = string->length == 0 ? -1 : (unsigned char)string->data[0];
    FE_RETURN_LONG(value);
}

// An integer when every byte (up to the first NUL) forms one that fits 32 bits; otherwise
// whatever real number the text starts with (0.0 for none); the integer 0 for an empty text
// or a real out of range.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteStringToNumber) {
    FeriteString *string = nullptr;
    ferite_get_parameters(params, 1, &string);
    if (string->length == 0) FE_RETURN_LONG(0);

    char *end = nullptr;
    errno = 0;
    long long integer = strtoll(string->data, &end, 0);
    if (errno != ERANGE && *end == '\0' && integer >= INT32_MIN && integer <= INT32_MAX)
        FE_RETURN_LONG((int32_t)integer);

    errno = 0;
    double real = strtod(string->data, nullptr);
    if (errno != ERANGE) FE_RETURN_DOUBLE(real);
    FE_RETURN_LONG(0);
}

// Only 'A' to 'Z' change; NUL bytes and bytes from 0x80 up stay as they are.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteStringToLower) {
    FeriteString *string = nullptr;
    ferite_get_parameters(params, 1, &string);
    FeriteVariable *result = ferite_create_string_variable(script, "string:toLower", string, 1);
    FeriteString *copy = result->data.sval;
    for (size_t index = 0; index < copy->length; ++index)
        if (copy->data[index] >= 'A' && copy->data[index] <= 'Z')
            copy->data[index] = (char)(copy->data[index] - 'A' + 'a');
    FE_RETURN_VAR(result);
}

}  // namespace orvo
