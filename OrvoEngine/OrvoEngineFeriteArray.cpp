// The script namespace Array.
#include "OrvoEngineInternal.h"

namespace orvo {

// Keyed elements count like any other.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteArraySize) {
    FeriteUnifiedArray *a = nullptr;
    ferite_get_parameters(params, 1, &a);
    FE_RETURN_LONG((int32_t)a->size);
}

// The key ends at its first NUL byte, as ferite's key table stores C strings.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteArrayKeyExists) {
    FeriteUnifiedArray *a = nullptr;
    FeriteString *key = nullptr;
    ferite_get_parameters(params, 2, &a, &key);
    FE_RETURN_BOOL(ferite_hash_get(script, a->hash, key->data) != nullptr);
}

// An index out of range is ferite's own script error; the array then stays as it was.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteArrayDeleteAt) {
    FeriteUnifiedArray *a = nullptr;
    double index = 0;
    ferite_get_parameters(params, 2, &a, &index);
    ferite_uarray_del_index(script, a, toInt32(index));
    FE_RETURN_VOID;
}

}  // namespace orvo
