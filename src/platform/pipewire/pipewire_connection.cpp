// PipeWire backend, the server: see pipewire_connection.h.
#include "platform/pipewire/pipewire_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ct {
namespace {

// Runs the client's link to the PipeWire server on a loop thread and keeps a list of the audio
// sinks the server announces. Connect builds loop, context, core and registry in that order, then
// sends a sync; registry events fill the list, and the answer to the sync marks it complete.
// WaitForSink sleeps until that mark, a recorded failure or its deadline. Disconnect takes the
// pieces down again and also cleans up a Connect that failed halfway.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

void PipeWireGone::Set(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!gone_) {
    gone_ = true;
    why_ = why;
  }
}

void PipeWireGone::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  gone_ = false;
  why_.clear();
}

// The reason is copied out only when something is gone, so a false answer leaves the caller's text
// alone; null asks for the flag alone.
bool PipeWireGone::Is(std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (gone_ && why != nullptr) {
    *why = why_;
  }
  return gone_;
}

// The loop's thread.
struct PipeWireConnection::Events {
  static void OnCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
    auto* self = static_cast<PipeWireConnection*>(data);
    // Errors on other objects carry their own id and don't count as losing the server.
    if (id == PW_ID_CORE) {
      self->gone_->Set(res == -EPIPE ? std::string("the PipeWire server went away")
                                     : std::string("PipeWire: ") + (message ? message : "error"));
      pw_thread_loop_signal(self->loop_, false);
    }
  }

  static void OnCoreDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<PipeWireConnection*>(data);
    // Answers to any other sync are passed over: only the one sent after the registry request
    // proves the listing complete.
    if (id == PW_ID_CORE && seq == self->syncSeq_) {
      self->synced_ = true;
      pw_thread_loop_signal(self->loop_, false);
    }
  }

  static void OnGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                       uint32_t /*version*/, const spa_dict* props) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || props == nullptr) {
      return;
    }
    const char* kind = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (kind != nullptr && std::strcmp(kind, "Audio/Sink") == 0) {
      self->sinks_.push_back(id);
    }
  }

  static void OnGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<PipeWireConnection*>(data);
    auto& sinks = self->sinks_;
    // Ids of every kind of global arrive here, not just sinks: with 34 and 51 held, removing 34
    // leaves 51, and removing 40 changes nothing.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), id), sinks.end());
  }

  // The listener hook keeps a pointer to this table, so it must outlive every connection; hence
  // the static.
  static const pw_registry_events& Registry() {
    static const pw_registry_events events = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = OnGlobal;
      e.global_remove = OnGlobalRemove;
      return e;
    }();
    return events;
  }

  static const pw_core_events& Core() {
    static const pw_core_events events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = OnCoreDone;
      e.error = OnCoreError;
      return e;
    }();
    return events;
  }
};

bool PipeWireConnection::Connect(std::string* why) {
  InitOnce();
  loop_ = pw_thread_loop_new("chordtrainer-pw", nullptr);
  if (loop_ == nullptr) {
    *why = std::string("PipeWire: ") + std::strerror(errno);
    return false;
  }
  // client-rt.conf: the graph's thread asks for real-time priority (rtkit on
  // a desktop), as the server's own do, so a busy neighbour cannot make the
  // cycle late.
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                            pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", PW_KEY_APP_NAME,
                                              "chordtrainer", nullptr),
                            0);
  // pw_thread_loop_start returns its error as a negative errno; a failed
  // pw_context_new sets errno.
  const int started = context_ == nullptr ? -errno : pw_thread_loop_start(loop_);
  if (started < 0) {
    *why = std::string("PipeWire: ") + std::strerror(-started);
    Disconnect();
    return false;
  }
  // The loop's thread is already running; holding the lock keeps its events back until the
  // listeners and syncSeq_ are in place.
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) {
    *why = std::string("cannot reach the PipeWire server: ") + std::strerror(errno);
  } else {
    pw_core_add_listener(core_, &coreListener_, &Events::Core(), this);
    // The sinks, to know whether there is anything to play to yet.
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry_ != nullptr) {
      pw_registry_add_listener(registry_, &registryListener_, &Events::Registry(), this);
    }
    // Requests are handled in order, so the answer comes after the sinks that already exist have
    // been announced.
    syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
  }
  pw_thread_loop_unlock(loop_);
  if (core_ == nullptr) {
    Disconnect();
    return false;
  }
  return true;
}

void PipeWireConnection::Disconnect() {
  if (loop_ != nullptr) {
    pw_thread_loop_lock(loop_);
    if (registry_ != nullptr) {
      spa_hook_remove(&registryListener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      registry_ = nullptr;
    }
    if (core_ != nullptr) {
      spa_hook_remove(&coreListener_);
      pw_core_disconnect(core_);
      core_ = nullptr;
    }
    pw_thread_loop_unlock(loop_);
    // Stopping joins the loop's thread, which needs the lock to finish, so the lock is released
    // first.
    pw_thread_loop_stop(loop_);
  }
  if (context_ != nullptr) {
    pw_context_destroy(context_);
    context_ = nullptr;
  }
  if (loop_ != nullptr) {
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
  }
  sinks_.clear();  // the loop's thread has ended
  // Without this reset, a wait after the next Connect would trust the old listing.
  synced_ = false;
  syncSeq_ = -1;
}

bool PipeWireConnection::WaitForSink(const timespec& until, std::string* why) {
  timespec deadline = until;
  // The loop is signalled for other events too, so each wake checks again; the deadline is
  // absolute, so extra wakes don't lengthen the wait.
  while (!synced_ && !gone_->Is(nullptr)) {
    if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) {
      break;
    }
  }
  if (!synced_) {
    if (!gone_->Is(why)) {
      *why = "the PipeWire server does not answer";
    }
    return false;
  }
  // A complete but empty list fails at once instead of waiting for a sink to appear.
  if (sinks_.empty()) {
    *why = "PipeWire has no sink to play to";
    return false;
  }
  return true;
}

}  // namespace ct
