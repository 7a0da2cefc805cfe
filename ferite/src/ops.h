// Operators on values, shared by the virtual machine and the built-ins.
#ifndef FERITE_OPS_H
#define FERITE_OPS_H

#include "bytecode.h"
#include "vm.h"

namespace fe {

FeriteVariable numberResult(int64_t exact);
int32_t toInt32(const FeriteVariable &v);  // truncation; out of range gives INT32_MIN
bool binaryOp(Script *s, Op op, const FeriteVariable &a, const FeriteVariable &b, FeriteVariable &out);
bool compareOp(Script *s, Op op, const FeriteVariable &a, const FeriteVariable &b, FeriteVariable &out);
FeriteVariable equalityOp(Op op, const FeriteVariable &a, const FeriteVariable &b);
bool valuesEqual(const FeriteVariable &a, const FeriteVariable &b);
bool unaryOp(Script *s, Op op, const FeriteVariable &a, FeriteVariable &out);
bool isaType(const FeriteVariable &v, uint32_t typeCode);
bool assignChecked(Script *s, FeriteVariable &dst, const FeriteVariable &v);

}  // namespace fe

#endif
