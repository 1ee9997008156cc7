#include "plain_head.hpp"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "http_text.hpp"

namespace lumora {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

bool invisible(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// The CR that ends the line from p, or end when it has not come yet. clean tells whether the
// bytes before it are all visible characters, blanks or bytes above ASCII. Lines are read
// sixteen bytes at a time where the processor can, since they are most of a head's bytes.
const char* lineEnd(const char* p, const char* end, bool& clean) {
  clean = true;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), tab = _mm_set1_epi8('\t');
  const __m128i del = _mm_set1_epi8(0x7F), lastControl = _mm_set1_epi8(0x1F);
  for (; end - p >= 16; p += 16) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(c, lastControl), c);
    __m128i bad = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(c, tab), control), _mm_cmpeq_epi8(c, del));
    auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, cr)));
    auto bads = static_cast<unsigned>(_mm_movemask_epi8(bad));
    if (crs != 0) {
      // The CR is a control byte itself: only what comes before it counts.
      unsigned at = static_cast<unsigned>(std::countr_zero(crs));
      clean = (bads & ((1u << at) - 1)) == 0;
      return p + at;
    }
    if (bads != 0) {
      clean = false;
      return end;
    }
  }
#endif
  for (; p < end && *p != '\r'; ++p)
    if (invisible(static_cast<unsigned char>(*p))) clean = false;
  return p;
}

}  // namespace

HeadRead readPlainAnswerHead(std::string_view bytes, std::size_t limit, PlainHead& head,
                             HeaderList& fields) {
  // Past the limit the general parser gives its own error.
  const bool capped = bytes.size() >= limit;
  if (capped) bytes = bytes.substr(0, limit);
  const HeadRead short_ = capped ? HeadRead::NotPlain : HeadRead::NeedMore;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();

  // "HTTP/1.1 " three digits, a space, a reason of visible characters and blanks, CRLF.
  constexpr std::string_view kVersion = "HTTP/1.1 ";
  for (char c : kVersion) {
    if (p == end) return short_;
    if (*p++ != c) return HeadRead::NotPlain;
  }
  int status = 0;
  for (int i = 0; i < 3; ++i) {
    if (p == end) return short_;
    if (*p < '0' || *p > '9') return HeadRead::NotPlain;
    status = status * 10 + (*p++ - '0');
  }
  // 1xx, 204 and 304 carry no body; the general parser frames them.
  if (status < 200 || status > 599 || status == 204 || status == 304) return HeadRead::NotPlain;
  if (p == end) return short_;
  if (*p++ != ' ') return HeadRead::NotPlain;
  bool clean;
  p = lineEnd(p, end, clean);
  if (!clean) return HeadRead::NotPlain;
  if (end - p < 2) return short_;
  if (p[1] != '\n') return HeadRead::NotPlain;
  p += 2;

  std::size_t n = 0;
  bool lengthSeen = false, close = false;
  std::uint64_t length = 0;
  for (;;) {
    if (p == end) return short_;
    if (*p == '\r') {
      if (end - p < 2) return short_;
      if (p[1] != '\n') return HeadRead::NotPlain;
      p += 2;
      break;
    }
    const char* nameStart = p;
    while (p != end && kTokenChars[static_cast<unsigned char>(*p)]) ++p;
    if (p == end) return short_;
    if (*p != ':' || p == nameStart) return HeadRead::NotPlain;  // a folded line among them
    std::string_view name(nameStart, static_cast<std::size_t>(p - nameStart));
    ++p;
    while (p != end && blank(*p)) ++p;
    const char* valueStart = p;
    p = lineEnd(p, end, clean);
    if (!clean) return HeadRead::NotPlain;
    const char* valueEnd = p;  // after the last visible character
    while (valueEnd > valueStart && blank(valueEnd[-1])) --valueEnd;
    if (end - p < 2) return short_;
    if (p[1] != '\n') return HeadRead::NotPlain;
    p += 2;
    std::string_view value(valueStart, static_cast<std::size_t>(valueEnd - valueStart));

    switch (name.size()) {
      case 14:
        if (equalsIgnoreCase(name, "content-length")) {
          if (lengthSeen || value.empty() || value.size() > 18) return HeadRead::NotPlain;
          for (char c : value) {
            if (c < '0' || c > '9') return HeadRead::NotPlain;
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
          }
          lengthSeen = true;
        }
        break;
      case 17:
        if (equalsIgnoreCase(name, "transfer-encoding")) return HeadRead::NotPlain;
        break;
      case 7:
        if (equalsIgnoreCase(name, "upgrade")) return HeadRead::NotPlain;
        break;
      case 10:
        if (equalsIgnoreCase(name, "connection")) {
          if (equalsIgnoreCase(value, "close")) close = true;
          else if (!equalsIgnoreCase(value, "keep-alive")) return HeadRead::NotPlain;
        }
        break;
      default:
        break;
    }
    if (n == fields.size()) fields.emplace_back();
    fields[n].first.assign(name);
    fields[n].second.assign(value);
    ++n;
  }
  if (!lengthSeen) return HeadRead::NotPlain;  // framed by the connection's end
  fields.resize(n);
  head.status = status;
  head.length = static_cast<std::size_t>(p - bytes.data());
  head.contentLength = length;
  head.close = close;
  return HeadRead::Plain;
}

}  // namespace lumora
