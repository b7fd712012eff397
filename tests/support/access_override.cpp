#include "access_override.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaly::testing {
namespace {

constexpr unsigned kOverrideBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Changes the effective capability set of the calling thread only.
bool SetOverride(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  if (on) {
    data[0].effective |= data[0].permitted & kOverrideBits;
  } else {
    data[0].effective &= ~kOverrideBits;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

WithoutAccessOverride::WithoutAccessOverride() {
  if (::geteuid() != 0) {
    ok_ = true;  // permissions bind an ordinary user already
    return;
  }
  lowered_ = SetOverride(false);
  ok_ = lowered_;
}

WithoutAccessOverride::~WithoutAccessOverride() {
  if (lowered_) SetOverride(true);
}

}  // namespace tessaly::testing
