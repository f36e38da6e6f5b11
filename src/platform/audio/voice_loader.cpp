// Voice loader (see voice_loader.h).
//
// Depends on libvorbisfile, speexdsp (through resample.h) and, for opening
// files, POSIX open/fstat/fdopen (which mingw provides too). Both sources, a
// file and a memory buffer, are served through the same ov_callbacks, so a
// fuzz target exercises exactly the code path the program uses.
#include "platform/audio/voice_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "platform/audio/resample.h"

namespace ct::audio {
namespace {

// ---------------------------------------------------------------------------
// Asking whether to stop

// Calls the caller's stop check at most every kEvery, so that it may be as
// costly as taking in a window's events.
class Watch {
 public:
  explicit Watch(const std::function<bool()>& stop)
      : stop_(stop), last_(std::chrono::steady_clock::now()) {}

  bool Stopped() {
    if (stopped_ || !stop_) {
      return stopped_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ >= kEvery) {
      last_ = now;
      stopped_ = stop_();
    }
    return stopped_;
  }

 private:
  static constexpr std::chrono::milliseconds kEvery{10};
  const std::function<bool()>& stop_;
  std::chrono::steady_clock::time_point last_;
  bool stopped_ = false;
};

// ---------------------------------------------------------------------------
// Sources
//
// One kind for both: bytes in memory or a file, of which only the first
// `size` bytes are visible. Once the page walk has found where the first
// logical stream ends, `size` is cut down to that, and vorbisfile never sees
// what follows (it would otherwise search all of it for pages, in time that
// grows with the square of its length).

struct Source {
  const uint8_t* data = nullptr;  // memory
  FILE* file = nullptr;           // or a file
  int64_t size = 0;
  int64_t pos = 0;
  int64_t filePos = -1;  // where the FILE* stands; -1: unknown
  Watch* watch = nullptr;

  ~Source() {
    if (file != nullptr) {
      std::fclose(file);
    }
  }
};

size_t SourceRead(void* ptr, size_t size, size_t count, void* opaque) {
  auto* s = static_cast<Source*>(opaque);
  if (size == 0 || count == 0 || s->pos >= s->size || s->watch->Stopped()) {
    return 0;
  }
  const size_t items = std::min(count, static_cast<size_t>(s->size - s->pos) / size);
  if (items == 0) {
    return 0;
  }
  if (s->data != nullptr) {
    std::memcpy(ptr, s->data + s->pos, items * size);
    s->pos += static_cast<int64_t>(items * size);
    return items;
  }
  if (s->filePos != s->pos) {
    if (fseeko(s->file, static_cast<off_t>(s->pos), SEEK_SET) != 0) {
      s->filePos = -1;
      return 0;
    }
    s->filePos = s->pos;
  }
  const size_t got = std::fread(ptr, size, items, s->file);
  s->pos += static_cast<int64_t>(got * size);
  s->filePos = got == items ? s->pos : -1;
  return got;
}

int SourceSeek(void* opaque, ogg_int64_t offset, int whence) {
  auto* s = static_cast<Source*>(opaque);
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = s->pos;
  } else if (whence == SEEK_END) {
    base = s->size;
  } else if (whence != SEEK_SET) {
    return -1;
  }
  if (offset < -base || offset > s->size - base) {
    return -1;
  }
  s->pos = base + offset;
  return 0;
}

long SourceTell(void* opaque) {
  return static_cast<long>(static_cast<Source*>(opaque)->pos);
}

int SourceClose(void*) {
  return 0;  // the Source owns its file
}

constexpr ov_callbacks kCallbacks = {SourceRead, SourceSeek, SourceClose, SourceTell};

// ---------------------------------------------------------------------------
// Page walk
//
// libvorbisfile happily decodes a file that was cut short: it measures the
// length from the last complete page. A voice cut in half would then play
// half a sentence, so the pages are walked first: the first logical stream
// must end with its end-of-stream page and no page may run past the end. The
// walk reads page headers only, and no more junk between two pages than a
// page could be long, so its cost follows the stream, not the file.

enum class Pages { kComplete, kNotOgg, kTruncated, kDamaged };

// A page is at most 27 + 255 + 255 * 255 bytes; a stream that needs a longer
// search for its next page has lost more than a page.
constexpr int64_t kMostJunk = 65536;

size_t ReadAt(Source* s, int64_t pos, uint8_t* buffer, size_t size) {
  if (SourceSeek(s, pos, SEEK_SET) != 0) {
    return 0;
  }
  size_t got = 0;
  while (got < size) {
    const size_t n = SourceRead(buffer + got, 1, size - got, s);
    if (n == 0) {
      break;
    }
    got += n;
  }
  return got;
}

// Offset of the next "OggS" at or after `pos` and before `limit`, or -1.
int64_t FindCapture(Source* s, int64_t pos, int64_t limit) {
  uint8_t buffer[4096];
  limit = std::min(limit, s->size);
  while (pos + 4 <= limit) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buffer, limit - pos));
    const size_t got = ReadAt(s, pos, buffer, want);
    if (got < 4) {
      return -1;
    }
    for (size_t i = 0; i + 4 <= got; ++i) {
      if (std::memcmp(buffer + i, "OggS", 4) == 0) {
        return pos + static_cast<int64_t>(i);
      }
    }
    pos += static_cast<int64_t>(got) - 3;  // a capture may straddle two reads
  }
  return -1;
}

// Walks the pages; on kComplete, *end is where the first stream's last page ends.
Pages CheckPages(Source* s, int64_t* end) {
  bool haveFirst = false;
  uint32_t firstSerial = 0;
  int64_t pos = 0;
  int64_t lastGood = 0;  // where the last whole page ended
  uint8_t header[27 + 255];
  while (pos < s->size) {
    const size_t got = ReadAt(s, pos, header, 27);
    if (got < 4 || std::memcmp(header, "OggS", 4) != 0 || (got >= 5 && header[4] != 0)) {
      pos = FindCapture(s, pos + 1, lastGood + kMostJunk);
      if (pos < 0) {
        if (!haveFirst) {
          return Pages::kNotOgg;
        }
        // Junk to the end of the file: cut short; too much junk: damaged.
        return lastGood + kMostJunk >= s->size ? Pages::kTruncated : Pages::kDamaged;
      }
      continue;
    }
    if (got < 27) {
      return Pages::kTruncated;
    }
    const size_t segments = header[26];
    if (ReadAt(s, pos + 27, header + 27, segments) < segments) {
      return Pages::kTruncated;
    }
    int64_t body = 0;
    for (size_t i = 0; i < segments; ++i) {
      body += header[27 + i];
    }
    const int64_t next = pos + 27 + static_cast<int64_t>(segments) + body;
    if (next > s->size) {
      return Pages::kTruncated;
    }
    const uint32_t serial =
        static_cast<uint32_t>(header[14]) | static_cast<uint32_t>(header[15]) << 8 |
        static_cast<uint32_t>(header[16]) << 16 | static_cast<uint32_t>(header[17]) << 24;
    if (!haveFirst) {
      haveFirst = true;
      firstSerial = serial;
    }
    if (serial == firstSerial && (header[5] & 0x04) != 0) {
      *end = next;
      return Pages::kComplete;
    }
    pos = lastGood = next;
  }
  return haveFirst ? Pages::kTruncated : Pages::kNotOgg;
}

// ---------------------------------------------------------------------------
// Decoding

const char* OpenFailure(int rc) {
  switch (rc) {
    case OV_EREAD:
      return "read error";
    case OV_EVERSION:
      return "unsupported Vorbis version";
    case OV_EBADHEADER:
      return "damaged Vorbis header";
    case OV_EFAULT:
      return "decoder failure";
    default:
      return "not an Ogg Vorbis file";
  }
}

bool Fail(std::string* error, const char* reason) {
  if (error != nullptr) {
    *error = reason;
  }
  return false;
}

void AddNote(std::string* note, const std::string& text) {
  if (!note->empty()) {
    *note += "; ";
  }
  *note += text;
}

std::string Seconds(int64_t frames, int rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frames) / rate);
  return text;
}

// Where decoded audio goes: straight into the result, or through a resampler
// when it comes at a higher rate than it will be played at.
class Sink {
 public:
  Sink(int channels, int rate, int highestRate, std::vector<float>* out)
      : channels_(channels), out_(out) {
    if (highestRate > 0 && rate > highestRate) {
      resampler_.emplace(channels, rate, highestRate);
      outRate_ = highestRate;
    } else {
      outRate_ = rate;
    }
  }
  int OutRate() const { return outRate_; }
  void Add(const float* interleaved, int64_t frames) {
    if (resampler_) {
      resampler_->Feed(interleaved, frames, out_);
    } else {
      out_->insert(out_->end(), interleaved, interleaved + frames * channels_);
    }
  }
  void Finish() {
    if (resampler_) {
      resampler_->Finish(out_);
    }
  }

 private:
  int channels_;
  int outRate_ = 0;
  std::vector<float>* out_;
  std::optional<StreamResampler> resampler_;
};

bool Decode(Source* source, const DecodeOptions& options, DecodedAudio* out, std::string* error) {
  *out = DecodedAudio();
  Watch watch(options.stop);
  source->watch = &watch;
  // Every failure below is reported as the stop when one was asked for.
  auto fail = [&](const char* reason) {
    return Fail(error, watch.Stopped() ? "loading stopped" : reason);
  };
  if (source->size == 0) {
    return fail("empty file");
  }
  int64_t end = 0;
  switch (CheckPages(source, &end)) {
    case Pages::kNotOgg:
      return fail("not an Ogg Vorbis file");
    case Pages::kTruncated:
      return fail("truncated file");
    case Pages::kDamaged:
      return fail("damaged file");
    case Pages::kComplete:
      break;
  }
  std::string note;
  if (end < source->size) {
    char text[96];
    std::snprintf(text, sizeof text, "ignoring %" PRId64 " bytes after the end of the recording",
                  source->size - end);
    AddNote(&note, text);
    source->size = end;
  }
  source->pos = 0;

  OggVorbis_File vf;
  const int rc = ov_open_callbacks(source, &vf, nullptr, 0, kCallbacks);
  if (rc < 0) {
    return fail(OpenFailure(rc));  // on failure vorbisfile leaves the source to us
  }
  struct Release {
    OggVorbis_File* vf;
    ~Release() { ov_clear(vf); }
  } release{&vf};

  const vorbis_info* info = ov_info(&vf, 0);
  if (info == nullptr) {
    return fail("not an Ogg Vorbis file");
  }
  if (info->channels > 2) {
    return fail("more than two channels");
  }
  if (info->channels < 1) {
    return fail("no audio channels");
  }
  if (info->rate < 1000 || info->rate > 192000) {
    return fail("unsupported sample rate");
  }
  const int channels = info->channels;
  const int rate = static_cast<int>(info->rate);
  // The header's claim, from the last page's granule position: compared with
  // what decodes, and used to reserve address space, never memory.
  const ogg_int64_t claimed = ov_pcm_total(&vf, 0);
  const int64_t most = static_cast<int64_t>(rate) * kMaxVoiceSeconds;

  std::vector<float> samples;
  int64_t frames = 0;
  try {
    Sink sink(channels, rate, options.highestRate, &samples);
    if (claimed > 0) {
      // Address space only: pages become resident as audio is written, so
      // memory still follows what decodes, and a claim beyond it is given
      // back below. A true claim saves every copy of growing the buffer.
      const int64_t expected =
          ResampledFrames(std::min<int64_t>(claimed, most), rate, sink.OutRate());
      try {
        samples.reserve(static_cast<size_t>(expected) * static_cast<size_t>(channels));
      } catch (const std::bad_alloc&) {
        // No room for the claim (a small address space): grow as decoded.
      }
    }
    constexpr int kPiece = 4096;
    float interleaved[kPiece * 2];
    int holes = 0;
    for (;;) {
      if (watch.Stopped()) {
        return fail("loading stopped");
      }
      float** pcm = nullptr;
      int section = 0;
      const long got = ov_read_float(&vf, &pcm, kPiece, &section);
      if (got == OV_HOLE) {
        if (++holes > 1000) {
          break;
        }
        continue;  // a gap in the data: carry on after it
      }
      if (got <= 0 || section != 0) {
        break;  // end of data, or an error: what decoded so far plays
      }
      if (frames + got > most) {
        return fail("longer than ten minutes");
      }
      for (long i = 0; i < got; ++i) {
        for (int c = 0; c < channels; ++c) {
          interleaved[i * channels + c] = pcm[c][i];
        }
      }
      sink.Add(interleaved, got);
      frames += got;
    }
    if (frames == 0) {
      return fail("no audio in file");
    }
    sink.Finish();
    if (samples.capacity() > samples.size() + samples.size() / 4) {
      samples.shrink_to_fit();
    }
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  // A claim off by more than a tenth of a second marks a damaged or forged
  // file; the audio that is there plays all the same.
  if (claimed >= 0 && std::abs(frames - static_cast<int64_t>(claimed)) > rate / 10) {
    AddNote(&note, "the recording runs " + Seconds(frames, rate) + ", not the " +
                       Seconds(claimed, rate) + " its header claims");
  }
  out->channels = channels;
  out->rate = options.highestRate > 0 && rate > options.highestRate ? options.highestRate : rate;
  out->samples = std::move(samples);
  out->note = std::move(note);
  return true;
}

// ---------------------------------------------------------------------------
// Opening a file

// Opens a regular file for reading without ever waiting: open() on a pipe
// with no writer, or on some devices, would otherwise block for good.
FILE* OpenRegularFile(const std::string& path, const char** reason) {
  int flags = O_RDONLY;
#ifdef O_BINARY
  flags |= O_BINARY;
#endif
#ifdef O_NONBLOCK
  flags |= O_NONBLOCK;
#endif
#ifdef O_NOCTTY
  flags |= O_NOCTTY;
#endif
#ifdef O_CLOEXEC
  flags |= O_CLOEXEC;
#endif
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    *reason = errno == ENOENT   ? "file not found"
              : errno == EACCES ? "permission denied"
              : errno == ENXIO  ? "not a file"  // a socket, or a device without its driver
                                : "cannot open file";
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *reason = "not a file";
#ifdef S_ISFIFO
    if (S_ISFIFO(info.st_mode)) {
      *reason = "a pipe, not a file";
    }
#endif
#ifdef S_ISCHR
    if (S_ISCHR(info.st_mode)) {
      *reason = "a device, not a file";
    }
#endif
    close(fd);
    return nullptr;
  }
  // A regular file reads the same with or without O_NONBLOCK.
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    *reason = "cannot open file";
  }
  return file;
}

}  // namespace

bool DecodeVorbis(const uint8_t* data, size_t size, DecodedAudio* out, std::string* error,
                  const DecodeOptions& options) {
  Source source;
  source.data = data;
  source.size = data != nullptr ? static_cast<int64_t>(size) : 0;
  return Decode(&source, options, out, error);
}

bool DecodeVorbisFile(const std::string& path, DecodedAudio* out, std::string* error,
                      const DecodeOptions& options) {
  *out = DecodedAudio();
  const char* reason = nullptr;
  Source source;
  source.file = OpenRegularFile(path, &reason);
  if (source.file == nullptr) {
    return Fail(error, reason);
  }
  if (fseeko(source.file, 0, SEEK_END) != 0 || (source.size = ftello(source.file)) < 0) {
    return Fail(error, "read error");
  }
  source.filePos = source.size;
  return Decode(&source, options, out, error);
}

}  // namespace ct::audio
