// The file structure of the PDF writer's documents: numbered objects written as they
// come, with the offset of each for the cross-reference table; streams, deflated or as
// they are; the page tree; and at the end the catalog, the document information, the
// cross-reference table and the trailer. Bytes are gathered into blocks for the sink,
// and a page is handed over as soon as it is written when the sink prints page by page.
//
// Objects 1 to 3 of every document are the catalog, the page tree and the resources
// shared by all pages (written by the fonts, PdfFontEmbedding); every other object is
// numbered as it is asked for (NewObject), so the numbers follow the order in which
// pages and fonts first come.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/Deflater.h"
#include "output/PdfSink.h"

namespace lpd {

struct OutputCacheSet;

class PdfFileWriter {
  public:
    // `sink`: where the bytes go (opened and closed by the caller); `caches`: the kept
    // streams and deflate states. Both outlive the writer.
    PdfFileWriter(PdfSink& sink, OutputCacheSet& caches);
    PdfFileWriter(const PdfFileWriter&) = delete;
    PdfFileWriter& operator=(const PdfFileWriter&) = delete;

    // Deflate level of page contents, 0 (none) to 9; fonts are always compressed.
    void SetCompression(int level) { compression_ = level; }
    int Compression() const { return compression_; }
    // The level of streams that are always compressed.
    int FontLevel() const { return compression_ > 0 ? compression_ : 6; }

    // A new document, its sink opened: the header, and objects 1 to 3 numbered.
    void Begin();
    bool IsOpen() const { return open_; }
    // True once the sink took fewer bytes than it was given.
    bool Failed() const { return failed_; }

    int NewObject();
    // "<id> 0 obj", at the offset the cross-reference table gives it.
    void BeginObject(int id);
    void Write(std::string_view bytes);
    // Object `id`: a stream of `data` with the dictionary entries `dict` and its length,
    // deflated when asked and zlib can. recurring: the same data is in every document
    // (font maps): its deflated form is kept for the next document (PdfKeptStreams).
    void WriteStream(int id, const std::string& dict, const std::string& data, bool deflate,
                     bool recurring = false);
    // Deflate states for streams of this document.
    DeflaterSet& Deflaters() { return deflaters_; }

    int ResourcesId() const { return RESOURCES_ID; }
    // A page of the page tree: width and height in points, its content stream.
    void AddPage(double widthPoints, double heightPoints, const std::string& content);
    std::size_t PageCount() const { return pageIds_.size(); }

    // The page tree, the document information with its title (a PDF text string), the
    // catalog, the cross-reference table and the trailer; every byte goes to the sink.
    // The document is then closed.
    void End(const std::string& title);
    // The document is dropped: nothing more is written.
    void Drop();

  private:
    static constexpr int CATALOG_ID = 1, PAGES_ID = 2, RESOURCES_ID = 3;
    void Flush();

    PdfSink& sink_;
    OutputCacheSet& caches_;
    DeflaterSet deflaters_;
    int compression_ = 1;
    bool open_ = false;
    bool failed_ = false;
    std::string pending_; // bytes not yet written to the sink
    long long offset_ = 0;
    std::vector<long long> objects_; // file offset of each object, by id - 1
    std::vector<int> pageIds_;
};

} // namespace lpd
