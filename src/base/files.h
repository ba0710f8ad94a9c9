// Files and paths: the lookup over the resource folder, the user folder and
// (in development mode) "../../bin/", which finds files only (a folder of
// the name counts as missing); binary helpers that end the program
// on short reads and writes; whole-file text helpers; path strings.
#pragma once
#include <cstdint>
#include <cstdio>
#include <source_location>

// Folders, set once by the application shell before the first file
// operation. Each is an absolute path without a trailing separator.
void fs_set_folders(const char* home, const char* user, const char* log, const char* resources);
const char* fs_home_folder();
const char* fs_user_folder();
const char* fs_log_folder();
const char* fs_resource_folder();
void fs_set_dev(bool fsdev);
bool fs_dev();

// The resources may instead come from a zip archive (a game in one file,
// or one appended to the executable): fs_mount_archive opens it read-only,
// takes the game from its root or from its one top folder (whichever holds
// game_script) and makes the archive the resource folder. False with the
// reason in why (naming the archive) when it is no zip archive or holds no
// game. Members are read through the same lookup as a folder's files, but
// have no place on disk: resource_path answers none for them, so callers
// that need a file open it with resource_file_open.
bool fs_mount_archive(const char* archive, const char* game_script, char* why, size_t why_size);
bool fs_archive();
FILE* resource_file_open(const char* path);  // resources only; null when absent
bool resource_exists(const char* path);      // resources only

// Moving saves out of the shared user folder of earlier versions: while a
// folder is set, the first use of a user-folder file that is missing here
// but present there moves it here (one INFO line each). The shell sets it
// only in the run that creates the game's own user folder.
void fs_set_migration(const char* shared_folder);

// New tracked copy of text, recorded under the caller's call site.
char* strclone(const char* text, const char* file, unsigned line);
#define STRCLONE(text) strclone((text), __FILE__, __LINE__)

char* resource_path(const char* path);   // new string, or null when absent
char* user_file_path(const char* path);  // new string, or null
FILE* user_file_open(const char* path, const char* mode);
FILE* file_open(const char* path);    // fatal when not found
FILE* file_create(const char* path);  // in the user folder; fatal on failure
bool file_exists(const char* path);
// The change time and size of a resource (else user-folder) file, folded
// into one number that changes when the file does (hot reload); 0 when it
// cannot be found.
int64_t file_change_stamp(const char* path);
// Whether the file's stamp differs from *stamp (a found file that changed),
// which then takes the new one.
bool file_changed(const char* path, int64_t* stamp);
bool file_remove(const char* path);  // false with errno set when nothing was removed
void file_move(const char* path, const char* new_name);
void file_close(FILE* f);
uint64_t file_size(FILE* f);
void file_seek(FILE* f, uint64_t offset);

// Atomic replacement of a user-folder file: write to the temporary file
// that file_create_atomic opens, then file_commit_atomic flushes it to disk
// and renames it over the file, so a crash leaves the old file whole. A
// write that fails (a full disk, a folder where the file should be) removes
// the temporary file and ends with a fatal error naming the file.
FILE* file_create_atomic(const char* path);
void file_commit_atomic(FILE* f, const char* path);
// Closes a temporary file without replacing anything and removes it.
void file_abandon_atomic(FILE* f);

uint8_t file_read_uint8(FILE* f);
uint16_t file_read_uint16(FILE* f);
uint32_t file_read_uint32(FILE* f);
float file_read_float(FILE* f);
void file_read(FILE* f, void* dest, uint64_t size);
void file_write_uint8(FILE* f, uint8_t v);
void file_write_uint16(FILE* f, uint16_t v);
void file_write_uint32(FILE* f, uint32_t v);
void file_write_float(FILE* f, float v);
void file_write(FILE* f, const void* src, uint64_t size);

// Whole text file as a new zero-terminated string; *size_out (optional)
// receives the byte count.
char* txtfile_read(const char* path, uint64_t* size_out = nullptr);
void txtfile_write(const char* path, const char* text);

const char* path_get_file(const char* path);
char* path_get_folder(const char* path);
char* path_change_ext(const char* path, const char* ext);
bool path_ext_valid(const char* text);
bool text_ends_with(const char* text, const char* suffix);
bool path_pop(char* path);
