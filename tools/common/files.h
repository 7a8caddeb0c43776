// The files a tool reads and the outputs it is asked to write: no output may overwrite one of
// the files the tool reads (zekrun's outputs, zekdbg's listings).
#pragma once

#include <string>
#include <vector>

namespace zek::tool {

struct NamedPath {
  const char* what;  // how the tool names it: "IMAGE", "--state", "the symbol file", ...
  std::string path;  // empty: not given
};

// Why an output may not be written: it is one of the files the tool reads (the image, the symbol
// file, a source it names). Only existing files are compared. Empty when none is.
std::string ReadClash(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& reads);

// The files read beside the image: the symbol file when it exists, and the `sources` it records
// (none: null), as named and (when relative) from the symbol file's folder.
std::vector<NamedPath> FilesRead(const std::string& symbolsPath,
                                 const std::vector<std::string>* sources);

}  // namespace zek::tool
