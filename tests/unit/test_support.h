// Shared unit-test helpers: a byte builder, whole-file reading and writing,
// and a fixture that gives each test its own resource, user and log folders.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"

namespace test_support {

// The byte builder of the binary-format fixtures: little-endian values and
// raw bytes appended to a vector.
using Bytes = std::vector<uint8_t>;
inline void put16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
inline void put_text(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

// The whole file, byte for byte; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> slurp_bytes(const std::string& path) {
    std::string s = slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Replaces the file with the given bytes, creating missing parent folders.
inline void spit(const std::string& path, const void* data, size_t size) {
    std::filesystem::path p(path);
    std::error_code ec;
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), (std::streamsize)size);
    if (!f) ADD_FAILURE() << "cannot write " << path;
}
inline void spit(const std::string& path, const std::string& text) { spit(path, text.data(), text.size()); }
inline void spit(const std::string& path, const std::vector<uint8_t>& bytes) {
    spit(path, bytes.data(), bytes.size());
}

// Temporary folders root/Resources, root/user and root/logs, installed as
// the engine's folders (root as home, development lookup off) before each
// test and removed after it. A fixture deriving from this one that has its
// own SetUp or TearDown calls TempFolders::SetUp first and
// TempFolders::TearDown last.
struct TempFolders : testing::Test {
    std::string root, res, user, logs;

    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zorvek-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << "cannot create " << tmpl;
        root = tmpl;
        res = root + "/Resources";
        user = root + "/user";
        logs = root + "/logs";
        for (const std::string* d : {&res, &user, &logs}) std::filesystem::create_directory(*d);
        fs_set_folders(root.c_str(), user.c_str(), logs.c_str(), res.c_str());
        fs_set_dev(false);
    }
    void TearDown() override {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }

    std::string res_path(const std::string& name) const { return res + "/" + name; }
    std::string user_path(const std::string& name) const { return user + "/" + name; }
    // Writes a resource file (text or bytes).
    template <typename Data>
    void put(const std::string& name, const Data& data) {
        spit(res_path(name), data);
    }
    // The contents of a file in the user folder.
    std::string user_file(const std::string& name) const { return slurp(user_path(name)); }
};

}  // namespace test_support
