// control_files_bench: how the parse time of control files, queue configuration files
// and EBCDIC mapping files grows with their size, for the inputs that cost the most.
//
//   text:  ParseControlText, ParseQueueConfig and ParseEbcdicMap (applied to a table) on
//          text in memory, each input shape at sizes from 64 KiB to --max MiB (default 64), so the
//          growth shows far beyond what the server takes. Reported: the best of the
//          repetitions as ms per parse, ns per byte and MB/s (10^6 bytes); and the ratio
//          of ns per byte at the largest size to that at 1 MiB, which stays near 1 when
//          the time is proportional to the size (a parse that looks through the rest of
//          a long line for every piece gives a ratio in the hundreds).
//   limit: ParseControlFile on files of exactly CONTROL_FILE_MAX bytes of each shape,
//          read from the file system, as the server parses the largest file it takes.
//
//   control_files_bench [--max MIB] [--min-seconds S per measurement, default 0.2]
// Exits 1 when a ratio is above 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "print/EbcdicMap.h"
#include "spool/ControlFile.h"
#include "spool/QueueConfig.h"

using namespace lpd;
using BenchClock = std::chrono::steady_clock;

namespace {

double minSeconds = 0.2;

// Best time of one call of `run`, over repetitions that take at least minSeconds in all
// (and at least 3).
double BestSeconds(const std::function<void()>& run) {
    double best = 1e30, total = 0;
    for (int rep = 0; rep < 3 || total < minSeconds; ++rep) {
        auto start = BenchClock::now();
        run();
        double s = std::chrono::duration<double>(BenchClock::now() - start).count();
        best = std::min(best, s);
        total += s;
        if (total > 20 * minSeconds && rep >= 1) break; // a slow parse: two are enough
    }
    return best;
}

// `unit` repeated (after `head`, before `tail`) until the text is at least `size` bytes.
std::string Repeat(const std::string& head, const std::string& unit, const std::string& tail,
                   std::size_t size) {
    std::string out = head;
    out.reserve(size + unit.size() + tail.size());
    while (out.size() + tail.size() < size)
        out += unit;
    return out + tail;
}

struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> make;
};

std::vector<Shape> ControlShapes() {
    return {
        {"one long line",
         [](std::size_t n) { return Repeat("Pjoe\nJ", "x", "\nldfA001host\n", n); }},
        {"own print lines", [](std::size_t n) { return Repeat("Pjoe\n", "ldfA001host\n", "", n); }},
        {"print lines of other files",
         [](std::size_t n) { return Repeat("ldfA001host\n", "lstatus\n", "", n); }},
        {"U lines", [](std::size_t n) { return Repeat("ldfA001host\n", "UdfA001host\n", "", n); }},
        {"2-byte lines", [](std::size_t n) { return Repeat("ldfA001host\n", "N\n", "", n); }},
        {"300-byte N lines",
         [](std::size_t n) {
             return Repeat("ldfA001host\n", "N" + std::string(298, 'n') + "\n", "", n);
         }},
    };
}

std::string ConfigHead() {
    QueueConfig c = NewQueueDefaults("printer");
    return FormatQueueConfig(c);
}

std::vector<Shape> ConfigShapes() {
    return {
        {"one long line", [](std::size_t n) { return Repeat(ConfigHead() + "P", "x", "\n", n); }},
        {"long translation line", [](std::size_t n) { return Repeat("* 41 = ", "41 ", "\n", n); }},
        {"written files one after another",
         [](std::size_t n) { return Repeat("", ConfigHead(), "", n); }},
    };
}

std::vector<Shape> MapShapes() {
    return {
        {"one long line", [](std::size_t n) { return Repeat("c1 41\n#", "x", "\nc2 42\n", n); }},
        {"one long entry line", [](std::size_t n) { return Repeat("c1 41 ", "4", "\n", n); }},
        {"entry lines",
         [](std::size_t n) { return Repeat("# TN5250 ebcdic mapping file\n", "c1 41\n", "", n); }},
    };
}

struct Row {
    std::string parser, shape;
    std::size_t size;
    double seconds;
};

void Print(const Row& r) {
    std::printf("%-14s %-32s %9.2f MiB %11.3f ms %9.2f ns/B %9.1f MB/s\n", r.parser.c_str(),
                r.shape.c_str(), double(r.size) / (1 << 20), r.seconds * 1e3,
                r.seconds * 1e9 / double(r.size), double(r.size) / r.seconds / 1e6);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::size_t maxMiB = 64;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--max") && i + 1 < argc) {
            maxMiB = std::size_t(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--min-seconds") && i + 1 < argc) {
            minSeconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: control_files_bench [--max MIB] [--min-seconds S]\n");
            return 2;
        }
    }
    const auto tmp = std::filesystem::temp_directory_path() /
                     ("control_files_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp);
    std::vector<std::size_t> sizes;
    for (std::size_t s = 64 << 10; s <= (maxMiB << 20); s *= 4)
        sizes.push_back(s);

    std::vector<Row> rows;
    int failed = 0;
    auto series = [&](const char* parser, const std::vector<Shape>& shapes,
                      const std::function<void(const std::string&)>& parse) {
        for (const Shape& shape : shapes) {
            double perByteAt1M = 0, perByteLast = 0;
            for (std::size_t size : sizes) {
                const std::string text = shape.make(size);
                Row r{parser, shape.name, text.size(), BestSeconds([&] { parse(text); })};
                Print(r);
                if (size == (1u << 20)) perByteAt1M = r.seconds / double(r.size);
                perByteLast = r.seconds / double(r.size);
                rows.push_back(r);
            }
            if (perByteAt1M > 0) {
                double ratio = perByteLast / perByteAt1M;
                std::printf("%-14s %-32s ns/B at %zu MiB / at 1 MiB: %.2f%s\n", parser, shape.name,
                            maxMiB, ratio, ratio > 3 ? "  (grows faster than the size)" : "");
                if (ratio > 3) ++failed;
            }
        }
    };

    std::printf("== parse time by size (best of the repetitions)\n");
    series("control file", ControlShapes(),
           [](const std::string& text) { ParseControlText(text, "cfA001host"); });
    series("queue config", ConfigShapes(), [](const std::string& text) { ParseQueueConfig(text); });
    series("mapping file", MapShapes(), [](const std::string& text) {
        EbcdicTable table = BlankEbcdicTable();
        ApplyEbcdicMap(ParseEbcdicMap(text), table);
    });

    std::printf("\n== ParseControlFile on a file of the limit, %lld bytes (read included)\n",
                (long long)CONTROL_FILE_MAX);
    const std::string cfPath = (tmp / "cfA001host").string();
    for (const Shape& shape : ControlShapes()) {
        std::string text = shape.make(std::size_t(CONTROL_FILE_MAX));
        text.resize(std::size_t(CONTROL_FILE_MAX));
        std::ofstream(cfPath, std::ios::binary | std::ios::trunc) << text;
        ControlFileInfo info;
        bool ok = ParseControlFile(cfPath, info);
        double s = BestSeconds([&] { ParseControlFile(cfPath, info); });
        std::printf("%-32s %8.3f ms  (parses: %s, copies %d, skipped %d)\n", shape.name, s * 1e3,
                    ok ? "yes" : "no", info.copies, info.skippedPrintLines);
    }
    std::filesystem::remove_all(tmp);
    return failed ? 1 : 0;
}
