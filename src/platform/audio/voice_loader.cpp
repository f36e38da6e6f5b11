// Voice loader (see voice_loader.h).
//
// Depends on libvorbisfile and speexdsp (through resample.h). Both sources, a
// file and a memory buffer, are served through the same ov_callbacks
// (voice_source.h), so a fuzz target exercises exactly the code path the
// program uses.
#include "platform/audio/voice_loader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>

#include "platform/audio/resample.h"
#include "platform/audio/voice_source.h"

namespace ct::audio {
namespace {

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

bool Decode(VoiceSource* source, const DecodeOptions& options, DecodedAudio* out,
            std::string* error) {
  *out = DecodedAudio();
  LoadWatch watch(options.stop);
  source->watch = &watch;
  // Every failure below is reported as the stop when one was asked for.
  auto fail = [&](const char* reason) {
    return Fail(error, watch.Stopped() ? "loading stopped" : reason);
  };
  if (source->size == 0) {
    return fail("empty file");
  }
  int64_t end = 0;
  switch (FindStreamEnd(source, &end)) {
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
  const int rc = ov_open_callbacks(source, &vf, nullptr, 0, kVoiceSourceCallbacks);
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
    // A stop that came within a read ends the data early: not a whole voice.
    if (watch.Stopped()) {
      return fail("loading stopped");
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

}  // namespace

bool DecodeVorbis(const uint8_t* data, size_t size, DecodedAudio* out, std::string* error,
                  const DecodeOptions& options) {
  VoiceSource source;
  source.data = data;
  source.size = data != nullptr ? static_cast<int64_t>(size) : 0;
  return Decode(&source, options, out, error);
}

bool DecodeVorbisFile(const std::string& path, DecodedAudio* out, std::string* error,
                      const DecodeOptions& options) {
  *out = DecodedAudio();
  const char* reason = nullptr;
  VoiceSource source;
  if (!OpenVoiceFile(path, &source, &reason)) {
    return Fail(error, reason);
  }
  return Decode(&source, options, out, error);
}

}  // namespace ct::audio
