// Source pixel layouts, the colour conversion and the frame copies the software device samples.
//
// A frame is kept as uploaded (one copy per plane). Colour layouts are converted into a
// texture of 32-bit texels holding the displayed colours as bytes B, G, R, X; for the panels'
// layout 2 frames with neutral colour controls the upload copy already is that texture, so a
// frame costs one copy. Planar YUV frames are never converted: the copy rearranges them into
// luma pairs and chroma blocks (YuvImage), from which the sampler reads each tap with one
// load, and only the pixels drawn are converted. Nothing here keeps global state;
// objects are not thread-safe, except that convertRows may run on disjoint row ranges of one
// texture at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device_threads.h"

namespace dwrp {

inline constexpr int kLayoutCount = 8;
// Largest accepted source side, so that texel indices fit in 32 bits with room to spare.
inline constexpr int kMaxSourceSide = 16384;

int layoutPlaneCount(int layout);     // 0 for an unknown layout
int layoutColourClass(int layout);    // 1 for 0 and 2, 2 for 4, 3 for 5, 6 and 7, else 0
int layoutBytesPerPixel(int layout);  // of plane 0; planar layouts 1
// Size in pixels of plane `plane` of a w x h frame (chroma planes of 4:2:0 are halved both
// ways, of 4:2:2 across, rounding down).
void layoutPlaneSize(int layout, int plane, int w, int h, int* pw, int* ph);

struct ColourControls {
    float brightness = 0.5f;
    float contrast = 0.5f;
    float saturation = 0.5f;
    bool fullRangeYuv = false;

    bool neutral() const { return brightness == 0.5f && contrast == 0.5f && saturation == 0.5f; }
};

// Row-major 4 x 4, applied to row vectors: (r, g, b, 1) * m, values in 0..1 (chroma centred
// on 0 for YUV input after the range row).
struct Matrix4 {
    float m[4][4];
};

// The colour matrix for a layout: for RGB layouts RGB -> RGB (the identity at neutral
// controls), for the YUV layouts YCbCr -> RGB. Contrast scales luma and chroma by
// 2 * contrast, saturation scales chroma by 2 * saturation, brightness - contrast is added
// to luma.
Matrix4 colourMatrix(const ColourControls& controls, int layout);

// YUV range row: scale Y, U, V, 1 then offset Y, U, V, 0 (values 0..1).
void yuvRange(bool fullRange, float scale[4], float offset[4]);

// The colour matrix with the range row in fixed point, for luma and chroma sampled as
// 64 x their byte value: channel c (0 red, 1 green, 2 blue) is
// (y * kY[c] + u * kU[c] + v * kV[c] + bias[c]) >> kYuvShift, clamped to 0..255.
inline constexpr int kYuvShift = 17;
struct YuvCoefficients {
    int16_t kY[3];
    int16_t kU[3];
    int16_t kV[3];
    int32_t bias[3];
};
YuvCoefficients yuvCoefficients(const ColourControls& controls, int layout);

// Chroma subsampling of the planar YUV layouts; 0 for the others.
enum YuvSubsampling { kNotPlanarYuv = 0, kYuv444 = 1, kYuv422 = 2, kYuv420 = 3 };
YuvSubsampling layoutSubsampling(int layout);
// Rows of a chroma plane of a frame `height` rows high.
inline int chromaPlaneRows(YuvSubsampling sub, int height) {
    return sub == kYuv420 ? (height + 1) / 2 : height;
}

// A planar YUV frame as the sampler reads it, laid out so that one load fetches a bilinear
// tap's samples. Luma is stored as vertical pairs: the 16-bit word at luma + 2 * i holds the
// luma sample at offset i (rows of `lumaPitch` samples, the map's stride) in its low byte
// and the sample below in its high byte, so that 4 bytes at luma + 2 * i are the 2 x 2 block;
// rows beyond the last read zero. Chroma is stored as 4 bytes a chroma sample: its U, V and
// the U, V of the sample below, with edges repeated two samples and two rows outwards, so
// that 8 bytes are a 2 x 2 chroma block. The block of the chroma sample whose luma block
// starts at luma offset i sits at chroma + 2 * i (4:2:0: a chroma row every two luma rows;
// 4:2:2: every luma row) or at chroma + 4 * i (4:4:4).
struct YuvImage {
    const uint8_t* luma = nullptr;
    const uint8_t* chroma = nullptr;
    int lumaPitch = 0;
    YuvSubsampling subsampling = kNotPlanarYuv;
    uint32_t blackIndex = 0;
    YuvCoefficients k{};
};

// A lent planar 4:2:0 frame as its owner keeps it: the planes with their own pitches (negative
// for frames stored bottom up), for sampling in place.
struct YuvPlanes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int pitchY = 0, pitchU = 0, pitchV = 0;
    int width = 0, height = 0;              // luma
    int chromaWidth = 0, chromaHeight = 0;  // as the copy clamps to
    int lumaPitch = 0;                      // the map's stride
    uint32_t blackIndex = 0;
    YuvCoefficients k{};
};

// A smaller copy of a planar YUV frame kept in the frame's copy beside the frame itself
// (FrameSlot): level 1 is half the size, level 2 a quarter, each pixel the average of the
// pixels it covers. `origin` is the index of its first sample; its rows lie the frame's pitch
// apart, so that the sampling kernels read it as they read the frame.
struct LevelGeometry {
    int width = 0;
    int height = 0;
    uint32_t origin = 0;
};
inline constexpr int kMaxLevels = 2;

// A read-only view of a converted frame: `stride` texels a row, and behind the last row two
// rows of zero texels (plus a few) so that a bilinear tap at any edge, and the black tap,
// stay inside the buffer.
struct Texture {
    Texture() = default;
    Texture(const uint32_t* t, int w, int h, int s) : texels(t), width(w), height(h), stride(s) {}

    const uint32_t* texels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    // Planar YUV: the smaller levels the copy holds (0 for none), and the rows of luma pairs
    // the copy holds, those of the levels included.
    int levels = 0;
    LevelGeometry level[kMaxLevels];
    int copyRows = 0;

    // Index of a texel block that reads as black with any weights.
    uint32_t blackIndex() const {
        return static_cast<uint32_t>(height) * static_cast<uint32_t>(stride);
    }
};

// Page-aligned storage for large frame buffers. Large buffers sit on huge pages where the
// system allows it: a view turned against the picture's rows steps to a new row, and a new
// small page, with every pixel.
class LargeBuffer {
public:
    LargeBuffer() = default;
    // `bytes` bytes, each `fill`. Throws std::bad_alloc when memory is short.
    LargeBuffer(std::size_t bytes, uint8_t fill);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& o) noexcept : data_(o.data_), bytes_(o.bytes_) {
        o.data_ = nullptr;
        o.bytes_ = 0;
    }
    LargeBuffer& operator=(LargeBuffer&& o) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    std::size_t bytes() const { return bytes_; }
    bool empty() const { return bytes_ == 0; }

private:
    uint8_t* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// Zero-filled texel storage (on huge pages when large, as LargeBuffer).
class TexelBuffer {
public:
    TexelBuffer() = default;
    explicit TexelBuffer(std::size_t count) : buffer_(count * sizeof(uint32_t), 0) {}

    uint32_t* data() { return reinterpret_cast<uint32_t*>(buffer_.data()); }
    const uint32_t* data() const { return reinterpret_cast<const uint32_t*>(buffer_.data()); }
    uint32_t& operator[](std::size_t i) { return data()[i]; }
    const uint32_t& operator[](std::size_t i) const { return data()[i]; }
    std::size_t size() const { return buffer_.bytes() / sizeof(uint32_t); }
    bool empty() const { return buffer_.empty(); }

private:
    LargeBuffer buffer_;
};

// Texel storage with the zero tail a Texture needs. Throws std::bad_alloc when memory is short.
TexelBuffer allocateTexels(int width, int height);

// The part of a planar YUV frame's copy that a fixed view reads: per luma pair row (the
// copy's rows of luma blocks) and per chroma block row the first and last column read, first
// > last where none is. `generation` tells regions apart (never 0).
struct CopyRegion {
    std::vector<int32_t> lumaFirst, lumaLast;
    std::vector<int32_t> chromaFirst, chromaLast;
    // Finer, where sized: per row a bit for each `chunk` columns that hold a column read (bit
    // i: columns origin + i * chunk on, the last bit to the row's end; luma from column 0,
    // chroma from column -2), so that views which read a row in separate places (a ring, four
    // quarters) copy only those places. Without masks the whole first..last is copied.
    std::vector<uint64_t> lumaChunks, chromaChunks;
    int lumaChunk = 0, chromaChunk = 0;
    uint64_t generation = 0;
    // Most of the frame: the whole copy, made row by row in one sweep, costs less.
    bool whole = false;
};

struct CopyRows;

// Calls fn(a, b) for each run of columns a..b within first..last that `mask` marks (bits of
// `chunk` columns from column `origin`, as CopyRegion's); for all of first..last where chunk
// is 0.
template <typename Fn>
void forChunkRuns(uint64_t mask, int chunk, int origin, int first, int last, Fn&& fn) {
    if (first > last)
        return;
    if (chunk <= 0) {
        fn(first, last);
        return;
    }
    int i = 0;
    while (i < 64) {
        const uint64_t rest = mask >> i;
        if (rest == 0)
            return;
        i += __builtin_ctzll(rest);
        const uint64_t ones = ~(mask >> i);
        const int len = ones == 0 ? 64 - i : __builtin_ctzll(ones);
        const int a = std::max(first, origin + i * chunk);
        const int b = i + len >= 64 ? last : std::min(last, origin + (i + len) * chunk - 1);
        if (a <= b)
            fn(a, b);
        i += len;
    }
}

// Row y of level `level` (1: half size, 2: quarter size) of a w x h plane of bytes, columns
// a..b, into out[0..b - a]: each sample the rounded mean of the 2 x 2 or 4 x 4 samples it
// covers, the plane's last row and column repeated where the block reaches past them.
// levelRowPlain is the reference; levelRow gives the same bytes with vector code.
void levelRowPlain(const uint8_t* src, std::ptrdiff_t pitch, int w, int h, int level, int y, int a,
                   int b, uint8_t* out);
void levelRow(const uint8_t* src, std::ptrdiff_t pitch, int w, int h, int level, int y, int a,
              int b, uint8_t* out);

// One image slot: the frame as uploaded and, when it needs converting, the converted texels.
class FrameSlot {
public:
    // Sets the format; drops the frame held (the slot reads black until the next upload).
    void setFormat(int layout, int width, int height);
    // The threads that copy planar YUV frames (none: the caller's thread alone). The pool
    // must outlive the slot's copies, and no other job may run on it meanwhile.
    void setPool(WorkerPool* pool) { pool_ = pool; }
    // Whether draws sample the smaller levels of planar YUV frames. Copies work them out only
    // while they do; after a change the texture names levels once a copy has made them.
    void setLevelsWanted(bool on) { levelsWanted_ = on; }
    // Copies one frame. False (slot unchanged) when a plane pointer is missing or a pitch is
    // smaller than a row.
    bool upload(const void* const planes[3], const int pitches[3], const ColourControls& colours);
    // Planar YUV: borrows the frame instead, readable until the next upload, bind or format,
    // and copies now only `regions` of it (all of it when there are none, nothing when
    // `copyNone`: the draws read the frame in place); draws that read more make the rest with
    // ensureCopy. Other layouts are copied as by upload. False as for upload.
    bool bind(const void* const planes[3], const int pitches[3],
              const std::vector<const CopyRegion*>& regions, bool copyNone = false);
    // The borrowed frame's planes, with `image`'s geometry and colours, for sampling in place;
    // false when the slot holds no borrowed frame.
    bool lentPlanes(const YuvImage& image, YuvPlanes& out) const;
    // Makes sure the copy holds the borrowed frame: all of it, or `region` of it.
    void ensureCopy();
    void ensureCopy(const CopyRegion& region);
    bool hasFrame() const { return hasFrame_; }
    // True when the texture must be (re)made by convert() before sampling.
    bool needsConvert(const ColourControls& colours) const;
    // Converting: prepareConvert once, convertRows over all rows (disjoint ranges may run
    // on several threads at once), then finishConvert.
    void prepareConvert(const ColourControls& colours);
    void convertRows(int y0, int y1);
    void finishConvert() { converted_ = true; }
    // Marks a colour change: the next needsConvert() is true where it matters.
    void colourChanged() { converted_ = false; }
    // The texels to sample under `colours`; empty (null texels) before the first upload and
    // for planar YUV, whose texture only gives the geometry (its stride is the luma pitch).
    Texture texture(const ColourControls& colours) const;
    // Planar YUV layouts: the copy to sample (null luma before the first upload). Of a
    // borrowed frame it holds what ensureCopy made.
    YuvImage yuv(const ColourControls& colours) const;
    bool planarYuv() const { return layoutSubsampling(layout_) != kNotPlanarYuv; }
    std::size_t bytesHeld() const;

private:
    bool direct(const ColourControls& colours) const { return layout_ == 2 && colours.neutral(); }
    bool validPlanes(const void* const planes[3], const int pitches[3]) const;
    bool uploadYuv(const void* const planes[3], const int pitches[3]);
    // Allocates the copy's buffers if needed.
    void prepareYuvCopy();
    int chromaRows() const;  // of the plane the copy holds
    // Drops a borrowed frame: the copy then counts as the whole frame.
    void forgetBorrowed();
    void copyRegion(const CopyRegion& region);
    // Levels: where they sit (setFormat), and rows of their copy made from the frame's planes
    // (rows and block rows of the copy, which may hold both levels).
    void placeLevels();
    CopyRows copyRows(bool chroma) const;
    void copyLevelLumaRow(const uint8_t* y, std::ptrdiff_t pitch, int row, int first, int last);
    void copyLevelChromaRow(const uint8_t* u, const uint8_t* v, std::ptrdiff_t pu,
                            std::ptrdiff_t pv, int row, int first, int last);
    // Calls fn(part) for parts in [0, parts) on the pool, or inline without one.
    template <typename Fn>
    void forParts(int parts, Fn&& fn) {
        if (pool_)
            pool_->run(parts, fn);
        else
            for (int i = 0; i < parts; ++i) fn(i);
    }
    // Copies luma pair rows and chroma block rows, each over a range of columns.
    void copyLumaRow(const uint8_t* y, std::ptrdiff_t pitch, int row, int first, int last);
    void copyChromaRow(const uint8_t* u, const uint8_t* v, std::ptrdiff_t pu, std::ptrdiff_t pv,
                       int row, int first, int last);

    WorkerPool* pool_ = nullptr;
    int layout_ = 2;
    int width_ = 0;
    int height_ = 0;
    bool hasFrame_ = false;
    bool converted_ = false;
    // Plane 0 of 4-byte layouts is stored as texels (with the zero tail); other planes as bytes.
    TexelBuffer packed_;
    std::vector<uint8_t> planes_[3];
    int planePitch_[3] = {0, 0, 0};
    TexelBuffer texels_;  // made by convertRows
    // Fixed-point conversion prepared by prepareConvert: out = k * in + bias, 16 fraction bits.
    int32_t k_[3][3] = {};
    int32_t bias_[3] = {};
    bool identity_ = true;
    // Planar YUV: the luma pairs and chroma blocks of YuvImage (chroma rows 2 * chromaPitch_
    // bytes apart, the first sample at 2 * chromaOrigin_).
    LargeBuffer luma_, chroma_;
    int lumaPitch_ = 0;
    int chromaPitch_ = 0;
    std::size_t chromaOrigin_ = 0;
    // A borrowed planar YUV frame, and how much of it the copy holds: all of it, or the
    // regions of the generations in copiedRegions_ (0: none).
    const uint8_t* borrowed_[3] = {nullptr, nullptr, nullptr};
    int borrowedPitch_[3] = {0, 0, 0};
    bool copiedWhole_ = true;
    uint64_t copiedRegions_[4] = {0, 0, 0, 0};
    // The levels: their number (0 for frames too small), their place in the copy (rows from
    // their rows of the copy) and the size of their chroma planes.
    int levels_ = 0;
    LevelGeometry level_[kMaxLevels];
    int levelRow_[kMaxLevels] = {0, 0};
    int copyRows_ = 0;        // luma pair rows, the levels' included
    int copyChromaRows_ = 0;  // chroma block rows of the plane and the levels, from row 0
    int levelChromaW_[kMaxLevels] = {0, 0}, levelChromaH_[kMaxLevels] = {0, 0};
    // Names the copy in progress, so that level rows a thread kept from another copy (another
    // frame, perhaps in the same memory) are never reused.
    uint64_t copySerial_ = 0;
    bool levelsWanted_ = false;
    // The copy holds the levels wherever draws read them: made by a whole copy, or by the
    // region copies of a borrowed frame (each plan's region names the level rows it reads).
    bool levelsMade_ = false;
};

}  // namespace dwrp
