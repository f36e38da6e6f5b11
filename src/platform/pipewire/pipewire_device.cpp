// PipeWire backend, audio: see pipewire_device.h.
//
// Threads. The keeper calls Open, Close and Gone. The pw_thread_loop's thread
// runs the stream's and the core's events (state changes, errors). The
// graph's real-time thread calls OnProcess once a cycle (RT_PROCESS), which
// calls the feed: two atomics stand between it and Close, so that once Close
// has returned no cycle is still in the feed or will enter it.
#include "platform/pipewire/pipewire_device.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

struct PipeWireDevice::Impl {
  explicit Impl(Idle how) : idle(how) {}

  const Idle idle;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  pw_registry* registry = nullptr;
  spa_hook registryListener{};
  // Under the loop's lock: the server's sinks, known once `synced`.
  std::vector<uint32_t> sinks;
  int syncSeq = -1;
  bool synced = false;
  pw_stream* stream = nullptr;                   // set and cleared under the loop's lock
  std::atomic<pw_stream*> cycleStream{nullptr};  // the same, for the cycle to read
  spa_hook streamListener{};
  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;  // under the loop's lock
  bool letGo = false;  // under the loop's lock: we disconnect, not the server

  Feed feed;
  std::atomic<bool> feeding{false};  // the cycle may call the feed
  std::atomic<bool> inCycle{false};  // a cycle is between its check and its end

  std::mutex goneMutex;
  bool gone = false;
  std::string goneWhy;

  void SetGone(const std::string& why) {
    std::lock_guard<std::mutex> lock(goneMutex);
    if (!gone) {
      gone = true;
      goneWhy = why;
    }
  }

  void ClearGone() {
    std::lock_guard<std::mutex> lock(goneMutex);
    gone = false;
    goneWhy.clear();
  }

  bool IsGone(std::string* why) {
    std::lock_guard<std::mutex> lock(goneMutex);
    if (gone && why != nullptr) {
      *why = goneWhy;
    }
    return gone;
  }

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
      self->SetGone(std::string("PipeWire stream error: ") + (error ? error : "unknown"));
    } else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED &&
               !self->letGo) {
      self->SetGone("the PipeWire stream was disconnected");
    }
    pw_thread_loop_signal(self->loop, false);
  }

  static void OnCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    if (id == PW_ID_CORE) {
      self->SetGone(res == -EPIPE ? std::string("the PipeWire server went away")
                                  : std::string("PipeWire: ") + (message ? message : "error"));
      pw_thread_loop_signal(self->loop, false);
    }
  }

  static void OnCoreDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<Impl*>(data);
    if (id == PW_ID_CORE && seq == self->syncSeq) {
      self->synced = true;
      pw_thread_loop_signal(self->loop, false);
    }
  }

  static void OnGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                       uint32_t /*version*/, const spa_dict* props) {
    auto* self = static_cast<Impl*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || props == nullptr) {
      return;
    }
    const char* kind = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (kind != nullptr && std::strcmp(kind, "Audio/Sink") == 0) {
      self->sinks.push_back(id);
    }
  }

  static void OnGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<Impl*>(data);
    self->sinks.erase(std::remove(self->sinks.begin(), self->sinks.end(), id), self->sinks.end());
  }

  static const pw_registry_events& RegistryEvents() {
    static const pw_registry_events events = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = OnGlobal;
      e.global_remove = OnGlobalRemove;
      return e;
    }();
    return events;
  }

  static const pw_stream_events& StreamEvents() {
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = OnStreamState;
      e.process = OnProcess;
      return e;
    }();
    return events;
  }

  static const pw_core_events& CoreEvents() {
    static const pw_core_events events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = OnCoreDone;
      e.error = OnCoreError;
      return e;
    }();
    return events;
  }

  // --- the keeper's thread ----------------------------------------------------

  bool Connect(std::string* why) {
    InitOnce();
    loop = pw_thread_loop_new("chordtrainer-pw", nullptr);
    if (loop == nullptr) {
      *why = std::string("PipeWire: ") + std::strerror(errno);
      return false;
    }
    // client-rt.conf: the graph's thread asks for real-time priority (rtkit
    // on a desktop), as the server's own do, so a busy neighbour cannot make
    // the cycle late.
    context = pw_context_new(pw_thread_loop_get_loop(loop),
                             pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf",
                                               PW_KEY_APP_NAME, "chordtrainer", nullptr),
                             0);
    if (context == nullptr || pw_thread_loop_start(loop) < 0) {
      *why = std::string("PipeWire: ") + std::strerror(errno);
      Disconnect();
      return false;
    }
    pw_thread_loop_lock(loop);
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
      *why = std::string("cannot reach the PipeWire server: ") + std::strerror(errno);
    } else {
      pw_core_add_listener(core, &coreListener, &CoreEvents(), this);
      // The sinks, to know whether there is anything to play to yet.
      registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
      if (registry != nullptr) {
        pw_registry_add_listener(registry, &registryListener, &RegistryEvents(), this);
      }
      syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    }
    pw_thread_loop_unlock(loop);
    if (core == nullptr) {
      Disconnect();
      return false;
    }
    return true;
  }

  // Under the loop's lock.
  bool NewStream(std::string* why) {
    timespec until{};
    pw_thread_loop_get_time(loop, &until, kOpenTimeoutNs);
    // A server just (re)started may have no sink yet: the session manager
    // would refuse a stream now, so this open fails and the keeper tries
    // again, as it does while there is no server.
    while (!synced && !IsGone(nullptr)) {
      if (pw_thread_loop_timed_wait_full(loop, &until) != 0) {
        break;
      }
    }
    if (!synced) {
      if (!IsGone(why)) {
        *why = "the PipeWire server does not answer";
      }
      return false;
    }
    if (sinks.empty()) {
      *why = "PipeWire has no sink to play to";
      return false;
    }
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, "chordtrainer", PW_KEY_NODE_NAME, "chordtrainer", PW_KEY_MEDIA_NAME,
        "chordtrainer", PW_KEY_NODE_LATENCY, kLatency, nullptr);
    stream = pw_stream_new(core, "chordtrainer", props);
    if (stream == nullptr) {
      *why = std::string("PipeWire: cannot make a stream: ") + std::strerror(errno);
      return false;
    }
    cycleStream.store(stream);
    letGo = false;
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
    while (state == PW_STREAM_STATE_CONNECTING && !IsGone(nullptr)) {
      if (pw_thread_loop_timed_wait_full(loop, &until) != 0) {
        break;
      }
    }
    if (state != PW_STREAM_STATE_PAUSED && state != PW_STREAM_STATE_STREAMING) {
      if (!IsGone(why)) {
        *why = "the PipeWire server does not answer";
      }
      DestroyStream();
      return false;
    }
    // Then linked and running, or refused by the session manager (a sink
    // not yet ready after a restart): a refusal fails this open, quietly,
    // instead of making a live device lost a moment later. A sink that is
    // slow to wake is left to the keeper's watch.
    timespec linked{};
    pw_thread_loop_get_time(loop, &linked, kLinkWaitNs);
    while (state == PW_STREAM_STATE_PAUSED && !IsGone(nullptr)) {
      if (pw_thread_loop_timed_wait_full(loop, &linked) != 0) {
        break;
      }
    }
    if (IsGone(why)) {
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
    if (loop != nullptr) {
      pw_thread_loop_lock(loop);
      DestroyStream();
      if (registry != nullptr) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        registry = nullptr;
      }
      if (core != nullptr) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
        core = nullptr;
      }
      pw_thread_loop_unlock(loop);
      pw_thread_loop_stop(loop);
    }
    if (context != nullptr) {
      pw_context_destroy(context);
      context = nullptr;
    }
    if (loop != nullptr) {
      pw_thread_loop_destroy(loop);
      loop = nullptr;
    }
    sinks.clear();  // the loop's thread has ended
    synced = false;
    syncSeq = -1;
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
  if (d.IsGone(nullptr)) {
    // The server went while the stream was paused: start afresh, so that a
    // restart during the idle pause costs the next tone only a new stream.
    d.Disconnect();
    d.ClearGone();
  }
  if (d.loop == nullptr && !d.Connect(why)) {
    return false;
  }
  d.feed = std::move(feed);
  pw_thread_loop_lock(d.loop);
  bool ok = true;
  if (d.stream == nullptr) {
    ok = d.NewStream(why);
  }
  if (ok) {
    d.feeding.store(true);
    // A paused stream goes on where it was; a new one is active already.
    pw_stream_set_active(d.stream, true);
  }
  pw_thread_loop_unlock(d.loop);
  if (!ok && d.IsGone(nullptr)) {
    // Refused, or the server went meanwhile: the next open starts afresh.
    d.Disconnect();
    d.ClearGone();
  }
  return ok;
}

void PipeWireDevice::Close() {
  Impl& d = *impl_;
  d.StopFeeding();
  if (d.loop == nullptr) {
    return;
  }
  pw_thread_loop_lock(d.loop);
  if (d.stream != nullptr) {
    if (d.idle == Idle::kPause && !d.IsGone(nullptr)) {
      // Off the graph: the driver has no active follower and can suspend.
      pw_stream_set_active(d.stream, false);
    } else {
      d.DestroyStream();
    }
  }
  pw_thread_loop_unlock(d.loop);
}

bool PipeWireDevice::Gone(std::string* why) {
  return impl_->IsGone(why);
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
