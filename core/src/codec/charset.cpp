#include "codec/charset.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace morva::codec {

namespace {

struct CharsetInfo {
  std::string_view term;   // the defined term, without the "ISO 2022 " code-extension spelling
  const char* iconv_name;  // nullptr: the default repertoire
};

// ISO 2022 terms map to the same sets; the code extensions are handled by iconv where it knows them.
constexpr std::array<CharsetInfo, 22> TABLE = {{
    {"", nullptr},
    {"ISO_IR 6", nullptr},
    {"ISO_IR 100", "ISO-8859-1"},
    {"ISO_IR 101", "ISO-8859-2"},
    {"ISO_IR 109", "ISO-8859-3"},
    {"ISO_IR 110", "ISO-8859-4"},
    {"ISO_IR 144", "ISO-8859-5"},
    {"ISO_IR 127", "ISO-8859-6"},
    {"ISO_IR 126", "ISO-8859-7"},
    {"ISO_IR 138", "ISO-8859-8"},
    {"ISO_IR 148", "ISO-8859-9"},
    {"ISO_IR 203", "ISO-8859-15"},
    {"ISO_IR 166", "TIS-620"},
    {"ISO_IR 13", "SHIFT_JIS"},
    {"ISO_IR 192", "UTF-8"},
    {"GB18030", "GB18030"},
    {"GBK", "GBK"},
    {"ISO 2022 IR 87", "ISO-2022-JP-2"},
    {"ISO 2022 IR 159", "ISO-2022-JP-2"},
    {"ISO 2022 IR 13", "ISO-2022-JP-2"},
    {"ISO 2022 IR 149", "ISO-2022-KR"},
    {"ISO 2022 IR 58", "ISO-2022-CN"},
}};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

int find_term(std::string_view t) {
  for (std::size_t i = 0; i < TABLE.size(); ++i)
    if (TABLE[i].term == t) return static_cast<int>(i);
  // "ISO 2022 IR 100" is ISO_IR 100 with code extensions.
  if (t.starts_with("ISO 2022 IR ")) {
    std::string single = "ISO_IR " + std::string(t.substr(12));
    for (std::size_t i = 0; i < TABLE.size(); ++i)
      if (TABLE[i].term == single) return static_cast<int>(i);
  }
  return -1;
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string default_decode(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  return latin1_to_utf8(s);
}

// Opening a descriptor (finding the gconv modules and building their steps) costs more than
// converting a name or two, so each thread keeps those it opened. A descriptor carries shift state
// and must not be shared between threads; it is reset before each use.
class IconvCache {
 public:
  IconvCache() = default;
  IconvCache(const IconvCache&) = delete;
  IconvCache& operator=(const IconvCache&) = delete;
  ~IconvCache() {
    for (auto& e : entries_) iconv_close(e.cd);
  }

  // A descriptor from `from` to `to` in its initial state, or (iconv_t)-1.
  iconv_t get(const char* from, const char* to) {
    for (auto& e : entries_) {
      if (e.from == from && e.to == to) {
        iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
        return e.cd;
      }
    }
    iconv_t cd = iconv_open(to, from);
    if (cd == FAILED) return cd;
    // The pairs are few (the character set table, both ways); the cap only bounds a thread's share.
    if (entries_.size() == MAX_ENTRIES) {
      iconv_close(entries_.front().cd);
      entries_.erase(entries_.begin());
    }
    entries_.push_back({from, to, cd});
    return cd;
  }

  static inline const iconv_t FAILED = reinterpret_cast<iconv_t>(-1);

 private:
  static constexpr std::size_t MAX_ENTRIES = 16;
  struct Entry {
    std::string from, to;
    iconv_t cd;
  };
  std::vector<Entry> entries_;
};

// Converts with iconv; false when the bytes do not convert cleanly.
bool iconv_convert(const char* from, const char* to, std::string_view in, std::string& out) {
  thread_local IconvCache cache;
  iconv_t cd = cache.get(from, to);
  if (cd == IconvCache::FAILED) return false;
  out.clear();
  out.resize(in.size() * 4 + 16);
  char* inp = const_cast<char*>(in.data());
  std::size_t inleft = in.size();
  char* outp = out.data();
  std::size_t outleft = out.size();
  while (inleft > 0) {
    std::size_t rc = iconv(cd, &inp, &inleft, &outp, &outleft);
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        std::size_t used = out.size() - outleft;
        out.resize(out.size() * 2);
        outp = out.data() + used;
        outleft = out.size() - used;
        continue;
      }
      return false;
    }
  }
  iconv(cd, nullptr, nullptr, &outp, &outleft);
  out.resize(out.size() - outleft);
  return true;
}

}  // namespace

Charset charset_from_terms(std::span<const std::string> terms) {
  Charset cs;
  for (const auto& raw : terms)
    if (trim(raw).starts_with("ISO 2022")) cs.code_extensions = true;
  if (cs.code_extensions) {
    // The first term gives the initial sets; the others are reached by escape sequences.
    int idx = terms.empty() ? 0 : find_term(trim(terms[0]));
    cs.id = static_cast<std::uint8_t>(idx < 0 ? 0 : idx);
    return cs;
  }
  for (const auto& raw : terms) {
    int idx = find_term(trim(raw));
    if (idx > 1) {
      cs.id = static_cast<std::uint8_t>(idx);
      break;
    }
  }
  return cs;
}

namespace {

// ISO 2022 as DICOM uses it: G0 holds ASCII, JIS X 0201 Roman, JIS X 0208 or JIS X 0212 (7-bit
// byte pairs); G1 holds JIS X 0201 Katakana, KS X 1001, GB 2312 or an ISO 8859 part (high bytes).
// Designations return to the initial ones after delimiters.
enum class G0 { Ascii, Jis0208, Jis0212 };

struct Run {
  std::string encoding;  // iconv name; empty: bytes are UTF-8/ASCII already
  std::string bytes;
};

std::string decode_iso2022(std::string_view in, int initial) {
  const char* initial_g1 = nullptr;
  std::string_view term = TABLE[initial].term;
  if (term == "ISO 2022 IR 13" || term == "ISO_IR 13")
    initial_g1 = "KATAKANA";
  else if (TABLE[initial].iconv_name && std::string_view(TABLE[initial].iconv_name).starts_with("ISO-8859"))
    initial_g1 = TABLE[initial].iconv_name;
  else if (term == "ISO 2022 IR 149")
    initial_g1 = "EUC-KR";
  else if (term == "ISO 2022 IR 58")
    initial_g1 = "GB2312";
  else if (term == "ISO_IR 166")
    initial_g1 = "TIS-620";
  G0 g0 = G0::Ascii;
  const char* g1 = initial_g1;

  std::string out;
  Run run;
  auto flush = [&] {
    if (run.bytes.empty()) return;
    if (run.encoding.empty()) {
      out += run.bytes;
    } else {
      std::string conv;
      if (iconv_convert(run.encoding.c_str(), "UTF-8", run.bytes, conv))
        out += conv;
      else
        out += latin1_to_utf8(run.bytes);
    }
    run.bytes.clear();
  };
  auto emit = [&](const char* enc, std::string_view bytes) {
    std::string e = enc ? enc : "";
    if (e != run.encoding) {
      flush();
      run.encoding = e;
    }
    run.bytes.append(bytes);
  };

  static constexpr struct {
    std::string_view seq;
    int g;  // 0: G0, 1: G1
    const char* set;
  } ESCAPES[] = {
      {"\x1b(B", 0, "ASCII"},       {"\x1b(J", 0, "ASCII"},      {"\x1b$B", 0, "JIS0208"},
      {"\x1b$@", 0, "JIS0208"},     {"\x1b$(D", 0, "JIS0212"},   {"\x1b)I", 1, "KATAKANA"},
      {"\x1b$)C", 1, "EUC-KR"},     {"\x1b$)A", 1, "GB2312"},    {"\x1b-A", 1, "ISO-8859-1"},
      {"\x1b-B", 1, "ISO-8859-2"},  {"\x1b-C", 1, "ISO-8859-3"}, {"\x1b-D", 1, "ISO-8859-4"},
      {"\x1b-L", 1, "ISO-8859-5"},  {"\x1b-G", 1, "ISO-8859-6"}, {"\x1b-F", 1, "ISO-8859-7"},
      {"\x1b-H", 1, "ISO-8859-8"},  {"\x1b-M", 1, "ISO-8859-9"}, {"\x1b-T", 1, "TIS-620"},
      {"\x1b-b", 1, "ISO-8859-15"},
  };

  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == 0x1B) {
      bool matched = false;
      for (const auto& e : ESCAPES) {
        if (in.substr(i).starts_with(e.seq)) {
          std::string_view set(e.set);
          if (e.g == 0)
            g0 = set == "JIS0208" ? G0::Jis0208 : set == "JIS0212" ? G0::Jis0212 : G0::Ascii;
          else
            g1 = e.set;
          i += e.seq.size();
          matched = true;
          break;
        }
      }
      if (!matched) {
        emit(nullptr, in.substr(i, 1));
        ++i;
      }
      continue;
    }
    if (c < 0x80) {
      if (g0 != G0::Ascii && c >= 0x21 && c < 0x7F && i + 1 < in.size()) {
        unsigned char d = static_cast<unsigned char>(in[i + 1]);
        char pair[3];
        std::size_t n = 0;
        if (g0 == G0::Jis0212) pair[n++] = static_cast<char>(0x8F);
        pair[n++] = static_cast<char>(c | 0x80);
        pair[n++] = static_cast<char>(d | 0x80);
        emit("EUC-JP", std::string_view(pair, n));
        i += 2;
        continue;
      }
      emit(nullptr, in.substr(i, 1));
      // Delimiters restore the initial designations.
      if (c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\\' || c == '^' || c == '=') {
        g0 = G0::Ascii;
        g1 = initial_g1;
      }
      ++i;
      continue;
    }
    // A high byte: the G1 set decides.
    std::string_view set = g1 ? std::string_view(g1) : std::string_view();
    if (set == "KATAKANA") {
      if (c >= 0xA1 && c <= 0xDF) {
        std::uint32_t cp = 0xFF61 + (c - 0xA1);
        char u[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (cp & 0x3F))};
        emit(nullptr, std::string_view(u, 3));
      } else {
        emit("ISO-8859-1", in.substr(i, 1));
      }
      ++i;
    } else if (set == "EUC-KR" || set == "GB2312") {
      std::size_t n = (i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) >= 0x80) ? 2 : 1;
      emit(g1, in.substr(i, n));
      i += n;
    } else {
      emit(g1 ? g1 : "ISO-8859-1", in.substr(i, 1));
      ++i;
    }
  }
  flush();
  return out;
}

}  // namespace

bool decodes_to_itself(std::string_view bytes) {
  // Eight bytes at a time: a high bit in any, or a byte that is ESC (a zero byte of w ^ ESC).
  constexpr std::uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u, ESC = 0x1Bu * ONES;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t x = w ^ ESC;
    if (((w | ((x - ONES) & ~x)) & HIGH) != 0) return false;
  }
  for (; n > 0; ++p, --n) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80 || c == 0x1B) return false;
  }
  return true;
}

std::string decode_text(std::string_view bytes, Charset cs) {
  if (cs.code_extensions && cs.id < TABLE.size()) {
    if (decodes_to_itself(bytes)) return std::string(bytes);
    return decode_iso2022(bytes, cs.id);
  }
  const char* name = cs.id < TABLE.size() ? TABLE[cs.id].iconv_name : nullptr;
  if (name == nullptr) return default_decode(bytes);
  std::string_view n(name);
  if (n == "UTF-8") return default_decode(bytes);
  if (n == "ISO-8859-1") return latin1_to_utf8(bytes);
  if (decodes_to_itself(bytes)) return std::string(bytes);
  std::string out;
  if (iconv_convert(name, "UTF-8", bytes, out)) return out;
  return default_decode(bytes);
}

std::string encode_text(std::string_view utf8, Charset cs) {
  const char* name = cs.id < TABLE.size() ? TABLE[cs.id].iconv_name : nullptr;
  if (name == nullptr || std::string_view(name) == "UTF-8") return std::string(utf8);
  bool ascii = true;
  for (unsigned char c : utf8)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(utf8);
  std::string out;
  if (iconv_convert("UTF-8", (std::string(name) + "//TRANSLIT").c_str(), utf8, out)) return out;
  return std::string(utf8);
}

}  // namespace morva::codec
