#pragma once
// Minisign key pairs and signatures made in the test, so that the update
// checks are tried on fresh keys and on signatures altered byte by byte.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "apps/desktop/app/base64/base64.h"

namespace quorvane_lib::updates::testing {

// Standard Base64 with padding.
inline std::string base64(std::string_view bytes) { return quorvane_lib::base64::encode(bytes); }

// The same bytes in a form a strict reader refuses: the unused low bits of
// the last character set. The text must end in padding.
inline std::string non_canonical(std::string text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t last = text.find_last_not_of('=');
  text[last] = alphabet[alphabet.find(text[last]) + 1];
  return text;
}

enum class Prehash : std::uint8_t { No, Yes };

class MinisignKey {
 public:
  MinisignKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  const std::array<unsigned char, 8>& id() const { return id_; }
  void set_id(const std::array<unsigned char, 8>& id) { id_ = id; }

  // The text of a public-key file.
  std::string public_text() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    raw.append(reinterpret_cast<const char*>(public_.data()), public_.size());
    return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
  }
  // The Base64 of it, as the app's configuration holds the key.
  std::string update_key() const { return base64(public_text()); }

  // The text of a signature file for the bytes.
  std::string signature_text(std::string_view bytes, std::string_view trusted_comment,
                             Prehash prehash = Prehash::Yes) const {
    std::string message(bytes);
    if (prehash == Prehash::Yes) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         nullptr, 0);
      message.assign(reinterpret_cast<const char*>(hash.data()), hash.size());
    }
    const std::string signature = sign(message);
    std::string raw = prehash == Prehash::Yes ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    raw += signature;
    const std::string global = sign(signature + std::string(trusted_comment));
    return "untrusted comment: signature from minisign secret key\n" + base64(raw) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
  }
  // The Base64 of it, as an update offer carries a signature.
  std::string signature(std::string_view bytes, std::string_view trusted_comment,
                        Prehash prehash = Prehash::Yes) const {
    return base64(signature_text(bytes, trusted_comment, prehash));
  }

 private:
  std::string sign(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_.data());
    return std::string(reinterpret_cast<const char*>(sig.data()), sig.size());
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<unsigned char, 8> id_{};
};

}  // namespace quorvane_lib::updates::testing
