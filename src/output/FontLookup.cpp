// Font requests answered through fontconfig, on a configuration of the lookup's own.
#include "output/FontLookup.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>

namespace lpd {

namespace {

std::string FaceOrDefault(const std::string& face) {
    return face.empty() ? std::string("Courier New") : face;
}

// Zero and negative weights mean 400, and larger ones are capped: 0 gives 400, 700 stays 700, 1200
// gives 1000. Requests that differ only in this way share one cache key.
int WeightOrDefault(int32_t weight) {
    return weight <= 0 ? 400 : std::clamp(weight, 1, 1000);
}

} // namespace

// The kept sets and the configuration are released under the shared lock, because another
// generation may be inside fontconfig at the same moment. The mutex must therefore outlive this
// object.
FontLookup::~FontLookup() {
    std::lock_guard lock(fontconfig_);
    for (auto& [key, r] : requests_)
        if (r.faces) FcFontSetDestroy(r.faces);
    if (config_) FcConfigDestroy(config_);
}

FcConfig* FontLookup::Config() {
    if (!configRead_) {
        // Set before the load, so a failed load is not repeated: later calls return null at once.
        configRead_ = true;
        config_ = FcInitLoadConfigAndFonts();
    }
    return config_;
}

FcFontSet* FontLookup::SortedFaces(const char* family, int weight, bool italic) {
    FcConfig* config = Config();
    if (!config) return nullptr;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions must come before the sort: they add the configured aliases and fill in
    // the properties the request left open.
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    // FcFalse turns trimming off, so faces that add no new characters stay in the list as
    // candidates when earlier ones fail to load.
    FcFontSet* set = FcFontSort(config, pat, FcFalse, nullptr, &result);
    FcPatternDestroy(pat);
    return set;
}

std::shared_ptr<const FontFace> FontLookup::LoadFile(const char* file, int index) {
    auto key = std::make_pair(std::string(file), index);
    if (auto it = files_.find(key); it != files_.end()) return it->second;
    auto f = FontFace::Load(file, index);
    // A null result is stored too, so an unusable file is tried only once. The index is part of
    // the key because a collection holds several faces.
    files_[key] = f;
    return f;
}

std::shared_ptr<const FontFace> FontLookup::Resolve(const std::string& faceIn, int32_t weight,
                                                    bool italic) {
    std::string face = FaceOrDefault(faceIn);
    int w = WeightOrDefault(weight);
    std::lock_guard lock(fontconfig_);
    auto key = std::make_tuple(face, w, italic);
    if (auto it = resolved_.find(key); it != resolved_.end()) return it->second;

    std::shared_ptr<const FontFace> found;
    for (const char* family : {face.c_str(), "Liberation Mono", "DejaVu Sans Mono"}) {
        FcFontSet* set = SortedFaces(family, w, italic);
        for (int i = 0; set && i < set->nfont && !found; ++i) {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            found = LoadFile(reinterpret_cast<const char*>(file), index);
            // Tested after the load, so indexes 0 to 9 can be tried; a candidate without a file
            // name skips this test.
            if (i > 8) break; // the first few candidates are the useful ones
        }
        // `file` points into this set, so the set may go only after the loop has finished with it.
        if (set) FcFontSetDestroy(set);
        if (found) break;
    }
    resolved_[key] = found;
    return found;
}

std::shared_ptr<const FontFace>
FontLookup::ResolveFallback(const std::string& faceIn, int32_t weight, bool italic, char32_t c) {
    std::string face = FaceOrDefault(faceIn);
    int w = WeightOrDefault(weight);
    std::lock_guard lock(fontconfig_);
    Request& r = requests_[std::make_tuple(face, w, italic)];
    if (auto it = r.found.find(c); it != r.found.end()) return it->second;
    // A flag of its own, since `faces` also stays null after a failed sort, which is not to be
    // repeated.
    if (!r.sorted) {
        r.sorted = true;
        r.faces = SortedFaces(face.c_str(), w, italic);
    }
    std::shared_ptr<const FontFace> found;
    for (int i = 0; r.faces && i < r.faces->nfont && !found; ++i) {
        FcPattern* f = r.faces->fonts[i];
        FcCharSet* chars = nullptr;
        // The character set comes from fontconfig's pattern, so faces without `c` are ruled out
        // before any font file is opened.
        if (FcPatternGetCharSet(f, FC_CHARSET, 0, &chars) != FcResultMatch ||
            !FcCharSetHasChar(chars, FcChar32(c)))
            continue;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(f, FC_INDEX, 0, &index);
        // Type 1, bitmap and variable CFF2 faces load as null and are passed over.
        auto tt = LoadFile(reinterpret_cast<const char*>(file), index);
        if (tt && tt->GlyphFor(c) != 0) found = tt;
    }
    // Null is remembered as well, which spares a character no face has another walk through the
    // whole list.
    r.found[c] = found;
    return found;
}

} // namespace lpd
