// SHA-256 through OpenSSL: an incremental digest, so that a salt and a value are hashed one after the
// other without joining them first.
//
//   Sha256 h;
//   h.update(salt);
//   h.update(value);
//   std::array<std::uint8_t, 32> d = h.finish();
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace morva::support {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;  // owns an OpenSSL context
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything passed to update(); the object is spent afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace morva::support
