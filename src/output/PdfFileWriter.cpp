// Objects, streams, the page tree, the cross-reference table and the trailer.
#include "output/PdfFileWriter.h"

#include <cstdio>

#include "output/OutputCaches.h"
#include "output/PdfSyntax.h"

namespace lpd {

using pdf::AppendInt;
using pdf::AppendReal;
using pdf::Ref;

namespace {

// Assembles a PDF front to back, without ever returning to bytes already written. Begin resets the
// state, NewObject reserves ids, BeginObject notes where an object starts, and End turns those
// notes into the cross-reference table. All output passes through Write, which keeps offset_ in
// step with the bytes gathered in pending_; Flush hands them to the sink.
constexpr std::size_t WRITE_BLOCK = 1 << 16; // bytes gathered before each write to the sink

} // namespace

PdfFileWriter::PdfFileWriter(PdfSink& sink, OutputCacheSet& caches)
    : sink_(sink), caches_(caches), deflaters_(caches.deflaters) {}

void PdfFileWriter::Begin() {
    open_ = true;
    failed_ = false;
    pending_.clear();
    pending_.reserve(WRITE_BLOCK * 2);
    offset_ = 0;
    objects_.clear();
    pageIds_.clear();
    // 1.6: CFF faces are embedded as OpenType font programs.
    Write("%PDF-1.6\n%\xE2\xE3\xCF\xD3\n");
    // These must be the first three calls: they return 1, 2 and 3, the values of CATALOG_ID,
    // PAGES_ID and RESOURCES_ID, and the trailer names the catalog as object 1.
    NewObject(); // the catalog, written at the end
    NewObject(); // the page tree, written at the end
    NewObject(); // the resources, written with the fonts
}

int PdfFileWriter::NewObject() {
    // -1 marks an id reserved but not yet begun, so other objects can refer to it before it is
    // written.
    objects_.push_back(-1);
    return int(objects_.size());
}

void PdfFileWriter::BeginObject(int id) {
    objects_[size_t(id - 1)] = offset_;
    std::string s;
    AppendInt(s, id);
    Write(s + " 0 obj\n");
}

void PdfFileWriter::Write(std::string_view s) {
    if (!open_) return;
    pending_ += s;
    // Counts bytes when gathered, not when flushed, so offsets are right while data is still
    // pending. The header takes 15 bytes, so the first object begun gets offset 15.
    offset_ += (long long)s.size();
    if (pending_.size() >= WRITE_BLOCK) Flush();
}

void PdfFileWriter::Flush() {
    // After one failed write the sink gets nothing more until Begin clears the flag; pending bytes
    // are discarded either way.
    if (!failed_ && !pending_.empty() && !sink_.Write(pending_.data(), pending_.size()))
        failed_ = true;
    pending_.clear();
}

void PdfFileWriter::WriteStream(int id, const std::string& dict, const std::string& data,
                                bool deflate, bool recurring) {
    const std::string* body = &data;
    std::string packed;
    if (deflate) {
        const int level = FontLevel();
        packed = recurring ? caches_.keptStreams.Deflated(data, level, deflaters_)
                           : deflaters_.Deflate(data, level);
        // An empty result means deflating gave nothing: the plain data is written and the filter
        // entry left out.
        if (!packed.empty()) body = &packed;
    }
    BeginObject(id);
    std::string head = "<< " + dict + " /Length ";
    // The length covers the body alone, not the line break before endstream.
    AppendInt(head, (long long)body->size());
    if (body == &packed) head += " /Filter /FlateDecode";
    Write(head + " >>\nstream\n");
    Write(*body);
    Write("\nendstream\nendobj\n");
}

void PdfFileWriter::AddPage(double widthPoints, double heightPoints, const std::string& content) {
    int pageId = NewObject(), contentId = NewObject();
    pageIds_.push_back(pageId);
    BeginObject(pageId);
    std::string page = "<< /Type /Page /Parent " + Ref(PAGES_ID) + " /MediaBox [0 0 ";
    AppendReal(page, widthPoints);
    page += ' ';
    AppendReal(page, heightPoints);
    page += "] /Resources " + Ref(RESOURCES_ID) + " /Contents " + Ref(contentId) + " >>\nendobj\n";
    Write(page);
    WriteStream(contentId, "", content, compression_ > 0);
    // A print job gets each page as it ends.
    if (sink_.PageByPage()) Flush();
}

void PdfFileWriter::End(const std::string& title) {
    BeginObject(PAGES_ID);
    std::string pages = "<< /Type /Pages /Kids [";
    for (size_t i = 0; i < pageIds_.size(); ++i) {
        if (i) pages += ' ';
        pages += Ref(pageIds_[i]);
    }
    pages += "] /Count ";
    AppendInt(pages, (long long)pageIds_.size());
    Write(pages + " >>\nendobj\n");

    int infoId = NewObject();
    BeginObject(infoId);
    // The title goes in as it stands, so it must already be in PDF syntax with its delimiters.
    Write("<< /Title " + title + " /Producer (Varnix LPD) >>\nendobj\n");
    BeginObject(CATALOG_ID);
    Write("<< /Type /Catalog /Pages " + Ref(PAGES_ID) + " >>\nendobj\n");

    // Taken before the table is written, since startxref must point at the table's first byte.
    long long xref = offset_;
    std::string x = "xref\n0 ";
    // One more than the objects, for the free entry 0: five objects give 6, as in /Size.
    AppendInt(x, (long long)objects_.size() + 1);
    x += "\n0000000000 65535 f \n";
    for (long long off : objects_) {
        char line[40];
        // Each entry is exactly 20 bytes, as the format requires, so readers can find an object's
        // entry by its number.
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", off < 0 ? 0 : off);
        x += line;
    }
    x += "trailer\n<< /Size ";
    AppendInt(x, (long long)objects_.size() + 1);
    x += " /Root 1 0 R /Info " + Ref(infoId) + " >>\nstartxref\n";
    AppendInt(x, xref);
    Write(x + "\n%%EOF\n");
    Flush();
    open_ = false;
}

void PdfFileWriter::Drop() {
    open_ = false;
    pending_.clear();
}

} // namespace lpd
