// Sound files through libsndfile: reading whole files, and writing that never leaves a partial file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tqtool {

struct AudioData {
  double rate = 0.0;
  int channels = 0;
  int64_t frames = 0;
  std::vector<float> samples;  // interleaved
};

// Reads a sound file; throws Error with libsndfile's message.
AudioData ReadAudio(const std::string& path);
bool FileExists(const std::string& path);
bool IsFolder(const std::string& path);

enum class SampleFormat { Float, Pcm16, Pcm24, Flac };
// "float", "16", "24", "flac"; throws Error listing them.
SampleFormat ParseFormat(const std::string& text);
// The format a file name asks for (".flac" is FLAC, the rest float WAV).
SampleFormat FormatForPath(const std::string& path);

// Writes to a temporary name beside the target and renames it over the target
// on Commit(), so that a failed run never leaves a truncated file or spoils a
// good one. Destroying an uncommitted writer removes the temporary file.
class AudioWriter {
 public:
  AudioWriter(const std::string& path, double rate, int channels, SampleFormat format);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  void Write(const float* interleaved, int64_t frames);
  // Completes the temporary file. Finishing every writer of a run before
  // committing any keeps a late failure from replacing only some outputs.
  void Finish();
  // Finishes if needed and renames the temporary file over the target.
  void Commit();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string temp_;
  void* file_ = nullptr;  // SNDFILE*
  bool committed_ = false;
};

// The temporary name used while `path` is being written.
std::string TempPathFor(const std::string& path);
// Renames a finished temporary file over `path`; throws Error on failure.
void CommitFile(const std::string& temp, const std::string& path);

}  // namespace tqtool
