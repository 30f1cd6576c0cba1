// The two sample formats that the library processes and orvhost writes.
#pragma once

namespace orvhost {

enum class SampleFormat { Int16, Float };

inline const char* sampleFormatName(SampleFormat format) { return format == SampleFormat::Int16 ? "16-bit" : "float"; }

}  // namespace orvhost
