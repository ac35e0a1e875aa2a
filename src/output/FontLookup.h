// The faces a font request resolves to through fontconfig, for one generation of the
// output caches: the machine's fonts as fontconfig finds them at the first lookup (a
// configuration of its own, read then, so a font installed later is found by the next
// generation), the font files read so far, and every answer given, a face found or
// none. The server starts a new generation when it reloads (OutputCaches::Clear), so
// an answer, also "no face has it", is kept only until then.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "output/FontFace.h"

typedef struct _FcConfig FcConfig;
struct _FcFontSet;

namespace lpd {

class FontLookup {
  public:
    // `fontconfig`: the lock under which every fontconfig call of this lookup runs,
    // shared with whatever else adds to or reads fontconfig's state (QtFontFamilies).
    explicit FontLookup(std::mutex& fontconfig) : fontconfig_(fontconfig) {}
    ~FontLookup();
    FontLookup(const FontLookup&) = delete;
    FontLookup& operator=(const FontLookup&) = delete;

    // The face fontconfig chooses for a face name, GDI weight and italic flag ("Courier
    // New" becomes Liberation Mono through the metric aliases of fonts-liberation,
    // "Nimbus Mono PS" is the CFF face of fonts-urw-base35): among fontconfig's first
    // candidates the first that loads as a FontFace (a Type 1 or bitmap file is passed
    // over); then a monospaced face. Null when the machine has no such face at all.
    // Any thread.
    std::shared_ptr<const FontFace> Resolve(const std::string& face, int32_t weight, bool italic);

    // A face for a character that the requested face lacks: the first face in
    // fontconfig's order for the request (FcFontSort: the face, its aliases, then the
    // rest of the machine's fonts) whose character set holds `c` and that loads with a
    // glyph for it, TrueType and CFF alike. Null when no face on the machine has it.
    // Any thread.
    std::shared_ptr<const FontFace> ResolveFallback(const std::string& face, int32_t weight,
                                                    bool italic, char32_t c);

  private:
    // The faces fontconfig sorted for one request, and what each character found there.
    struct Request {
        _FcFontSet* faces = nullptr;
        bool sorted = false;
        std::map<char32_t, std::shared_ptr<const FontFace>> found;
    };
    using RequestKey = std::tuple<std::string, int, bool>;

    // Under the lock: the configuration, read at the first call; null when fontconfig
    // cannot be set up.
    FcConfig* Config();
    // Under the lock: fontconfig's faces for a request, best first; the caller destroys
    // the set.
    _FcFontSet* SortedFaces(const char* family, int weight, bool italic);
    // Under the lock: a face of a font file, read once (null: not a face we print with).
    std::shared_ptr<const FontFace> LoadFile(const char* file, int index);

    std::mutex& fontconfig_;
    FcConfig* config_ = nullptr;
    bool configRead_ = false;
    std::map<std::pair<std::string, int>, std::shared_ptr<const FontFace>> files_;
    std::map<RequestKey, std::shared_ptr<const FontFace>> resolved_;
    std::map<RequestKey, Request> requests_;
};

} // namespace lpd
