// Helpers for tests of PDF output: text with positions by pdftotext -bbox, page sizes
// by pdfinfo.
#pragma once

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace lpd::test {

// Runs pdftotext and pdfinfo through a shell and turns what they print into values that tests can
// compare. PdfWords and PdfInfoOf each build a command, collect its whole output with RunCommand
// and pick the fields out by regular expression. Exit statuses are ignored, so a command that
// prints nothing gives an empty word list or a page count of -1.
struct PdfWord {
    int page = 0; // 0-based
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::string text; // UTF-8
};

inline std::string RunCommand(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline std::string XmlUnescape(std::string s) {
    static const std::pair<const char*, const char*> ents[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    // The ampersand entity comes last, so that &amp;lt; ends as the text &lt; and not as <. Moving
    // p past each replacement likewise keeps &amp;amp; from shrinking to a bare &.
    for (auto [from, to] : ents)
        for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += std::strlen(to))
            s.replace(p, std::strlen(from), to);
    return s;
}

// Every word of the file, page by page, in pdftotext's reading order.
inline std::vector<PdfWord> PdfWords(const std::string& path) {
    // The path stands in single quotes for the shell, so it must not contain one itself.
    std::string xml = RunCommand("pdftotext -bbox '" + path + "' - 2>/dev/null");
    std::vector<PdfWord> words;
    // The first page tag raises this to 0 before the words of that page are read.
    int page = -1;
    static const std::regex word(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">(.*)</word>)re");
    size_t pos = 0;
    while (pos < xml.size()) {
        size_t end = xml.find('\n', pos);
        if (end == std::string::npos) end = xml.size();
        std::string line = xml.substr(pos, end - pos);
        pos = end + 1;
        if (line.find("<page ") != std::string::npos) ++page;
        std::smatch m;
        if (std::regex_search(line, m, word))
            words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]),
                             std::stod(m[4]), XmlUnescape(m[5])});
    }
    return words;
}

// pdfinfo's "Pages:" and the size of page 1 in points.
struct PdfInfo {
    int pages = -1;
    double width = 0, height = 0;
};
inline PdfInfo PdfInfoOf(const std::string& path) {
    PdfInfo info;
    std::string out = RunCommand("pdfinfo '" + path + "' 2>/dev/null");
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(Pages:\s+(\d+))"))) info.pages = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+))")))
        info.width = std::stod(m[1]), info.height = std::stod(m[2]);
    return info;
}

} // namespace lpd::test
