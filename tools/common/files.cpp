/*
 * Asks the file system whether an output and a file the tool reads are one existing file, so links
 * and different spellings of a path are caught. FilesRead gathers the reads beside the image, and
 * ReadClash turns the first match into a message.
 */
#include "common/files.h"

#include <filesystem>
#include <system_error>

namespace zek::tool {

std::string ReadClash(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& reads) {
  for (const NamedPath& out : outputs) {
    if (out.path.empty()) continue;
    for (const NamedPath& read : reads) {
      std::error_code ec;
      // With an error code equivalent returns false instead of throwing, so an output that does
      // not exist yet clashes with nothing.
      if (!read.path.empty() && std::filesystem::equivalent(out.path, read.path, ec))
        return std::string(out.what) + " '" + out.path + "' would overwrite " + read.what + " '" +
               read.path + "'";
    }
  }
  return {};
}

std::vector<NamedPath> FilesRead(const std::string& symbolsPath,
                                 const std::vector<std::string>* sources) {
  std::vector<NamedPath> reads;
  std::error_code ec;
  if (!symbolsPath.empty() && std::filesystem::exists(symbolsPath, ec))
    reads.push_back({"the symbol file", symbolsPath});
  if (!sources) return reads;
  const std::filesystem::path dir = std::filesystem::path(symbolsPath).parent_path();
  for (const std::string& file : *sources) {
    reads.push_back({"the source", file});
    // For out/p.zsym and the source a.zs, both a.zs and out/a.zs are listed.
    if (std::filesystem::path(file).is_relative() && !dir.empty())
      reads.push_back({"the source", (dir / file).string()});
  }
  return reads;
}

}  // namespace zek::tool
