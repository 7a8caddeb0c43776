/*
 * Splits a byte stream into length-prefixed messages and writes them the same way. ReadMessage
 * pulls header lines through ReadLine until an empty one, then reads exactly the announced number
 * of bytes. After an Error the stream stays wherever reading broke off, with no search for the
 * next message.
 */
#include "dap_wire.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zek::dap {

namespace {

// One header line without its CRLF (a bare LF is accepted too). False at the end of input.
bool ReadLine(std::FILE* in, std::string& line, bool& any) {
  line.clear();
  // Lets the caller tell an end of input before any byte from a line that was cut short.
  any = false;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    any = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    // Tested before appending, so the line returned here holds 1025 characters, which ReadMessage
    // refuses. The rest of the line stays unread.
    if (line.size() > 1024) return true;  // no header is this long; reported as malformed
    line.push_back(static_cast<char>(c));
  }
  return false;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

ReadStatus ReadMessage(std::FILE* in, std::string& body, std::string& error) {
  // Stays -1 until a Content-Length is seen, which keeps a missing header apart from a valid
  // length of 0. A repeated header replaces the earlier value.
  long long length = -1;
  bool first = true;
  for (std::string line;;) {
    bool any = false;
    if (!ReadLine(in, line, any)) {
      if (first && !any) return ReadStatus::End;
      error = "input ended inside a message header";
      return ReadStatus::Error;
    }
    first = false;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.size() > 1024) {
      error = "malformed message header";
      return ReadStatus::Error;
    }
    if (!EqualsNoCase(line.substr(0, colon), "Content-Length")) continue;  // other headers: ignored
    const std::string value = line.substr(colon + 1);
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // The digit search refuses a blank value, which strtoll would otherwise turn into 0. " 12 "
    // gives 12; "12x" and "-5" are refused. An overflowing number is clamped by strtoll and then
    // fails the size limit.
    if (value.find_first_of("0123456789") == std::string::npos || !end || *end != '\0' || n < 0) {
      error = "malformed Content-Length";
      return ReadStatus::Error;
    }
    length = n;
  }
  if (length < 0) {
    error = "message without Content-Length";
    return ReadStatus::Error;
  }
  // Must come before the resize, so that a huge announced length never causes an allocation.
  if (static_cast<unsigned long long>(length) > kMaxMessageBytes) {
    error = "message of " + std::to_string(length) + " bytes is too large";
    return ReadStatus::Error;
  }
  body.resize(static_cast<size_t>(length));
  if (length > 0 && std::fread(body.data(), 1, body.size(), in) != body.size()) {
    error = "input ended inside a message body";
    return ReadStatus::Error;
  }
  return ReadStatus::Message;
}

bool WriteMessage(std::FILE* out, const std::string& body) {
  if (std::fprintf(out, "Content-Length: %zu\r\n\r\n", body.size()) < 0) return false;
  if (!body.empty() && std::fwrite(body.data(), 1, body.size(), out) != body.size()) return false;
  // Without the flush a message could sit in the stdio buffer while the client waits for it.
  return std::fflush(out) == 0;
}

}  // namespace zek::dap
