/*
 * Translates between methods and their text ids through one table, and passes packing and
 * unpacking on to the codec's stream functions. Only packing first checks that the method can be
 * written.
 */
#include "archiver/codec.h"

#include "archiver/codec/decoder.h"
#include "archiver/codec/encoder.h"

namespace tessaly::archiver {

namespace {

struct MethodName {
  Method method;
  const char* id;
};
// Both lookups scan this table, so an entry added here is known in both directions; the order does
// not matter while methods and ids are unique.
constexpr MethodName kMethodNames[] = {
    {Method::kLh5, "-lh5-"}, {Method::kLh6, "-lh6-"}, {Method::kLh7, "-lh7-"}, {Method::kLh4, "-lh4-"},
    {Method::kLh1, "-lh1-"}, {Method::kLzs, "-lzs-"}, {Method::kLz5, "-lz5-"},
};

}  // namespace

const char* MethodId(Method method) {
  for (const MethodName& m : kMethodNames) {
    if (m.method == method) return m.id;
  }
  return "";
}

bool MethodOfId(const std::string& id, Method* method) {
  for (const MethodName& m : kMethodNames) {
    if (id == m.id) {
      *method = m.method;
      return true;
    }
  }
  return false;
}

Status Compress(Method method, const ReadFn& read, const WriteFn& write, std::uint64_t* originalSize,
                std::uint64_t* packedSize) {
  // A method refused here reads nothing and leaves both size outputs unset.
  if (!IsWritable(method)) return Status::Error(std::string("cannot write ") + MethodId(method));
  return codec::EncodeStream(method, read, write, originalSize, packedSize);
}

Status Decompress(Method method, const ReadFn& read, std::uint64_t packedSize, std::uint64_t originalSize,
                  const WriteFn& write) {
  return codec::DecodeStream(method, read, packedSize, originalSize, write);
}

}  // namespace tessaly::archiver
