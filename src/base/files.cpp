#include "base/files.h"

#include <physfs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/log.h"
#include "base/memtrack.h"

namespace {

// A folder name may fill a buffer of this size, so a joined path can still turn out too long;
// format_path reports that.
constexpr size_t RESOURCE_BUF = 512;  // resource paths
constexpr size_t USER_BUF = 256;      // user-folder and development paths

char g_home[RESOURCE_BUF] = ".";
char g_user[RESOURCE_BUF] = ".";
char g_log[RESOURCE_BUF] = ".";
char g_res[RESOURCE_BUF] = ".";
bool g_fsdev = false;

// The game archive the resources come from (the resource folder then names
// the archive), and the folder inside it that holds the game: "" or "top/".
bool g_archive = false;
std::string g_arc_root;

// The shared user folder of earlier engine versions: while set, a file the
// game reads from its own user folder that only the shared folder holds is
// moved over first (fs_set_migration).
std::string g_migrate_from;

bool is_sep(char c) { return c == '/' || c == '\\'; }

void set_folder(char* dst, const char* src) {
    // Null keeps the folder set before, which is the current directory at the start.
    if (!src) return;
    if (strlen(src) >= RESOURCE_BUF) fatal_error("Folder path too long: %s", src);
    strcpy(dst, src);
}

// Formats into buf; false when the text does not fit (nothing is cut).
bool format_path(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
bool format_path(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text needs, so a result equal to size already means
    // the last character was cut.
    return n >= 0 && (size_t)n < size;
}

bool is_regular_file(const char* p) {
    struct stat st;
    return stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

// fopen, except that a folder opened for reading is no file: null.
FILE* open_file(const char* p, const char* mode) {
    FILE* f = fopen(p, mode);
    struct stat st;
    // fopen can succeed on a folder in read mode, and the failure would then show up only at the
    // first read.
    if (f && mode[0] == 'r' && (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))) {
        fclose(f);
        return nullptr;
    }
    return f;
}

const char* physfs_why() { return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()); }

// path as a name inside the archive's game folder: "." and empty parts
// dropped, ".." taken back; empty when it leaves the game folder or names
// a place on disk.
std::string archive_name(const char* path) {
    if (!path || !*path || is_sep(path[0])) return "";
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = path;; ++p) {
        if (*p && !is_sep(*p)) {
            part += *p;
            continue;
        }
        if (part == "..") {
            if (parts.empty()) return "";
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
        if (!*p) break;
    }
    std::string name = g_arc_root;
    for (size_t i = 0; i < parts.size(); ++i) name += (i ? "/" : "") + parts[i];
    return parts.empty() ? "" : name;
}

// True when the archive holds a file (not a folder) of that name.
bool archive_has_file(const std::string& name) {
    PHYSFS_Stat st;
    return !name.empty() && PHYSFS_stat(name.c_str(), &st) && st.filetype == PHYSFS_FILETYPE_REGULAR;
}

// An archive member as a file open for reading: its bytes are copied into
// an anonymous in-memory file, so every reader (and file_size) sees a
// regular file. Null when the archive has no such member; a member that
// cannot be read whole is fatal, naming the archive and the member.
FILE* archive_open(const char* path) {
    std::string name = archive_name(path);
    if (!archive_has_file(name)) return nullptr;
    PHYSFS_File* in = PHYSFS_openRead(name.c_str());
    if (!in) fatal_error("%s: unable to read %s (%s)", g_res, name.c_str(), physfs_why());
    PHYSFS_sint64 size = PHYSFS_fileLength(in);
    int fd = memfd_create("zorvek-member", MFD_CLOEXEC);
    if (fd < 0) fatal_error("%s: unable to read %s (no memory file)", g_res, name.c_str());
    char buf[65536];
    PHYSFS_sint64 total = 0;
    for (;;) {
        PHYSFS_sint64 n = PHYSFS_readBytes(in, buf, sizeof buf);
        if (n < 0) fatal_error("%s: %s is damaged (%s)", g_res, name.c_str(), physfs_why());
        if (n == 0) break;
        if (write(fd, buf, (size_t)n) != n) fatal_error("%s: unable to read %s (out of memory)", g_res, name.c_str());
        total += n;
    }
    PHYSFS_close(in);
    if (total != size)
        fatal_error("%s: %s is damaged (%lld of %lld bytes)", g_res, name.c_str(), (long long)total, (long long)size);
    lseek(fd, 0, SEEK_SET);
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

// First use of a file in the user folder during the run that created it:
// a file of that name that only the shared folder of earlier versions
// holds is moved here, so the game finds its saves where it left them.
void migrate_user_file(const char* path) {
    const char* name = path ? path_get_file(path) : nullptr;
    if (g_migrate_from.empty() || !name || name[0] == '.') return;
    std::string from = g_migrate_from + "/" + name, to = std::string(g_user) + "/" + name;
    struct stat st;
    if (stat(to.c_str(), &st) == 0 || lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (rename(from.c_str(), to.c_str()) == 0)
        log_info("Moved %s from the shared folder %s to this game's folder %s", name, g_migrate_from.c_str(), g_user);
    else
        log_warning("Unable to move %s from the shared folder %s to %s", name, g_migrate_from.c_str(), g_user);
}

FILE* dev_open(const char* path) {
    char buf[USER_BUF];
    // The path is relative to the working directory and is tried only in development mode.
    if (!g_fsdev || !format_path(buf, sizeof buf, "../../bin/%s", path)) return nullptr;
    return open_file(buf, "rb");
}

FILE* resource_open(const char* path) {
    if (g_archive && path && !is_sep(path[0])) return archive_open(path);
    char* rp = resource_path(path);
    if (!rp) return nullptr;
    FILE* f = open_file(rp, "rb");
    memtrack_free(rp);
    return f;
}

bool user_has(const char* path) {
    FILE* f = user_file_open(path, "rb");
    if (f) fclose(f);
    return f != nullptr;
}

void read_exact(FILE* f, void* dest, size_t n) {
    if (n && fread(dest, 1, n, f) != n) fatal_error("%s", BYTES_SHORT_READ);
}

// The user-folder place of path's file-name part, and its temporary twin.
bool user_path_for(const char* path, char* buf, size_t size) {
    // "maps/a.txt" becomes a.txt in the user folder; a path ending in a separator has no file name
    // and is refused.
    const char* name = path ? path_get_file(path) : nullptr;
    return name && format_path(buf, size, "%s/%s", g_user, name);
}

bool temp_path_for(const char* path, char* buf, size_t size) {
    const char* name = path ? path_get_file(path) : nullptr;
    // The temporary file sits in the same folder as its target, because rename cannot move a file
    // across file systems.
    return name && format_path(buf, size, "%s/.%s.tmp", g_user, name);
}

// The temporary files file_create_atomic has open, so that a failing write
// can remove its temporary file and name the file it was to replace.
struct AtomicFile {
    FILE* f;
    char name[USER_BUF];  // the file as the caller named it, for messages
    char tmp[USER_BUF];
};
constexpr size_t ATOMIC_MAX = 16;
AtomicFile g_atomic[ATOMIC_MAX];
// Guards the slots of g_atomic; a slot whose f is null is free.
std::mutex g_atomic_lock;

// Takes f out of the table; true (with its paths) when it was there.
bool atomic_forget(FILE* f, AtomicFile* out) {
    std::lock_guard<std::mutex> guard(g_atomic_lock);
    for (AtomicFile& a : g_atomic) {
        // Free slots hold a null f, so a null argument must not be allowed to match one.
        if (a.f != f || !f) continue;
        *out = a;
        a.f = nullptr;
        return true;
    }
    return false;
}

[[noreturn]] void write_failed(FILE* f) {
    AtomicFile a;
    // A stream that is not in the table was opened directly, so there is no temporary file to
    // remove and no name to report.
    if (!atomic_forget(f, &a)) fatal_error("File writing error");
    fclose(f);
    remove(a.tmp);
    fatal_error("%s: File writing error", a.name);
}

void write_exact(FILE* f, const void* src, size_t n) {
    // A buffered write that failed earlier may report the next ones whole:
    // the stream's error flag says so.
    if (n && (fwrite(src, 1, n, f) != n || ferror(f))) write_failed(f);
}

// The bytes are assembled by value, so the result does not depend on the machine's byte order.
template <typename T> T read_le(FILE* f) {
    uint8_t b[sizeof(T)];
    read_exact(f, b, sizeof b);
    if constexpr (sizeof(T) == 1) return b[0];
    if constexpr (sizeof(T) == 2) return le16(b);
    if constexpr (sizeof(T) == 4) return le32(b);
}

void write_le16(FILE* f, uint16_t v) {
    uint8_t b[2];
    put_le16(b, v);
    write_exact(f, b, 2);
}

void write_le32(FILE* f, uint32_t v) {
    uint8_t b[4];
    put_le32(b, v);
    write_exact(f, b, 4);
}

}  // namespace

void fs_set_folders(const char* home, const char* user, const char* log, const char* resources) {
    set_folder(g_home, home);
    set_folder(g_user, user);
    set_folder(g_log, log);
    set_folder(g_res, resources);
}
const char* fs_home_folder() { return g_home; }
const char* fs_user_folder() { return g_user; }
const char* fs_log_folder() { return g_log; }
const char* fs_resource_folder() { return g_res; }
void fs_set_dev(bool fsdev) { g_fsdev = fsdev; }
bool fs_dev() { return g_fsdev; }

char* strclone(const char* text, const char* file, unsigned line) {
    size_t n = strlen(text) + 1;
    char* r = static_cast<char*>(memtrack_alloc(n, file, line));
    memcpy(r, text, n);
    return r;
}

char* resource_path(const char* path) {
    char buf[RESOURCE_BUF];
    if (!path || !*path || !*g_res) return nullptr;     // no resource folder: no resources
    if (g_archive && !is_sep(path[0])) return nullptr;  // members have no place on disk
    bool ok =
        path[0] == '/' ? format_path(buf, sizeof buf, "%s", path) : format_path(buf, sizeof buf, "%s/%s", g_res, path);
    if (!ok || !is_regular_file(buf)) return nullptr;
    return STRCLONE(buf);
}

char* user_file_path(const char* path) {
    char buf[USER_BUF];
    if (!user_path_for(path, buf, sizeof buf)) return nullptr;
    return STRCLONE(buf);
}

FILE* user_file_open(const char* path, const char* mode) {
    char buf[USER_BUF];
    if (!user_path_for(path, buf, sizeof buf)) return nullptr;
    if (mode[0] == 'r') migrate_user_file(path);
    return open_file(buf, mode);
}

FILE* resource_file_open(const char* path) { return resource_open(path); }

bool resource_exists(const char* path) {
    if (g_archive && path && !is_sep(path[0])) return archive_has_file(archive_name(path));
    char* rp = resource_path(path);
    memtrack_free(rp);
    return rp != nullptr;
}

bool fs_mount_archive(const char* archive, const char* game_script, char* why, size_t why_size) {
    auto fail = [&](const char* fmt, const char* a, const char* b) {
        snprintf(why, why_size, fmt, a, b);
        return false;
    };
    if (!PHYSFS_isInit() && !PHYSFS_init(nullptr)) return fail("%s: %s", archive, physfs_why());
    if (!PHYSFS_mount(archive, nullptr, 0))
        return fail("%s: not a zip archive, or a damaged one (%s)", archive, physfs_why());
    g_arc_root.clear();
    if (!archive_has_file(game_script)) {  // the game may sit in one top folder
        char** top = PHYSFS_enumerateFiles("");
        PHYSFS_Stat st;
        if (top && top[0] && !top[1] && PHYSFS_stat(top[0], &st) && st.filetype == PHYSFS_FILETYPE_DIRECTORY &&
            archive_has_file(std::string(top[0]) + "/" + game_script))
            g_arc_root = std::string(top[0]) + "/";
        PHYSFS_freeList(top);
        if (g_arc_root.empty()) {
            PHYSFS_unmount(archive);
            return fail("%s: no %s in the archive (nor in one folder at its top)", archive, game_script);
        }
    }
    set_folder(g_res, archive);
    g_archive = true;
    return true;
}

bool fs_archive() { return g_archive; }

void fs_set_migration(const char* shared_folder) { g_migrate_from = shared_folder ? shared_folder : ""; }

// A resource hides a user file of the same name, and the development folder comes last. The result
// is not null, as a miss in all three is fatal.
FILE* file_open(const char* path) {
    FILE* f = resource_open(path);
    if (!f) f = user_file_open(path, "rb");
    if (!f) f = dev_open(path);
    if (!f) fatal_error("Unable to open file %s", path);
    return f;
}

int64_t file_change_stamp(const char* path) {
    char* p = resource_path(path);
    if (!p) p = user_file_path(path);
    struct stat st;
    bool ok = p && stat(p, &st) == 0;
    MEM_FREE(p);
    if (!ok) return 0;
    // Folded in unsigned arithmetic: nanoseconds since 1970 times 31 do not
    // fit a signed 64-bit number, and signed overflow is undefined.
    uint64_t ns = (uint64_t)st.st_mtim.tv_sec * 1000000000u + (uint64_t)st.st_mtim.tv_nsec;
    return (int64_t)(ns * 31u + (uint64_t)st.st_size);
}

bool file_changed(const char* path, int64_t* stamp) {
    int64_t now = file_change_stamp(path);
    if (now == 0 || now == *stamp) return false;
    *stamp = now;
    return true;
}

bool file_exists(const char* path) {
    FILE* f = user_file_open(path, "rb");
    if (!f) f = resource_open(path);
    if (!f) f = dev_open(path);
    if (f) fclose(f);
    return f != nullptr;
}

FILE* file_create(const char* path) {
    FILE* f = user_file_open(path, "wb");
    if (!f) fatal_error("Unable to open file %s for writing", path);
    return f;
}

bool file_remove(const char* path) {
    char* target = user_has(path) ? user_file_path(path) : resource_path(path);
    int rc = remove(target ? target : path);
    int err = errno;
    memtrack_free(target);
    errno = err;
    return rc == 0;
}

// Renames within the file's own folder, so new_name is a bare name. The folder text already ends
// in a separator, hence the format without one. A name that does not fit leaves the file where it
// is.
void file_move(const char* path, const char* new_name) {
    char* src = user_has(path) ? user_file_path(path) : resource_path(path);
    const char* from = src ? src : path;
    char* folder = path_get_folder(from);
    char buf[RESOURCE_BUF];
    if (folder && format_path(buf, sizeof buf, "%s%s", folder, new_name)) rename(from, buf);
    memtrack_free(folder);
    memtrack_free(src);
}

void file_close(FILE* f) {
    if (f) fclose(f);
}

uint64_t file_size(FILE* f) {
    struct stat st;
    // Streams without a fixed size, such as pipes, give 0, the same as an empty file.
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
}

void file_seek(FILE* f, uint64_t offset) { fseeko(f, (off_t)offset, SEEK_SET); }

// Opens a temporary file in place of path and records it in a free slot. The old file stays
// untouched until file_commit_atomic renames over it, so each stream must end in a commit or an
// abandon, which also frees its slot.
FILE* file_create_atomic(const char* path) {
    AtomicFile a;
    // The file's place must be free for a file: a folder there would refuse
    // the rename only after the whole temporary file was written.
    char dst[USER_BUF];
    struct stat st;
    bool ok = user_path_for(path, dst, sizeof dst) && temp_path_for(path, a.tmp, sizeof a.tmp) &&
              (stat(dst, &st) != 0 || S_ISREG(st.st_mode));
    a.f = ok ? fopen(a.tmp, "wb") : nullptr;
    if (!a.f) fatal_error("Unable to open file %s for writing", path);
    // A long name may be cut here, which is harmless because it serves messages only; the paths
    // used for files are checked in full.
    snprintf(a.name, sizeof a.name, "%s", path);
    {
        std::lock_guard<std::mutex> guard(g_atomic_lock);
        for (AtomicFile& slot : g_atomic) {
            if (slot.f) continue;
            slot = a;
            return a.f;
        }
    }
    // Reached when all 16 slots are taken; the temporary file just made must not be left behind.
    fclose(a.f);
    remove(a.tmp);
    fatal_error("Unable to open file %s for writing: %zu files are open for writing", path, ATOMIC_MAX);
}

// Drops the temporary file and leaves the old one as it was. A stream that is not in the table is
// ignored and stays open.
void file_abandon_atomic(FILE* f) {
    AtomicFile a;
    if (!atomic_forget(f, &a)) return;
    fclose(f);
    remove(a.tmp);
}

void file_commit_atomic(FILE* f, const char* path) {
    AtomicFile a;
    if (!atomic_forget(f, &a)) fatal_error("%s: File writing error (not open for writing)", path);
    char dst[USER_BUF];
    bool ok = fflush(f) == 0 && !ferror(f) && fsync(fileno(f)) == 0;
    ok = (fclose(f) == 0) && ok;
    ok = ok && user_path_for(path, dst, sizeof dst) && rename(a.tmp, dst) == 0;
    if (!ok) {
        remove(a.tmp);
        fatal_error("%s: File writing error", path);
    }
}

uint8_t file_read_uint8(FILE* f) { return read_le<uint8_t>(f); }
uint16_t file_read_uint16(FILE* f) { return read_le<uint16_t>(f); }
uint32_t file_read_uint32(FILE* f) { return read_le<uint32_t>(f); }
float file_read_float(FILE* f) {
    uint32_t bits = read_le<uint32_t>(f);
    float v;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    memcpy(&v, &bits, 4);
    return v;
}
void file_read(FILE* f, void* dest, uint64_t size) { read_exact(f, dest, size); }
void file_write_uint8(FILE* f, uint8_t v) { write_exact(f, &v, 1); }
void file_write_uint16(FILE* f, uint16_t v) { write_le16(f, v); }
void file_write_uint32(FILE* f, uint32_t v) { write_le32(f, v); }
void file_write_float(FILE* f, float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    write_le32(f, bits);
}
void file_write(FILE* f, const void* src, uint64_t size) { write_exact(f, src, size); }

// The text is zero-terminated and size_out does not count that zero. A file with zero bytes inside
// looks shorter to string functions than size_out says.
char* txtfile_read(const char* path, uint64_t* size_out) {
    uint64_t size;
    char* text = reinterpret_cast<char*>(bytes_read_file(path, BYTES_FILE_MAX, &size));
    if (size_out) *size_out = size;
    return text;
}

void txtfile_write(const char* path, const char* text) {
    FILE* f = file_create_atomic(path);
    // The terminator is not written, so the file holds exactly the text.
    write_exact(f, text, strlen(text));
    file_commit_atomic(f, path);
}

const char* path_get_file(const char* path) {
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (is_sep(*p)) last = p;
    if (!last || last == path) return path;
    // Nothing follows the last separator, so the path names a folder.
    if (last[1] == 0) return nullptr;
    return last + 1;
}

// Returns the folder with its separator: "a/b.txt" gives "a/", and a bare name gives "./". Null
// means that path is empty, is "." or already ends in a separator.
char* path_get_folder(const char* path) {
    size_t n = strlen(path);
    if (n == 0 || is_sep(path[n - 1]) || strcmp(path, ".") == 0) return nullptr;
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (is_sep(*p)) last = p;
    if (!last || last == path) return STRCLONE("./");
    size_t len = (size_t)(last - path) + 1;
    char* r = static_cast<char*>(MEM_ALLOC(len + 1));
    memcpy(r, path, len);
    r[len] = 0;
    return r;
}

// Empty text passes, which lets path_change_ext remove an extension.
bool path_ext_valid(const char* text) {
    for (const char* p = text; *p; ++p)
        if (!isalnum((unsigned char)*p)) return false;
    return true;
}

// ext comes without its dot. "dir/x.tga" with "png" keeps a stem of 5 and gives the 9 characters
// of "dir/x.png"; an empty ext gives "dir/x".
char* path_change_ext(const char* path, const char* ext) {
    size_t n = strlen(path);
    if (n == 0 || is_sep(path[n - 1]) || strcmp(path, ".") == 0 || !path_ext_valid(ext)) return nullptr;
    size_t stem = n;
    for (size_t i = n; i-- > 0;) {
        char c = path[i];
        if (c == '.' || is_sep(c)) {
            // A dot that starts the file name, as in ".cfg", is part of the name, so the extension
            // is added after it. Stopping at a separator keeps dots in folder names out of the
            // search.
            if (c == '.' && i > 0 && !is_sep(path[i - 1])) stem = i;
            break;
        }
    }
    size_t elen = strlen(ext);
    size_t total = stem + (elen ? elen + 1 : 0);
    char* r = static_cast<char*>(MEM_ALLOC(total + 1));
    memcpy(r, path, stem);
    if (elen) {
        r[stem] = '.';
        memcpy(r + stem + 1, ext, elen);
    }
    r[total] = 0;
    return r;
}

bool text_ends_with(const char* text, const char* suffix) {
    size_t t = strlen(text), s = strlen(suffix);
    // The length test must come first, or text + t - s would point before the start of text.
    return s <= t && memcmp(text + t - s, suffix, s) == 0;
}

// Cuts the last component in place and keeps the separator before it: "a/b/" becomes "a/". Only
// '/' counts here.
bool path_pop(char* path) {
    size_t n = strlen(path);
    if (n < 3) return false;
    // The search starts at the character before the last one, so a trailing '/' is not taken for
    // the parent's.
    for (size_t i = n - 1; i-- > 0;) {
        if (path[i] == '/') {
            path[i + 1] = 0;
            return true;
        }
    }
    return false;
}
