// A print spooler for tests: keeps every call with its arguments in order and can be
// told to refuse raw data, fail a page or document call, or stop taking bytes after N.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "os/PrintSpooler.h"

namespace lpd::test {

struct SpoolEvent {
    enum Kind { Open, StartDoc, StartPage, Write, EndPage, EndDoc, Close };
    Kind kind = Open;
    std::string printer;
    std::string text;      // StartDoc: the document name; Write: the bytes offered
    std::string format;    // StartDoc: the document format (DOCUMENT_FORMAT_RAW for raw)
    std::size_t taken = 0; // Write: the count the spooler reported as taken
    bool ok = true;        // the result the call returned
};

inline SpoolEvent MakeSpoolEvent(SpoolEvent::Kind kind, const std::string& printer,
                                 std::string text = {}, std::size_t taken = 0, bool ok = true) {
    SpoolEvent e;
    e.kind = kind;
    e.printer = printer;
    e.text = std::move(text);
    e.taken = taken;
    e.ok = ok;
    return e;
}

class RecordingSpooler : public PrintSpooler {
  public:
    // Configuration: set before the code under test runs.
    std::vector<std::string> printers{"Printer A", "Printer B"};
    std::string defaultPrinter;                      // empty: no default printer
    std::map<std::string, Orientation> orientations; // printers not named: Portrait
    std::set<std::string> refuseRaw;                 // StartDocPrinter (any format) fails here
    bool failStartPage = false;
    bool failEndPage = false;
    bool failEndDoc = false;
    // Total bytes the spooler takes over all writes of all documents; once reached, each
    // write takes only what is left (a short write), then 0. Negative: no limit.
    long long failAfterBytes = -1;

    // What happened.
    std::vector<SpoolEvent> events;
    int enumCalls = 0;
    bool lastEnumDefaultFirst = false;

    std::vector<std::string> EnumPrinters(bool defaultFirst) override {
        ++enumCalls;
        lastEnumDefaultFirst = defaultFirst;
        std::vector<std::string> out;
        if (defaultFirst && !defaultPrinter.empty()) out.push_back(defaultPrinter);
        for (const auto& p : printers)
            if (!(defaultFirst && p == defaultPrinter)) out.push_back(p);
        return out;
    }

    std::unique_ptr<RawPrinterHandle> OpenPrinter(const std::string& name) override {
        bool known = false;
        for (const auto& p : printers)
            known = known || p == name;
        events.push_back(MakeSpoolEvent(SpoolEvent::Open, name, {}, 0, known));
        if (!known) return nullptr;
        return std::make_unique<Handle>(*this, name);
    }

    Orientation DefaultOrientation(const std::string& name) override {
        auto it = orientations.find(name);
        return it == orientations.end() ? Orientation::Portrait : it->second;
    }

    // All bytes that were taken, in order, over every write.
    std::string Bytes() const {
        std::string all;
        for (const auto& e : events)
            if (e.kind == SpoolEvent::Write) all.append(e.text, 0, e.taken);
        return all;
    }
    // The sizes offered by each write call, in order (empty writes included).
    std::vector<std::size_t> WriteSizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& e : events)
            if (e.kind == SpoolEvent::Write) sizes.push_back(e.text.size());
        return sizes;
    }
    // The format of each document started, in order.
    std::vector<std::string> Formats() const {
        std::vector<std::string> formats;
        for (const auto& e : events)
            if (e.kind == SpoolEvent::StartDoc) formats.push_back(e.format);
        return formats;
    }
    // The kinds of the events in order, for checking the call sequence.
    std::vector<SpoolEvent::Kind> Kinds() const {
        std::vector<SpoolEvent::Kind> kinds;
        for (const auto& e : events)
            kinds.push_back(e.kind);
        return kinds;
    }
    // Call sequence with writes merged: "Open StartDoc StartPage Write EndPage EndDoc Close".
    std::string Sequence() const {
        static const char* names[] = {"Open",    "StartDoc", "StartPage", "Write",
                                      "EndPage", "EndDoc",   "Close"};
        std::string s;
        SpoolEvent::Kind prev = SpoolEvent::Close;
        bool first = true;
        for (const auto& e : events) {
            if (!first && e.kind == SpoolEvent::Write && prev == SpoolEvent::Write) continue;
            if (!first) s += ' ';
            s += names[e.kind];
            prev = e.kind;
            first = false;
        }
        return s;
    }
    std::size_t Count(SpoolEvent::Kind kind) const {
        std::size_t n = 0;
        for (const auto& e : events)
            n += e.kind == kind;
        return n;
    }

  private:
    class Handle : public RawPrinterHandle {
      public:
        Handle(RecordingSpooler& s, std::string name) : s_(s), name_(std::move(name)) {}
        ~Handle() override {
            s_.events.push_back(MakeSpoolEvent(SpoolEvent::Close, name_, {}, 0, true));
        }
        bool StartDocPrinter(const std::string& documentName) override {
            return StartDocument(documentName, DOCUMENT_FORMAT_RAW);
        }
        bool StartDocument(const std::string& documentName, const std::string& format) override {
            bool ok = !s_.refuseRaw.count(name_);
            SpoolEvent e = MakeSpoolEvent(SpoolEvent::StartDoc, name_, documentName, 0, ok);
            e.format = format;
            s_.events.push_back(std::move(e));
            return ok;
        }
        bool StartPagePrinter() override { return Log(SpoolEvent::StartPage, !s_.failStartPage); }
        std::size_t WritePrinter(const void* bytes, std::size_t count) override {
            std::size_t taken = count;
            if (s_.failAfterBytes >= 0) {
                auto left = std::size_t(
                    s_.failAfterBytes > s_.written_ ? s_.failAfterBytes - s_.written_ : 0);
                if (taken > left) taken = left;
            }
            s_.written_ += (long long)taken;
            std::string offered =
                count ? std::string(static_cast<const char*>(bytes), count) : std::string();
            s_.events.push_back(MakeSpoolEvent(SpoolEvent::Write, name_, std::move(offered), taken,
                                               taken == count));
            return taken;
        }
        bool EndPagePrinter() override { return Log(SpoolEvent::EndPage, !s_.failEndPage); }
        bool EndDocPrinter() override { return Log(SpoolEvent::EndDoc, !s_.failEndDoc); }

      private:
        bool Log(SpoolEvent::Kind kind, bool ok) {
            s_.events.push_back(MakeSpoolEvent(kind, name_, {}, 0, ok));
            return ok;
        }
        RecordingSpooler& s_;
        std::string name_;
    };

    long long written_ = 0;
};

} // namespace lpd::test
