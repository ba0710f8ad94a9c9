// Sound system figures on OpenAL Soft's null backend (it mixes in real
// time): main-thread CPU spent in sound_update per second of streamed
// stereo 44.1 kHz music with 1 and 8 streams, and the time to load a
// 10-second WAV sample and to open a stream.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "base/clock.h"
#include "base/files.h"

namespace {

std::string g_root;

double thread_cpu_s() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

// Temporary resources: a 10-second stereo 16-bit WAV and the demo's music.
void setup() {
    if (!g_root.empty()) return;
    setenv("ALSOFT_DRIVERS", "null", 1);
    char tmpl[] = "/tmp/zorvek-bench-sound-XXXXXX";
    g_root = mkdtemp(tmpl);
    std::string res = g_root + "/Resources";
    mkdir(res.c_str(), 0755);
    mkdir((g_root + "/user").c_str(), 0755);
    fs_set_folders(g_root.c_str(), (g_root + "/user").c_str(), g_root.c_str(), res.c_str());

    const uint32_t frames = 441000;
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + frames * 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);
    put16(b, 2);
    put32(b, 44100);
    put32(b, 44100 * 4);
    put16(b, 4);
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        int16_t v = (int16_t)lrint(12000 * sin(i * 0.0628));
        put16(b, (uint16_t)v);
        put16(b, (uint16_t)v);
    }
    FILE* f = fopen((res + "/ten.wav").c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);

    // The demo's music (stereo, 44.1 kHz) from the source tree.
    std::string src = __FILE__;
    src = src.substr(0, src.rfind('/')) + "/../Resources/sounds/music.ogg";
    std::string cmd = "cp '" + src + "' '" + res + "/music.ogg'";
    if (std::system(cmd.c_str()) != 0) fprintf(stderr, "bench_sound: %s is missing\n", src.c_str());
    sound_init();
}

void BM_LoadSample10s(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        SoundHandle s = sound_load_sample("ten.wav");
        benchmark::DoNotOptimize(s);
        sound_free(s);
    }
}
BENCHMARK(BM_LoadSample10s)->Unit(benchmark::kMillisecond);

void BM_OpenStream(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        SoundHandle s = sound_load_stream("music.ogg");
        benchmark::DoNotOptimize(s);
        sound_free(s);
    }
}
BENCHMARK(BM_OpenStream)->Unit(benchmark::kMicrosecond);

// Plays n looping streams for 3 seconds, updating every 5 ms, and reports
// the main thread's CPU time inside sound_update per second played.
void BM_StreamUpdate(benchmark::State& state) {
    setup();
    const int n = (int)state.range(0);
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state) {
        std::vector<SoundHandle> sounds;
        for (int i = 0; i < n; ++i) {
            sounds.push_back(sound_load_stream("music.ogg"));
            sound_play(sounds.back(), true);
        }
        double t0 = clock_us();
        while (clock_us() - t0 < 3e6) {
            double c0 = thread_cpu_s();
            sound_update();
            cpu += thread_cpu_s() - c0;
            usleep(5000);
        }
        wall += (clock_us() - t0) / 1e6;
        for (SoundHandle s : sounds) sound_free(s);
    }
    state.counters["cpu_per_s"] = cpu / wall;                  // share of one core
    state.counters["cpu_per_stream_s"] = cpu / wall / n;       // per stream
}
BENCHMARK(BM_StreamUpdate)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_root.empty()) {
        sound_close();
        std::system(("rm -rf '" + g_root + "'").c_str());
    }
    return 0;
}
