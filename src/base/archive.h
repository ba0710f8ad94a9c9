// Game archives on disk: the checks a zip archive passes before the engine
// reads a game from it, and the writing of a game folder as one.
// Reading members goes through the file lookup (base/files.h).
#pragma once
#include <cstddef>
#include <cstdint>

// Largest member a game archive may hold, uncompressed.
constexpr uint64_t ARCHIVE_MEMBER_MAX = 1ull << 30;

// True when archive is a whole zip archive whose every member may be read
// safely: a relative name without ".." parts, no symbolic link, a size
// under ARCHIVE_MEMBER_MAX that its compressed bytes can really hold.
// Otherwise false, with a reason in why that names the archive and, where
// one is at fault, the member. Nothing is written.
bool archive_check(const char* archive, char* why, size_t why_size);

// Writes the files under folder (regular files, recursively, symbolic
// links left out) as the zip archive out, names relative to folder.
// False with a reason in why; out is then removed.
bool archive_write_folder(const char* folder, const char* out, char* why, size_t why_size);
