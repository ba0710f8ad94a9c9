// The monotonic clock, in microseconds.
#pragma once
#include <ctime>

inline double clock_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}
