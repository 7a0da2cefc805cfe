// The script namespace Number.
#include <cmath>

#include "OrvoEngineInternal.h"

namespace orvo {

// Halves round away from zero: 2.5 gives 3, -2.5 gives -3.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteNumberRound) {
    double number = 0;
    ferite_get_parameters(params, 1, &number);
    double sign = number < 0 ? -1.0 : 1.0;
    FE_RETURN_LONG(toInt32(number + sign * 0.5));
}

// A real, not an integer, so that infinities and NaN pass through.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteNumberFloor) {
    double number = 0;
    ferite_get_parameters(params, 1, &number);
    FE_RETURN_DOUBLE(floor(number));
}

// A one-byte string for 0 to 255 (0 gives one NUL byte), an empty string for anything else.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteNumberToByte) {
    double number = 0;
    ferite_get_parameters(params, 1, &number);
    int32_t value = toInt32(number);
    char byte = (char)toColor(value);
    FeriteString *text = (value >= 0 && value <= 255) ? ferite_str_new(script, &byte, 1, 0)
                                                      : ferite_str_new(script, nullptr, 0, 0);
    FeriteVariable *result =
        ferite_create_string_variable(script, "external_function_return_string_", text, 1);
    ferite_str_destroy(script, text);
    FE_RETURN_VAR(result);
}

}  // namespace orvo
