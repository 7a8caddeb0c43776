// What zekasm reads and writes around the assembler: the default include directories, the checks
// on the output path and the writing of the image, so that a failed or refused run leaves every
// file as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zek::zekasm {

// Searched after the -I directories: <exe dir>/../share/zekora/include and <exe dir>/include
// (an installed tree, an unpacked zip), then, for a zekasm inside its build tree, the
// repository's include folder.
std::vector<std::string> DefaultIncludeDirs();

// False, with the reason, when `output` exists and is not a regular file (after symbolic links).
bool OutputIsWritable(const std::string& output, std::string& error);

// Whether `output` names one of `sources` (the same file, by any path or link).
bool IsSource(const std::string& output, const std::vector<std::string>& sources);

// Whether two paths name one file: the same file by any path or link, or, when one does not
// exist yet, the same normalised absolute path.
bool SamePath(const std::string& a, const std::string& b);

// After a failed build: removes `output` when it is an earlier image (a regular file starting with
// the image magic), so that no stale image stands for the source. Anything else stays.
void RemoveStaleImage(const std::string& output);

// Writes the image to a new file beside `output`, then renames it over `output`: a failed write
// leaves no half image and the old file intact. A new output gets the permissions a created file
// gets; a replaced one keeps its own. False with the reason.
bool WriteImage(const std::string& output, const std::vector<uint8_t>& image, std::string& error);

// Whether `path` may receive a symbol file: it does not exist, or it is a regular file that
// holds one (an earlier zekasm wrote it). False with the reason otherwise.
bool SymbolsAreWritable(const std::string& path, std::string& error);

// After a failed build: removes `path` when it is an earlier symbol file.
void RemoveStaleSymbols(const std::string& path);

// Writes the image to standard output (binary mode on Windows).
bool WriteImageToStdout(const std::vector<uint8_t>& image, std::string& error);

}  // namespace zek::zekasm
