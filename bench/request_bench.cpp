// Cost of leaving and taking back the engine request around a blocking
// call, uncontended, in nanoseconds per cycle.
#include <chrono>
#include <cstdio>

#include "host/engine.h"

int main() {
    duk_context *cx = kst::engine_setup();
    const int rounds = 5000000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) {
        int token = kst::request_suspend(cx);
        kst::request_resume(cx, token);
    }
    auto t1 = std::chrono::steady_clock::now();
    double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / rounds;
    std::printf("request leave+resume: %.1f ns per cycle (%d cycles)\n", ns, rounds);
    return 0;
}
