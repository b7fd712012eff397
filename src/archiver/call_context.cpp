/*
 * Keeps two process-wide registries behind one mutex: contexts by window handle, and fallback
 * Envs. Scoped objects register on construction and undo that on destruction. Lookups return bare
 * pointers used after the lock is released, so what they point to must outlive the call.
 */
#include "archiver/call_context.h"

#include <map>
#include <mutex>
#include <vector>

namespace tessaly::archiver {
namespace {

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::uintptr_t, CallContext*>& Registry() {
  static std::map<std::uintptr_t, CallContext*> registry;
  return registry;
}

// The Envs ScopedUnlhaEnv registered, oldest first; one may go before a newer one does.
std::vector<platform::Env*>& Envs() {
  static std::vector<platform::Env*> envs;
  return envs;
}

}  // namespace

ScopedCallContext::ScopedCallContext(std::uintptr_t window, CallContext* context) : window_(window) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // A new handle gets a null slot here, so a null previous_ tells the destructor to erase the
  // entry.
  CallContext*& slot = Registry()[window];
  previous_ = slot;
  slot = context;
}

ScopedCallContext::~ScopedCallContext() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // Scopes sharing a handle must end newest first, or an older one would displace the newer
  // registration.
  if (previous_ != nullptr) Registry()[window_] = previous_;
  else Registry().erase(window_);
}

CallContext* ContextFor(std::uintptr_t window) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(window);
  return it == Registry().end() ? nullptr : it->second;
}

ScopedUnlhaEnv::ScopedUnlhaEnv(platform::Env& env) : env_(&env) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Envs().push_back(env_);
}

ScopedUnlhaEnv::~ScopedUnlhaEnv() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::vector<platform::Env*>& envs = Envs();
  for (auto it = envs.rbegin(); it != envs.rend(); ++it) {
    if (*it == env_) {
      // A reverse iterator's base() is one element further on, hence std::next: for {A, B} with it
      // at B, this erases B.
      envs.erase(std::next(it).base());
      break;
    }
  }
}

platform::Env* EnvFor(const CallContext* context) {
  if (context != nullptr && context->env != nullptr) return context->env;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Envs().empty() ? nullptr : Envs().back();
}

}  // namespace tessaly::archiver
