// Fill of the words and samples that a call must leave alone.
#pragma once

#include <cstdint>

namespace orvtest {

constexpr uint32_t kUntouchedWord = 0x7FA5A5A5u;  // a NaN payload no arithmetic produces
constexpr int16_t kUntouchedInt16 = 0x5A5A;

}  // namespace orvtest
