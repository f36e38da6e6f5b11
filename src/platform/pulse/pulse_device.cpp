// PulseAudio backend, audio: see pulse_device.h.
//
// Threads. The keeper calls Open, Close and Gone. The pa_threaded_mainloop's
// thread runs the context's and the stream's events and the write requests,
// each under the loop's lock; the feed is called from a write request, so a
// Close that has taken the lock once knows no request is in the feed, and
// none will enter it. Waits for the server's answer are made without the
// loop's lock, on a condition the events signal, so that each has a deadline
// (pa_threaded_mainloop_wait has none).
#include "platform/pulse/pulse_device.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/device/realtime.h"

namespace ct {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint8_t kChannels = 2;
constexpr size_t kStride = sizeof(float) * kChannels;
// The target length the server keeps queued, sink included
// (PA_STREAM_ADJUST_LATENCY). With the loop's thread real-time, 15 ms held
// every tone beside a busy process and heard keys 19 ms after the press;
// 10 ms was 5 ms sooner but broke a tone now and then, 20 ms was 3 ms
// later; see docs/performance.md.
#ifdef CT_PULSE_TARGET_MS
constexpr pa_usec_t kTargetLatency = CT_PULSE_TARGET_MS * 1000;  // measuring builds only
#else
constexpr pa_usec_t kTargetLatency = 15'000;
#endif

constexpr const char* kApp = "chordtrainer";

using Clock = std::chrono::steady_clock;

// A proplist freed when it goes out of scope.
struct Props {
  Props() : list(pa_proplist_new()) {}
  ~Props() { pa_proplist_free(list); }
  Props(const Props&) = delete;
  Props& operator=(const Props&) = delete;
  void Set(const char* key, const char* value) { pa_proplist_sets(list, key, value); }
  pa_proplist* list;
};

}  // namespace

struct PulseDevice::Impl {
  pa_threaded_mainloop* loop = nullptr;  // the keeper's: made and freed by it
  // Made, used and dropped under the loop's lock.
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool letGo = false;  // we end the stream or the connection, not the server
  bool feeding = false;
  bool realtimeAsked = false;  // by this loop's thread, which is new at each connect
  Feed feed;

  // The states the events last reported, and the first reason the server or
  // the stream went; under `mutex`, which the events signal on.
  std::mutex mutex;
  std::condition_variable answered;
  pa_context_state_t contextState = PA_CONTEXT_UNCONNECTED;
  pa_stream_state_t streamState = PA_STREAM_UNCONNECTED;
  bool gone = false;
  std::string goneWhy;

  void SetGone(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!gone) {
      gone = true;
      goneWhy = why;
    }
  }

  bool IsGone(std::string* why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (gone && why != nullptr) {
      *why = goneWhy;
    }
    return gone;
  }

  void ClearGone() {
    std::lock_guard<std::mutex> lock(mutex);
    gone = false;
    goneWhy.clear();
  }

  // --- the loop's thread, under its lock ----------------------------------

  static void OnContextState(pa_context* c, void* data) {
    auto* self = static_cast<Impl*>(data);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_FAILED) {
      self->SetGone(std::string("PulseAudio: ") + pa_strerror(pa_context_errno(c)));
    } else if (state == PA_CONTEXT_TERMINATED && !self->letGo) {
      self->SetGone("the PulseAudio server ended the connection");
    }
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->contextState = state;
    }
    self->answered.notify_all();
  }

  static void OnStreamState(pa_stream* s, void* data) {
    auto* self = static_cast<Impl*>(data);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED) {
      self->SetGone(std::string("PulseAudio stream failed: ") +
                    pa_strerror(pa_context_errno(pa_stream_get_context(s))));
    } else if (state == PA_STREAM_TERMINATED && !self->letGo) {
      self->SetGone("the PulseAudio server ended the stream");
    }
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->streamState = state;
    }
    self->answered.notify_all();
  }

  static void OnWrite(pa_stream*, size_t bytes, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->realtimeAsked) {
      // The loop's thread renders: a busy neighbour must not make it late.
      self->realtimeAsked = true;
      std::string why;
      MakeThisThreadRealtime(&why);
    }
    self->Fill(bytes);
  }

  // Renders exactly `bytes` into the server's own memory: a frame more than
  // it asks for builds a queue, a frame less leaves a gap. While let go
  // nothing is written; Open answers what is then asked.
  void Fill(size_t bytes) {
    if (!feeding || stream == nullptr) {
      return;
    }
    while (bytes >= kStride) {
      void* buffer = nullptr;
      size_t size = bytes;
      if (pa_stream_begin_write(stream, &buffer, &size) < 0 || buffer == nullptr) {
        return;  // the stream is failing: its state event says so
      }
      const size_t frames = std::min(size, bytes) / kStride;
      if (frames == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      feed(static_cast<float*>(buffer), static_cast<int>(frames));
      if (pa_stream_write(stream, buffer, frames * kStride, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        return;
      }
      bytes -= frames * kStride;
    }
  }

  // --- the keeper's thread --------------------------------------------------

  // Waits, without the loop's lock, until `done` (under `mutex`) or the
  // deadline; true when done.
  template <class Done>
  bool WaitFor(Clock::time_point until, Done done) {
    std::unique_lock<std::mutex> lock(mutex);
    return answered.wait_until(lock, until, [&] { return done() || gone; }) && done();
  }

  bool Connect(Clock::time_point until, std::string* why) {
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr) {
      *why = "PulseAudio: cannot make a main loop";
      return false;
    }
    pa_threaded_mainloop_set_name(loop, "ct-pulse");
    Props props;
    props.Set(PA_PROP_APPLICATION_NAME, kApp);
    props.Set(PA_PROP_APPLICATION_ID, kApp);
    props.Set(PA_PROP_APPLICATION_ICON_NAME, kApp);
    {
      std::lock_guard<std::mutex> lock(mutex);
      contextState = PA_CONTEXT_UNCONNECTED;
    }
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), kApp, props.list);
    if (context == nullptr) {
      *why = "PulseAudio: cannot make a context";
      return false;
    }
    letGo = false;
    realtimeAsked = false;
    pa_context_set_state_callback(context, OnContextState, this);
    if (pa_threaded_mainloop_start(loop) < 0) {
      *why = "PulseAudio: cannot start the main loop";
      return false;
    }
    pa_threaded_mainloop_lock(loop);
    const int connected = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    if (connected < 0) {
      *why = std::string("PulseAudio: ") + pa_strerror(pa_context_errno(context));
    }
    pa_threaded_mainloop_unlock(loop);
    if (connected < 0) {
      return false;
    }
    if (WaitFor(until, [&] { return contextState == PA_CONTEXT_READY; })) {
      return true;
    }
    if (!IsGone(why)) {
      *why = "the PulseAudio server does not answer";
    }
    return false;
  }

  bool NewStream(Clock::time_point until, std::string* why) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    Props props;
    props.Set(PA_PROP_MEDIA_ROLE, "music");
    props.Set(PA_PROP_MEDIA_NAME, kApp);
    {
      std::lock_guard<std::mutex> lock(mutex);
      streamState = PA_STREAM_UNCONNECTED;
    }
    pa_threaded_mainloop_lock(loop);
    stream = pa_stream_new_with_proplist(context, kApp, &spec, &map, props.list);
    bool ok = stream != nullptr;
    if (ok) {
      pa_stream_set_state_callback(stream, OnStreamState, this);
      pa_stream_set_write_callback(stream, OnWrite, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatency, &spec));
      attr.prebuf = static_cast<uint32_t>(-1);
      attr.minreq = static_cast<uint32_t>(-1);
      attr.fragsize = static_cast<uint32_t>(-1);
      ok = pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                      nullptr) >= 0;
    }
    if (!ok) {
      *why = std::string("PulseAudio: cannot make a stream: ") +
             pa_strerror(pa_context_errno(context));
    }
    pa_threaded_mainloop_unlock(loop);
    if (!ok) {
      return false;
    }
    if (WaitFor(until, [&] { return streamState == PA_STREAM_READY; })) {
      return true;
    }
    if (!IsGone(why)) {
      *why = "the PulseAudio server does not answer";
    }
    return false;
  }

  // Ends the stream, the connection and the loop. Nothing here waits on the
  // server: a stalled one holds none of it.
  void Disconnect() {
    if (loop == nullptr) {
      return;
    }
    pa_threaded_mainloop_lock(loop);
    letGo = true;
    feeding = false;
    if (stream != nullptr) {
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }
};

PulseDevice::PulseDevice() : impl_(std::make_unique<Impl>()) {}

PulseDevice::~PulseDevice() {
  Close();
  impl_->Disconnect();
}

std::string PulseDevice::Name() const {
  return "pulseaudio";
}

bool PulseDevice::Open(Feed feed, std::string* why) {
  Impl& d = *impl_;
  if (d.IsGone(nullptr)) {
    // The server went while the stream was corked: start afresh.
    d.Disconnect();
    d.ClearGone();
  }
  const Clock::time_point until = Clock::now() + kAnswerLimit;
  bool ok = d.loop != nullptr || d.Connect(until, why);
  if (ok && d.stream == nullptr) {
    ok = d.NewStream(until, why);
  }
  if (!ok) {
    // Refused, silent or gone meanwhile: the next open starts afresh.
    d.Disconnect();
    d.ClearGone();
    return false;
  }
  pa_threaded_mainloop_lock(d.loop);
  d.feed = std::move(feed);
  d.feeding = true;
  if (pa_stream_is_corked(d.stream) == 1) {
    pa_operation* op = pa_stream_cork(d.stream, 0, nullptr, nullptr);
    if (op != nullptr) {
      pa_operation_unref(op);
    }
  }
  // What the server asked for while corked, or at once on a new stream.
  d.Fill(pa_stream_writable_size(d.stream));
  pa_threaded_mainloop_unlock(d.loop);
  return true;
}

void PulseDevice::Close() {
  Impl& d = *impl_;
  if (d.loop == nullptr) {
    return;
  }
  pa_threaded_mainloop_lock(d.loop);
  d.feeding = false;
  if (d.stream != nullptr && !d.IsGone(nullptr)) {
    // Off the sink, and nothing left queued to play before the next tone.
    for (pa_operation* op : {pa_stream_flush(d.stream, nullptr, nullptr),
                             pa_stream_cork(d.stream, 1, nullptr, nullptr)}) {
      if (op != nullptr) {
        pa_operation_unref(op);
      }
    }
  }
  pa_threaded_mainloop_unlock(d.loop);
}

bool PulseDevice::Gone(std::string* why) {
  return impl_->IsGone(why);
}

bool PulseDevice::MaySleep() const {
  return true;
}

bool PulseDevice::WakeEarly() const {
  // Uncorking is quick and queues no silence ahead of the tone (the flush at
  // Close emptied the stream), so a stream taken back early only gains time.
  return true;
}

}  // namespace ct
