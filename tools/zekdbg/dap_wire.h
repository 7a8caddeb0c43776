// The Debug Adapter Protocol's framing: each message is a header block ("Content-Length: N",
// CRLF-terminated lines, an empty line) followed by N bytes of JSON.
#pragma once

#include <cstdio>
#include <string>

namespace zek::dap {

// Messages larger than this are refused rather than buffered.
inline constexpr size_t kMaxMessageBytes = 16u << 20;

enum class ReadStatus { Message, End, Error };

// Reads one message body from `in`. End at a clean end of input before a header; Error with
// `error` set for a malformed header, a missing or oversized length or a truncated body.
ReadStatus ReadMessage(std::FILE* in, std::string& body, std::string& error);

// Writes one message with its header and flushes. False when the output is gone.
bool WriteMessage(std::FILE* out, const std::string& body);

}  // namespace zek::dap
