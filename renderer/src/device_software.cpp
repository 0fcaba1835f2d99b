// The software device: draws on the processor into the read-back picture.
//
// A view change rebuilds the coordinate map; a new frame only samples through it. The maps of
// the two pictures drawn last are kept, so that a panel that records (its own size and the
// recording's in turn, the view unchanged) rebuilds neither. Rows are split over a persistent
// pool of threads. The device has no window of its own: a draw that
// reads nothing back has nothing to show and skips the work.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "device.h"
#include "device_filter.h"
#include "device_map.h"
#include "device_threads.h"
#include "sampler.h"
#include "yuv_sampler.h"

namespace dwrp {

namespace {

constexpr int kRowsPerPart = 16;
// In place when the copy would take more than this many samples a pixel drawn: a pixel read
// in place costs about four samples copied more than one read from the copy (measured on 5 MP
// frames at 1920x1080, where a double panorama takes 1.2 samples a pixel and gains nothing).
constexpr std::size_t kPlaceRatio = 4;

struct MapKey {
    uint64_t key = 0;
    int srcW = 0, srcH = 0, w = 0, h = 0;
    Rect rect;
    bool valid = false;
    int stride = 0;  // entries index the source with it
    int levels = 0;  // the smaller levels entries may index

    // The same picture geometry, whatever the view.
    bool sameShape(const MapKey& o) const {
        return valid && o.valid && srcW == o.srcW && srcH == o.srcH && stride == o.stride &&
               levels == o.levels && w == o.w && h == o.h && rect.x == o.rect.x &&
               rect.y == o.rect.y && rect.w == o.rect.w && rect.h == o.rect.h;
    }
    bool same(const MapKey& o) const { return sameShape(o) && key == o.key; }
};

// One kept coordinate map: what it was built for (invalid while it holds nothing usable) and
// the view last drawn at its geometry, which tells a view that moves with every frame.
struct MapCacheEntry {
    CoordinateMap map;
    MapKey mapKey;
    MapKey lastKey;
    int changeStreak = 0;  // draws at this geometry in a row that came with a new view
    uint64_t lastUse = 0;
    uint64_t lastFixed = 0;  // the last draw through the plan
    // The map made ready for planar YUV frames of one geometry (see planRow and
    // YuvPlanSpan), and the part of the frame's copy it reads. Valid while planValid. A plan
    // made for lent frames read in place (planInPlace) reads no copy.
    std::vector<int32_t> yuvPlan;
    YuvImage planGeometry;
    CopyRegion region;
    bool planValid = false;
    bool planInPlace = false;
    bool planPlaceable = false;  // the frame could be read in place when the plan was made
};

// Samples one slot's frame through map rows: colour texels, or planar YUV converted per pixel.
struct RowSampler {
    SampleRowFn texelFn = nullptr;
    const uint32_t* texels = nullptr;
    int stride = 0;
    YuvSampleRowFn yuvFn = nullptr;
    YuvRowSource yuv;

    bool empty() const { return !texels && !yuv.image.luma; }
    void operator()(const MapEntry* map, uint32_t* out, int count) const {
        if (texels)
            texelFn(texels, stride, map, out, count);
        else
            yuvFn(yuv, map, out, count);
    }
};

// The offsets of row y of a plan for a view w pixels wide; its weights follow them, so that a
// frame reads the plan as one stream.
int32_t* planRow(std::vector<int32_t>& plan, int w, int y) {
    return plan.data() + 2 * static_cast<std::size_t>(w) * static_cast<std::size_t>(y);
}

// Two: a panel's own picture and its recording's. Each map holds 8 bytes a picture pixel.
constexpr int kKeptMaps = 2;

}  // namespace

struct Device {
    int layout = 2;
    int srcW = 1536, srcH = 1536;
    int capW = 1920, capH = 1080;
    int outW = 1920, outH = 1080;
    std::vector<FrameSlot> slots;
    WorkerPool pool;
    SampleRowFn sample = bestSampleRow();
    YuvSampleRowFn sampleYuv = bestYuvSampleRow();
    YuvPlanSampleFn samplePlan = bestYuvPlanSample();
    YuvPlaceSampleFn samplePlace = bestYuvPlaceSample();
    uint64_t regions = 0;    // generations given out
    uint64_t lastWhole = 0;  // the last draw that read the whole copy
    // Fixed views read lent 4:2:0 frames in place rather than through a copy.
    bool inPlace = true;

    ColourControls colours;  // of the last draw: a change reconverts every slot

    MapCacheEntry maps[kKeptMaps];
    uint64_t draws = 0;
    int mapBuilds = 0;  // full coordinate-map builds, stored or not
    // Per thread: one band of map entries, for views that change with every frame.
    std::vector<std::vector<MapEntry>> bandEntries;
    std::vector<uint32_t> scratch;  // the picture before the filter

    CoordinateMap insetMap;
    MapKey insetKey;
    std::vector<uint32_t> insetPixels;
    std::vector<uint32_t> outlinePixels;  // indices into insetPixels
};

namespace {

Device* create(void*, int imageSlots, int captureWidth, int captureHeight) {
    if (imageSlots < 1 || captureWidth < 1 || captureHeight < 1)
        return nullptr;
    auto* d = new (std::nothrow) Device;
    if (!d)
        return nullptr;
    d->capW = captureWidth;
    d->capH = captureHeight;
    // HALVUE_IN_PLACE=0 reads lent frames through the copy, to compare or to rule out the
    // in-place kernels.
    if (const char* inPlace = std::getenv("HALVUE_IN_PLACE"))
        d->inPlace = std::strcmp(inPlace, "0") != 0;
    d->slots.resize(static_cast<std::size_t>(imageSlots));
    for (auto& s : d->slots) {
        s.setFormat(d->layout, d->srcW, d->srcH);
        s.setPool(&d->pool);
    }
    return d;
}

void destroy(Device* d) {
    delete d;
}

void setSourceFormat(Device* d, int layout, int width, int height) {
    d->layout = layout;
    d->srcW = width;
    d->srcH = height;
    for (auto& s : d->slots) s.setFormat(layout, width, height);
}

bool upload(Device* d, int slot, const void* const planes[3], const int pitches[3],
            const ColourControls& colours) {
    if (slot < 0 || slot >= static_cast<int>(d->slots.size()))
        return false;
    return d->slots[static_cast<std::size_t>(slot)].upload(planes, pitches, colours);
}

// The regions the fixed views drawn last read of the frame's copy (the panel's own picture
// and its recording's take turns), so that a borrowed frame is copied only there; none when
// one of those draws read the whole copy (a moving view, the inset), which then is made
// right away, by the thread that hands the frame over. `inPlace`: every one of those draws
// read the frame in place, and nothing need be copied.
std::vector<const CopyRegion*> recentRegions(const Device* d, bool* inPlace) {
    std::vector<const CopyRegion*> out;
    *inPlace = false;
    if (d->lastWhole != 0 && d->lastWhole + kKeptMaps >= d->draws)
        return out;
    bool placed = false;
    for (const auto& e : d->maps) {
        if (!e.planValid || e.lastFixed + kKeptMaps < d->draws)
            continue;
        if (e.planInPlace)
            placed = true;
        else
            out.push_back(&e.region);
    }
    *inPlace = placed && out.empty();
    return out;
}

bool bind(Device* d, int slot, const void* const planes[3], const int pitches[3]) {
    if (slot < 0 || slot >= static_cast<int>(d->slots.size()))
        return false;
    bool inPlace = false;
    const std::vector<const CopyRegion*> regions = recentRegions(d, &inPlace);
    return d->slots[static_cast<std::size_t>(slot)].bind(planes, pitches, regions, inPlace);
}

void setCaptureSize(Device* d, int width, int height) {
    d->capW = width;
    d->capH = height;
}

void setOutputSize(Device* d, int width, int height) {
    d->outW = width;
    d->outH = height;
}

void fillBlack(Device* d, uint32_t* pixels) {
    const int parts = (d->capH + kRowsPerPart - 1) / kRowsPerPart;
    d->pool.run(parts, [&](int part) {
        const std::size_t y0 = static_cast<std::size_t>(part) * kRowsPerPart;
        const std::size_t y1 =
            std::min<std::size_t>(static_cast<std::size_t>(d->capH), y0 + kRowsPerPart);
        std::fill(pixels + y0 * d->capW, pixels + y1 * d->capW, 0xFF000000u);
    });
}

// Plots the outline into the inset picture's index list. The outline holds one point for
// every border pixel of the view, denser than the inset's pixels, so points make the line;
// joining them pairwise would fill the view's area instead (its pairs are the two ends of a
// column or a row).
void rasterOutline(Device* d, const DrawRequest& r, int w, int h) {
    d->outlinePixels.clear();
    for (int i = 0; i < r.outlineCount; ++i) {
        const float x = (r.outline[2 * i] + 1.0f) * 0.5f * static_cast<float>(w);
        const float y = (r.outline[2 * i + 1] + 1.0f) * 0.5f * static_cast<float>(h);
        if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(w) && y < static_cast<float>(h)))
            continue;
        d->outlinePixels.push_back(static_cast<uint32_t>(y) * static_cast<uint32_t>(w) +
                                   static_cast<uint32_t>(x));
    }
}

uint32_t packColour(const float c[4]) {
    auto byte = [](float v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return byte(c[2]) | byte(c[1]) << 8 | byte(c[0]) << 16 | 0xFF000000u;
}

void drawInset(Device* d, const DrawRequest& r, const Texture& tex, const RowSampler& sampler,
               uint32_t* pixels) {
    // The inset is placed in output-window pixels; the capture picture may be another size.
    const double sx = static_cast<double>(d->capW) / d->outW;
    const double sy = static_cast<double>(d->capH) / d->outH;
    Rect place;
    place.x = static_cast<int>(std::lround(r.insetX * sx));
    place.y = static_cast<int>(std::lround(r.insetY * sy));
    place.w = static_cast<int>(std::lround(r.insetSize * sx));
    place.h = static_cast<int>(std::lround(r.insetSize * sy));
    if (place.w < 1 || place.h < 1)
        return;
    // Keep it within reason: an inset never needs to be larger than the picture.
    place.w = std::min(place.w, d->capW);
    place.h = std::min(place.h, d->capH);

    MapKey key{r.insetKey, tex.width,  tex.height, place.w, place.h, Rect{0, 0, place.w, place.h},
               true,       tex.stride, 0};
    if (!key.same(d->insetKey)) {
        d->insetMap.buildExact(r.insetView, tex, place.w, place.h, key.rect, d->pool);
        rasterOutline(d, r, place.w, place.h);
        d->insetPixels.assign(static_cast<std::size_t>(place.w) * place.h, 0xFF000000u);
        d->insetKey = key;
    }
    uint32_t* inset = d->insetPixels.data();
    if (!sampler.empty()) {
        for (int y = 0; y < place.h; ++y)
            sampler(d->insetMap.row(y), inset + static_cast<std::size_t>(place.w) * y, place.w);
    } else {
        std::fill(d->insetPixels.begin(), d->insetPixels.end(), 0xFF000000u);
    }
    const uint32_t border = packColour(r.border);
    for (uint32_t i : d->outlinePixels) inset[i] = border;

    const int alpha =
        static_cast<int>(std::lround(std::clamp(r.insetOpacity, 0.0f, 1.0f) * 256.0f));
    for (int y = std::max(0, -place.y); y < place.h && place.y + y < d->capH; ++y) {
        const uint32_t* src = inset + static_cast<std::size_t>(place.w) * y;
        uint32_t* dst = pixels + static_cast<std::size_t>(d->capW) * (place.y + y);
        for (int x = std::max(0, -place.x); x < place.w && place.x + x < d->capW; ++x) {
            if (alpha >= 256) {
                dst[place.x + x] = src[x];
                continue;
            }
            const uint32_t a = src[x], b = dst[place.x + x];
            uint32_t out = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const int ca = static_cast<int>((a >> shift) & 0xFF);
                const int cb = static_cast<int>((b >> shift) & 0xFF);
                out |= static_cast<uint32_t>((ca * alpha + cb * (256 - alpha) + 128) >> 8) << shift;
            }
            dst[place.x + x] = out;
        }
    }
}

// The kept map for `key`: the one built for it, else the one last used at its geometry (so
// that a moving view keeps its streak), else the one used least recently.
MapCacheEntry& mapEntryFor(Device* d, const MapKey& key) {
    const uint64_t use = ++d->draws;
    MapCacheEntry* pick = nullptr;
    for (auto& e : d->maps)
        if (key.same(e.mapKey))
            pick = &e;
    if (!pick)
        for (auto& e : d->maps)
            if (key.sameShape(e.lastKey))
                pick = &e;
    if (!pick) {
        pick = &d->maps[0];
        for (auto& e : d->maps)
            if (e.lastUse < pick->lastUse)
                pick = &e;
        pick->mapKey = pick->lastKey = MapKey{};
        pick->changeStreak = 0;
        pick->planValid = false;
    }
    pick->lastUse = use;
    return *pick;
}

// The part of the frame's copy that e's plan reads.
// Returns the luma samples the region covers.
std::size_t regionOfPlan(Device* d, MapCacheEntry& e, const YuvRowSource& src, const Texture& tex) {
    CopyRegion& region = e.region;
    // Rows of the copy, its levels' included.
    const auto rows = static_cast<std::size_t>(tex.copyRows);
    // Chroma block rows -2 .. the plane's rows + 2.
    const auto chromaRows =
        static_cast<std::size_t>(chromaPlaneRows(src.image.subsampling, tex.copyRows)) + 5;
    region.lumaFirst.assign(rows, INT32_MAX);
    region.lumaLast.assign(rows, INT32_MIN);
    region.chromaFirst.assign(chromaRows, INT32_MAX);
    region.chromaLast.assign(chromaRows, INT32_MIN);
    // 64 chunks a row: luma columns 0 .. the pitch, chroma block columns -2 .. as many on.
    region.lumaChunk = (tex.stride + 63) / 64;
    region.chromaChunk = (tex.stride + 4 + 63) / 64;
    region.lumaChunks.assign(rows, 0);
    region.chromaChunks.assign(chromaRows, 0);
    const int w = d->capW;
    for (int y = 0; y < d->capH; ++y) {
        const int32_t* row = planRow(e.yuvPlan, w, y);
        addPlanToRegion(src, YuvPlanSpan{row, reinterpret_cast<const uint32_t*>(row + w)}, w,
                        region);
    }
    std::size_t covered = 0;
    for (std::size_t y = 0; y < rows; ++y)
        forChunkRuns(region.lumaChunks[y], region.lumaChunk, 0, region.lumaFirst[y],
                     region.lumaLast[y],
                     [&](int a, int b) { covered += static_cast<std::size_t>(b - a + 1); });
    region.whole = 2 * covered > rows * static_cast<std::size_t>(tex.width);
    region.generation = ++d->regions;
    return covered;
}

// How a draw gets its map entries. A fixed view samples through what it kept (over planar YUV
// frames through the plan made from the map); a letterboxed view builds its map whole; a view
// that moves with every frame never stores one; any other new view stores its map while each
// band is sampled.
enum class DrawPath { Plan, StoredMap, WholeBuild, MovingView, NewView };

DrawPath choosePath(const MapKey& key, const MapCacheEntry& e, bool planarYuv, bool full,
                    bool changed) {
    if (key.same(e.mapKey))
        return planarYuv ? DrawPath::Plan : DrawPath::StoredMap;
    if (!full)
        return DrawPath::WholeBuild;
    if (changed && e.changeStreak > 0)
        return DrawPath::MovingView;
    return DrawPath::NewView;
}

// One draw of the view: the frame it samples, the kept map it goes through, where it writes.
struct DrawPass {
    Device* d;
    const DrawRequest& r;
    const Texture& tex;
    const RowSampler& sampler;
    MapCacheEntry& e;
    const MapKey& key;
    uint32_t* target;
    int parts;
};

// Whole rows: the map and the picture stream through once, and the source lines a row
// reads mostly serve the rows below it as well.
void sampleRows(const DrawPass& p, int y0, int y1) {
    const int w = p.d->capW;
    for (int y = y0; y < y1; ++y)
        p.sampler(p.e.map.row(y), p.target + static_cast<std::size_t>(w) * y, w);
}

void sampleStoredMap(const DrawPass& p) {
    p.d->pool.run(p.parts, [&](int part) {
        const int y0 = part * kRowsPerPart;
        sampleRows(p, y0, std::min(p.d->capH, y0 + kRowsPerPart));
    });
}

// A fixed view over YUV frames samples through the plan, made once per view: a lent 4:2:0
// frame where its owner keeps it, any other through the part of the copy the plan reads.
void drawThroughPlan(const DrawPass& p, FrameSlot& slot) {
    Device* d = p.d;
    MapCacheEntry& e = p.e;
    const YuvRowSource& yuv = p.sampler.yuv;
    e.changeStreak = 0;
    const int w = d->capW;
    YuvPlanes planes;
    // The smaller levels live only in the copy.
    const bool placeable = d->inPlace && p.key.levels == 0 && slot.lentPlanes(yuv.image, planes) &&
                           planesSampleInPlace(planes);
    if (!e.planValid || e.planPlaceable != placeable ||
        !samePlanGeometry(e.planGeometry, yuv.image)) {
        e.planValid = false;
        e.yuvPlan.resize(2 * static_cast<std::size_t>(w) * d->capH);
        auto makeRows = [&](bool inPlace) {
            d->pool.run(p.parts, [&](int part) {
                const int y0 = part * kRowsPerPart;
                for (int y = y0; y < std::min(d->capH, y0 + kRowsPerPart); ++y) {
                    int32_t* row = planRow(e.yuvPlan, w, y);
                    auto* weights = reinterpret_cast<uint32_t*>(row + w);
                    if (inPlace)
                        yuvPlacePlanRow(yuv, planes, e.map.row(y), w, row, weights);
                    else
                        yuvPlanRow(yuv, e.map.row(y), w, row, weights);
                }
            });
        };
        makeRows(false);
        const std::size_t covered = regionOfPlan(d, e, yuv, p.tex);
        // In place each pixel drawn costs more loads; the copy costs by the samples it
        // takes. Large pictures keep the copy; small ones of a large frame (the panels of a
        // wall of cameras) read in place.
        e.planInPlace = placeable && covered > kPlaceRatio * static_cast<std::size_t>(w) * d->capH;
        if (e.planInPlace)
            makeRows(true);
        e.planGeometry = yuv.image;
        e.planPlaceable = placeable;
        e.planValid = true;
    }
    const bool inPlace = e.planInPlace;
    e.lastFixed = d->draws;
    if (!inPlace)
        slot.ensureCopy(e.region);
    auto planSpan = [&](int y) {
        const int32_t* row = planRow(e.yuvPlan, w, y);
        return YuvPlanSpan{row, reinterpret_cast<const uint32_t*>(row + w)};
    };
    d->pool.run(p.parts, [&](int part) {
        const int y0 = part * kRowsPerPart, y1 = std::min(d->capH, y0 + kRowsPerPart);
        for (int y = y0; y < y1; ++y) {
            YuvPlanSpan span = planSpan(y), next{};
            // The row below, whose source lines the kernel may fetch ahead.
            if (y + 1 < y1) {
                next = planSpan(y + 1);
                span.next = &next;
                span.nextCount = w;
            }
            uint32_t* out = p.target + static_cast<std::size_t>(w) * y;
            if (inPlace)
                d->samplePlace(planes, span, out, w);
            else
                d->samplePlan(yuv, span, out, w);
        }
    });
}

void drawStoredMap(const DrawPass& p) {
    p.e.changeStreak = 0;
    sampleStoredMap(p);
}

void drawWholeBuild(const DrawPass& p) {
    Device* d = p.d;
    ++d->mapBuilds;
    p.e.mapKey = MapKey{};
    p.e.planValid = false;
    p.e.map.build(p.r.view, p.tex, d->capW, d->capH, p.key.rect, d->pool);
    p.e.mapKey = p.key;
    sampleStoredMap(p);
}

// The view moves with every frame (a drag, a rotation): each band of entries lives only in a
// per-thread buffer, sparing the memory traffic of the whole map. The first frame that keeps
// the view stores the map again.
void drawMovingView(const DrawPass& p) {
    Device* d = p.d;
    CoordinateMap& map = p.e.map;
    ++d->mapBuilds;
    ++p.e.changeStreak;
    p.e.mapKey = MapKey{};
    p.e.planValid = false;
    const std::size_t bandSize = static_cast<std::size_t>(CoordinateMap::kCell) * d->capW;
    d->bandEntries.resize(static_cast<std::size_t>(d->pool.threads()));
    for (auto& b : d->bandEntries)
        if (b.size() != bandSize)
            b.assign(bandSize, MapEntry{0, 64, 0, 0, 0});
    map.beginBuild(p.r.view, p.tex, d->capW, d->capH, p.key.rect, d->pool);
    d->pool.runSlots(map.bands(), [&](int band, int worker) {
        MapEntry* entries = d->bandEntries[static_cast<std::size_t>(worker)].data();
        map.fillBand(band, entries, static_cast<std::size_t>(d->capW));
        int y0 = 0, y1 = 0;
        map.bandRows(band, &y0, &y1);
        for (int y = y0; y < y1; ++y)
            p.sampler(entries + static_cast<std::size_t>(d->capW) * (y - y0),
                      p.target + static_cast<std::size_t>(d->capW) * y, d->capW);
    });
    map.finishBuild();
}

// A new view: the map is stored, and each band sampled while it is in the cache.
void drawNewView(const DrawPass& p, bool changed) {
    Device* d = p.d;
    CoordinateMap& map = p.e.map;
    ++d->mapBuilds;
    p.e.changeStreak = changed ? 1 : 0;
    p.e.mapKey = MapKey{};
    p.e.planValid = false;
    map.beginBuild(p.r.view, p.tex, d->capW, d->capH, p.key.rect, d->pool);
    d->pool.run(map.bands(), [&](int band) {
        map.fillBand(band);
        int y0 = 0, y1 = 0;
        map.bandRows(band, &y0, &y1);
        sampleRows(p, y0, y1);
    });
    map.finishBuild();
    p.e.mapKey = p.key;
}

// Draws the view into the picture through the kept map for it, then filters.
void drawView(Device* d, const DrawRequest& r, FrameSlot& slot, Texture tex,
              const RowSampler& sampler) {
    if (!r.levels)
        tex.levels = 0;
    const Rect rect = r.letterbox ? letterboxRect(tex.width, tex.height, d->capW, d->capH)
                                  : Rect{0, 0, d->capW, d->capH};
    const MapKey key{r.viewKey, tex.width, tex.height, d->capW,   d->capH,
                     rect,      true,      tex.stride, tex.levels};
    MapCacheEntry& e = mapEntryFor(d, key);
    const bool filtered = r.filterLevel > 0;
    uint32_t* target = r.pixels;
    if (filtered) {
        d->scratch.resize(static_cast<std::size_t>(d->capW) * d->capH);
        target = d->scratch.data();
    }
    const bool full = rect.x == 0 && rect.y == 0 && rect.w == d->capW && rect.h == d->capH;
    const int parts = (d->capH + kRowsPerPart - 1) / kRowsPerPart;
    const bool changed = !key.same(e.lastKey);
    const DrawPath path = choosePath(key, e, slot.planarYuv(), full, changed);
    e.lastKey = key;
    // Every other draw reads the whole copy of a borrowed frame (the inset too).
    if (path != DrawPath::Plan || (r.inset && r.insetSize > 0)) {
        slot.ensureCopy();
        d->lastWhole = d->draws;
    }
    const DrawPass pass{d, r, tex, sampler, e, key, target, parts};
    switch (path) {
        case DrawPath::Plan:
            drawThroughPlan(pass, slot);
            break;
        case DrawPath::StoredMap:
            drawStoredMap(pass);
            break;
        case DrawPath::WholeBuild:
            drawWholeBuild(pass);
            break;
        case DrawPath::MovingView:
            drawMovingView(pass);
            break;
        case DrawPath::NewView:
            drawNewView(pass, changed);
            break;
    }
    if (filtered) {
        d->pool.run(parts, [&](int part) {
            const int y0 = part * kRowsPerPart, y1 = std::min(d->capH, y0 + kRowsPerPart);
            filterRows(r.filterLevel, target, r.pixels, d->capW, d->capH, y0, y1);
        });
    }
}

// A change of the colour controls reconverts every slot; the drawn one converts here.
void convertSlot(Device* d, FrameSlot& slot, const ColourControls& c) {
    if (c.brightness != d->colours.brightness || c.contrast != d->colours.contrast ||
        c.saturation != d->colours.saturation || c.fullRangeYuv != d->colours.fullRangeYuv) {
        for (auto& s : d->slots) s.colourChanged();
        d->colours = c;
    }
    if (slot.needsConvert(c)) {
        slot.prepareConvert(c);
        const int parts = (d->srcH + kRowsPerPart - 1) / kRowsPerPart;
        d->pool.run(parts, [&](int part) {
            const int y0 = part * kRowsPerPart;
            slot.convertRows(y0, std::min(d->srcH, y0 + kRowsPerPart));
        });
        slot.finishConvert();
    }
}

bool draw(Device* d, const DrawRequest& r) {
    if (!r.capture || !r.pixels)
        return false;
    if (r.slot < 0 || r.slot >= static_cast<int>(d->slots.size())) {
        fillBlack(d, r.pixels);
        return true;
    }
    FrameSlot& slot = d->slots[static_cast<std::size_t>(r.slot)];
    convertSlot(d, slot, r.colours);
    slot.setLevelsWanted(r.levels);
    const Texture tex = slot.texture(r.colours);
    RowSampler sampler;
    if (slot.planarYuv()) {
        sampler.yuvFn = d->sampleYuv;
        sampler.yuv = yuvRowSource(slot.yuv(r.colours));
    } else {
        sampler.texelFn = d->sample;
        sampler.texels = tex.texels;
        sampler.stride = tex.stride;
    }
    if (sampler.empty())
        fillBlack(d, r.pixels);
    else
        drawView(d, r, slot, tex, sampler);
    if (r.inset && r.insetSize > 0)
        drawInset(d, r, tex, sampler, r.pixels);
    return true;
}

void setThreads(Device* d, int threads) {
    d->pool.setThreads(threads);
}
int threads(const Device* d) {
    return d->pool.threads();
}

std::size_t bytesHeld(const Device* d) {
    std::size_t n =
        sizeof(Device) + d->insetMap.bytesHeld() +
        (d->scratch.capacity() + d->insetPixels.capacity() + d->outlinePixels.capacity()) *
            sizeof(uint32_t);
    for (const auto& s : d->slots) n += s.bytesHeld();
    for (const auto& b : d->bandEntries) n += b.capacity() * sizeof(MapEntry);
    for (const auto& e : d->maps) n += e.map.bytesHeld() + e.yuvPlan.capacity() * sizeof(int32_t);
    return n;
}

int mapBuilds(const Device* d) {
    return d->mapBuilds;
}

const DeviceFns kSoftware = {
    "software",     &create, &destroy,    &setSourceFormat, &upload,    &bind,      &setCaptureSize,
    &setOutputSize, &draw,   &setThreads, &threads,         &bytesHeld, &mapBuilds,
};

}  // namespace

const DeviceFns& softwareDevice() {
    return kSoftware;
}

}  // namespace dwrp
