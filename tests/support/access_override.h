#pragma once
// Lowers this thread's power to read past permissions (root has it here), so that a folder of
// mode 000 really cannot be listed; given back when it goes. ok() is false where that fails.

namespace tessaly::testing {

class WithoutAccessOverride {
 public:
  WithoutAccessOverride();
  ~WithoutAccessOverride();
  WithoutAccessOverride(const WithoutAccessOverride&) = delete;
  WithoutAccessOverride& operator=(const WithoutAccessOverride&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  bool lowered_ = false;
};

}  // namespace tessaly::testing
