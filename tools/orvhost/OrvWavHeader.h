// What a WAV file's header announces, read from its chunks: libsndfile
// reports the frames that the file really holds, so a file cut short or a
// header that claims too much is found only here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvhost {

// The frames that the data chunk's size announces (its bytes over the
// block size of the format chunk); none when the header cannot be read so.
std::optional<int64_t> announcedFrames(const std::string& path);

}  // namespace orvhost
