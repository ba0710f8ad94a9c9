/*
 * Vets zip archives and packs folders into them, both through libzip. archive_check judges members
 * by their directory entries alone, without unpacking them, and stops at the first fault.
 * archive_write_folder has add_folder register files recursively, then zip_close writes the
 * archive. Errors come back as text in the caller's buffer.
 */
#include "base/archive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Deflate gives at most some 1032 bytes for one compressed byte: a member
// claiming more than that is a lie (a zip bomb) or damage.
constexpr uint64_t DEFLATE_MAX_RATIO = 1100;

// Why a member's name is unsafe to use as a path, or null.
const char* bad_name(std::string_view name) {
    if (name.empty()) return "an empty name";
    if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return "an absolute name";
    size_t start = 0;
    // Running i up to name.size() also tests the part after the last separator: "a/.." splits into
    // "a" and "..", and is refused, while "a..b" is one part and passes.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        if (name.substr(start, i - start) == "..") return "a name that leads out of the archive (..)";
        start = i + 1;
    }
    return nullptr;
}

// The prefix carries the path inside the archive: empty at the top, then "maps/" within a folder
// maps, so members are named relative to the starting folder.
bool add_folder(zip_t* z, const std::string& dir, const std::string& prefix, std::string* bad) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        *bad = dir + ": unable to read the folder";
        return false;
    }
    bool ok = true;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name, member = prefix + name;
        struct stat st;
        // lstat looks at the link itself where stat would follow it, so links can neither pull in
        // outside files nor make the recursion loop.
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            ok = add_folder(z, path, member + "/", bad);
        } else if (S_ISREG(st.st_mode)) {
            // This only registers the file; libzip reads its contents during zip_close, so the
            // file must still be there then.
            zip_source_t* src = zip_source_file(z, path.c_str(), 0, -1);
            ok = src && zip_file_add(z, member.c_str(), src, ZIP_FL_ENC_UTF_8) >= 0;
            if (!ok) {
                // zip_file_add takes over the source only when it succeeds, so after a failure it
                // is still ours to free.
                if (src) zip_source_free(src);
                *bad = path + ": " + zip_strerror(z);
            }
        }
        // Leaving by break lets closedir run on failure too.
        if (!ok) break;
    }
    closedir(d);
    return ok;
}

}  // namespace

bool archive_check(const char* archive, char* why, size_t why_size) {
    int err = 0;
    zip_t* z = zip_open(archive, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) {
        // A failed zip_open yields only a code and no archive to ask, so the text comes from a
        // temporary error object, which must outlive the snprintf.
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        snprintf(why, why_size, "%s: not a zip archive, or a damaged one (%s)", archive, zip_error_strerror(&e));
        zip_error_fini(&e);
        return false;
    }
    bool ok = true;
    zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; ok && i < n; ++i) {
        zip_stat_t st;
        zip_uint8_t os = 0;
        zip_uint32_t attr = 0;
        if (zip_stat_index(z, (zip_uint64_t)i, ZIP_FL_ENC_RAW, &st) != 0 ||
            zip_file_get_external_attributes(z, (zip_uint64_t)i, 0, &os, &attr) != 0) {
            snprintf(why, why_size, "%s: member %lld is damaged (%s)", archive, (long long)i, zip_strerror(z));
            ok = false;
            break;
        }
        const char* name = st.name ? st.name : "";
        const char* fault = bad_name(name);
        // For members made on Unix the upper 16 bits hold the file mode: 0xA1FF0000 gives 0xA1FF,
        // a symbolic link. Other systems give these bits other meanings, hence the test of os.
        if (!fault && os == ZIP_OPSYS_UNIX && S_ISLNK(attr >> 16)) fault = "a symbolic link";
        // With 9 compressed bytes the limit is 10 * 1100 = 11000 bytes.
        bool bomb = st.size > ARCHIVE_MEMBER_MAX || st.size > (st.comp_size + 1) * DEFLATE_MAX_RATIO;
        if (fault) {
            snprintf(why, why_size, "%s: member %s is %s", archive, name, fault);
            ok = false;
        } else if (bomb) {
            snprintf(why, why_size, "%s: member %s claims %llu bytes from %llu compressed bytes (at most %llu)",
                     archive, name, (unsigned long long)st.size, (unsigned long long)st.comp_size,
                     (unsigned long long)ARCHIVE_MEMBER_MAX);
            ok = false;
        }
    }
    zip_discard(z);
    return ok;
}

bool archive_write_folder(const char* folder, const char* out, char* why, size_t why_size) {
    int err = 0;
    zip_t* z = zip_open(out, ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        snprintf(why, why_size, "%s: unable to create the archive", out);
        return false;
    }
    std::string bad;
    bool ok = add_folder(z, folder, "", &bad);
    // A successful zip_close frees z; a failed one leaves it open, so its error text is copied
    // before the discard below.
    if (ok && zip_close(z) != 0) {
        bad = std::string(out) + ": " + zip_strerror(z);
        ok = false;
    }
    if (!ok) {
        zip_discard(z);
        remove(out);
        snprintf(why, why_size, "%s", bad.c_str());
    }
    return ok;
}
