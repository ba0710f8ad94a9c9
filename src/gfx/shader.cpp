// Shaders: fragment programs with the uniforms the game sends them.
#include "gfx/shader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/darray.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "platform/system.h"

namespace {

// Active uniforms of a program at most; the driver's limits are far lower.
constexpr uint32_t MAX_UNIFORMS = 256;

// One active uniform and the value last sent to it. The values block belongs to this record until
// free_uniforms frees it or build moves it to a new program's uniform.
struct Uniform {
    RenderUniform u;
    uint32_t unit;  // a sampler's texture unit (0 for tex)
    TexHandle tex;  // the texture sent to a sampler
    float* values;  // the numbers sent last (kept for a reload), components x count
    uint32_t components, count;
};

// Copied by plain assignment into the handle table, which then owns the program, path, uniforms
// and reported names until release. time_loc and size_loc are -1 when the program has no such
// uniform.
struct Shader {
    uint32_t program;
    char* path;  // the file of shader_load, else null
    int64_t stamp;
    Uniform* uniforms;
    uint32_t uniform_count;
    int32_t time_loc, size_loc;
    DArray unknown;  // char*: names already reported unknown
};

// Opened by the first successful check for video in add and closed by shader_video_closed, so it
// can open again with a later video session.
HandleTable<Shader> g_shaders;

// The driver's log with each line's source position ("0:12(5): error: x")
// turned into the shader's name and line ("blur.frag:12: error: x").
char* name_log(const char* log, const char* name) {
    DArray out = DARRAY_CREATE(1, 256);
    auto text = [&](const char* t, size_t n) { darray_append_many(&out, t, (uint32_t)n); };
    for (const char* line = log; *line;) {
        const char* end = strchr(line, '\n');
        size_t n = end ? (size_t)(end - line) : strlen(line);
        const char* p = line;
        if (strncmp(p, "ERROR: ", 7) == 0) p += 7;
        char* after = nullptr;
        // For "0:12(5): error: x" this stops at the first colon, the next number read is 12, and
        // the column in brackets is skipped. What remains, " error: x", follows the new head
        // "blur.frag:12:".
        strtoul(p, &after, 10);
        long number = 0;
        if (after != p && *after == ':') {
            const char* at = after + 1;
            number = strtol(at, &after, 10);
            if (after != at && (*after == '(' || *after == ':')) {
                if (*after == '(') after = strchr(after, ')');
                if (after && after[1] == ':')
                    after += 2;
                else
                    after = nullptr;
            } else {
                after = nullptr;
            }
        } else {
            after = nullptr;
        }
        char head[160];
        int h =
            after ? snprintf(head, sizeof head, "%s:%ld:", name, number) : snprintf(head, sizeof head, "%s: ", name);
        text(head, (size_t)h);
        if (after) {
            text(after, n - (size_t)(after - line));
        } else {
            // A line without a recognized position is kept whole behind the shader's name.
            text(line, n);
        }
        if (n) text("\n", 1);
        line += n + (end ? 1 : 0);
    }
    while (out.size && static_cast<char*>(out.data)[out.size - 1] == '\n') out.size--;
    // The caller frees the result. An empty log gives an empty string and not null, so build still
    // signals failure.
    char* s = static_cast<char*>(MEM_ALLOC(out.size + 1));
    memcpy(s, out.data, out.size);
    s[out.size] = 0;
    darray_free(&out);
    return s;
}

// fmt must hold a single %s, which a replaces. The two characters of the %s make the sum of
// lengths large enough: "%s: no such file" with "a.frag" reserves 23 bytes and uses 21. The caller
// frees the text.
char* error_text(const char* fmt, const char* a) {
    size_t n = strlen(fmt) + strlen(a) + 1;
    char* s = static_cast<char*>(MEM_ALLOC(n));
    snprintf(s, n, fmt, a);
    return s;
}

void free_uniforms(Shader& s) {
    for (uint32_t i = 0; i < s.uniform_count; ++i) MEM_FREE(s.uniforms[i].values);
    MEM_FREE(s.uniforms);
    s.uniforms = nullptr;
    s.uniform_count = 0;
}

// Compiles source into s: the program, its uniforms and their texture
// units. Null, or the error text (s unchanged).
char* build(Shader& s, const char* source, const char* name) {
    if (!render_has_programs()) return error_text("%s: the video driver has no shaders", name);
    char* log = nullptr;
    uint32_t program = render_program_create(source, &log);
    if (!program) {
        char* named = name_log(log ? log : "", name);
        MEM_FREE(log);
        return named;
    }
    MEM_FREE(log);
    RenderUniform* found = static_cast<RenderUniform*>(MEM_ALLOC(sizeof(RenderUniform) * MAX_UNIFORMS));
    uint32_t n = render_program_uniforms(program, found, MAX_UNIFORMS);
    // Zeroed records mean no unit, no texture and no kept values. At least one is allocated, so a
    // program without uniforms still gets a block.
    Uniform* us = static_cast<Uniform*>(MEM_CALLOC(n ? n : 1, sizeof(Uniform)));
    uint32_t units = 0;
    int32_t time_loc = -1, size_loc = -1;
    for (uint32_t i = 0; i < n; ++i) {
        us[i].u = found[i];
        const RenderUniform& u = found[i];
        // Name and type must both match; a uniform called time that is not a float is treated like
        // an ordinary one.
        if (u.type == RENDER_U_FLOAT && strcmp(u.name, "time") == 0) time_loc = u.location;
        if (u.type == RENDER_U_VEC2 && strcmp(u.name, "target_size") == 0) size_loc = u.location;
        if (u.type != RENDER_U_SAMPLER || strcmp(u.name, "tex") == 0) continue;
        // Units count from 1 because unit 0 is left to tex. Samplers reported as tex, mask, noise
        // get 0, 1 and 2. Those beyond the limit are counted but not set, and the check after the
        // loop refuses the program.
        us[i].unit = ++units;
        if (units <= SHADER_MAX_TEXTURES) render_program_set(program, u.location, 0, 0, nullptr, (int32_t)units);
    }
    MEM_FREE(found);
    if (units > SHADER_MAX_TEXTURES) {
        MEM_FREE(us);
        render_program_delete(program);
        char limit[96];
        // Formatted twice: the doubled percent sign becomes the %s that error_text fills with the
        // name.
        snprintf(limit, sizeof limit, "%%s: more than %u texture uniforms besides tex", SHADER_MAX_TEXTURES);
        return error_text(limit, name);
    }
    // The values the old program had go to the new one's uniforms of the
    // same name and type (a reload).
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < s.uniform_count; ++j) {
            Uniform& old = s.uniforms[j];
            if (strcmp(old.u.name, us[i].u.name) != 0 || old.u.type != us[i].u.type) continue;
            us[i].tex = old.tex;
            // Values for an array that has become shorter than what was sent are not carried over;
            // free_uniforms frees them with the old records.
            if (old.values && old.count <= us[i].u.size) {
                us[i].values = old.values;
                us[i].components = old.components;
                us[i].count = old.count;
                // Ownership has moved to the new record, and without this free_uniforms below
                // would free the block still in use.
                old.values = nullptr;
                render_program_set(program, us[i].u.location, us[i].components, us[i].count, us[i].values);
            }
        }
    }
    // The old program goes once nothing can fail any more, which is what lets a failed reload keep
    // drawing with it.
    if (s.program) render_program_delete(s.program);
    free_uniforms(s);
    s.program = program;
    s.uniforms = us;
    s.uniform_count = n;
    s.time_loc = time_loc;
    s.size_loc = size_loc;
    return nullptr;
}

// Indexed by the enum value, so the names must stay in the order of RenderUniformType. The strings
// are static and are not to be freed.
const char* kind_name(RenderUniformType t) {
    static const char* const NAMES[] = {"float", "vec2", "vec3", "vec4", "sampler2D", "other"};
    return NAMES[t];
}

// The pointer is good until the next build or release of this shader, both of which free the
// array.
Uniform* find(Shader& s, const char* name) {
    for (uint32_t i = 0; i < s.uniform_count; ++i)
        if (strcmp(s.uniforms[i].u.name, name) == 0) return s.uniforms + i;
    return nullptr;
}

void release(Shader& s) {
    if (s.program) render_program_delete(s.program);
    free_uniforms(s);
    MEM_FREE(s.path);
    char** names = static_cast<char**>(s.unknown.data);
    for (uint32_t i = 0; i < s.unknown.size; ++i) MEM_FREE(names[i]);
    if (s.unknown.data) darray_free(&s.unknown);
}

ShaderHandle add(const char* source, const char* name, const char* path, char** error) {
    *error = nullptr;
    if (!video_is_open()) {
        *error = error_text("%s: video not initialized", name);
        return 0;
    }
    if (!g_shaders.is_open()) g_shaders.open();
    Shader s{};
    // Built before a slot is taken, so a failed compile leaves nothing in the table.
    if ((*error = build(s, source, name))) return 0;
    s.path = path ? STRCLONE(path) : nullptr;
    s.stamp = path && fs_dev() ? file_change_stamp(path) : 0;
    ShaderHandle h;
    *g_shaders.add(&h) = s;
    return h;
}

}  // namespace

// Without a path the shader is passed over by shader_reload_changed.
ShaderHandle shader_new(const char* source, const char* name, char** error) {
    return add(source, name, nullptr, error);
}

ShaderHandle shader_load(const char* path, char** error) {
    if (!file_exists(path)) {
        *error = error_text("%s: no such file", path);
        return 0;
    }
    char* source = txtfile_read(path);
    ShaderHandle h = add(source, path, path, error);
    MEM_FREE(source);
    return h;
}

void shader_free(ShaderHandle sh) {
    Shader* s = g_shaders.get(sh);
    if (!s) return;
    release(*s);
    g_shaders.remove(sh);
}

HandleState shader_state(ShaderHandle sh) { return g_shaders.state(sh); }

bool shader_uniform(ShaderHandle sh, const char* name, RenderUniformType* type, uint32_t* size) {
    Shader* s = g_shaders.get(sh);
    const Uniform* u = s ? find(*s, name) : nullptr;
    if (!u) return false;
    *type = u->u.type;
    *size = u->u.size;
    return true;
}

// Checks kind and count before touching anything, so a refused send leaves the earlier value in
// place.
ShaderSend shader_send(ShaderHandle sh, const char* name, uint32_t components, uint32_t count, const float* values,
                       const char** kind) {
    Shader* s = g_shaders.get(sh);
    Uniform* u = s ? find(*s, name) : nullptr;
    if (!u) return SHADER_UNKNOWN;
    *kind = kind_name(u->u.type);
    static const RenderUniformType WANT[] = {RENDER_U_OTHER, RENDER_U_FLOAT, RENDER_U_VEC2, RENDER_U_VEC3,
                                             RENDER_U_VEC4};
    // The component count is the index into WANT, so 3 asks for a vec3; the range test must come
    // first to stay inside the table.
    if (components > 4 || WANT[components] != u->u.type) return SHADER_WRONG_KIND;
    if (count > u->u.size) return SHADER_TOO_MANY;
    size_t n = (size_t)components * count;
    // The size of the last send stands for the block's capacity, which may be larger. Sending 8
    // floats, then 4, then 8 again reuses the block once and then allocates a new one.
    if (u->values && (size_t)u->components * u->count < n) {
        MEM_FREE(u->values);
        u->values = nullptr;
    }
    if (!u->values) u->values = static_cast<float*>(MEM_ALLOC(sizeof(float) * (n ? n : 1)));
    // This copy lets build send the value again to the program compiled by a reload.
    memcpy(u->values, values, sizeof(float) * n);
    u->components = components;
    u->count = count;
    render_program_set(s->program, u->u.location, components, count, values);
    return SHADER_SENT;
}

ShaderSend shader_send_texture(ShaderHandle sh, const char* name, TexHandle tex, const char** kind) {
    Shader* s = g_shaders.get(sh);
    Uniform* u = s ? find(*s, name) : nullptr;
    if (!u) return SHADER_UNKNOWN;
    *kind = kind_name(u->u.type);
    if (u->u.type != RENDER_U_SAMPLER || u->unit == 0) return SHADER_WRONG_KIND;
    // Only noted here; shader_render_program turns it into a driver texture when the program is
    // fetched. The sampler tex has unit 0 and is refused above.
    u->tex = tex;
    return SHADER_SENT;
}

// True the first time a name is asked about for a live shader, so a caller can report it once. A
// dead handle gives false.
bool shader_first_unknown(ShaderHandle sh, const char* name) {
    Shader* s = g_shaders.get(sh);
    if (!s) return false;
    char** names = static_cast<char**>(s->unknown.data);
    for (uint32_t i = 0; i < s->unknown.size; ++i)
        if (strcmp(names[i], name) == 0) return false;
    if (!s->unknown.data) s->unknown = DARRAY_CREATE(sizeof(char*), 4);
    // The list keeps its own copy, freed in release, so the caller's string need not outlive the
    // call.
    char* copy = STRCLONE(name);
    darray_append(&s->unknown, &copy);
    return true;
}

bool shader_render_program(ShaderHandle sh, RenderProgram* out) {
    Shader* s = sh ? g_shaders.get(sh) : nullptr;
    if (!s) return false;
    *out = RenderProgram{s->program, s->time_loc, s->size_loc, {}};
    for (uint32_t i = 0; i < s->uniform_count; ++i) {
        const Uniform& u = s->uniforms[i];
        // The unit is a valid index because build refuses programs with more than
        // SHADER_MAX_TEXTURES of them. Samplers with no texture sent keep the zero set above.
        if (u.unit && u.tex) out->textures[u.unit] = tex_gl_name(u.tex);
    }
    return true;
}

void shader_reload_changed() {
    Handle h;
    for (uint32_t i = 0; i < g_shaders.slot_count(); ++i) {
        Shader& s = g_shaders.items[i];
        if (!g_shaders.live_at(i, &h) || !s.path || !file_changed(s.path, &s.stamp)) continue;
        char* source = txtfile_read(s.path);
        // Rebuilds the shader in its slot, so handles held elsewhere stay valid and now reach the
        // new program. On an error the slot is unchanged.
        char* error = build(s, source, s.path);
        MEM_FREE(source);
        if (error)
            log_warning("Reload of shader %s failed, keeping the old one:\n%s", s.path, error);
        else
            log_info("Reloaded shader %s", s.path);
        MEM_FREE(error);
    }
}

void shader_video_closed() {
    if (!g_shaders.is_open()) return;
    Handle h;
    for (uint32_t i = 0; i < g_shaders.slot_count(); ++i)
        if (g_shaders.live_at(i, &h)) release(g_shaders.items[i]);
    g_shaders.close();
}
