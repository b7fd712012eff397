/*
 * Maps each window value to its innermost live CallContext in one mutex-guarded registry, where
 * scopes add and remove entries.
 */
#include "lha/call_context.h"

#include <map>
#include <mutex>

namespace tessaly::lha {
namespace {

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::uintptr_t, CallContext*>& Registry() {
  static std::map<std::uintptr_t, CallContext*> registry;
  return registry;
}

}  // namespace

ScopedCallContext::ScopedCallContext(std::uintptr_t window, CallContext* context) : window_(window) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  CallContext*& slot = Registry()[window];
  // Null for a new window; otherwise the outer scope's context, which the destructor restores, so
  // scopes on one window must end in reverse order.
  previous_ = slot;
  slot = context;
}

ScopedCallContext::~ScopedCallContext() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (previous_ != nullptr) Registry()[window_] = previous_;
  else Registry().erase(window_);
}

// The lock covers only the lookup, so the caller must ensure the context outlives its use of the
// pointer.
CallContext* ContextFor(std::uintptr_t window) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(window);
  return it == Registry().end() ? nullptr : it->second;
}

}  // namespace tessaly::lha
