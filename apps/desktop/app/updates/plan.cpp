#include "apps/desktop/app/updates/plan.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>
#include <system_error>
#include <vector>

#include "apps/desktop/app/base64/base64.h"
#include "tracker-core/checked.h"
#include "tracker-core/file.h"
#include "tracker-core/json.h"
#include "tracker-core/json_records.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::updates::plan {
namespace {

namespace file = tracker_core::file;
using json::Out;
using json::Reader;
using json::is_record;
using json::done;

constexpr std::string_view KEPT_PREFIX = "Quorvane-";
constexpr std::string_view KEPT_SUFFIX = ".update";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

std::optional<std::uint64_t> whole(std::string_view digits) {
  if (!all_digits(digits)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The parts of a text between separators; an empty text is one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Lines end at "\n", with a "\r" before it dropped; a last line without "\n"
// counts, and nothing follows a last "\n".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t at = text.find('\n');
    std::string_view line = text.substr(0, at);
    if (at != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

// Three runs of ASCII digits joined by two dots: "2.3.4" in a file name.
bool is_version_like(std::string_view piece) {
  const auto parts = split(piece, '.');
  return parts.size() == 3 && std::all_of(parts.begin(), parts.end(), all_digits);
}

std::optional<std::string> base64(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// A Base64 text of UTF-8 text, with white space around it.
std::optional<std::string> decoded_text(std::string_view text) {
  auto bytes = base64(tracker_core::unicode::trim(text));
  if (!bytes || tracker_core::unicode::repair_utf8(*bytes) != *bytes) return std::nullopt;
  return bytes;
}

// A Base64 line inside a minisign file, of exactly the given size.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> fixed_bytes(std::string_view line) {
  auto bytes = base64(tracker_core::unicode::trim(line));
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<unsigned char, N> out{};
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// "Ed" signs the package itself (the first form); "ED" signs its BLAKE2b-512
// hash, so that large files need not be held twice.
enum class Algorithm : std::uint8_t { Plain, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global{};
};

// An untrusted comment line, then "Ed", the key id and the key in Base64.
std::optional<PublicKey> read_key(std::string_view text) {
  const auto decoded = decoded_text(text);
  if (!decoded) return std::nullopt;
  const auto ls = lines(*decoded);
  if (ls.size() < 2) return std::nullopt;
  const auto raw = fixed_bytes<2 + 8 + crypto_sign_PUBLICKEYBYTES>(ls[1]);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, key.id.size());
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

// An untrusted comment line; the algorithm, key id and signature in Base64;
// the trusted comment; the global signature over signature and comment.
std::optional<Signature> read_signature(std::string_view text) {
  const auto decoded = decoded_text(text);
  if (!decoded) return std::nullopt;
  const auto ls = lines(*decoded);
  if (ls.size() < 4 || !ls[2].starts_with(TRUSTED_PREFIX)) return std::nullopt;
  const auto raw = fixed_bytes<2 + 8 + crypto_sign_BYTES>(ls[1]);
  const auto global = fixed_bytes<crypto_sign_BYTES>(ls[3]);
  if (!raw || !global || (*raw)[0] != 'E') return std::nullopt;
  Signature sig;
  if ((*raw)[1] == 'D') {
    sig.algorithm = Algorithm::Prehashed;
  } else if ((*raw)[1] == 'd') {
    sig.algorithm = Algorithm::Plain;
  } else {
    return std::nullopt;
  }
  std::memcpy(sig.id.data(), raw->data() + 2, sig.id.size());
  std::memcpy(sig.signature.data(), raw->data() + 10, sig.signature.size());
  sig.trusted_comment = std::string(ls[2].substr(TRUSTED_PREFIX.size()));
  sig.global = *global;
  return sig;
}

// The key id as minisign prints it: the little-endian number in hex.
std::string key_id_text(const KeyId& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 0xf];
  }
  return out;
}

bool signs(const std::array<unsigned char, crypto_sign_BYTES>& signature, std::span<const unsigned char> message,
           const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

// Why the signature does not hold, or nothing.
std::optional<std::string> check(std::string_view bytes, const Signature& sig, const PublicKey& key) {
  if (sig.id != key.id)
    return "it was made with key " + key_id_text(sig.id) + ", not the update key " + key_id_text(key.id);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  std::span<const unsigned char> message(data, bytes.size());
  if (sig.algorithm == Algorithm::Prehashed) {
    crypto_generichash(hash.data(), hash.size(), data, bytes.size(), nullptr, 0);
    message = hash;
  }
  if (!signs(sig.signature, message, key)) return "the package doesn't match its signature";
  std::vector<unsigned char> signed_details(sig.signature.begin(), sig.signature.end());
  signed_details.insert(signed_details.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!signs(sig.global, signed_details, key)) return "the trusted comment doesn't match its signature";
  return std::nullopt;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

std::optional<std::filesystem::path> usable(const std::filesystem::path& folder, const std::optional<Kept>& kept,
                                            std::string_view running_version) {
  if (!kept || kept->file != kept_file_name(kept->version)) return std::nullopt;
  const auto kept_numbers = numbers(kept->version);
  const auto running_numbers = numbers(running_version);
  if (!kept_numbers || !running_numbers || !(*kept_numbers > *running_numbers)) return std::nullopt;
  std::filesystem::path path = folder / kept->file;
  const auto st = file::status(path, file::Follow::Yes);
  if (!st || st->type != file::Type::File || st->size > MAX_PACKAGE_BYTES) return std::nullopt;
  return path;
}

}  // namespace

Attempt Attempt::next(const std::optional<Attempt>& previous, std::string_view from, std::string_view to,
                      std::int64_t at_ms) {
  const bool again = previous && previous->from == from && previous->to == to;
  return Attempt{
      .from = std::string(from),
      .to = std::string(to),
      .count = again ? tracker_core::checked::sat_add<std::uint32_t>(previous->count, 1) : 1,
      .last_ms = at_ms,
  };
}

bool read_json(json::Value v, Kept& out, std::string& err) {
  if (!is_record(v, "Kept", err)) return false;
  Reader r(v);
  r.required("version", out.version)
      .required("signature", out.signature)
      .required("file", out.file)
      .required("sinceMs", out.since_ms);
  return done(r, err);
}

bool read_json(json::Value v, Attempt& out, std::string& err) {
  if (!is_record(v, "Attempt", err)) return false;
  Reader r(v);
  r.required("from", out.from).required("to", out.to).required("count", out.count).required("lastMs", out.last_ms);
  return done(r, err);
}

void to_json(Out& out, const Kept& kept) {
  out = Out::object();
  out["version"] = kept.version;
  out["signature"] = kept.signature;
  out["file"] = kept.file;
  out["sinceMs"] = kept.since_ms;
}

void to_json(Out& out, const Attempt& attempt) {
  out = Out::object();
  out["from"] = attempt.from;
  out["to"] = attempt.to;
  out["count"] = attempt.count;
  out["lastMs"] = attempt.last_ms;
}

std::optional<Numbers> numbers(std::string_view version) {
  const auto parts = split(version.substr(0, version.find_first_of("-+")), '.');
  if (parts.size() != 3) return std::nullopt;
  const auto major = whole(parts[0]);
  const auto minor = whole(parts[1]);
  const auto patch = whole(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return Numbers{*major, *minor, *patch};
}

std::string file_name(std::string_view version) {
  std::string out;
  for (const char c : version) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || is_digit(c) || c == '.' || c == '-' || c == '+') out += c;
  }
  return out;
}

std::string kept_file_name(std::string_view version) {
  return std::string(KEPT_PREFIX) + file_name(version) + std::string(KEPT_SUFFIX);
}

std::optional<std::filesystem::path> kept_file(const std::filesystem::path& folder, const std::optional<Kept>& kept,
                                               std::string_view running_version) {
  auto path = usable(folder, kept, running_version);
  if (path) {
    tidy(folder, kept->file);
  } else {
    tidy(folder, std::nullopt);
  }
  return path;
}

std::expected<std::filesystem::path, std::string> write(const std::filesystem::path& folder, std::string_view version,
                                                        std::string_view bytes) {
  if (bytes.size() > MAX_PACKAGE_BYTES)
    return std::unexpected(error_text(std::make_error_code(std::errc::file_too_large)));
  // Packages are the user's alone, like everything else the app keeps.
  if (auto made = tracker_core::file::make_private_folder(folder); !made) return std::unexpected(error_text(made.error()));

  const std::string name = kept_file_name(version);
  const std::filesystem::path kept = folder / name;
  // On the disk, not only in the system's cache: the record that names the
  // file is written next, and a power cut must not leave it naming a file
  // of zeros.
  if (auto replaced = file::replace_atomically(kept, bytes); !replaced)
    return std::unexpected(error_text(replaced.error().error));
  tidy(folder, name);
  return kept;
}

void tidy(const std::filesystem::path& folder, std::optional<std::string_view> keep) {
  auto listing = file::Folder::open(file::WORKING_FOLDER, folder.c_str(), file::Follow::Yes);
  if (!listing) return;
  // Removed after the listing: removing while listing may skip entries.
  std::vector<std::string> doomed;
  while (auto entry = listing->next()) {
    if (keep && *keep == entry->name) continue;
    if (entry->type == file::Type::File) doomed.emplace_back(entry->name);
  }
  for (const std::string& name : doomed) (void)file::remove(folder / name);
}

std::optional<std::string> signed_version_problem(std::string_view signature, std::string_view offered_version) {
  const auto text = decoded_text(signature);
  if (!text) return "its signature can't be read";
  const auto ls = lines(*text);
  if (ls.size() < 3 || !ls[2].starts_with(TRUSTED_PREFIX)) return "its signature has no signed details";
  const auto fields = split(ls[2].substr(TRUSTED_PREFIX.size()), '\t');
  const auto field = [&](std::string_view prefix) -> std::optional<std::string_view> {
    for (std::string_view f : fields)
      if (f.starts_with(prefix)) return f.substr(prefix.size());
    return std::nullopt;
  };

  bool confirmed = false;
  if (const auto version = field("version:")) {
    if (*version != offered_version) return "it is signed as version " + std::string(*version);
    confirmed = true;
  }

  // A file name such as app_2.3.4_arm64.tar.gz names its version between
  // underscores; a name that names none leaves the decision to the version
  // field.
  const std::string_view file_value = field("file:").value_or("");
  bool names_a_version = false;
  for (std::string_view piece : split(file_value, '_')) {
    if (!is_version_like(piece)) continue;
    if (piece == offered_version) return std::nullopt;
    names_a_version = true;
  }
  if (names_a_version) return "it is signed as the file " + std::string(file_value);
  if (!confirmed) return "its signature doesn't say which version it is";
  return std::nullopt;
}

std::optional<std::string> verified(std::string_view bytes, std::string_view signature, std::string_view update_key) {
  if (bytes.size() > MAX_PACKAGE_BYTES)
    return "it is larger than the " + std::to_string(MAX_PACKAGE_BYTES) + " bytes a package may have";
  const auto key = read_key(update_key);
  if (!key) return "the app's update key can't be read";
  const auto sig = read_signature(signature);
  if (!sig) return "its signature can't be read";
  // Idempotent and thread-safe; it fails only on a system without an
  // entropy source, which verifying does not even need.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return "its signature is wrong (the crypto library couldn't start)";
  if (auto wrong = check(bytes, *sig, *key)) return "its signature is wrong (" + *wrong + ")";
  return std::nullopt;
}

}  // namespace quorvane_lib::updates::plan
