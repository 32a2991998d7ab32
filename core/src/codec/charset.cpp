#include "codec/charset.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>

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

// Converts with iconv; nullopt when the bytes do not convert cleanly.
bool iconv_convert(const char* from, const char* to, std::string_view in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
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

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

Charset charset_from_terms(std::span<const std::string> terms) {
  // With several terms the first non-default one decides; code extension escapes are left to iconv.
  int chosen = 0;
  for (const auto& raw : terms) {
    int idx = find_term(trim(raw));
    if (idx > 1) {
      chosen = idx;
      if (TABLE[idx].iconv_name && std::string_view(TABLE[idx].iconv_name).starts_with("ISO-2022")) break;
    }
  }
  return Charset{static_cast<std::uint8_t>(chosen)};
}

std::string decode_text(std::string_view bytes, Charset cs) {
  const char* name = cs.id < TABLE.size() ? TABLE[cs.id].iconv_name : nullptr;
  if (name == nullptr) return default_decode(bytes);
  std::string_view n(name);
  if (n == "UTF-8") return default_decode(bytes);
  if (n == "ISO-8859-1") return latin1_to_utf8(bytes);
  bool ascii = true;
  for (unsigned char c : bytes)
    if (c >= 0x80 || c == 0x1B) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(bytes);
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
