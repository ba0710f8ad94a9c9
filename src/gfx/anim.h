// Sprite animations: named frame sequences played at a frame rate. Each
// sequence loops, stops on its last frame or continues with another
// sequence of the same animation; an instance knows which sequence it plays
// and since when, and answers with the sprite-sheet frame for a time.
#pragma once
#include <cstddef>
#include <cstdint>

enum AnimFinish : uint32_t { ANIM_LOOP = 1, ANIM_STOP = 2, ANIM_PLAY = 3 };

struct AnimSeq {
    uint8_t* frames;
    uint32_t frame_count;
    uint32_t on_finish;  // AnimFinish
    AnimSeq* next;       // for ANIM_PLAY
};

struct AnimDesc {
    uint32_t fps;
    AnimSeq* start;
    AnimSeq* sequences;
    uint32_t sequence_count;
};

struct Anim {
    const char* name;  // the dictionary's copy
    AnimDesc* desc;
    AnimSeq* seq;
    float start_time;  // seconds
    uint32_t live;     // ANIM_LIVE while the instance exists
};

constexpr uint32_t ANIM_LIVE = 0x414E494Du;
// Instances come from a pool of 32-byte items.
static_assert(sizeof(Anim) <= 32);

void anim_init(const char* path);
// Reads a description held in memory (path only names it in messages); on
// failure the module stays closed and err holds the message that anim_init
// would end the program with.
bool anim_parse(const char* text, const char* path, char* err, size_t err_size);
void anim_close();
bool anim_is_open();
// The loaded descriptions in file order, for tools and tests.
uint32_t anim_desc_count();
const AnimDesc* anim_desc(uint32_t i);
// Plays the animation's start sequence from time_s().
Anim* anim_new(const char* name);
// The same with an explicit start time.
Anim* anim_new_at(const char* name, float time);
void anim_del(Anim* a);
void anim_play(Anim* a, const char* seq);
void anim_play_at(Anim* a, const char* seq, float time);
uint32_t anim_frame(Anim* a, float time);
// True when p is an instance handed out by anim_new and not yet deleted.
bool anim_is_live(const void* p);
