// The progress line of the long work (packing, checking, extracting): one
// line on standard error, rewritten in place at most five times a second,
// and ended when the work is. Shown only on a terminal and without --quiet;
// the caller decides.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <chrono>

class ProgressLine {
public:
    // verb: what is done to the bytes ("packed", "checked").
    ProgressLine(bool enabled, const char* verb, uint64_t total)
        : enabled_(enabled), verb_(verb), total_(total), start_(Clock::now()) {}
    ~ProgressLine() { End(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // For work whose size is known only once it has begun.
    void Report(uint64_t done, uint64_t total) {
        total_ = total;
        Report(done);
    }

    void Report(uint64_t done) {
        if (!enabled_) return;
        auto now = Clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(200) && done < total_) return;
        last_ = now;
        shown_ = true;
        double seconds = std::chrono::duration<double>(now - start_).count();
        double rate = seconds > 0 ? done / seconds / 1048576.0 : 0;
        fprintf(stderr, "\r  %s %.1f of %.1f MiB (%3d%%), %.1f MiB/s   ", verb_, done / 1048576.0, total_ / 1048576.0,
                total_ ? static_cast<int>(done * 100 / total_) : 100, rate);
        fflush(stderr);
    }

    // Ends the line, so that what follows starts on a line of its own.
    void End() {
        if (enabled_ && shown_) fputs("\n", stderr);
        shown_ = false;
        enabled_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    const char* verb_;
    uint64_t total_;
    Clock::time_point start_, last_;
    bool shown_ = false;
};
