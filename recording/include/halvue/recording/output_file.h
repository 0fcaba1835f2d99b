// Creating the file of a new recording or snapshot without taking a name another writer uses.
#pragma once

#include <filesystem>

#include "halvue/recording/raw_file.h"

namespace halvue {

// Opens `path` for writing, emptied, with its exclusive lock held (released when `file` is
// closed). The name is taken when another open file holds its lock (a recording being
// written, in this process or not) or when another `owner` of this process made that file;
// then "<stem>_2<ext>", "_3", ... are tried in turn. A file of the same owner, or one this
// process did not make, is replaced, as a name without time tokens asks. Never waits for a
// lock. Returns the path opened, or an empty path when no file could be created (errno
// says why). `owner` is any address that stays the same for one writer (a panel, a
// session). With `keepExisting` no existing file is replaced: a writer that goes on in a new
// file in the same second keeps the one it just finished. Thread-safe.
std::filesystem::path CreateOutputFile(RawFile& file, const std::filesystem::path& path,
                                       const void* owner, bool keepExisting = false);

}  // namespace halvue
