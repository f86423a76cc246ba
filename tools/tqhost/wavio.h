// Sound files through libsndfile: containers by extension, reading a block at a time, and safe writing.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "output_target.h"

namespace tqhostcli {

struct AudioData {
  double rate = 0.0;
  int channels = 0;
  int64_t frames = 0;
  std::vector<float> samples;  // interleaved
};

// Reads a whole sound file (for short files: diffs, tests); throws Error with the reason.
AudioData ReadAudio(const std::string& path);
bool FileExists(const std::string& path);
bool IsFolder(const std::string& path);
// True for what can be read as a stream: "-" (standard input), a FIFO or a character device.
bool IsStreamInput(const std::string& path);
// True when reading `path` takes from this process's standard input stream:
// "-", or a name of descriptor 0 (/dev/stdin, /dev/fd/0, /proc/self/fd/0)
// while it is not a regular file (a redirected file reopens from its start
// under those names, so several sources can read it).
bool ReadsStandardInput(const std::string& path);

// Reads a sound file, a FIFO or standard input ("-") a block at a time, so
// that memory stays flat however long the audio is. A pipe is read once,
// front to back; a file may also be read from any position.
class SoundReader {
 public:
  explicit SoundReader(const std::string& path);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  double rate() const { return rate_; }
  int channels() const { return channels_; }
  // Frames the header promises; -1 when a stream does not say.
  int64_t header_frames() const { return header_frames_; }
  // Reads up to `frames` interleaved frames from frame `at` on; answers the
  // frames read (fewer at the end of the data).
  int64_t Read(int64_t at, float* interleaved, int64_t frames);
  // Frames the header claims when the file holds fewer (a cut-short file), else -1.
  int64_t promised_frames() const { return promised_frames_; }

 private:
  void* file_ = nullptr;  // SNDFILE*
  std::string path_;
  double rate_ = 0.0;
  int channels_ = 0;
  int64_t header_frames_ = -1;
  int64_t position_ = 0;
  bool seekable_ = false;
  int64_t promised_frames_ = -1;
};

// The sample type within a container: "float", "16", "24"; "flac" is the FLAC container.
enum class SampleFormat { Default, Float, Pcm16, Pcm24, Flac };
// "float", "16", "24", "flac"; throws Error listing them.
SampleFormat ParseFormat(const std::string& text);

// A container and sample type that libsndfile can write.
struct FileFormat {
  int sf_format = 0;      // SF_FORMAT_* major | minor
  std::string container;  // "wav", "flac", ...
  bool integer = false;   // samples beyond full scale clip
};
// The format for a file name's extension (or WAV for a stream) and the sample
// format; throws Error listing what works for an unknown or unwritable
// combination. `key` is how the user gave the sample format, for messages:
// "--format" on the command line, "\"format\"" in a patch.
FileFormat ChooseFileFormat(const std::string& path, SampleFormat format, bool stream,
                            const std::string& key = "--format");
// True when the container that `path` names (WAV for a stream) takes a sample
// type (float, 16, 24); false for the compressed ones and unknown extensions.
bool TakesSampleFormat(const std::string& path, bool stream);
// Throws Error naming the container's limit and the fix when `channels` is
// more than it holds (FLAC 8, MP3 2).
void CheckChannelCount(const std::string& path, const FileFormat& format, int channels);
// The format that holds `frames` frames: a WAV file whose sizes would not fit
// its 32-bit header fields becomes RF64 (the same samples, 64-bit sizes); an
// AIFF that would not fit throws Error naming the containers that hold it.
// Every file that fits keeps its format unchanged.
FileFormat SizedForLength(const std::string& path, const FileFormat& format, double rate, int channels,
                          int64_t frames);
// The advice of a clipping warning that the output's container can follow.
std::string ClippingRemedy(const FileFormat& format);
// The extension a default output name takes for --format.
std::string DefaultExtension(SampleFormat format);

// A descriptor that libsndfile writes through, and the first failure seen on
// it: libsndfile's own writers leave some failures unreported (its MP3
// encoder drops a failed write), so every byte's fate is kept here.
struct OutputIo {
  int fd = -1;
  int64_t written = 0;    // a stream: bytes appended so far
  int error = 0;          // errno of the first failed write, 0 while all went well
  bool dropping = false;  // a stream: a seek back failed; what is written for that place is dropped
};

// Writes one output. A file target is written under a temporary name beside
// it and renamed over it on Commit(), so that a failed or interrupted run never
// leaves a truncated file or spoils a good one; destroying an uncommitted
// writer removes the temporary file. A stream target (standard output, a FIFO,
// a device) is written as the samples come; a WAV stream carries its exact
// length, `frames`, in its header.
class AudioWriter {
 public:
  AudioWriter(const OutputTarget& target, double rate, int channels, const FileFormat& format, int64_t frames);
  // A file written at `path`, its format from the extension.
  AudioWriter(const std::string& path, double rate, int channels, SampleFormat format);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  void Write(const float* interleaved, int64_t frames);
  // Completes the file. Finishing every writer of a run before committing any
  // keeps a late failure from replacing only some outputs.
  void Finish();
  // Finishes if needed and renames the temporary file over the target.
  void Commit();
  const std::string& path() const { return target_.shown; }
  // Samples beyond full scale in an integer format, and their peak level.
  int64_t clipped() const { return clipped_; }
  double clip_peak() const { return clip_peak_; }
  const FileFormat& format() const { return format_; }

 private:
  void OpenFile(double rate, int channels);
  void OpenStream(double rate, int channels, int64_t frames);
  // Opens libsndfile over fd_ through OutputIo: a file with seeks, a stream forward only.
  void OpenThroughIo(double rate, int channels, int sf_format, bool stream);
  // Throws Error when a write on the descriptor failed.
  void CheckIo();
  void CountClipped(const float* samples, int64_t n);
  // Closes what is open and removes an uncommitted temporary file.
  void Discard();

  OutputTarget target_;
  FileFormat format_;
  int channels_ = 1;
  std::string temp_;
  int temp_slot_ = -1;
  int fd_ = -1;           // the descriptor written: the temporary file's or the stream's
  std::unique_ptr<OutputIo> io_;
  void* file_ = nullptr;  // SNDFILE*
  bool committed_ = false;
  int64_t clipped_ = 0;
  double clip_peak_ = 0.0;
};

// A temporary name for writing `path`, beside it, unique to this call (so
// that two writers in one process never share one).
std::string TempPathFor(const std::string& path);
// Renames a finished temporary file over `path`; throws Error on failure.
void CommitFile(const std::string& temp, const std::string& path);
// Writes `bytes` whole to the target: a stream directly, a file through a
// temporary file renamed over it once every byte is written and flushed, so
// that a failure leaves the old file (or none) in place. A reader that closes
// standard output early ends the writing without an error. Throws Error.
void WriteWholeFile(const OutputTarget& target, const std::string& bytes);

}  // namespace tqhostcli
