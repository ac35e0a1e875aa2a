// A check for the fuzz harnesses that a parse takes time in proportion to its input.
// Two findings:
// - a long line that costs more than its length: the input's longest line is made four
//   times as long (its whole pieces repeated, so every piece of it is read as before)
//   and the parse of that input may take at most STRETCH_FACTOR times as long. A parse
//   that looks through the rest of a line for every piece of it costs the square of the
//   line's length: 16 times as long;
// - an input that parses slower per byte than ABSOLUTE_FACTOR times the dearest input
//   of a linear parse, measured on this machine and build at the first call.
// Each is measured as the best of several tries, so that a busy machine does not make
// a finding.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace lpdfuzz {

class LinearTime {
  public:
    // `parse` is the parse under test; `piece` the size in which it reads a long line;
    // `dearest` a few lines of the kind that costs it the most per byte, repeated to
    // make the calibration input.
    LinearTime(std::function<void(std::string_view)> parse, std::size_t piece,
               std::string_view dearest)
        : parse_(std::move(parse)), piece_(piece) {
        std::string calibration;
        while (calibration.size() < CALIBRATION_BYTES)
            calibration += dearest;
        nsPerByte_ = Best(calibration, 5) * 1e9 / double(calibration.size());
    }

    // Aborts when `input` parses slower than linear.
    void Check(std::string_view input) const {
        CheckLongestLine(input);
        if (input.size() < MIN_BYTES) return; // below this the clock says little
        const double limit = ABSOLUTE_FACTOR * nsPerByte_ * double(input.size()) / 1e9 + SLACK;
        double took = Best(input, 1);
        if (took > limit) took = Best(input, 5);
        if (took <= limit) return;
        std::fprintf(stderr,
                     "parse slower than linear: %zu bytes in %.1f ms, %.1f ns a byte; a linear "
                     "parse takes at most %.1f ns a byte here (bound %.1f ms)\n",
                     input.size(), took * 1e3, took * 1e9 / double(input.size()), nsPerByte_,
                     limit * 1e3);
        std::abort();
    }

  private:
    static constexpr std::size_t CALIBRATION_BYTES = 1 << 20;
    static constexpr std::size_t MIN_BYTES = 64 << 10;
    static constexpr std::size_t MIN_LINE = 16 << 10;
    static constexpr double ABSOLUTE_FACTOR = 8;
    static constexpr double STRETCH_FACTOR = 8;
    static constexpr double SLACK = 0.001;

    void CheckLongestLine(std::string_view input) const {
        std::size_t start = 0, length = 0;
        for (std::size_t at = 0; at < input.size();) {
            std::size_t end = input.find('\n', at);
            if (end == std::string_view::npos) end = input.size();
            if (end - at > length) start = at, length = end - at;
            at = end + 1;
        }
        if (length < MIN_LINE) return;
        // Three more copies of the line's whole pieces, before it: the pieces of the
        // line stay where they were, and there are four times as many.
        const std::size_t whole = length / piece_ * piece_;
        std::string stretched(input.substr(0, start));
        for (int i = 0; i < 3; ++i)
            stretched.append(input.substr(start, whole));
        stretched.append(input.substr(start));
        double once = Best(input, 1), four = Best(stretched, 1);
        if (four > STRETCH_FACTOR * once + SLACK) {
            once = Best(input, 5);
            four = Best(stretched, 5);
        }
        if (four <= STRETCH_FACTOR * once + SLACK) return;
        std::fprintf(stderr,
                     "parse slower than linear: a line of %zu bytes parses in %.2f ms, the same "
                     "line four times as long in %.2f ms (%.1f times)\n",
                     length, once * 1e3, four * 1e3, four / once);
        std::abort();
    }

    double Best(std::string_view input, int tries) const {
        double best = 1e30;
        for (int i = 0; i < tries; ++i) {
            auto start = std::chrono::steady_clock::now();
            parse_(input);
            auto end = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double>(end - start).count());
        }
        return best;
    }

    std::function<void(std::string_view)> parse_;
    std::size_t piece_;
    double nsPerByte_ = 0;
};

} // namespace lpdfuzz
