// Sound files through libsndfile: reading whole files, and writing that never leaves a partial file.
#include "wavio.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error.h"

namespace tqtool {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

AudioData ReadAudio(const std::string& path) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) throw Error("cannot read " + path + ": " + sf_strerror(nullptr));
  AudioData d;
  d.rate = info.samplerate;
  d.channels = info.channels;
  d.samples.resize(static_cast<size_t>(info.frames * info.channels));
  d.frames = sf_readf_float(f, d.samples.data(), info.frames);
  d.samples.resize(static_cast<size_t>(d.frames * info.channels));
  sf_close(f);
  return d;
}

SampleFormat ParseFormat(const std::string& text) {
  if (text == "float" || text == "32") return SampleFormat::Float;
  if (text == "16") return SampleFormat::Pcm16;
  if (text == "24") return SampleFormat::Pcm24;
  if (text == "flac") return SampleFormat::Flac;
  throw Error("format \"" + text + "\" is not known; allowed: float (32-bit float WAV), 16, 24 (PCM WAV), flac");
}

SampleFormat FormatForPath(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && path.substr(dot) == ".flac" ? SampleFormat::Flac : SampleFormat::Float;
}

std::string TempPathFor(const std::string& path) {
  return path + ".tqhost-" + std::to_string(static_cast<long>(::getpid())) + ".tmp";
}

void CommitFile(const std::string& temp, const std::string& path) {
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(temp.c_str());
    throw Error("cannot write " + path + ": " + why);
  }
}

AudioWriter::AudioWriter(const std::string& path, double rate, int channels, SampleFormat format)
    : path_(path), temp_(TempPathFor(path)) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  switch (format) {
    case SampleFormat::Float: info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT; break;
    case SampleFormat::Pcm16: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
    case SampleFormat::Pcm24: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24; break;
    case SampleFormat::Flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24; break;
  }
  SNDFILE* f = sf_open(temp_.c_str(), SFM_WRITE, &info);
  if (f == nullptr) {
    const std::string why = sf_strerror(nullptr);
    throw Error("cannot write " + path + ": " + why);
  }
  // PCM output clips instead of wrapping around.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  file_ = f;
}

AudioWriter::~AudioWriter() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
  if (!committed_) std::remove(temp_.c_str());
}

void AudioWriter::Write(const float* interleaved, int64_t frames) {
  if (sf_writef_float(static_cast<SNDFILE*>(file_), interleaved, frames) != frames) {
    throw Error("cannot write " + path_ + ": " + sf_strerror(static_cast<SNDFILE*>(file_)));
  }
}

void AudioWriter::Finish() {
  SNDFILE* f = static_cast<SNDFILE*>(file_);
  if (f == nullptr) return;
  file_ = nullptr;
  if (sf_close(f) != 0) throw Error("cannot write " + path_);
}

void AudioWriter::Commit() {
  Finish();
  CommitFile(temp_, path_);
  committed_ = true;
}

}  // namespace tqtool
