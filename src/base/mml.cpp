#include "base/mml.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/memtrack.h"

namespace {

enum TokenKind : uint32_t { TOK_OPEN = 0, TOK_CLOSE = 1, TOK_LITERAL = 2 };

// A token points into the source text; a quoted literal excludes its quotes
// and its escapes are decoded only when the node is created. `match` is the
// index of the closing brace of an opening brace (NO_MATCH when none), found
// once while tokenizing so that the parser never rescans a child's tokens.
struct Token {
    uint32_t kind;
    const char* ptr;
    uint32_t len;
    uint32_t match;
};
constexpr uint32_t NO_MATCH = 0xFFFFFFFFu;

// Longest text the tokenizer accepts: every offset and length fits in 32 bits.
constexpr size_t MAX_TEXT = 0x7FFFFFFFu;

// The pointer is good only until the node array next grows; keep the index across calls that add
// nodes.
MmlNodeRec* rec(const MmlDocument* doc, MmlNode n) { return static_cast<MmlNodeRec*>(doc->nodes.data) + n; }
char* pool(const MmlDocument* doc) { return static_cast<char*>(doc->strings.data); }

// Makes room for n more bytes in the string pool: the capacity grows from
// the used size by factors of 3/2 until it exceeds used + n.
void pool_reserve(MmlDocument* doc, uint32_t n) {
    // The sums are done in 64 bits so that they cannot wrap before the 4 GB check. With 10 bytes
    // used and 5 more wanted, needed is 15 and the capacity goes 10, 15, 22, as the loop goes on
    // while it is not above needed.
    uint64_t used = doc->strings.size;
    uint64_t needed = used + n;
    if (needed <= doc->strings.reserved) return;
    uint64_t cap = used;
    while (cap <= needed) {
        uint64_t next = cap * 3 / 2;
        // From 0 or 1 the factor 3/2 makes no progress, so the capacity steps up by one instead.
        cap = next > cap ? next : cap + 1;
    }
    if (cap > 0xFFFFFFFFu) fatal_error("MML string pool exceeds 4 GB");
    darray_reserve(&doc->strings, (uint32_t)cap);
}

// Adds len bytes of src (decoding escapes when asked) and a terminator;
// returns the offset of the first byte.
uint32_t pool_add(MmlDocument* doc, const char* src, uint32_t len, bool decode) {
    // src may point into the pool itself (a name copied from another node),
    // so remember it as an offset across the reallocation.
    const char* base = pool(doc);
    bool inside = base && src >= base && src < base + doc->strings.size;
    size_t src_off = inside ? (size_t)(src - base) : 0;
    // Decoding never lengthens the text, so len bytes plus the terminator are enough in both
    // modes.
    pool_reserve(doc, len + 1);
    if (inside) src = pool(doc) + src_off;
    uint32_t off = doc->strings.size;
    char* dst = pool(doc) + off;
    uint32_t n = 0;
    if (!decode) {
        memmove(dst, src, len);
        n = len;
    } else {
        for (uint32_t i = 0; i < len; ++i) {
            char c = src[i];
            // A backslash as the very last character has nothing to escape and is kept as it is.
            // Letters outside the switch stand for themselves, which is how an escaped quote or
            // backslash is decoded.
            if (c == '\\' && i + 1 < len) {
                c = src[++i];
                switch (c) {
                    case 'b': c = '\b'; break;
                    case 't': c = '\t'; break;
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    default: break;
                }
            }
            dst[n++] = c;
        }
    }
    dst[n] = 0;
    // Only the bytes written count as used: the four source characters a\nb decode to three and
    // take four with the terminator.
    doc->strings.size = off + n + 1;
    return off;
}

MmlNode add_record(MmlDocument* doc, uint32_t name, uint32_t value) {
    DArray* a = &doc->nodes;
    if (a->size == a->reserved) {
        uint32_t grown = a->size * 3 / 2;
        darray_reserve(a, grown > a->size ? grown : a->size + 1);
    }
    MmlNodeRec r = {name, value, 0, 0, 0, 0};
    darray_append(a, &r);
    return a->size - 1;
}

// Replaces a string field of a node: in place when the new text fits in the
// old one's bytes, else appended to the pool.
void set_string(MmlDocument* doc, uint32_t* field, const char* text) {
    size_t len = strlen(text);
    if (len >= MAX_TEXT) fatal_error("MML string too long");
    char* cur = pool(doc) + *field;
    // Room is judged by the current text, not by what the field once held: after "abcdef" becomes
    // "xy", setting "abc" appends a new string. Overwriting is confined to this field because
    // pool_add gives each string its own offset.
    if (len <= strlen(cur)) {
        // The text may overlap the bytes it replaces, for example when it is a tail of the same
        // string, so memcpy would not do.
        memmove(cur, text, len + 1);
        return;
    }
    // The field pointer may be inside the node array, which pool_add does
    // not touch, so it stays valid.
    *field = pool_add(doc, text, (uint32_t)len, false);
}

// ---------------------------------------------------------------------------
// Tokenizer and parser

struct Parser {
    MmlDocument* doc;
    DArray tokens;
    const char* error;
    // Line counting: nodes are made in text order, so the line of each
    // value is counted on from the previous one.
    const char* counted;
    uint32_t line;
};

uint32_t line_at(Parser& p, const char* at) {
    for (; p.counted < at; ++p.counted)
        if (*p.counted == '\n') ++p.line;
    return p.line;
}

const Token* tok(const Parser& p, uint32_t i) { return static_cast<const Token*>(p.tokens.data) + i; }

void emit(Parser& p, uint32_t kind, const char* ptr, size_t len) {
    Token t = {kind, ptr, (uint32_t)len, NO_MATCH};
    darray_append(&p.tokens, &t);
}

// Single pass over the text. Comments and quoted literals are handled first, so braces and "#"
// inside them have no effect. The text (a "b c") gives four tokens: an opening brace, a, b c and a
// closing brace, with match set to 3 on token 0.
bool tokenize(Parser& p, const char* text) {
    size_t n = strlen(text);
    if (n > MAX_TEXT) {
        p.error = "TOKENIZER: Text too long";
        return false;
    }
    bool in_comment = false, in_quoted = false, in_bare = false;
    bool escaped = false;  // inside a quoted literal: an odd run of backslashes precedes
    size_t start = 0;
    // Open braces waiting for their match, as token indices.
    DArray open = darray_create(sizeof(uint32_t), 0, __FILE__, __LINE__);
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (in_comment) {
            if (c == '\n') in_comment = false;
            continue;
        }
        if (in_quoted) {
            // A quote ends the literal unless an odd number of backslashes
            // precede it: each backslash pair is one escaped backslash.
            if (c == '\\') {
                // In \\" the flag goes on and off again, so the quote ends the literal; in \" it
                // is still on, so the quote belongs to the text.
                escaped = !escaped;
            } else if (c == '"' && !escaped) {
                emit(p, TOK_LITERAL, text + start, i - start);
                in_quoted = false;
            } else {
                escaped = false;
            }
            continue;
        }
        bool brace = c == '(' || c == ')';
        if (c == '"' || c == '#' || brace || mml_is_whitespace(c)) {
            // The pending literal must be emitted before the delimiter's own token to keep the
            // source order, as with the value just before a closing brace.
            if (in_bare) {
                emit(p, TOK_LITERAL, text + start, i - start);
                in_bare = false;
            }
            if (c == '"') {
                in_quoted = true;
                escaped = false;
                start = i + 1;
            } else if (c == '#') {
                in_comment = true;
            } else if (c == '(') {
                uint32_t idx = p.tokens.size;
                darray_append(&open, &idx);
                emit(p, TOK_OPEN, text + i, 1);
            } else if (c == ')') {
                uint32_t idx = p.tokens.size;
                emit(p, TOK_CLOSE, text + i, 1);
                // A closing brace with nothing open still becomes a token, and an opening brace
                // never closed keeps NO_MATCH; parse_node rejects both.
                if (open.size) {
                    uint32_t o = static_cast<uint32_t*>(open.data)[--open.size];
                    static_cast<Token*>(p.tokens.data)[o].match = idx;
                }
            }
        } else if (!in_bare) {
            in_bare = true;
            start = i;
        }
    }
    darray_free(&open);
    // A bare literal is emitted only when a delimiter follows it, so text ending inside one is an
    // error. The states exclude each other, so one message is enough.
    if (in_bare)
        p.error = "TOKENIZER: Unexpected literal in the end";
    else if (in_quoted)
        p.error = "TOKENIZER: Open qouted literal in the end";
    else if (in_comment)
        p.error = "TOKENIZER: No newline after last comment";
    return p.error == nullptr;
}

// Parses tokens [a, b) as one node at the given nesting depth.
bool parse_node(Parser& p, uint32_t a, uint32_t b, uint32_t depth, MmlNode* out) {
    if (depth >= MML_MAX_DEPTH) {
        p.error = "PARSER: Nodes nested too deeply";
        return false;
    }
    if (b - a < 4) {
        p.error = "PARSER: Node must contain at least 4 tokens";
        return false;
    }
    if (tok(p, a)->kind != TOK_OPEN || tok(p, b - 1)->kind != TOK_CLOSE) {
        p.error = "PARSER: Node must begin and end with proper braces";
        return false;
    }
    const Token* name = tok(p, a + 1);
    const Token* value = tok(p, a + 2);
    if (name->kind != TOK_LITERAL || value->kind != TOK_LITERAL) {
        p.error = "PARSER: Node must have name and value";
        return false;
    }
    MmlDocument* doc = p.doc;
    uint32_t name_off = pool_add(doc, name->ptr, name->len, true);
    uint32_t value_off = pool_add(doc, value->ptr, value->len, true);
    MmlNode node = add_record(doc, name_off, value_off);
    uint32_t line = line_at(p, value->ptr);
    rec(doc, node)->line = line < 0x7FFFFFFFu ? line : 0x7FFFFFFFu;
    MmlNode prev = 0;
    uint32_t i = a + 3;
    while (i < b - 1) {
        const Token* t = tok(p, i);
        if (t->kind == TOK_CLOSE) {
            p.error = "PARSER: Unexpected closing brace";
            return false;
        }
        if (t->kind == TOK_LITERAL) {
            p.error = "PARSER: Unexpected literal";
            return false;
        }
        uint32_t end = t->match;
        if (end == NO_MATCH || end >= b - 1) {
            p.error = "PARSER: Misplaced brace";
            return false;
        }
        MmlNode child;
        if (!parse_node(p, i, end + 1, depth + 1, &child)) return false;
        if (prev)
            rec(doc, prev)->next = child;
        else
            rec(doc, node)->first_child = child;
        prev = child;
        i = end + 1;
    }
    *out = node;
    return true;
}

// ---------------------------------------------------------------------------
// Writer

struct Out {
    char* p = nullptr;
    size_t len = 0, cap = 0;

    void reserve(size_t extra) {
        if (p && len + extra <= cap) return;
        // Capacity doubles from 256, so many small puts cost few reallocations: 250 bytes used
        // plus 20 more gives 512.
        size_t nc = cap ? cap : 256;
        while (nc < len + extra) nc *= 2;
        p = static_cast<char*>(p ? MEM_REALLOC(p, nc) : MEM_ALLOC(nc));
        cap = nc;
    }
    void put(char c) {
        reserve(1);
        p[len++] = c;
    }
    void put(const char* s, size_t n) {
        reserve(n);
        memcpy(p + len, s, n);
        len += n;
    }
    void spaces(size_t n) {
        reserve(n);
        memset(p + len, ' ', n);
        len += n;
    }
    // Terminates the text and hands the buffer over. Out has no destructor, so the caller owns the
    // block and releases it with MEM_FREE.
    char* finish() {
        put('\0');
        return p;
    }
};

// Inverse of the decoding switch in pool_add; 0 means the character is written as it is. A new
// escape has to be added in both places.
char escape_letter(char c) {
    switch (c) {
        case '\b': return 'b';
        case '\t': return 't';
        case '\n': return 'n';
        case '\r': return 'r';
        case '"': return '"';
        case '\\': return '\\';
        default: return 0;
    }
}

// A literal is quoted when it is empty or holds whitespace, a brace, "#" or
// a character written as an escape; the reader then gets it back exactly.
void put_literal(Out& o, const char* s) {
    // An empty string written bare would leave no token, and the node would lose its name or value
    // on reading.
    bool quote = *s == 0;
    // A form feed forces the quotes but has no escape letter, so it is written raw inside them,
    // where the tokenizer keeps it.
    for (const char* c = s; *c && !quote; ++c)
        quote = mml_is_whitespace(*c) || *c == '#' || *c == '(' || *c == ')' || escape_letter(*c);
    if (!quote) {
        o.put(s, strlen(s));
        return;
    }
    o.put('"');
    for (const char* c = s; *c; ++c) {
        if (char e = escape_letter(*c)) {
            o.put('\\');
            o.put(e);
        } else {
            o.put(*c);
        }
    }
    o.put('"');
}

// Leaves the node open; serialize writes the closing brace once the children are done.
void put_head(Out& o, const MmlDocument* doc, MmlNode n, const char* open) {
    const MmlNodeRec* r = rec(doc, n);
    o.put(open, strlen(open));
    put_literal(o, pool(doc) + r->name);
    o.put(' ');
    put_literal(o, pool(doc) + r->value);
}

// Walks the tree without recursion so that a deep document built through
// the node API cannot exhaust the stack. `pretty` selects the written form.
char* serialize(const MmlDocument* doc, bool pretty) {
    Out o;
    DArray path = darray_create(sizeof(MmlNode), 0, __FILE__, __LINE__);  // open ancestors
    MmlNode n = 0;
    for (;;) {
        size_t depth = path.size;
        if (pretty) o.spaces(4 * depth);
        // A root with one child comes out compactly as (root _(a 1)). No space is needed before
        // the child, because a brace ends a bare literal.
        put_head(o, doc, n, pretty ? "( " : "(");
        MmlNode child = rec(doc, n)->first_child;
        if (child) {
            if (pretty) o.put('\n');
            // The node is remembered so that its closing brace and its next sibling can be handled
            // after the whole subtree.
            darray_append(&path, &n);
            n = child;
            continue;
        }
        o.put(pretty ? " )\n" : ")", pretty ? 3 : 1);
        // Close finished ancestors until one has a next sibling.
        for (;;) {
            // An empty path means that the root has just been closed, so the text is complete.
            if (path.size == 0) {
                darray_free(&path);
                return o.finish();
            }
            MmlNode next = rec(doc, n)->next;
            if (next) {
                n = next;
                break;
            }
            // Going back to the parent shortens the path first, so path.size is then the parent's
            // own depth and its brace lines up with its opening line.
            n = static_cast<MmlNode*>(path.data)[--path.size];
            if (pretty) {
                o.spaces(4 * path.size);
                o.put(")\n", 2);
            } else {
                o.put(')');
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Typed values: each reads a prefix of the text like the matching scanf
// conversion; what the text does not supply stays 0.

const char* skip_ws(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    return s;
}

// "%u": optional sign and decimal digits, wrapping to 32 bits like scanf.
bool scan_uint(const char*& s, uint32_t* out) {
    s = skip_ws(s);
    char* end;
    // A minus sign is accepted and the low 32 bits are kept: "-1" gives 4294967295 and
    // "4294967297" gives 1.
    unsigned long long v = strtoull(s, &end, 10);
    // Without digits *out is left untouched, so the caller's initial value stands.
    if (end == s) return false;
    *out = (uint32_t)v;
    s = end;
    return true;
}

bool scan_int(const char*& s, int32_t* out) {
    s = skip_ws(s);
    char* end;
    // Reading in 64 bits and keeping the low 32 lets "4294967295" come back as -1.
    long long v = strtoll(s, &end, 10);
    if (end == s) return false;
    *out = (int32_t)(uint32_t)(unsigned long long)v;
    s = end;
    return true;
}

bool scan_float(const char*& s, float* out) {
    // strtof skips leading whitespace itself, so skip_ws is not needed here.
    char* end;
    float v = strtof(s, &end);
    if (end == s) return false;
    *out = v;
    s = end;
    return true;
}

// Reads up to n comma-separated floats ("%f,%f,..."), stopping at the first
// that does not parse; returns where reading stopped.
const char* scan_floats(const char* s, float* out, int n) {
    for (int i = 0; i < n; ++i) {
        const char* before = s;
        if (i > 0) {
            if (*s != ',') return s;
            ++s;
        }
        if (!scan_float(s, &out[i])) return before;
    }
    return s;
}

// Whether the decimal number that starts s (after blanks) is outside
// [lo, hi]: it then wraps to 32 bits when read.
bool out_of_range(const char* s, long long lo, unsigned long long hi) {
    s = skip_ws(s);
    errno = 0;
    if (*s == '-') {
        long long v = strtoll(s, nullptr, 10);
        return errno == ERANGE || v < lo;
    }
    unsigned long long v = strtoull(s, nullptr, 10);
    return errno == ERANGE || v > hi;
}

// Warns, once per node, about a value not read whole: text from `rest` on
// was left, or (`wrapped`) a number did not fit. `read_as` is what the
// getter returns, as text.
void warn_partial(const MmlDocument* doc, MmlNode node, const char* rest, bool wrapped, const char* read_as) {
    rest = skip_ws(rest);
    MmlNodeRec* r = rec(doc, node);
    if ((!*rest && !wrapped) || r->warned) return;
    r->warned = 1;
    const char* source = doc->source == MML_NO_SOURCE ? "mml text" : pool(doc) + doc->source;
    const char* value = pool(doc) + r->value;
    if (*rest)
        log_warning("%s:%u: value \"%s\" of %s read as %s: \"%s\" is not read", source, (unsigned)r->line, value,
                    pool(doc) + r->name, read_as, rest);
    else
        log_warning("%s:%u: value \"%s\" of %s read as %s: the number does not fit", source, (unsigned)r->line, value,
                    pool(doc) + r->name, read_as);
}

void set_formatted(MmlDocument* doc, MmlNode node, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void set_formatted(MmlDocument* doc, MmlNode node, const char* fmt, ...) {
    char buf[256];  // four "%f" of the largest float fit in under 200 bytes
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Storing through mml_setval_str lets the formatted text reuse the node's old bytes when it
    // fits.
    mml_setval_str(doc, node, buf);
}

}  // namespace

// ---------------------------------------------------------------------------
// Documents

void mml_empty(MmlDocument* doc) {
    doc->nodes = darray_create(sizeof(MmlNodeRec), 0, __FILE__, __LINE__);
    doc->strings = darray_create(1, 0, __FILE__, __LINE__);
    doc->source = MML_NO_SOURCE;
    doc->last_error[0] = 0;
    mml_node(doc, "root", "_");
}

bool mml_deserialize(MmlDocument* doc, const char* text, const char* source) {
    doc->nodes = darray_create(sizeof(MmlNodeRec), 0, __FILE__, __LINE__);
    doc->strings = darray_create(1, 0, __FILE__, __LINE__);
    doc->source = MML_NO_SOURCE;
    doc->last_error[0] = 0;
    if (!text) text = "";
    Parser p = {doc, darray_create(sizeof(Token), 0, __FILE__, __LINE__), nullptr, text, 1};
    MmlNode top = 0;
    bool ok = tokenize(p, text) && parse_node(p, 0, p.tokens.size, 0, &top);
    darray_free(&p.tokens);
    if (ok) {
        if (source) doc->source = pool_add(doc, source, (uint32_t)strnlen(source, 4096), false);
        return true;
    }
    snprintf(doc->last_error, sizeof doc->last_error, "%s", p.error);
    log_warning("%s", doc->last_error);
    darray_free(&doc->nodes);
    darray_free(&doc->strings);
    return false;
}

char* mml_serialize(const MmlDocument* doc) { return serialize(doc, true); }

char* mml_serialize_compact(const MmlDocument* doc) { return serialize(doc, false); }

void mml_free(MmlDocument* doc) {
    darray_free(&doc->nodes);
    darray_free(&doc->strings);
}

const char* mml_last_error(const MmlDocument* doc) { return doc->last_error; }

MmlNode mml_root(const MmlDocument*) { return 0; }

// A vertical tab does not count here and becomes part of a bare literal, although skip_ws passes
// over it before a number.
bool mml_is_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// ---------------------------------------------------------------------------
// Nodes

MmlNode mml_node(MmlDocument* doc, const char* name, const char* value) {
    // The new node is not part of the tree until mml_append or mml_insert_after links it.
    size_t nl = strlen(name), vl = strlen(value);
    if (nl >= MAX_TEXT || vl >= MAX_TEXT) fatal_error("MML string too long");
    uint32_t n = pool_add(doc, name, (uint32_t)nl, false);
    uint32_t v = pool_add(doc, value, (uint32_t)vl, false);
    return add_record(doc, n, v);
}

// The result points into the string pool and may become stale when a string is added or this name
// is changed.
const char* mml_get_name(const MmlDocument* doc, MmlNode node) { return pool(doc) + rec(doc, node)->name; }

void mml_set_name(MmlDocument* doc, MmlNode node, const char* name) { set_string(doc, &rec(doc, node)->name, name); }

MmlNode mml_get_first_child(const MmlDocument* doc, MmlNode node) { return rec(doc, node)->first_child; }

MmlNode mml_get_next(const MmlDocument* doc, MmlNode node) { return rec(doc, node)->next; }

uint32_t mml_count_children(const MmlDocument* doc, MmlNode node) {
    uint32_t n = 0;
    for (MmlNode c = rec(doc, node)->first_child; c; c = rec(doc, c)->next) ++n;
    return n;
}

// With duplicate names the first child wins; mml_get_sibling, called with that child and the same
// name, finds the next one.
MmlNode mml_get_child(const MmlDocument* doc, MmlNode node, const char* name) {
    for (MmlNode c = rec(doc, node)->first_child; c; c = rec(doc, c)->next)
        if (strcmp(pool(doc) + rec(doc, c)->name, name) == 0) return c;
    return 0;
}

MmlNode mml_get_sibling(const MmlDocument* doc, MmlNode node, const char* name) {
    for (MmlNode c = rec(doc, node)->next; c; c = rec(doc, c)->next)
        if (strcmp(pool(doc) + rec(doc, c)->name, name) == 0) return c;
    return 0;
}

// Finding the end of the list takes one step per child. The node's own next link is kept, so a
// node that still has siblings would bring them along.
void mml_append(MmlDocument* doc, MmlNode parent, MmlNode node) {
    MmlNodeRec* p = rec(doc, parent);
    if (!p->first_child) {
        p->first_child = node;
        return;
    }
    MmlNode c = p->first_child;
    while (rec(doc, c)->next) c = rec(doc, c)->next;
    rec(doc, c)->next = node;
}

bool mml_insert_after(MmlDocument* doc, MmlNode parent, MmlNode node, const char* name) {
    MmlNode c = mml_get_child(doc, parent, name);
    if (!c) return false;
    // The new node must take over the old link first. To put b after a in the list a, c, b is
    // pointed at c and then a at b; the other order would lose c and make b point to itself.
    rec(doc, node)->next = rec(doc, c)->next;
    rec(doc, c)->next = node;
    return true;
}

bool mml_remove_child(MmlDocument* doc, MmlNode parent, const char* name) {
    MmlNode prev = 0;
    for (MmlNode c = rec(doc, parent)->first_child; c; prev = c, c = rec(doc, c)->next) {
        if (strcmp(pool(doc) + rec(doc, c)->name, name) != 0) continue;
        if (prev)
            rec(doc, prev)->next = rec(doc, c)->next;
        else
            rec(doc, parent)->first_child = rec(doc, c)->next;
        // Clearing the link lets the removed node be appended elsewhere without its old siblings.
        // Its record, strings and children stay stored until mml_free, so its index remains
        // usable.
        rec(doc, c)->next = 0;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Typed values

const char* mml_getval_str(const MmlDocument* doc, MmlNode node) { return pool(doc) + rec(doc, node)->value; }

uint32_t mml_getval_uint(const MmlDocument* doc, MmlNode node) {
    const char* text = mml_getval_str(doc, node);
    const char* s = text;
    uint32_t v = 0;
    bool read = scan_uint(s, &v);
    char as[16];
    snprintf(as, sizeof as, "%u", v);
    warn_partial(doc, node, s, read && out_of_range(text, 0, UINT32_MAX), as);
    return v;
}

int32_t mml_getval_int(const MmlDocument* doc, MmlNode node) {
    const char* text = mml_getval_str(doc, node);
    const char* s = text;
    int32_t v = 0;
    bool read = scan_int(s, &v);
    char as[16];
    snprintf(as, sizeof as, "%d", v);
    warn_partial(doc, node, s, read && out_of_range(text, INT32_MIN, INT32_MAX), as);
    return v;
}

// n floats: the value read, with a warning when text is left.
void read_floats(const MmlDocument* doc, MmlNode node, float* out, int n) {
    const char* rest = scan_floats(mml_getval_str(doc, node), out, n);
    char as[128];
    size_t at = 0;
    for (int i = 0; i < n; ++i) at += snprintf(as + at, sizeof as - at, i ? ",%g" : "%g", (double)out[i]);
    warn_partial(doc, node, rest, false, as);
}

float mml_getval_float(const MmlDocument* doc, MmlNode node) {
    float v = 0.0f;
    read_floats(doc, node, &v, 1);
    return v;
}

// Just the exact text "true" counts; "True" and "1" give false.
bool mml_getval_bool(const MmlDocument* doc, MmlNode node) { return strcmp(mml_getval_str(doc, node), "true") == 0; }

Vec2 mml_getval_vec2(const MmlDocument* doc, MmlNode node) {
    Vec2 v = {0.0f, 0.0f};
    read_floats(doc, node, &v.x, 2);
    return v;
}

Rect mml_getval_rect(const MmlDocument* doc, MmlNode node) {
    Rect r = {0.0f, 0.0f, 0.0f, 0.0f};
    read_floats(doc, node, &r.left, 4);
    return r;
}

Color mml_getval_color(const MmlDocument* doc, MmlNode node) {
    const char* s = mml_getval_str(doc, node);
    uint32_t ch[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const char* before = s;
        if (i > 0) {
            if (*s != ',') break;
            ++s;
        }
        if (!scan_uint(s, &ch[i])) {
            s = before;
            break;
        }
    }
    char as[48];
    snprintf(as, sizeof as, "%u,%u,%u,%u", ch[0], ch[1], ch[2], ch[3]);
    warn_partial(doc, node, s, false, as);
    return COLOR_RGBA(ch[0], ch[1], ch[2], ch[3]);
}

void mml_setval_str(MmlDocument* doc, MmlNode node, const char* value) {
    set_string(doc, &rec(doc, node)->value, value);
}

void mml_setval_uint(MmlDocument* doc, MmlNode node, uint32_t value) { set_formatted(doc, node, "%u", value); }

void mml_setval_int(MmlDocument* doc, MmlNode node, int32_t value) { set_formatted(doc, node, "%d", value); }

// "%f" keeps six decimals, so 0.1 is stored as "0.100000" and 0.0000001 reads back as 0.
void mml_setval_float(MmlDocument* doc, MmlNode node, float value) { set_formatted(doc, node, "%f", (double)value); }

void mml_setval_bool(MmlDocument* doc, MmlNode node, bool value) {
    mml_setval_str(doc, node, value ? "true" : "false");
}

void mml_setval_vec2(MmlDocument* doc, MmlNode node, Vec2 v) {
    set_formatted(doc, node, "%f,%f", (double)v.x, (double)v.y);
}

void mml_setval_rect(MmlDocument* doc, MmlNode node, Rect r) {
    set_formatted(doc, node, "%f,%f,%f,%f", (double)r.left, (double)r.top, (double)r.right, (double)r.bottom);
}

void mml_setval_color(MmlDocument* doc, MmlNode node, Color c) {
    // Bytes are written from the lowest up: 0x80FF4010 becomes "16,64,255,128".
    set_formatted(doc, node, "%hhu,%hhu,%hhu,%hhu", (unsigned char)(c & 255), (unsigned char)((c >> 8) & 255),
                  (unsigned char)((c >> 16) & 255), (unsigned char)(c >> 24));
}
