// Audio in and out of orvhost: the source of interleaved frames (a WAV
// file or the built-in test signal) and the WAV writer, with libsndfile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "OrvSampleFormat.h"

typedef struct sf_private_tag SNDFILE;

namespace orvhost {

// Reads its samples as it holds them, in its native format only: floats at
// full scale 1.0, or 16-bit steps. Converting them is the run's business.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual int32_t channels() const = 0;
  virtual int32_t sampleRate() const = 0;
  virtual int64_t frames() const = 0;
  // The frames that the header announces, when it says (frames() is what
  // the source really holds).
  virtual std::optional<int64_t> announcedFrames() const { return std::nullopt; }
  virtual SampleFormat nativeFormat() const = 0;
  virtual std::string name() const = 0;
  // Read up to `frames` interleaved frames; returns the frames read, 0 at
  // the end, or -1 on a read error. Only the overload of nativeFormat()
  // reads: the other one returns -1.
  virtual int64_t read(float* samples, int32_t frames);
  virtual int64_t read(int16_t* samples, int32_t frames);
};

// A WAV file of 16-bit PCM or 32-bit float samples, 1 or 2 channels.
class WavReader final : public AudioSource {
 public:
  WavReader() = default;
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;
  ~WavReader() override;

  // False with a one-line reason when the file cannot be read or is not
  // one that orvhost limits.
  bool open(const std::string& path, std::string& error);

  int32_t channels() const override { return channels_; }
  int32_t sampleRate() const override { return sampleRate_; }
  int64_t frames() const override { return frames_; }
  std::optional<int64_t> announcedFrames() const override { return announcedFrames_; }
  SampleFormat nativeFormat() const override { return format_; }
  std::string name() const override { return path_; }
  int64_t read(float* samples, int32_t frames) override;
  int64_t read(int16_t* samples, int32_t frames) override;

 private:
  SNDFILE* file_ = nullptr;
  std::string path_;
  int32_t channels_ = 0;
  int32_t sampleRate_ = 0;
  int64_t frames_ = 0;
  std::optional<int64_t> announcedFrames_;
  SampleFormat format_ = SampleFormat::Float;
};

// Writes a WAV file whole or not at all: into a temporary file beside the
// output, renamed over it by finish(). Until then an existing output stays
// untouched, and a writer that does not finish removes its temporary file.
class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  bool open(const std::string& path, int32_t channels, int32_t sampleRate, SampleFormat format, std::string& error);
  bool write(const float* samples, int32_t frames, std::string& error);
  bool write(const int16_t* samples, int32_t frames, std::string& error);
  // Completes the file and puts it in place of the output; false (and the
  // temporary file removed) when that fails.
  bool finish(std::string& error);

 private:
  void abandon();

  SNDFILE* file_ = nullptr;
  int descriptor_ = -1;
  std::string path_;
  std::string temporaryPath_;
};

}  // namespace orvhost
