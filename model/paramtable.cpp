#include "paramtable.h"

#include <cmath>
#include <cstdio>

namespace {

// RangeOf indexes the table by kind: every row must sit at its own kind's index.
constexpr bool RowsInKindOrder() {
    for (int i = 0; i < kParamKindCount; ++i)
        if (int(kParamRanges[i].kind) != i)
            return false;
    return true;
}
static_assert(RowsInKindOrder(), "kParamRanges rows out of ParamKind order");

} // namespace

bool Contains(ParamKind kind, double v) {
    return std::isfinite(v) && v >= MinOf(kind) && v <= MaxOf(kind);
}

bool HasDefault(ParamKind kind) {
    return !std::isnan(RangeOf(kind).def);
}

std::string RangeText(ParamKind kind) {
    const ParamRange& r = RangeOf(kind);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g..%g", r.min, r.max);
    std::string text = buf;
    if (*r.unit != '\0')
        text += std::string(" ") + r.unit;
    return text;
}
