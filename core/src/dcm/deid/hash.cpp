// hash and hashuid.
#include "dcm/deid/hash.h"

#include <vector>

#include "dcm/deid/actions.h"
#include "support/sha256.h"
#include "support/text.h"

namespace morva::dcm::deid {

namespace {

// Every value of the element as its own text: the members of any list, else the one display text.
std::vector<std::string> each_value(const DicomValue& v) {
  // An IntList such as 1\2 gives "1" and "2". A single value gives its one display text.
  std::vector<std::string> out;
  switch (v.kind()) {
    case DicomValue::Kind::StrList:
      return v.as_str_list();
    case DicomValue::Kind::IntList:
      for (auto i : v.as_int_list()) out.push_back(DicomValue::integer(i).display());
      return out;
    case DicomValue::Kind::FloatList:
      for (double d : v.as_float_list()) out.push_back(DicomValue::floating(d).display());
      return out;
    default:
      return {v.display()};
  }
}

// The rewrite of every value of the element through `make`; sequences have no value to replace.
template <typename Make>
Status rewrite_each(codec::DataSet& ds, const NestedItem& item, std::string_view what, Make make) {
  // No target leaves the data set unchanged. The first value that fails returns before
  // store_rewrite, so no value is replaced.
  MORVA_ASSIGN_OR_RETURN(std::optional<RewriteTarget> target, begin_rewrite(ds, item));
  if (!target) return {};
  if (target->is_sequence)
    return Error{tag_prefix(target->tag) + ": a sequence cannot be " + std::string(what)};
  std::vector<std::string> texts = each_value(target->value);
  for (std::string& t : texts) {
    MORVA_ASSIGN_OR_RETURN(t, make(t));
  }
  return store_rewrite(ds, *target, texts);
}

}  // namespace

std::string hash(std::string_view value, std::string_view form, std::optional<std::string_view> salt) {
  support::Sha256 h;
  // The salt is hashed before the value, so the same value with a different salt gives an
  // unrelated digest.
  if (salt) h.update(*salt);
  h.update(value);
  const auto digest = h.finish();
  std::string out;
  // "dec" writes each byte as an unpadded decimal number, from 0 to 255, so the text holds between
  // 32 and 96 digits.
  if (form == "dec") {
    out.reserve(96);
    for (std::uint8_t b : digest) out += std::to_string(b);
    return out;
  }
  // Any other form gives 64 lowercase hex digits.
  static constexpr char HEX[] = "0123456789abcdef";
  out.reserve(64);
  for (std::uint8_t b : digest) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

Result<std::string> hash_uid(std::string_view uid, std::optional<std::uint64_t> prefix,
                             std::optional<std::uint64_t> suffix,
                             std::optional<std::string_view> numeric_name,
                             std::optional<std::string_view> salt) {
  // Builds the new UID from three parts: m leading components (or the numeric name), six groups of
  // digest digits, and the last d components, each shortened to its last six characters. The
  // result is then cut to at most 64 characters. For "1.2.840.10008.5.1" with the defaults, it
  // keeps "1.2.840.10008" and ".1".
  const std::vector<std::string_view> comps = support::split_all(uid, '.');
  const std::uint64_t m = prefix.value_or(4);
  const std::uint64_t d = suffix.value_or(1);
  // m + d without wrapping: a count beyond the component count fails the test either way.
  const bool too_short = m > comps.size() || d > comps.size() - m;
  // With a numeric name, the prefix comes from that name, so the length test is skipped.
  if (!numeric_name && too_short) return Error{"UID is too short to be hashed"};
  const std::string digest = hash(uid, "dec", salt);

  std::vector<std::string> out;
  if (m > 0) {
    if (numeric_name) {
      std::vector<std::string_view> name = support::split_all(*numeric_name, '.');
      if (name.size() != m)
        return Error{"Registered OID numeric name must have exactly " + std::to_string(m) + " fields"};
      out.insert(out.end(), name.begin(), name.end());
    } else {
      out.insert(out.end(), comps.begin(), comps.begin() + static_cast<std::ptrdiff_t>(m));
    }
  }
  for (std::size_t k = 0; k < 6; ++k) {
    std::string group = 6 * k < digest.size() ? digest.substr(6 * k, 6) : std::string();
    // Changing a leading '0' to '1' keeps the component free of a leading zero.
    if (!group.empty() && group[0] == '0') group[0] = '1';
    out.push_back(std::move(group));
  }
  if (d > 0) {
    const std::size_t take = d < comps.size() ? static_cast<std::size_t>(d) : comps.size();
    for (std::size_t i = comps.size() - take; i < comps.size(); ++i) {
      std::string_view c = comps[i];
      // "123456789" becomes "456789".
      out.emplace_back(c.size() <= 6 ? c : c.substr(c.size() - 6));
    }
  }

  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '.';
    joined += out[i];
  }
  if (joined.size() <= 64) return joined;

  // Shorten from the right, never touching the last component. The length is kept as a running
  // count so that a hostile UID of many components costs linear time.
  std::vector<std::string_view> parts = support::split_all(joined, '.');
  const std::string_view last = parts.back();
  parts.pop_back();
  std::size_t length = last.size() + parts.size();  // the dots: one after each other component
  for (std::string_view p : parts) length += p.size();
  // For 66 characters, two characters are cut from the component just before the last. A component
  // with one character left is dropped together with its dot.
  while (!parts.empty() && length > 64) {
    std::string_view& right = parts.back();
    if (right.size() <= 1) {
      length -= right.size() + 1;
      parts.pop_back();
    } else {
      right.remove_suffix(1);
      length -= 1;
    }
  }
  std::string result;
  result.reserve(length);
  for (std::string_view p : parts) {
    result += p;
    result += '.';
  }
  result += last;
  return result;
}

Status apply_hash(codec::DataSet& ds, const NestedItem& item, std::optional<std::string_view> salt) {
  return rewrite_each(ds, item, "hashed", [&](const std::string& t) -> Result<std::string> {
    // The first 16 hex digits, which is 64 bits of the digest.
    return hash(t, "hex", salt).substr(0, 16);
  });
}

Status apply_hash_uid(codec::DataSet& ds, const NestedItem& item, std::optional<std::uint64_t> prefix,
                      std::optional<std::uint64_t> suffix, std::optional<std::string_view> numeric_name,
                      std::optional<std::string_view> salt) {
  return rewrite_each(ds, item, "hashed",
                      [&](const std::string& t) { return hash_uid(t, prefix, suffix, numeric_name, salt); });
}

}  // namespace morva::dcm::deid
