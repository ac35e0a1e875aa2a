// A check for the fuzz harnesses that a parse takes time in proportion to its input: an
// input that parses slower per byte than LINEAR_FACTOR times the dearest input of a
// linear parse (measured on this machine and build at the first call) is a finding.
// A parse that looks at the rest of a long line for every piece of it costs the square
// of the line's length, and passes far above that bound once lines are long.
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
    // `parse` is the parse under test; `dearest` a few lines of the kind that costs it the
    // most per byte, repeated to make the calibration input.
    LinearTime(std::function<void(std::string_view)> parse, std::string_view dearest)
        : parse_(std::move(parse)) {
        std::string calibration;
        while (calibration.size() < CALIBRATION_BYTES) calibration += dearest;
        nsPerByte_ = Best(calibration, 5) * 1e9 / double(calibration.size());
    }

    // Aborts when `input` parses slower than the bound, in the best of several tries (a
    // busy machine may delay one of them).
    void Check(std::string_view input) const {
        if (input.size() < MIN_BYTES) return; // below this the clock says little
        const double limit = Limit(input.size());
        double took = Best(input, 1);
        if (took <= limit) return;
        took = Best(input, 5);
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
    static constexpr double LINEAR_FACTOR = 8;
    static constexpr double SLACK_SECONDS = 0.002;

    double Limit(std::size_t bytes) const {
        return LINEAR_FACTOR * nsPerByte_ * double(bytes) / 1e9 + SLACK_SECONDS;
    }

    double Best(std::string_view input, int tries) const {
        double best = 1e30;
        for (int i = 0; i < tries; ++i) {
            auto start = std::chrono::steady_clock::now();
            parse_(input);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                                start)
                                      .count());
        }
        return best;
    }

    std::function<void(std::string_view)> parse_;
    double nsPerByte_ = 0;
};

} // namespace lpdfuzz
