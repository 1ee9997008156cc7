#pragma once
// The head of a cloud's answer read without the general parser, for the plain kind nearly every
// answer is. The general parser checks each byte of each field many times over; this one reads
// a plain head in one pass and hands anything else back untouched.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host.hpp"

namespace lumora {

enum class HeadRead {
  NeedMore,  // the head is not whole yet
  Plain,     // read: head and fields are filled in
  NotPlain,  // something the general parser must read, from the first byte
};

struct PlainHead {
  int status = 0;
  std::size_t length = 0;  // bytes of the head, its blank line included
  std::uint64_t contentLength = 0;
  bool close = false;  // the cloud ends the connection after this answer
};

// Plain: HTTP/1.1; a final status that carries a body; its length given once, in digits; no
// transfer coding and no upgrade; a Connection header, if any, of "close" or "keep-alive"
// alone; every line ended by CRLF, every name a token, every value visible characters and
// blanks. fields is written over in place: entries it already holds are reused, the rest cut off.
HeadRead readPlainAnswerHead(std::string_view bytes, std::size_t limit, PlainHead& head,
                             HeaderList& fields);

}  // namespace lumora
