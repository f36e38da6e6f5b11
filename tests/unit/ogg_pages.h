// Ogg page surgery for the loader's tests: files that lie about themselves
// (a false length, no audio, a recording repeated into a long one) while
// every page's checksum stays right.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace ct::ogg_test {

struct Page {
  size_t offset;
  size_t length;
};

inline std::vector<Page> Pages(const std::vector<uint8_t>& b) {
  std::vector<Page> pages;
  size_t pos = 0;
  while (pos + 27 <= b.size() && std::memcmp(&b[pos], "OggS", 4) == 0) {
    const size_t segments = b[pos + 26];
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i) {
      length += b[pos + 27 + i];
    }
    pages.push_back({pos, length});
    pos += length;
  }
  return pages;
}

inline uint32_t OggCrc(const uint8_t* data, size_t size) {
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
  }
  return crc;
}

inline void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  }
}

inline int64_t GranuleOf(const std::vector<uint8_t>& b, const Page& page) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = value << 8 | b[page.offset + 6 + static_cast<size_t>(i)];
  }
  return static_cast<int64_t>(value);
}

// Rewrites a page's granule position, sequence number and flags (each when
// given) and seals it with a fresh checksum.
inline void Rewrite(std::vector<uint8_t>& b, const Page& page, std::optional<int64_t> granule,
                    std::optional<uint32_t> sequence = {}, std::optional<uint8_t> flags = {}) {
  if (granule) {
    PutLe(b, page.offset + 6, static_cast<uint64_t>(*granule), 8);
  }
  if (sequence) {
    PutLe(b, page.offset + 18, *sequence, 4);
  }
  if (flags) {
    b[page.offset + 5] = *flags;
  }
  PutLe(b, page.offset + 22, 0, 4);
  PutLe(b, page.offset + 22, OggCrc(&b[page.offset], page.length), 4);
}

// The same file with its last page claiming `frames` frames in all.
inline std::vector<uint8_t> Claiming(std::vector<uint8_t> b, int64_t frames) {
  Rewrite(b, Pages(b).back(), frames);
  return b;
}

inline size_t FirstAudioPage(const std::vector<uint8_t>& b) {
  const std::vector<Page> pages = Pages(b);
  for (size_t i = 1; i < pages.size(); ++i) {
    if (GranuleOf(b, pages[i]) > 0) {
      return i;
    }
  }
  return pages.size();
}

// Only the header pages, the last of them ending the stream and claiming `frames`.
inline std::vector<uint8_t> HeadersOnly(const std::vector<uint8_t>& b, int64_t frames) {
  const std::vector<Page> pages = Pages(b);
  const Page last = pages[FirstAudioPage(b) - 1];
  std::vector<uint8_t> out(b.begin(),
                           b.begin() + static_cast<ptrdiff_t>(last.offset + last.length));
  Rewrite(out, last, frames, {}, static_cast<uint8_t>(out[last.offset + 5] | 0x04));
  return out;
}

// A recording `times` as long: its audio pages over and over, numbered and
// timed as one stream.
inline std::vector<uint8_t> Repeated(const std::vector<uint8_t>& b, int times) {
  const std::vector<Page> pages = Pages(b);
  const size_t first = FirstAudioPage(b);
  const int64_t total = GranuleOf(b, pages.back());
  std::vector<uint8_t> out(b.begin(), b.begin() + static_cast<ptrdiff_t>(pages[first].offset));
  uint32_t sequence = static_cast<uint32_t>(first);
  for (int k = 0; k < times; ++k) {
    for (size_t i = first; i < pages.size(); ++i) {
      const size_t at = out.size();
      out.insert(out.end(), b.begin() + static_cast<ptrdiff_t>(pages[i].offset),
                 b.begin() + static_cast<ptrdiff_t>(pages[i].offset + pages[i].length));
      const bool last = k == times - 1 && i + 1 == pages.size();
      const uint8_t flags =
          static_cast<uint8_t>((b[pages[i].offset + 5] & ~0x04) | (last ? 0x04 : 0));
      Rewrite(out, {at, pages[i].length}, GranuleOf(b, pages[i]) + k * total, sequence++, flags);
    }
  }
  return out;
}

// A whole stream of one page (first and last) holding one small packet.
inline std::vector<uint8_t> OnePageStream(const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> b(26, 0);
  std::memcpy(b.data(), "OggS", 4);
  b[5] = 0x02 | 0x04;       // the first page and the last
  PutLe(b, 14, 0x1234, 4);  // serial number
  b.push_back(static_cast<uint8_t>(packet.size() / 255 + 1));
  for (size_t left = packet.size();; left -= 255) {
    b.push_back(static_cast<uint8_t>(std::min<size_t>(left, 255)));
    if (left < 255) {
      break;
    }
  }
  b.insert(b.end(), packet.begin(), packet.end());
  Rewrite(b, {0, b.size()}, {});
  return b;
}

}  // namespace ct::ogg_test
