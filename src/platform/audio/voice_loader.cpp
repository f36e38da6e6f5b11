// Voice loader (see voice_loader.h).
//
// Depends on libvorbisfile. Both sources, a FILE* and a memory buffer, are
// served through the same ov_callbacks, so a fuzz target exercises exactly the
// code path the program uses.
#include "platform/audio/voice_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace ct::audio {
namespace {

// ---------------------------------------------------------------------------
// Sources

struct MemorySource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

size_t MemoryRead(void* ptr, size_t size, size_t count, void* source) {
  auto* s = static_cast<MemorySource*>(source);
  if (size == 0 || count == 0 || s->pos >= s->size) {
    return 0;
  }
  const size_t items = std::min(count, (s->size - s->pos) / size);
  std::memcpy(ptr, s->data + s->pos, items * size);
  s->pos += items * size;
  return items;
}

int MemorySeek(void* source, ogg_int64_t offset, int whence) {
  auto* s = static_cast<MemorySource*>(source);
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<ogg_int64_t>(s->pos);
  } else if (whence == SEEK_END) {
    base = static_cast<ogg_int64_t>(s->size);
  } else if (whence != SEEK_SET) {
    return -1;
  }
  const ogg_int64_t target = base + offset;
  if (target < 0 || target > static_cast<ogg_int64_t>(s->size)) {
    return -1;
  }
  s->pos = static_cast<size_t>(target);
  return 0;
}

long MemoryTell(void* source) {
  return static_cast<long>(static_cast<MemorySource*>(source)->pos);
}

int MemoryClose(void*) {
  return 0;
}

constexpr ov_callbacks kMemoryCallbacks = {MemoryRead, MemorySeek, MemoryClose, MemoryTell};

struct FileSource {
  FILE* file = nullptr;
  ~FileSource() {
    if (file != nullptr) {
      std::fclose(file);
    }
  }
};

size_t FileRead(void* ptr, size_t size, size_t count, void* source) {
  return std::fread(ptr, size, count, static_cast<FileSource*>(source)->file);
}

int FileSeek(void* source, ogg_int64_t offset, int whence) {
  return fseeko(static_cast<FileSource*>(source)->file, static_cast<off_t>(offset), whence);
}

long FileTell(void* source) {
  return static_cast<long>(ftello(static_cast<FileSource*>(source)->file));
}

int FileClose(void* source) {
  auto* s = static_cast<FileSource*>(source);
  const int rc = s->file != nullptr ? std::fclose(s->file) : 0;
  s->file = nullptr;
  return rc;
}

constexpr ov_callbacks kFileCallbacks = {FileRead, FileSeek, FileClose, FileTell};

// ---------------------------------------------------------------------------
// Page check
//
// libvorbisfile happily decodes a file that was cut short: it measures the
// length from the last complete page. A voice cut in half would then play
// half a sentence, so the pages are walked first: the first logical stream
// must end with its end-of-stream page and no page may run past the end.

enum class Pages { kComplete, kNotOgg, kTruncated };

size_t ReadAt(const ov_callbacks& cb, void* source, int64_t pos, uint8_t* buffer, size_t size) {
  if (cb.seek_func(source, pos, SEEK_SET) != 0) {
    return 0;
  }
  size_t got = 0;
  while (got < size) {
    const size_t n = cb.read_func(buffer + got, 1, size - got, source);
    if (n == 0) {
      break;
    }
    got += n;
  }
  return got;
}

// Offset of the next "OggS" at or after `pos`, or -1.
int64_t FindCapture(const ov_callbacks& cb, void* source, int64_t pos, int64_t size) {
  uint8_t buffer[4096];
  while (pos + 4 <= size) {
    const size_t got = ReadAt(cb, source, pos, buffer, sizeof buffer);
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

Pages CheckPages(const ov_callbacks& cb, void* source, int64_t size) {
  bool haveFirst = false;
  uint32_t firstSerial = 0;
  int64_t pos = 0;
  uint8_t header[27 + 255];
  while (pos < size) {
    const size_t got = ReadAt(cb, source, pos, header, 27);
    if (got < 4 || std::memcmp(header, "OggS", 4) != 0 || (got >= 5 && header[4] != 0)) {
      pos = FindCapture(cb, source, pos + 1, size);
      if (pos < 0) {
        break;
      }
      continue;
    }
    if (got < 27) {
      return Pages::kTruncated;
    }
    const size_t segments = header[26];
    if (ReadAt(cb, source, pos + 27, header + 27, segments) < segments) {
      return Pages::kTruncated;
    }
    int64_t body = 0;
    for (size_t i = 0; i < segments; ++i) {
      body += header[27 + i];
    }
    const int64_t end = pos + 27 + static_cast<int64_t>(segments) + body;
    if (end > size) {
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
      return Pages::kComplete;
    }
    pos = end;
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

bool Decode(const ov_callbacks& cb, void* source, DecodedAudio* out, std::string* error) {
  *out = DecodedAudio();
  if (cb.seek_func(source, 0, SEEK_END) != 0) {
    return Fail(error, "read error");
  }
  const int64_t size = cb.tell_func(source);
  if (size < 0) {
    return Fail(error, "read error");
  }
  if (size == 0) {
    return Fail(error, "empty file");
  }
  switch (CheckPages(cb, source, size)) {
    case Pages::kNotOgg:
      return Fail(error, "not an Ogg Vorbis file");
    case Pages::kTruncated:
      return Fail(error, "truncated file");
    case Pages::kComplete:
      break;
  }
  if (cb.seek_func(source, 0, SEEK_SET) != 0) {
    return Fail(error, "read error");
  }

  OggVorbis_File vf;
  const int rc = ov_open_callbacks(source, &vf, nullptr, 0, cb);
  if (rc < 0) {
    return Fail(error, OpenFailure(rc));  // on failure vorbisfile leaves the source to us
  }
  struct Release {
    OggVorbis_File* vf;
    ~Release() { ov_clear(vf); }
  } release{&vf};

  const vorbis_info* info = ov_info(&vf, 0);
  if (info == nullptr) {
    return Fail(error, "not an Ogg Vorbis file");
  }
  if (info->channels > 2) {
    return Fail(error, "more than two channels");
  }
  if (info->channels < 1) {
    return Fail(error, "no audio channels");
  }
  if (info->rate < 1000 || info->rate > 192000) {
    return Fail(error, "unsupported sample rate");
  }
  const int channels = info->channels;
  const int rate = static_cast<int>(info->rate);
  const ogg_int64_t total = ov_pcm_total(&vf, 0);
  if (total < 0) {
    return Fail(error, "length unknown");
  }
  if (total == 0) {
    return Fail(error, "no audio in file");
  }
  if (total > static_cast<ogg_int64_t>(rate) * kMaxVoiceSeconds) {
    return Fail(error, "longer than ten minutes");
  }

  const size_t wanted = static_cast<size_t>(total) * static_cast<size_t>(channels);
  std::vector<int16_t> samples;
  // Grown as decoded rather than trusting the claimed length up front.
  samples.reserve(std::min<size_t>(wanted, size_t{1} << 20));
  char buffer[8192];
  int holes = 0;
  while (samples.size() < wanted) {
    const size_t room = (wanted - samples.size()) * sizeof(int16_t);
    const int length = static_cast<int>(std::min(room, sizeof buffer));
    int section = 0;
    const long got = ov_read(&vf, buffer, length, 0, 2, 1, &section);
    if (got == OV_HOLE) {
      if (++holes > 1000) {
        break;
      }
      continue;  // a gap in the data: carry on after it
    }
    if (got <= 0 || section != 0) {
      break;  // end of data, an error, or past the first logical stream
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    for (long i = 0; i + 1 < got; i += 2) {
      samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i]) |
                                             static_cast<uint16_t>(bytes[i + 1]) << 8));
    }
  }
  if (samples.empty()) {
    return Fail(error, "no audio in file");
  }
  // What holes or a bad packet left out stays silent; the length is the file's.
  samples.resize(wanted, 0);
  out->channels = channels;
  out->rate = rate;
  out->samples = std::move(samples);
  return true;
}

}  // namespace

bool DecodeVorbis(const uint8_t* data, size_t size, DecodedAudio* out, std::string* error) {
  MemorySource source{data, data != nullptr ? size : 0, 0};
  return Decode(kMemoryCallbacks, &source, out, error);
}

bool DecodeVorbisFile(const std::string& path, DecodedAudio* out, std::string* error) {
  *out = DecodedAudio();
  FileSource source;
  source.file = std::fopen(path.c_str(), "rb");
  if (source.file == nullptr) {
    return Fail(error, errno == ENOENT   ? "file not found"
                       : errno == EACCES ? "permission denied"
                                         : "cannot open file");
  }
  struct stat info;
  if (fstat(fileno(source.file), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Fail(error, "not a file");
  }
  return Decode(kFileCallbacks, &source, out, error);
}

}  // namespace ct::audio
