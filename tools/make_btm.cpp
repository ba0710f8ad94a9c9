// make_btm: writes btm tilemap files from a plain text description or a
// CSV grid.
//
//   make_btm map.txt out.btm
//   make_btm --tile 16x16 --tileset tiles.png [--solid-nonzero] grid.csv out.btm
//
// Text description (one statement per line, '#' starts a comment):
//   tile W H                  tile size in texels
//   tileset PATH              adds a tileset (its texture path as the engine loads it)
//   anim FIRST LAST SECONDS   tile animation of the last tileset added
//   layer NAME                a grid of tile ids follows, one row per line, until "end";
//                             ids are separated by spaces or commas, '.' is 0 (empty)
//                             and S:T stands for tileset S, tile T
//   collision                 a grid of cells follows until "end": '#', 'X' or '1' solid,
//                             anything else free (characters, no separators)
//   solid LAYER               every cell with a tile in that layer is solid as well
//   object ID X Y             an object at cell (X, Y)
// The map size is the size of the first grid; every grid must match it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/memtrack.h"
#include "base/utils.h"

namespace {

struct Tileset {
    std::string path;
    std::vector<uint32_t> anims;  // duration, first, last triples
};

// Rows may differ in length while reading; build() refuses the map unless they form one w x h
// grid.
struct Layer {
    std::string name;
    std::vector<std::vector<uint16_t>> rows;
};

// What both readers produce and build() consumes. The readers check single values; whatever needs
// the whole map, such as grid sizes, layer names and a missing tile size (left at 0), is checked
// in build().
struct Map {
    uint32_t tw = 0, th = 0;
    std::vector<Tileset> tilesets;
    std::vector<Layer> layers;
    std::vector<std::string> collision;
    std::vector<std::string> solid_layers;
    std::vector<uint32_t> objects;  // id, x, y triples
};

// A line of 0 means the fault belongs to the whole file and leaves the number out. As it never
// returns, callers go on without an else branch.
[[noreturn]] void die(const std::string& where, int line, const std::string& what) {
    if (line > 0)
        fprintf(stderr, "make_btm: %s:%d: %s\n", where.c_str(), line, what.c_str());
    else
        fprintf(stderr, "make_btm: %s: %s\n", where.c_str(), what.c_str());
    exit(1);
}

// Also drops the '\r' that getline leaves on files with Windows line ends.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

uint32_t parse_uint(const std::string& tok, const std::string& file, int line, uint32_t max) {
    char* end = nullptr;
    unsigned long v = strtoul(tok.c_str(), &end, 10);
    // *end refuses trailing characters, as in "12x". The empty token needs its own test, because
    // strtoul then stops at the terminator and *end is 0.
    if (tok.empty() || *end || v > max) die(file, line, "bad number '" + tok + "'");
    return (uint32_t)v;
}

// One grid row of tile ids: "1 2 3", "1,2,3", ". 0:5 1:2".
std::vector<uint16_t> parse_row(const std::string& text, const std::string& file, int line) {
    std::vector<uint16_t> row;
    std::string s = text;
    // Separators become blanks and a run of them counts as one, so "1,,2" gives two ids. An empty
    // cell has to be written as 0 or '.'.
    for (char& c : s)
        if (c == ',' || c == ';') c = ' ';
    std::istringstream in(s);
    std::string tok;
    while (in >> tok) {
        if (tok == ".") {
            row.push_back(0);
            continue;
        }
        size_t colon = tok.find(':');
        if (colon != std::string::npos) {
            uint32_t set = parse_uint(tok.substr(0, colon), file, line, 63);
            uint32_t tile = parse_uint(tok.substr(colon + 1), file, line, 1023);
            // The low 10 bits hold the tile and the upper 6 the tileset, hence the limits 1023 and
            // 63: 1:2 gives 1026 and 63:1023 gives 65535, the largest 16-bit value. 0:0 is the
            // same as an empty cell.
            row.push_back((uint16_t)(set * 1024 + tile));
        } else {
            // A plain number is the packed id itself, so 1026 means the same as 1:2.
            row.push_back((uint16_t)parse_uint(tok, file, line, 65535));
        }
    }
    return row;
}

// Reads line by line with a small state machine: "layer" and "collision" switch to a grid mode, in
// which lines are rows and not statements, until "end" switches back.
Map read_text(const std::string& file) {
    std::ifstream in(file);
    if (!in) die(file, 0, "cannot open");
    Map m;
    std::string raw;
    int line = 0;
    enum { NONE, LAYER, COLLISION } mode = NONE;
    while (std::getline(in, raw)) {
        ++line;
        std::string s = raw;
        // '#' is a solid cell in a collision grid, so comments can't be cut there.
        if (mode != COLLISION) {
            size_t hash = s.find('#');
            if (hash != std::string::npos) s = s.substr(0, hash);
        }
        // Blanks at the ends of a collision row are lost too, so free cells there need a visible
        // character such as '.'.
        s = trim(s);
        if (mode != NONE) {
            if (s == "end") {
                mode = NONE;
                continue;
            }
            if (s.empty()) continue;
            if (mode == LAYER)
                m.layers.back().rows.push_back(parse_row(s, file, line));
            else
                m.collision.push_back(s);
            continue;
        }
        if (s.empty()) continue;
        std::istringstream st(s);
        std::string kw;
        st >> kw;
        std::vector<std::string> args;
        for (std::string a; st >> a;) args.push_back(a);
        // Ends the program on a wrong count, so the branches below may index args without further
        // checks.
        auto want = [&](size_t n) {
            if (args.size() != n) die(file, line, "'" + kw + "' takes " + std::to_string(n) + " arguments");
        };
        if (kw == "tile") {
            want(2);
            m.tw = parse_uint(args[0], file, line, 65535);
            m.th = parse_uint(args[1], file, line, 65535);
        } else if (kw == "tileset") {
            want(1);
            if (args[0].size() > 63) die(file, line, "tileset path longer than 63 bytes");
            m.tilesets.push_back({args[0], {}});
        } else if (kw == "anim") {
            want(3);
            if (m.tilesets.empty()) die(file, line, "'anim' before any 'tileset'");
            uint32_t first = parse_uint(args[0], file, line, 1023), last = parse_uint(args[1], file, line, 1023);
            uint32_t secs = parse_uint(args[2], file, line, 0xFFFFFFFFu);
            // Stored in file order, which differs from the statement: "anim 4 7 2" becomes 2, 4,
            // 7.
            m.tilesets.back().anims.insert(m.tilesets.back().anims.end(), {secs, first, last});
        } else if (kw == "layer") {
            want(1);
            m.layers.push_back({args[0], {}});
            // The following lines are appended to m.layers.back(), the layer just added.
            mode = LAYER;
        } else if (kw == "collision") {
            want(0);
            // A second collision grid replaces the first; they are not merged.
            m.collision.clear();
            mode = COLLISION;
        } else if (kw == "solid") {
            want(1);
            // Only the name is kept. build() looks it up once the whole file is read, so "solid"
            // may come before its layer.
            m.solid_layers.push_back(args[0]);
        } else if (kw == "object") {
            want(3);
            m.objects.insert(m.objects.end(), {parse_uint(args[0], file, line, 0xFFFFFFFFu),
                                               parse_uint(args[1], file, line, 0xFFFFFFFFu),
                                               parse_uint(args[2], file, line, 0xFFFFFFFFu)});
        } else {
            die(file, line, "unknown statement '" + kw + "'");
        }
    }
    // Without this check a forgotten "end" would turn the statements after a collision grid into
    // rows.
    if (mode != NONE) die(file, line, "grid without 'end'");
    return m;
}

// Low byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}
// Writes the packed size, then the packed bytes. The unpacked size isn't stored here; it follows
// from the map size: w * h * 2 bytes for a layer and (w * h + 7) / 8 for the collision bits. The
// compressed block is copied into out before it is released.
void put_block(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
    uint32_t packed = 0;
    void* p = lz_compress(data.data(), (uint32_t)data.size(), &packed);
    put_u32(out, packed);
    out.insert(out.end(), static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + packed);
    MEM_FREE(p);
}

// Checks the map first and then lays out the file in memory. main() opens the output only after
// this returns, so a refused map leaves an existing output file untouched.
std::vector<uint8_t> build(const Map& m, const std::string& file) {
    if (m.tw == 0 || m.th == 0) die(file, 0, "no 'tile' size (or a size of 0)");
    if (m.layers.empty()) die(file, 0, "no layer");
    if (m.layers.size() > 16) die(file, 0, "more than 16 layers");
    const size_t h = m.layers[0].rows.size();
    // The test on h keeps rows[0] from being read in a layer without rows.
    const size_t w = h ? m.layers[0].rows[0].size() : 0;
    if (w == 0 || h == 0) die(file, 0, "empty grid in layer " + m.layers[0].name);
    for (const Layer& l : m.layers) {
        if (l.rows.size() != h) die(file, 0, "layer " + l.name + " has a different number of rows");
        for (const auto& r : l.rows)
            if (r.size() != w) die(file, 0, "layer " + l.name + " has rows of different widths");
    }
    // The collision grid is optional. When it is empty, the loop over its rows further down does
    // nothing.
    if (!m.collision.empty()) {
        if (m.collision.size() != h) die(file, 0, "the collision grid has a different number of rows");
        for (const auto& r : m.collision)
            if (r.size() != w) die(file, 0, "the collision grid has rows of different widths");
    }
    // One bit per cell, rounded up to whole bytes: 10 x 3 cells are 30 bits in 4 bytes.
    std::vector<uint8_t> bits((w * h + 7) / 8, 0);
    auto set_solid = [&](size_t x, size_t y) {
        size_t i = x + y * w;
        // Bits run on from row to row without padding, highest bit first. With w = 10, cell (3, 1)
        // is i = 13: byte 1, mask 0x80 >> 5 = 0x04. The OR lets the collision grid and the solid
        // layers add up.
        bits[i / 8] |= (uint8_t)(0x80u >> (i % 8));
    };
    for (size_t y = 0; y < m.collision.size(); ++y)
        for (size_t x = 0; x < w; ++x) {
            char c = m.collision[y][x];
            if (c == '#' || c == 'X' || c == '1') set_solid(x, y);
        }
    for (const std::string& name : m.solid_layers) {
        const Layer* found = nullptr;
        // There is no break, so of several layers with one name the last is used.
        for (const Layer& l : m.layers)
            if (l.name == name) found = &l;
        if (!found) die(file, 0, "'solid' names no layer " + name);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                if (found->rows[y][x]) set_solid(x, y);
    }

    std::vector<uint8_t> out;
    // From here on the order and width of the fields are the file format; a reader has to take
    // them in the same sequence.
    put_u32(out, 0x304D5442u);
    put_u16(out, m.tw);
    put_u16(out, m.th);
    put_u32(out, (uint32_t)w);
    put_u32(out, (uint32_t)h);
    put_u32(out, (uint32_t)m.tilesets.size());
    for (const Tileset& t : m.tilesets) {
        put_u32(out, (uint32_t)t.path.size());
        out.insert(out.end(), t.path.begin(), t.path.end());
        // The vector is flat, three values to an animation, so the count written is a third of its
        // length. Objects are counted the same way.
        put_u32(out, (uint32_t)(t.anims.size() / 3));
        for (uint32_t v : t.anims) put_u32(out, v);
    }
    put_u32(out, (uint32_t)(m.objects.size() / 3));
    for (uint32_t v : m.objects) put_u32(out, v);
    put_u32(out, (uint32_t)m.layers.size());
    for (const Layer& l : m.layers) {
        put_u32(out, (uint32_t)l.name.size());
        out.insert(out.end(), l.name.begin(), l.name.end());
        std::vector<uint8_t> ids;
        // Ids go out row by row, two bytes each with the low byte first, and are compressed as one
        // block per layer.
        for (const auto& r : l.rows)
            for (uint16_t id : r) {
                ids.push_back((uint8_t)id);
                ids.push_back((uint8_t)(id >> 8));
            }
        put_block(out, ids);
    }
    // Written even when no cell is solid; the bits are then all 0.
    put_block(out, bits);
    return out;
}

// Builds a map with one layer from the grid. Comments aren't cut here, so a '#' ends in a "bad
// number" error.
Map read_csv(const std::string& file, uint32_t tw, uint32_t th, const std::string& tileset, bool solid) {
    std::ifstream in(file);
    if (!in) die(file, 0, "cannot open");
    Map m;
    m.tw = tw;
    m.th = th;
    if (!tileset.empty()) m.tilesets.push_back({tileset, {}});
    // "csv" is the layer name stored in the file, and the solid option below refers to it by the
    // same text.
    m.layers.push_back({"csv", {}});
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        std::string s = trim(raw);
        if (s.empty()) continue;
        m.layers[0].rows.push_back(parse_row(s, file, line));
    }
    if (solid) m.solid_layers.push_back("csv");
    return m;
}

// Exits with 2 for a wrong command line, whereas die() exits with 1 for bad input or a failed
// write.
void usage() {
    fprintf(stderr,
            "usage: make_btm MAP.txt OUT.btm\n"
            "       make_btm --tile WxH [--tileset PATH] [--solid-nonzero] GRID.csv OUT.btm\n");
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t tw = 0, th = 0;
    std::string tileset;
    bool solid = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // When --tile or --tileset is the last argument its value is missing; it then falls
        // through to the '-' branch and prints the usage.
        if (a == "--tile" && i + 1 < argc) {
            if (sscanf(argv[++i], "%ux%u", &tw, &th) != 2) usage();
        } else if (a == "--tileset" && i + 1 < argc) {
            tileset = argv[++i];
        } else if (a == "--solid-nonzero") {
            solid = true;
        } else if (a.size() > 1 && a[0] == '-') {
            usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) usage();
    const std::string& in = files[0];
    // The ending alone picks the reader, and case matters. A text map carries its own tile size
    // and tilesets, so the options have no effect on it.
    bool csv = in.size() > 4 && in.compare(in.size() - 4, 4, ".csv") == 0;
    // Without --tile the size stays 0 x 0 for a CSV grid, and build() refuses it.
    Map m = csv ? read_csv(in, tw, th, tileset, solid) : read_text(in);
    std::vector<uint8_t> bytes = build(m, in);
    FILE* f = fopen(files[1].c_str(), "wb");
    // fclose is part of the test because buffered bytes may reach the disk only then, and a full
    // disk would otherwise go unnoticed.
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        die(files[1], 0, "cannot write");
    return 0;
}
