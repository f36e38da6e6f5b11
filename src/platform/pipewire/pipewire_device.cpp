// PipeWire backend, audio: see pipewire_device.h. The server connection is
// pipewire_connection's.
//
// Threads. The keeper calls Open, Close and Gone. The pw_thread_loop's thread
// runs the stream's events (state changes, errors). The graph's real-time
// thread calls OnProcess once a cycle (RT_PROCESS), which calls the feed: two atomics stand between
// it and Close, so that once Close has returned no cycle is still in the feed or will enter it.
#include "platform/pipewire/pipewire_device.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/device/realtime.h"
#include "platform/pipewire/pipewire_connection.h"

namespace ct {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr uint32_t kStride = sizeof(float) * kChannels;
// The quantum we ask of the graph: 5.3 ms, so that a key is heard within the
// 20 ms the program promises. The graph may run larger cycles (a raised
// clock.min-quantum, a Bluetooth sink, another client); each cycle then asks
// for more and gets exactly that.
constexpr const char* kLatency = "256/48000";
// How long a new stream may take to be taken in by the server.
constexpr int64_t kOpenTimeoutNs = 2'000'000'000;
// How long Open waits for a new stream to be linked and run.
constexpr int64_t kLinkWaitNs = 1'000'000'000;

}  // namespace

struct PipeWireDevice::Impl {
  explicit Impl(Idle how) : idle(how) {}

  const Idle idle;
  PipeWireGone gone;
  PipeWireConnection server{&gone};
  pw_stream* stream = nullptr;                   // set and cleared under the loop's lock
  std::atomic<pw_stream*> cycleStream{nullptr};  // the same, for the cycle to read
  spa_hook streamListener{};
  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;  // under the loop's lock
  bool letGo = false;  // under the loop's lock: we disconnect, not the server
  // Under the loop's lock: a format was agreed on, which happens when the
  // stream is linked to a sink (by the session manager).
  bool formatted = false;

  Feed feed;
  std::atomic<bool> feeding{false};    // the cycle may call the feed
  std::atomic<bool> inCycle{false};    // a cycle is between its check and its end
  std::atomic<bool> rtChecked{false};  // the graph's thread is real-time, or was asked to be

  // --- the graph's real-time thread -------------------------------------------

  static void OnProcess(void* data) {
    auto* self = static_cast<Impl*>(data);
    pw_stream* stream = self->cycleStream.load();
    if (stream == nullptr) {
      return;
    }
    pw_buffer* b = pw_stream_dequeue_buffer(stream);
    if (b == nullptr) {
      return;
    }
    spa_data& d = b->buffer->datas[0];
    if (d.data == nullptr) {
      pw_stream_queue_buffer(stream, b);
      return;
    }
    // Exactly what this cycle asks for: a frame more or less than the
    // quantum leaves a gap or builds a queue.
    uint32_t frames = d.maxsize / kStride;
    if (b->requested != 0) {
      frames = static_cast<uint32_t>(std::min<uint64_t>(frames, b->requested));
    }
    auto* out = static_cast<float*>(d.data);
    if (!self->rtChecked.exchange(true, std::memory_order_relaxed) && !ThisThreadIsRealtime()) {
      // client-rt.conf found no way to real-time (no rtkit): ask ourselves.
      std::string why;
      MakeThisThreadRealtime(&why);
    }
    self->inCycle.store(true);
    if (self->feeding.load()) {
      self->feed(out, static_cast<int>(frames));
    } else {
      std::fill(out, out + static_cast<size_t>(frames) * kChannels, 0.0f);
    }
    self->inCycle.store(false);
    d.chunk->offset = 0;
    d.chunk->stride = kStride;
    d.chunk->size = frames * kStride;
    pw_stream_queue_buffer(stream, b);
  }

  // --- the loop's thread ------------------------------------------------------

  static void OnStreamState(void* data, pw_stream_state old, pw_stream_state state,
                            const char* error) {
    auto* self = static_cast<Impl*>(data);
    self->state = state;
    if (state == PW_STREAM_STATE_ERROR) {
      self->gone.Set(std::string("PipeWire stream error: ") + (error ? error : "unknown"));
    } else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED &&
               !self->letGo) {
      self->gone.Set("the PipeWire stream was disconnected");
    }
    pw_thread_loop_signal(self->server.Loop(), false);
  }

  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (id == SPA_PARAM_Format) {
      self->formatted = param != nullptr;
      pw_thread_loop_signal(self->server.Loop(), false);
    }
  }

  static const pw_stream_events& StreamEvents() {
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = OnStreamState;
      e.process = OnProcess;
      e.param_changed = OnParamChanged;
      return e;
    }();
    return events;
  }

  // --- the keeper's thread ----------------------------------------------------

  // Under the loop's lock.
  bool NewStream(std::string* why) {
    pw_thread_loop* loop = server.Loop();
    timespec until{};
    pw_thread_loop_get_time(loop, &until, kOpenTimeoutNs);
    // A server just (re)started may have no sink yet: the session manager
    // would refuse a stream now, so this open fails and the keeper tries
    // again, as it does while there is no server.
    if (!server.WaitForSink(until, why)) {
      return false;
    }
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, "chordtrainer", PW_KEY_NODE_NAME, "chordtrainer", PW_KEY_MEDIA_NAME,
        "chordtrainer", PW_KEY_NODE_LATENCY, kLatency, nullptr);
    stream = pw_stream_new(server.Core(), "chordtrainer", props);
    if (stream == nullptr) {
      *why = std::string("PipeWire: cannot make a stream: ") + std::strerror(errno);
      return false;
    }
    cycleStream.store(stream);
    letGo = false;
    formatted = false;
    state = PW_STREAM_STATE_CONNECTING;
    pw_stream_add_listener(stream, &streamListener, &StreamEvents(), this);

    uint8_t buffer[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kRate;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
      *why = std::string("PipeWire: cannot connect a stream: ") + std::strerror(errno);
      DestroyStream();
      return false;
    }
    // Taken in by the server (or refused): a stalled server gets a deadline.
    while (state == PW_STREAM_STATE_CONNECTING && !gone.Is(nullptr)) {
      if (pw_thread_loop_timed_wait_full(loop, &until) != 0) {
        break;
      }
    }
    if (state != PW_STREAM_STATE_PAUSED && state != PW_STREAM_STATE_STREAMING) {
      if (!gone.Is(why)) {
        *why = "the PipeWire server does not answer";
      }
      DestroyStream();
      return false;
    }
    // Then linked and running, or refused by the session manager (a sink
    // not yet ready after a restart): a refusal fails this open, quietly,
    // instead of making a live device lost a moment later. A sink that is
    // slow to wake (linked, still paused) is left to the keeper's watch.
    timespec linked{};
    pw_thread_loop_get_time(loop, &linked, kLinkWaitNs);
    while (state == PW_STREAM_STATE_PAUSED && !gone.Is(nullptr)) {
      if (pw_thread_loop_timed_wait_full(loop, &linked) != 0) {
        break;
      }
    }
    if (gone.Is(why)) {
      DestroyStream();
      return false;
    }
    // Paused and never linked: without a session manager nothing will link
    // it. Such a stream is no open device: the keeper stays without one,
    // keeps the voices' time and tries again, until one does.
    if (state != PW_STREAM_STATE_STREAMING && !formatted) {
      *why = "no session manager links the sound";
      DestroyStream();
      return false;
    }
    return true;
  }

  // Under the loop's lock.
  void DestroyStream() {
    if (stream != nullptr) {
      letGo = true;
      pw_stream_destroy(stream);  // also takes the stream off the real-time thread
      stream = nullptr;
      cycleStream.store(nullptr);
      spa_zero(streamListener);
    }
  }

  // The feed is not called from here on, nor still running.
  void StopFeeding() {
    feeding.store(false);
    while (inCycle.load()) {
      std::this_thread::yield();
    }
  }

  void Disconnect() {
    if (server.Connected()) {
      pw_thread_loop_lock(server.Loop());
      DestroyStream();
      pw_thread_loop_unlock(server.Loop());
    }
    server.Disconnect();
  }
};

PipeWireDevice::PipeWireDevice(Idle idle) : impl_(std::make_unique<Impl>(idle)) {}

PipeWireDevice::~PipeWireDevice() {
  Close();
  impl_->Disconnect();
}

std::string PipeWireDevice::Name() const {
  return "pipewire";
}

bool PipeWireDevice::Open(Feed feed, std::string* why) {
  Impl& d = *impl_;
  if (d.gone.Is(nullptr)) {
    // The server went while the stream was paused: start afresh, so that a
    // restart during the idle pause costs the next tone only a new stream.
    d.Disconnect();
    d.gone.Clear();
  }
  if (!d.server.Connected() && !d.server.Connect(why)) {
    return false;
  }
  d.feed = std::move(feed);
  pw_thread_loop_lock(d.server.Loop());
  bool ok = true;
  if (d.stream == nullptr) {
    ok = d.NewStream(why);
  }
  if (ok) {
    d.feeding.store(true);
    // A paused stream goes on where it was; a new one is active already.
    pw_stream_set_active(d.stream, true);
  }
  pw_thread_loop_unlock(d.server.Loop());
  if (!ok && d.gone.Is(nullptr)) {
    // Refused, or the server went meanwhile: the next open starts afresh.
    d.Disconnect();
    d.gone.Clear();
  }
  return ok;
}

void PipeWireDevice::Close() {
  Impl& d = *impl_;
  d.StopFeeding();
  if (!d.server.Connected()) {
    return;
  }
  pw_thread_loop_lock(d.server.Loop());
  if (d.stream != nullptr) {
    if (d.idle == Idle::kPause && !d.gone.Is(nullptr)) {
      // Off the graph: the driver has no active follower and can suspend.
      pw_stream_set_active(d.stream, false);
    } else {
      d.DestroyStream();
    }
  }
  pw_thread_loop_unlock(d.server.Loop());
}

bool PipeWireDevice::Gone(std::string* why) {
  return impl_->gone.Is(why);
}

bool PipeWireDevice::MaySleep() const {
  return true;
}

bool PipeWireDevice::WakeEarly() const {
  // A cycle asks only for what it plays, so a stream taken back early never
  // queues silence ahead of the tone; it only gains the open's time.
  return true;
}

}  // namespace ct
