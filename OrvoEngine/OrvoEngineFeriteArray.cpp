// The script namespace Array. Included into OrvoEngine.cpp.

// Keyed elements count like any other.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteArraySize)
{
    FeriteUnifiedArray *a = nullptr;
    ferite_get_parameters(params, 1, &a);
    return _OrvoEngine_ReturnInteger(script, (int32_t)a->size);
}

// The key ends at its first NUL byte, as ferite's key table stores C strings.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteArrayKeyExists)
{
    FeriteUnifiedArray *a = nullptr;
    FeriteString *key = nullptr;
    ferite_get_parameters(params, 2, &a, &key);
    return _OrvoEngine_ReturnBoolean(script, ferite_hash_get(script, a->hash, key->data) != nullptr);
}

// An index out of range is ferite's own script error; the array then stays as it was.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteArrayDeleteAt)
{
    FeriteUnifiedArray *a = nullptr;
    double index = 0;
    ferite_get_parameters(params, 2, &a, &index);
    ferite_uarray_del_index(script, a, _OrvoEngine_ToInt32(index));
    return _OrvoEngine_ReturnVoid(script);
}
