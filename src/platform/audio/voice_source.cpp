// Voice sources and the page walk (see voice_source.h).
#include "platform/audio/voice_source.h"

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
#include <cstring>

namespace ct::audio {
namespace {

// ---------------------------------------------------------------------------
// Sources
//
// One kind for both. Once the page walk has found where the first logical
// stream ends, the loader cuts `size` down to that, and vorbisfile never sees
// what follows (it would otherwise search all of it for pages, in time that
// grows with the square of its length).

// vorbisfile tells a failed read from the end of the data by errno alone,
// when a read gives nothing. So errno is cleared first (a stale one would end
// the data with an error) and set on every failure: a stop read as the end
// sends vorbisfile's search back for the last page round for ever.
size_t SourceRead(void* ptr, size_t size, size_t count, void* opaque) {
  auto* s = static_cast<VoiceSource*>(opaque);
  errno = 0;
  if (s->watch->Stopped()) {
    errno = ECANCELED;
    return 0;
  }
  if (size == 0 || count == 0 || s->pos >= s->size) {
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
      errno = errno != 0 ? errno : EIO;
      return 0;
    }
    s->filePos = s->pos;
  }
  const size_t got = std::fread(ptr, size, items, s->file);
  s->pos += static_cast<int64_t>(got * size);
  s->filePos = got == items ? s->pos : -1;
  if (got == 0) {
    // The file was measured at open: what it no longer holds is a failure.
    errno = errno != 0 ? errno : EIO;
  }
  return got;
}

int SourceSeek(void* opaque, ogg_int64_t offset, int whence) {
  auto* s = static_cast<VoiceSource*>(opaque);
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
  return static_cast<long>(static_cast<VoiceSource*>(opaque)->pos);
}

int SourceClose(void*) {
  return 0;  // the VoiceSource owns its file
}

// ---------------------------------------------------------------------------
// Page walk
//
// libvorbisfile happily decodes a file that was cut short: it measures the
// length from the last complete page. A voice cut in half would then play
// half a sentence, so the pages are walked first: the first logical stream
// must end with its end-of-stream page and no page may run past the end. The
// walk reads page headers only, and no more junk between two pages than a
// page could be long, so its cost follows the stream, not the file.

// A page is at most 27 + 255 + 255 * 255 bytes; a stream that needs a longer
// search for its next page has lost more than a page.
constexpr int64_t kMostJunk = 65536;

size_t ReadAt(VoiceSource* s, int64_t pos, uint8_t* buffer, size_t size) {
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
int64_t FindCapture(VoiceSource* s, int64_t pos, int64_t limit) {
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

}  // namespace

const ov_callbacks kVoiceSourceCallbacks = {SourceRead, SourceSeek, SourceClose, SourceTell};

Pages FindStreamEnd(VoiceSource* s, int64_t* end) {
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
// Opening a file

// Opens a regular file for reading without ever waiting: open() on a pipe
// with no writer, or on some devices, would otherwise block for good.
bool OpenVoiceFile(const std::string& path, VoiceSource* source, const char** reason) {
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
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    // Nothing is known of it: not even what kind of thing it is.
    close(fd);
    *reason = "cannot open file";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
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
    return false;
  }
  // A regular file reads the same with or without O_NONBLOCK.
  source->file = fdopen(fd, "rb");
  if (source->file == nullptr) {
    close(fd);
    *reason = "cannot open file";
    return false;
  }
  if (fseeko(source->file, 0, SEEK_END) != 0 || (source->size = ftello(source->file)) < 0) {
    *reason = "read error";
    return false;
  }
  source->filePos = source->size;
  return true;
}

}  // namespace ct::audio
