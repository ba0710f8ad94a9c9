// Input: the cost of one frame's input pump (system_update with frames
// back to back) with no gamepad, and with one pad connected and reporting a
// moving stick every frame, as a held pad does. The pad is a virtual
// controller of the platform, read through its real event path.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include "base/async.h"
#include "platform/pads.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace {

void run_frames(benchmark::State& state, bool with_pad) {
    async_init();
    time_set_frame_ms(0);
    plat_pads_start();
    int device = -1;
    SDL_Joystick* joy = nullptr;
    if (with_pad) {
        device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
        joy = SDL_JoystickOpen(device);
    }
    system_update();
    int16_t v = 0;
    for (auto _ : state) {
        if (joy) SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, v += 977);
        system_update();
        benchmark::DoNotOptimize(pad_axis(1, 0));
    }
    state.counters["pads"] = pad_count();
    if (joy) SDL_JoystickClose(joy);
    if (device >= 0) SDL_JoystickDetachVirtual(device);
    pads_close();
    plat_stop();
    async_close();
}

void BM_InputFrameNoPad(benchmark::State& state) { run_frames(state, false); }
void BM_InputFrameOnePad(benchmark::State& state) { run_frames(state, true); }
BENCHMARK(BM_InputFrameNoPad);
BENCHMARK(BM_InputFrameOnePad);

}  // namespace

BENCHMARK_MAIN();
