/*
 * Reads and writes WAV files through libsndfile, reporting failures as a false result with a
 * one-line message, or as -1 from read(). A reader is opened once, which settles its format, and
 * then only the read() of that format delivers frames. A writer goes through open(), any number of
 * write() calls and finish(). It fills a temporary file that finish() renames to the output, and
 * abandon() clears up whatever a writer still holds at any earlier point.
 */
#include "OrvAudioFile.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "OrvWavHeader.h"

namespace orvhost {

namespace {

const char* const kSupported = "orvhost reads WAV files of 16-bit PCM or 32-bit float samples";

std::string libraryError(SNDFILE* file) { return sf_strerror(file); }

}  // namespace

// A source overrides the overload of its native format; the other falls back to this error.
int64_t AudioSource::read(float*, int32_t) { return -1; }
int64_t AudioSource::read(int16_t*, int32_t) { return -1; }

WavReader::~WavReader() {
  if (file_ != nullptr) {
    sf_close(file_);
  }
}

bool WavReader::open(const std::string& path, std::string& error) {
  // Zeroed because libsndfile wants the format field 0 when it opens a file for reading.
  SF_INFO info{};
  file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (file_ == nullptr) {
    // There is no handle after a failed open; with null, libsndfile reports the error of that
    // open.
    error = "cannot read '" + path + "': " + libraryError(nullptr);
    return false;
  }
  path_ = path;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  // WAVEX is WAV with the extensible header. On this and the later refusals file_ stays open until
  // the destructor closes it.
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
    error = "unsupported file '" + path + "': not a WAV file; " + kSupported;
    return false;
  }
  if (subtype == SF_FORMAT_PCM_16) {
    format_ = SampleFormat::Int16;
  } else if (subtype == SF_FORMAT_FLOAT) {
    format_ = SampleFormat::Float;
  } else {
    SF_FORMAT_INFO subtypeInfo{};
    subtypeInfo.format = subtype;
    const bool named = sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtypeInfo, sizeof subtypeInfo) == 0;
    error =
        "unsupported sample format in '" + path + "' (" + (named ? subtypeInfo.name : "unknown") + "); " + kSupported;
    return false;
  }
  if (info.channels != 1 && info.channels != 2) {
    error = "'" + path + "' has " + std::to_string(info.channels) + " channels; orvhost limits 1 or 2 channels";
    return false;
  }
  channels_ = info.channels;
  sampleRate_ = info.samplerate;
  frames_ = info.frames;
  announcedFrames_ = orvhost::announcedFrames(path);
  return true;
}

int64_t WavReader::read(float* samples, int32_t frames) {
  if (format_ != SampleFormat::Float) {
    return -1;
  }
  // Counts frames, not samples: for stereo, 256 frames fill 512 floats.
  const sf_count_t got = sf_readf_float(file_, samples, frames);
  return sf_error(file_) != SF_ERR_NO_ERROR ? -1 : got;
}

int64_t WavReader::read(int16_t* samples, int32_t frames) {
  if (format_ != SampleFormat::Int16) {
    return -1;
  }
  const sf_count_t got = sf_readf_short(file_, samples, frames);
  return sf_error(file_) != SF_ERR_NO_ERROR ? -1 : got;
}

WavWriter::~WavWriter() { abandon(); }

// Each step resets its member, so a second call does nothing. After a failed finish() the handles
// are already cleared and only the temporary file is left to remove.
void WavWriter::abandon() {
  if (file_ != nullptr) {
    sf_close(file_);
    file_ = nullptr;
  }
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
  if (!temporaryPath_.empty()) {
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
}

bool WavWriter::open(const std::string& path, int32_t channels, int32_t sampleRate, SampleFormat format,
                     std::string& error) {
  path_ = path;
  const std::filesystem::path output(path);
  // Lies in the output's own directory, because rename() cannot cross file systems: "out/a.wav"
  // gives "out/.a.wav.XXXXXX", whose X's mkstemp replaces in place.
  std::string temporary = (output.parent_path() / ("." + output.filename().string() + ".XXXXXX")).string();
  descriptor_ = ::mkstemp(temporary.data());
  if (descriptor_ < 0) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  // Set only once the file exists, so abandon() never unlinks a name that was not created.
  temporaryPath_ = temporary;
  // mkstemp makes the file private; the output gets the mode of a new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor_, 0666 & ~mask);

  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = SF_FORMAT_WAV | (format == SampleFormat::Int16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
  // SF_FALSE leaves the descriptor open when libsndfile closes its handle; finish() still needs it
  // for fsync().
  file_ = sf_open_fd(descriptor_, SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) {
    error = "cannot write '" + path + "': " + libraryError(nullptr);
    abandon();
    return false;
  }
  return true;
}

bool WavWriter::write(const float* samples, int32_t frames, std::string& error) {
  if (sf_writef_float(file_, samples, frames) != frames) {
    error = "cannot write '" + path_ + "': " + libraryError(file_);
    return false;
  }
  return true;
}

bool WavWriter::write(const int16_t* samples, int32_t frames, std::string& error) {
  if (sf_writef_short(file_, samples, frames) != frames) {
    error = "cannot write '" + path_ + "': " + libraryError(file_);
    return false;
  }
  return true;
}

bool WavWriter::finish(std::string& error) {
  // Closing writes the final header; the data must reach the disk before
  // the rename makes the file the output.
  SNDFILE* file = file_;
  // Both handles are given up before they are closed, so abandon() cannot close them a second
  // time.
  file_ = nullptr;
  const int descriptor = descriptor_;
  descriptor_ = -1;
  const bool closed = sf_close(file) == 0;
  const bool synced = closed && ::fsync(descriptor) == 0;
  // Closes the descriptor even when an earlier step failed; the rename below happens only if all
  // three succeeded.
  const bool released = ::close(descriptor) == 0;
  if (!closed || !synced || !released || ::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    error = "cannot finish '" + path_ + "'" + (closed ? std::string(": ") + std::strerror(errno) : "");
    abandon();
    return false;
  }
  // The temporary name is gone after the rename, so the destructor has nothing to unlink.
  temporaryPath_.clear();
  return true;
}

}  // namespace orvhost
