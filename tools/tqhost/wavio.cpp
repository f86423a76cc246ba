// Sound files through libsndfile: containers by extension, reading a block at a time, and safe writing.
#include "wavio.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "error.h"
#include "text_format.h"

namespace tqhostcli {

namespace {

// Opens a sound file through `open` and, when that fails, reads libsndfile's
// reason into `why`. The reason of a failed open sits in one process-wide
// place, so both happen under one lock: files opened by jobs on other threads
// would otherwise overwrite it (a batch once said "No Error." of an
// unreadable file).
SNDFILE* OpenSound(const std::function<SNDFILE*()>& open, std::string* why) {
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  SNDFILE* f = open();
  if (f == nullptr) *why = sf_strerror(nullptr);
  return f;
}

SNDFILE* Sf(void* f) { return static_cast<SNDFILE*>(f); }

// What libsndfile is told of a file it writes.
SF_INFO WriteInfo(double rate, int channels, int format) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  info.format = format;
  return info;
}

// True when libsndfile can write `format` (any rate and channel count will do).
bool Writable(int format) {
  SF_INFO info = WriteInfo(48000, 1, format);
  return sf_format_check(&info) != 0;
}

// The containers tqhost writes, by extension. `streams` says whether
// libsndfile can write it to a pipe (WAV streams through a header of our own).
struct Container {
  const char* extension;
  const char* name;
  int major;
  int default_minor;
  bool takes_sample_type;  // float, 16 and 24 choose the sample type
  bool streams;
};
constexpr Container kContainers[] = {
    {".wav", "wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT, true, true},
    {".flac", "flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, true, true},
    {".ogg", "ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, false, true},
    {".aiff", "aiff", SF_FORMAT_AIFF, SF_FORMAT_FLOAT, true, false},
    {".aif", "aiff", SF_FORMAT_AIFF, SF_FORMAT_FLOAT, true, false},
    {".caf", "caf", SF_FORMAT_CAF, SF_FORMAT_FLOAT, true, false},
    {".w64", "w64", SF_FORMAT_W64, SF_FORMAT_FLOAT, true, false},
    {".mp3", "mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, false, true},
};
constexpr const char* kContainerList = ".wav, .flac, .ogg, .aiff, .caf, .w64 or .mp3";
constexpr const char* kStreamList = "wav, flac, ogg or mp3";

std::string Lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const Container* ContainerFor(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  const std::string ext = Lowered(path.substr(dot));
  for (const Container& c : kContainers) {
    if (ext == c.extension) return &c;
  }
  return nullptr;
}

int MinorFor(SampleFormat f, int default_minor) {
  switch (f) {
    case SampleFormat::Float: return SF_FORMAT_FLOAT;
    case SampleFormat::Pcm16: return SF_FORMAT_PCM_16;
    case SampleFormat::Pcm24: return SF_FORMAT_PCM_24;
    case SampleFormat::Default:
    case SampleFormat::Flac: return default_minor;
  }
  return default_minor;
}

bool IsIntegerMinor(int minor) {
  return minor == SF_FORMAT_PCM_16 || minor == SF_FORMAT_PCM_24 || minor == SF_FORMAT_PCM_S8 ||
         minor == SF_FORMAT_PCM_32;
}

// Bytes of one sample of an uncompressed sample type.
int64_t BytesPerSample(int minor) { return minor == SF_FORMAT_PCM_16 ? 2 : minor == SF_FORMAT_PCM_24 ? 3 : 4; }

// How a sample type is written in --format.
const char* FormatName(SampleFormat f) {
  switch (f) {
    case SampleFormat::Float: return "float";
    case SampleFormat::Pcm16: return "16";
    case SampleFormat::Pcm24: return "24";
    case SampleFormat::Flac: return "flac";
    case SampleFormat::Default: break;
  }
  return "";
}

// Sample types that the container takes, for the message that refuses another.
std::string WorkingTypes(const Container& c) {
  std::string list;
  for (const char* t : {"float", "16", "24"}) {
    if (Writable(c.major | MinorFor(ParseFormat(t), c.default_minor))) list += std::string(list.empty() ? "" : ", ") + t;
  }
  return list;
}

void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A WAV header that states the data's exact length, for a stream that cannot
// be rewound to fill it in at the end. Float data carries the "fact" chunk
// that non-PCM WAV asks for.
std::string WavStreamHeader(int rate, int channels, int minor, int64_t frames) {
  const bool is_float = minor == SF_FORMAT_FLOAT;
  const uint32_t bytes = static_cast<uint32_t>(BytesPerSample(minor));
  const uint64_t data = static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) * bytes;
  const uint32_t fmt_size = is_float ? 18 : 16;
  const uint32_t fact_size = is_float ? 12 : 0;
  const uint64_t riff = 4 + (8 + fmt_size) + fact_size + 8 + data;
  const uint32_t kUnknown = 0xFFFFFFFF;  // beyond 4 GiB a WAV cannot say its length
  std::string h = "RIFF";
  Put32(h, riff > kUnknown ? kUnknown : static_cast<uint32_t>(riff));
  h += "WAVEfmt ";
  Put32(h, fmt_size);
  Put16(h, is_float ? 3 : 1);
  Put16(h, static_cast<uint32_t>(channels));
  Put32(h, static_cast<uint32_t>(rate));
  Put32(h, static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * bytes);
  Put16(h, static_cast<uint32_t>(channels) * bytes);
  Put16(h, bytes * 8);
  if (is_float) {
    Put16(h, 0);
    h += "fact";
    Put32(h, 4);
    Put32(h, frames > kUnknown ? kUnknown : static_cast<uint32_t>(frames));
  }
  h += "data";
  Put32(h, data > kUnknown ? kUnknown : static_cast<uint32_t>(data));
  return h;
}

// Writes every byte; with `reader_may_leave`, a reader that closed the pipe
// (`| head`) ends the writing quietly, since it took what it wanted.
void WriteAll(int fd, const char* bytes, size_t size, const std::string& shown, bool reader_may_leave = false) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE && reader_may_leave) return;
    if (n < 0) throw Error("cannot write " + shown + ": " + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

// libsndfile's message for a failed write, or the system's when it has none better.
std::string WriteFailure(SNDFILE* f, int saved_errno) {
  const int code = sf_error(f);
  if (saved_errno != 0 && code != SF_ERR_UNRECOGNISED_FORMAT && code != SF_ERR_MALFORMED_FILE) {
    return std::strerror(saved_errno);
  }
  return sf_strerror(f);
}

// libsndfile's virtual I/O over a descriptor that is only ever appended to.
// A seek elsewhere fails; what libsndfile then writes was meant for that
// place (FLAC's length fields at the start), so it is dropped rather than
// appended, until a seek back to the end.
sf_count_t StreamLength(void* user) { return static_cast<OutputIo*>(user)->written; }
sf_count_t StreamTell(void* user) { return static_cast<OutputIo*>(user)->written; }
sf_count_t StreamSeek(sf_count_t offset, int whence, void* user) {
  OutputIo& s = *static_cast<OutputIo*>(user);
  const sf_count_t to = whence == SEEK_SET ? offset : s.written + offset;
  s.dropping = to != s.written;
  return s.dropping ? -1 : to;  // a stream cannot go back
}
sf_count_t NoRead(void*, sf_count_t, void*) { return 0; }

// Writes every byte to `fd`, noting the first failure in `io`; answers the bytes written.
sf_count_t WriteNoting(OutputIo& io, const void* data, sf_count_t bytes) {
  const char* p = static_cast<const char*>(data);
  sf_count_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::write(io.fd, p + done, static_cast<size_t>(bytes - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (io.error == 0) io.error = n < 0 ? errno : EIO;
      break;
    }
    done += n;
  }
  return done;
}
sf_count_t StreamWrite(const void* data, sf_count_t bytes, void* user) {
  OutputIo& s = *static_cast<OutputIo*>(user);
  if (s.dropping) return bytes;
  const sf_count_t done = WriteNoting(s, data, bytes);
  s.written += done;
  return done;
}
SF_VIRTUAL_IO kForwardIo = {StreamLength, StreamSeek, NoRead, StreamWrite, StreamTell};

// libsndfile's virtual I/O over a file it may seek in (to fill in its header at the end).
sf_count_t FileLength(void* user) {
  struct stat st;
  return ::fstat(static_cast<OutputIo*>(user)->fd, &st) == 0 ? st.st_size : -1;
}
sf_count_t FileTell(void* user) { return ::lseek(static_cast<OutputIo*>(user)->fd, 0, SEEK_CUR); }
sf_count_t FileSeek(sf_count_t offset, int whence, void* user) {
  return ::lseek(static_cast<OutputIo*>(user)->fd, offset, whence);
}
sf_count_t FileRead(void* data, sf_count_t bytes, void* user) {
  const ssize_t n = ::read(static_cast<OutputIo*>(user)->fd, data, static_cast<size_t>(bytes));
  return n < 0 ? 0 : n;
}
sf_count_t FileWrite(const void* data, sf_count_t bytes, void* user) {
  return WriteNoting(*static_cast<OutputIo*>(user), data, bytes);
}
SF_VIRTUAL_IO kFileIo = {FileLength, FileSeek, FileRead, FileWrite, FileTell};

// A sink that only measures how long a header libsndfile writes. The header
// is written again from the start when the file is closed, then without the
// room a first one kept for chunks turned off since (a float file's peak), so
// the length counts from the last return to the start.
struct Measure {
  sf_count_t at = 0, end = 0;
};
sf_count_t MeasureLength(void* user) { return static_cast<Measure*>(user)->end; }
sf_count_t MeasureTell(void* user) { return static_cast<Measure*>(user)->at; }
sf_count_t MeasureSeek(sf_count_t offset, int whence, void* user) {
  Measure& m = *static_cast<Measure*>(user);
  m.at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m.at + offset : m.end + offset;
  if (m.at == 0) m.end = 0;
  return m.at;
}
sf_count_t MeasureWrite(const void*, sf_count_t bytes, void* user) {
  Measure& m = *static_cast<Measure*>(user);
  m.at += bytes;
  m.end = std::max(m.end, m.at);
  return bytes;
}
SF_VIRTUAL_IO kMeasureIo = {MeasureLength, MeasureSeek, NoRead, MeasureWrite, MeasureTell};

// What every written sound file is told: PCM clips instead of wrapping
// around; a float file's peak chunk carries the time of writing, so without
// it the same render always gives the same bytes.
void SetWriteOptions(SNDFILE* f) {
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

// The bytes of the header libsndfile writes before the data of a file in
// `sf_format`; -1 when it cannot write one.
int64_t HeaderBytes(double rate, int channels, int sf_format) {
  Measure m;
  SF_INFO info = WriteInfo(rate, channels, sf_format);
  std::string why;
  SNDFILE* f = OpenSound([&] { return sf_open_virtual(&kMeasureIo, SFM_WRITE, &info, &m); }, &why);
  if (f == nullptr) return -1;
  SetWriteOptions(f);
  sf_close(f);
  return m.end;
}

// libsndfile's log of how it read a file's header.
std::string SoundLog(SNDFILE* f) {
  std::vector<char> log(8192, '\0');
  sf_command(f, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()) - 1);
  return log.data();
}

// The size in bytes the log gives a chunk ("\ndata : 1000"), and what the
// file holds of it when less ("\ndata : 1000 (should be 400)"; else 0).
bool ChunkBytes(const std::string& log, const char* chunk, long long* claimed, long long* held) {
  const size_t at = log.find(chunk);
  if (at == std::string::npos) return false;
  long long should = 0;
  const int got = std::sscanf(log.c_str() + at + std::strlen(chunk), "%lld (should be %lld)", claimed, &should);
  if (held != nullptr) *held = got == 2 ? should : 0;
  return got >= 1;
}

// The data sizes streaming writers put in a WAV header for "not known yet".
constexpr long long kStandInDataBytes = 0x7FFFF000;
constexpr long long kUnknownDataBytes = 0xFFFFFFFF;

int64_t PromisedFrames(const std::string& log, int64_t frames) {
  // libsndfile sizes a cut-short file by what it holds, and notes in its log
  // what the header claimed: "data : CLAIMED (should be HELD)" in bytes.
  if (frames <= 0) return -1;
  for (const char* chunk : {"\ndata : ", "\nSSND : "}) {
    long long claimed = 0, held = 0;
    if (ChunkBytes(log, chunk, &claimed, &held) && held > 0 && claimed > held) {
      return static_cast<int64_t>(static_cast<double>(frames) * static_cast<double>(claimed) / static_cast<double>(held));
    }
  }
  return -1;
}

// The frames a seekable file holds, counted by reading it through, and the
// file back at its start; throws Error when it cannot go back.
int64_t CountFrames(SNDFILE* f, int channels) {
  constexpr sf_count_t kChunk = 8192;
  std::vector<float> chunk(static_cast<size_t>(kChunk * channels));
  int64_t frames = 0;
  for (sf_count_t n; (n = sf_readf_float(f, chunk.data(), kChunk)) > 0;) frames += n;
  if (sf_seek(f, 0, SEEK_SET) != 0) throw Error("cannot go back to its start after measuring it");
  return frames;
}

// The frames a just-opened file holds, -1 when that is not known before it
// is read (a stream that does not say). Writers that cannot go back to fill
// in a WAV's length write a stand-in, which from a stream means unknown. A
// FLAC written as a stream leaves its length out; a file (or a spooled pipe)
// is measured by decoding it once.
int64_t KnownFrames(SNDFILE* f, const SF_INFO& info, const std::string& log) {
  const bool said = info.frames >= 0 && info.frames < SF_COUNT_MAX / 2;
  long long claimed = 0;
  const bool stand_in = info.seekable == 0 && ChunkBytes(log, "\ndata : ", &claimed, nullptr) &&
                        (claimed == kStandInDataBytes || claimed == kUnknownDataBytes);
  if (said && !stand_in) return info.frames;
  if (info.seekable != 0 && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return CountFrames(f, info.channels);
  return -1;
}

// Containers whose first bytes libsndfile cannot read front to back: FLAC
// loses sync, CAF reads nothing and W64 gives no length. From a pipe they are
// copied to a temporary file first.
bool NeedsSpool(const char* magic) {
  for (const char* m : {"fLaC", "caff", "riff"}) {
    if (std::memcmp(magic, m, 4) == 0) return true;
  }
  return false;
}

// The first `n` bytes of a pipe, left in it (tee copies without consuming);
// false when `fd` is no pipe or ends or stalls before `n` bytes.
bool PeekPipe(int fd, char* bytes, size_t n) {
  int copy[2];
  if (::pipe2(copy, O_CLOEXEC) != 0) return false;
  constexpr int kWaitsMs = 2000;  // a writer that stalls inside the first bytes
  bool ok = false;
  for (int wait = 0; wait < kWaitsMs; ++wait) {
    const ssize_t got = ::tee(fd, copy[1], n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    ok = static_cast<size_t>(got) >= n && ::read(copy[0], bytes, n) == static_cast<ssize_t>(n);
    if (ok) break;
    char drain[64];
    if (::read(copy[0], drain, static_cast<size_t>(got)) != got) break;
    ::usleep(1000);
  }
  ::close(copy[0]);
  ::close(copy[1]);
  return ok;
}

// Copies the rest of `fd` into a temporary file removed at once (it lives
// while open); answers that file's descriptor, at its start.
int SpoolToTempFile(int fd, const std::string& shown) {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tqhost-input-XXXXXX";
  const int spool = ::mkostemp(&name[0], O_CLOEXEC);
  if (spool < 0) throw Error("cannot read " + shown + ": no temporary file for it: " + std::strerror(errno));
  ::unlink(name.c_str());
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    std::string failure;
    if (n < 0) failure = std::strerror(errno);
    if (n > 0) {
      try {
        WriteAll(spool, buffer.data(), static_cast<size_t>(n), "its temporary copy");
      } catch (const Error& e) {
        failure = e.what();
      }
    }
    if (!failure.empty()) {
      ::close(spool);
      throw Error("cannot read " + shown + ": " + failure);
    }
  }
  ::lseek(spool, 0, SEEK_SET);
  return spool;
}

// The descriptor to read a stream input from: standard input or the opened
// FIFO, or a temporary copy of it when its format cannot be read front to back.
int ReadableStream(const std::string& path, const std::string& shown) {
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("cannot read " + shown + ": " + std::strerror(errno));
  char magic[4];
  if (!PeekPipe(fd, magic, sizeof magic) || !NeedsSpool(magic)) return fd;
  int spool = -1;
  try {
    spool = SpoolToTempFile(fd, shown);
  } catch (const Error&) {
    if (fd != STDIN_FILENO) ::close(fd);
    throw;
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return spool;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsStreamInput(const std::string& path) {
  if (path == "-") return true;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

bool ReadsStandardInput(const std::string& path) {
  if (path == "-") return true;
  if (path != "/dev/stdin" && path != "/dev/fd/0" && path != "/proc/self/fd/0") return false;
  struct stat st;
  return ::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode);
}

AudioData ReadAudio(const std::string& path) {
  SoundReader r(path);
  AudioData d;
  d.rate = r.rate();
  d.channels = r.channels();
  constexpr int64_t kChunk = 65536;
  std::vector<float> chunk(static_cast<size_t>(kChunk * d.channels));
  for (;;) {
    const int64_t n = r.Read(d.frames, chunk.data(), kChunk);
    d.samples.insert(d.samples.end(), chunk.begin(), chunk.begin() + n * d.channels);
    d.frames += n;
    if (n < kChunk) break;
  }
  return d;
}

SoundReader::SoundReader(const std::string& path) : path_(path) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  const std::string shown = path == "-" ? std::string("standard input") : path;
  const int fd = IsStreamInput(path) ? ReadableStream(path, shown) : -1;
  std::string why;
  SNDFILE* f = OpenSound(
      [&] {
        // A descriptor of our own (a FIFO, or a spooled copy) closes with the file; standard input stays open.
        return fd >= 0 ? sf_open_fd(fd, SFM_READ, &info, fd != STDIN_FILENO) : sf_open(path.c_str(), SFM_READ, &info);
      },
      &why);
  // libsndfile has closed a descriptor of our own when the open failed.
  if (f == nullptr) throw Error("cannot read " + shown + ": " + why);
  file_ = f;
  rate_ = info.samplerate;
  channels_ = info.channels;
  seekable_ = info.seekable != 0;
  const std::string log = SoundLog(f);
  try {
    header_frames_ = KnownFrames(f, info, log);
  } catch (const Error& e) {
    sf_close(f);
    file_ = nullptr;
    throw Error("cannot read " + shown + ": " + e.what());
  }
  promised_frames_ = PromisedFrames(log, header_frames_);
}

SoundReader::~SoundReader() {
  if (file_ != nullptr) sf_close(Sf(file_));
}

int64_t SoundReader::Read(int64_t at, float* interleaved, int64_t frames) {
  if (at != position_) {
    if (!seekable_ || sf_seek(Sf(file_), at, SEEK_SET) < 0) {
      throw Error("cannot read " + path_ + " out of order: it is a stream");
    }
    position_ = at;
  }
  const int64_t n = sf_readf_float(Sf(file_), interleaved, frames);
  position_ += n;
  return n;
}

SampleFormat ParseFormat(const std::string& text) {
  if (text.empty()) return SampleFormat::Default;
  if (text == "float" || text == "32") return SampleFormat::Float;
  if (text == "16") return SampleFormat::Pcm16;
  if (text == "24") return SampleFormat::Pcm24;
  if (text == "flac") return SampleFormat::Flac;
  throw Error("format \"" + text + "\" is not known; allowed: float, 16, 24 (the sample type), flac (24-bit FLAC)");
}

std::string DefaultExtension(SampleFormat format) { return format == SampleFormat::Flac ? ".flac" : ".wav"; }

FileFormat ChooseFileFormat(const std::string& path, SampleFormat format, bool stream, const std::string& key) {
  const Container* c = ContainerFor(path);
  if (c == nullptr && stream) c = format == SampleFormat::Flac ? &kContainers[1] : &kContainers[0];
  if (c == nullptr) {
    throw Error(path + ": the extension names no sound format tqhost writes; use " + std::string(kContainerList));
  }
  if (format == SampleFormat::Flac && std::string(c->name) != "flac") {
    throw Error(path + ": " + key + " flac writes FLAC; name the file .flac, or give " + key + " float, 16 or 24");
  }
  if (!c->takes_sample_type && format != SampleFormat::Default) {
    throw Error(path + ": " + c->name + " is compressed and takes no " + key + "; leave it out");
  }
  if (stream && !c->streams) {
    throw Error(path + ": " + c->name + " cannot be written as a stream (its header needs the length); use " +
                kStreamList);
  }
  FileFormat f;
  f.container = c->name;
  const int minor = MinorFor(format, c->default_minor);
  f.sf_format = c->major | minor;
  f.integer = IsIntegerMinor(minor) || c->major == SF_FORMAT_FLAC;
  if (!Writable(f.sf_format)) {
    throw Error(path + ": " + c->name + " cannot hold that sample type (" + key + " " + FormatName(format) +
                "); it takes " + WorkingTypes(*c));
  }
  return f;
}

bool TakesSampleFormat(const std::string& path, bool stream) {
  const Container* c = ContainerFor(path);
  if (c == nullptr && stream) c = &kContainers[0];
  return c != nullptr && c->takes_sample_type;
}

void CheckChannelCount(const std::string& path, const FileFormat& format, int channels) {
  SF_INFO info = WriteInfo(48000, channels, format.sf_format);
  if (sf_format_check(&info) != 0) return;
  int most = 1;
  for (info.channels = 1; sf_format_check(&info) != 0; ++info.channels) most = info.channels;
  throw Error(path + ": " + format.container + " holds at most " + std::to_string(most) + " channel" +
              (most == 1 ? "" : "s") + ", not " + std::to_string(channels) + "; split the channels over outputs of at most " +
              std::to_string(most) + ", or write .wav");
}

FileFormat SizedForLength(const std::string& path, const FileFormat& format, double rate, int channels,
                          int64_t frames) {
  const int major = format.sf_format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_AIFF) return format;
  const int64_t header = HeaderBytes(rate, channels, format.sf_format);
  const int64_t data = frames * channels * BytesPerSample(format.sf_format & SF_FORMAT_SUBMASK);
  // Both count their sizes in 32 bits: the whole file's, less its first 8
  // bytes, and the data's (padded to an even length).
  constexpr int64_t kMost = 0xFFFFFFFFll;
  if (header < 0 || header - 8 + data + (data & 1) <= kMost) return format;
  if (major == SF_FORMAT_AIFF) {
    throw Error(path + ": " + FormatNumber(static_cast<double>(header + data) / 1e9) +
                " GB is more than an AIFF file holds (4 GiB); write .w64, .caf or .flac");
  }
  FileFormat rf64 = format;
  rf64.sf_format = SF_FORMAT_RF64 | (format.sf_format & SF_FORMAT_SUBMASK);
  return rf64;
}

std::string ClippingRemedy(const FileFormat& format) {
  if (Writable((format.sf_format & SF_FORMAT_TYPEMASK) | SF_FORMAT_FLOAT)) {
    return "write --format float, or lower the level";
  }
  return "write .wav or .caf with --format float (" + format.container +
         " holds no float samples), or lower the level";
}

std::string TempPathFor(const std::string& path) {
  static std::atomic<unsigned> count{0};
  return path + ".tqhost-" + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(count++) + ".tmp";
}

void CommitFile(const std::string& temp, const std::string& path) {
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(temp.c_str());
    throw Error("cannot write " + path + ": " + why);
  }
}

namespace {

// Creates a temporary file beside `target`, registered for removal on
// signals; answers its descriptor and sets `temp` and `slot`. Throws Error.
int CreateTemp(const OutputTarget& target, mode_t mode, std::string& temp, int& slot) {
  constexpr int kTries = 100;  // names left by an earlier process of the same id are skipped
  for (int i = 0; i < kTries; ++i) {
    temp = TempPathFor(target.path);
    slot = TempFiles::Register(temp);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    const int cause = errno;
    TempFiles::Unregister(slot);
    slot = -1;
    if (cause != EEXIST) throw Error("cannot write " + target.shown + ": " + std::strerror(cause));
  }
  throw Error("cannot write " + target.shown + ": no free temporary name beside it");
}

// Flushes a finished temporary file to the disk and closes it; answers the
// errno of the first failure, 0 when all went well.
int SyncAndClose(int fd) {
  int failure = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  return failure;
}

}  // namespace

void WriteWholeFile(const OutputTarget& target, const std::string& bytes) {
  if (target.kind == OutputTarget::Kind::Stream) {
    const int fd = OpenStream(target);
    try {
      WriteAll(fd, bytes.data(), bytes.size(), target.shown, fd == STDOUT_FILENO);
    } catch (const Error&) {
      if (fd != STDOUT_FILENO) ::close(fd);
      throw;
    }
    if (fd != STDOUT_FILENO) ::close(fd);
    return;
  }
  std::string temp;
  int slot = -1;
  const int fd = CreateTemp(target, 0666, temp, slot);
  try {
    std::string failure;
    try {
      WriteAll(fd, bytes.data(), bytes.size(), target.shown);
    } catch (const Error& e) {
      failure = e.what();
    }
    const int synced = SyncAndClose(fd);
    if (failure.empty() && synced != 0) failure = "cannot write " + target.shown + ": " + std::strerror(synced);
    if (!failure.empty()) throw Error(failure);
    CommitFile(temp, target.path);
  } catch (const Error&) {
    std::remove(temp.c_str());
    TempFiles::Unregister(slot);
    throw;
  }
  TempFiles::Unregister(slot);
}

AudioWriter::AudioWriter(const OutputTarget& target, double rate, int channels, const FileFormat& format,
                         int64_t frames)
    : target_(target), format_(format), channels_(channels) {
  try {
    if (target_.kind == OutputTarget::Kind::Stream) {
      OpenStream(rate, channels, frames);
    } else {
      OpenFile(rate, channels);
    }
  } catch (const Error&) {
    Discard();  // a constructor that throws runs no destructor
    throw;
  }
}

AudioWriter::AudioWriter(const std::string& path, double rate, int channels, SampleFormat format)
    : AudioWriter(ResolveOutput(path), rate, channels, ChooseFileFormat(path, format, false), -1) {}

void AudioWriter::OpenFile(double rate, int channels) {
  // Read and write for the owner, read for the others (before the umask), as libsndfile creates files.
  fd_ = CreateTemp(target_, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH, temp_, temp_slot_);
  OpenThroughIo(rate, channels, format_.sf_format, false);
}

void AudioWriter::OpenStream(double rate, int channels, int64_t frames) {
  fd_ = tqhostcli::OpenStream(target_);
  int sf_format = format_.sf_format;
  if ((sf_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
    // libsndfile cannot write a WAV header to a pipe; ours states the length
    // known before the run, and libsndfile converts the samples as for a file.
    if (frames < 0) throw Error("cannot write " + target_.shown + " as a stream: its length is not known");
    const std::string header = WavStreamHeader(static_cast<int>(rate), channels, sf_format & SF_FORMAT_SUBMASK, frames);
    WriteAll(fd_, header.data(), header.size(), target_.shown);
    sf_format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | (sf_format & SF_FORMAT_SUBMASK);
  }
  // Through our own I/O, so that libsndfile treats any descriptor (a pipe, a
  // device, or standard output redirected into a file) as a forward-only stream.
  OpenThroughIo(rate, channels, sf_format, true);
}

void AudioWriter::OpenThroughIo(double rate, int channels, int sf_format, bool stream) {
  io_ = std::make_unique<OutputIo>();
  io_->fd = fd_;
  SF_INFO info = WriteInfo(rate, channels, sf_format);
  std::string why;
  SF_VIRTUAL_IO* io = stream ? &kForwardIo : &kFileIo;
  SNDFILE* f = OpenSound([&] { return sf_open_virtual(io, SFM_WRITE, &info, io_.get()); }, &why);
  if (f == nullptr) throw Error("cannot write " + target_.shown + ": " + (io_->error ? std::strerror(io_->error) : why));
  SetWriteOptions(f);
  file_ = f;
}

AudioWriter::~AudioWriter() { Discard(); }

void AudioWriter::Discard() {
  if (file_ != nullptr) sf_close(Sf(file_));
  file_ = nullptr;
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
  fd_ = -1;
  if (temp_slot_ >= 0) {
    if (!committed_) std::remove(temp_.c_str());
    TempFiles::Unregister(temp_slot_);
  }
  temp_slot_ = -1;
}

void AudioWriter::CountClipped(const float* samples, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const double a = std::fabs(static_cast<double>(samples[i]));
    if (a > 1.0) {
      ++clipped_;
      if (a > clip_peak_) clip_peak_ = a;
    }
  }
}

void AudioWriter::CheckIo() {
  if (io_ && io_->error != 0) throw Error("cannot write " + target_.shown + ": " + std::strerror(io_->error));
}

void AudioWriter::Write(const float* interleaved, int64_t frames) {
  if (format_.integer) CountClipped(interleaved, frames * channels_);
  errno = 0;
  const bool written = sf_writef_float(Sf(file_), interleaved, frames) == frames;
  CheckIo();
  if (!written) throw Error("cannot write " + target_.shown + ": " + WriteFailure(Sf(file_), errno));
}

void AudioWriter::Finish() {
  SNDFILE* f = Sf(file_);
  if (f == nullptr) return;
  file_ = nullptr;
  errno = 0;
  const int code = sf_close(f);
  const int saved = errno;
  CheckIo();
  if (code != 0) throw Error("cannot write " + target_.shown + ": " + (saved ? std::strerror(saved) : sf_error_number(code)));
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) {
    // A file reaches the disk before it is renamed into place.
    const int failure = target_.kind == OutputTarget::Kind::Replace ? SyncAndClose(fd_) : (::close(fd_) == 0 ? 0 : errno);
    fd_ = -1;
    if (failure != 0) throw Error("cannot write " + target_.shown + ": " + std::strerror(failure));
  }
}

void AudioWriter::Commit() {
  Finish();
  if (target_.kind == OutputTarget::Kind::Replace) {
    CommitFile(temp_, target_.path);
    committed_ = true;
  }
}

}  // namespace tqhostcli
