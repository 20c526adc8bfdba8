// Images from "BITMAP" resources: the .bmp file format, uncompressed, 1, 4, 8, 24 and
// 32 bits a pixel, rows bottom-up (or top-down for a negative height).
#include "platform/toolkit/AfxInternal.h"

#include <limits>
#include <memory>

namespace {

// Turns the bytes of a bitmap resource into rows of 32-bit pixels, top row first, which CBitmap
// then owns. LoadBitmap finds the resource, decodeBmp checks each size and offset against the data
// before reading there, and one failed check rejects the whole image. A new image replaces the
// held one only after it has decoded completely, so a failed load leaves the old picture in place.
// An image is reported to afx::forgetImage before it is deleted.
std::uint32_t le(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// nullptr when the data is no image of a supported kind.
std::unique_ptr<AfxImage> decodeBmp(const unsigned char* data, std::size_t size) {
    // 14 bytes of file header plus 12 for the smallest info header, so the two fields read next
    // lie inside the data.
    if (!data || size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return nullptr;
    const std::uint32_t pixelOffset = le(data + 10, 4);
    const std::uint32_t headerSize = le(data + 14, 4);
    // Sizes 13 to 39 are refused because the longer layout is read up to byte 36 of the header.
    if (headerSize != 12 && headerSize < 40) return nullptr;
    if (14 + static_cast<std::size_t>(headerSize) > size) return nullptr;
    const unsigned char* h = data + 14;
    std::int64_t width, height;
    unsigned bits, compression = 0;
    std::uint32_t colours = 0;
    std::size_t paletteEntry;
    if (headerSize == 12) {  // the old core header
        width = le(h + 4, 2);
        // The sign carries the row order: 0xFFFE becomes -2, two rows stored top-down.
        height = static_cast<std::int16_t>(le(h + 6, 2));
        if (le(h + 8, 2) != 1) return nullptr;
        bits = le(h + 10, 2);
        paletteEntry = 3;
    } else {
        width = static_cast<std::int32_t>(le(h + 4, 4));
        height = static_cast<std::int32_t>(le(h + 8, 4));
        if (le(h + 12, 2) != 1) return nullptr;
        bits = le(h + 14, 2);
        compression = le(h + 16, 4);
        colours = le(h + 32, 4);
        paletteEntry = 4;
    }
    if (compression != 0) return nullptr;  // run-length and bit-field images: not supported
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return nullptr;
    const bool topDown = height < 0;
    // The 64-bit type lets even the lowest 32-bit height be negated without overflow.
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return nullptr;

    std::vector<std::uint32_t> palette;
    if (bits <= 8) {
        const std::uint32_t maxColours = 1u << bits;
        // Zero stands for a full table, such as 256 entries at 8 bits; the core header has no
        // count and always takes this path.
        if (colours == 0) colours = maxColours;
        if (colours > maxColours) return nullptr;
        const std::size_t start = 14 + headerSize;
        if (start + colours * paletteEntry > size) return nullptr;
        for (std::uint32_t i = 0; i < colours; ++i) {
            const unsigned char* p = data + start + i * paletteEntry;
            // Entries are stored blue, green, red; the top byte is set to make each colour opaque.
            palette.push_back(0xFF000000u | (std::uint32_t(p[2]) << 16) |
                              (std::uint32_t(p[1]) << 8) | p[0]);
        }
    }
    // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8 words, 32
    // bytes.
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    // The offset is tested first so that the subtraction cannot wrap.
    if (pixelOffset > size || stride * static_cast<std::size_t>(height) > size - pixelOffset)
        return nullptr;

    auto image = std::make_unique<AfxImage>();
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->pixels.resize(static_cast<std::size_t>(width * height));
    for (std::int64_t row = 0; row < height; ++row) {
        // With 3 rows stored bottom-up, output row 0 reads stored row 2.
        const std::int64_t stored = topDown ? row : height - 1 - row;
        const unsigned char* line = data + pixelOffset + static_cast<std::size_t>(stored) * stride;
        std::uint32_t* out = image->pixels.data() + row * width;
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint32_t pixel;
            if (bits <= 8) {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                // The leftmost pixel is in the high bits: at 4 bits, x = 1 gives shift 8 - 4 - 4 =
                // 0, the low half of the byte.
                const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
                const unsigned index = (line[bit / 8] >> shift) & ((1u << bits) - 1);
                // The table may hold fewer colours than the bits can address.
                if (index >= palette.size()) return nullptr;
                pixel = palette[index];
            } else {
                const unsigned char* p = line + x * (bits / 8);
                pixel = 0xFF000000u | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
            }
            out[x] = pixel;
        }
    }
    return image;
}

}  // namespace

CBitmap::CBitmap() = default;

CBitmap::~CBitmap() {
    if (!image_) return;
    // No button keeps showing an image that is gone.
    afx::forgetImage(image_);
    delete image_;
}

bool CBitmap::LoadBitmap(int resourceId) {
    const AfxResource* resource = AfxFindResource("BITMAP", resourceId);
    if (!resource) return false;
    std::unique_ptr<AfxImage> image = decodeBmp(resource->data, resource->size);
    if (!image) return false;
    if (image_) {
        afx::forgetImage(image_);
        delete image_;
    }
    image_ = image.release();
    return true;
}

int CBitmap::width() const { return image_ ? image_->width : 0; }
int CBitmap::height() const { return image_ ? image_->height : 0; }

const std::vector<std::uint32_t>& CBitmap::pixels() const {
    // Static, so the returned reference stays valid when there is no image.
    static const std::vector<std::uint32_t> none;
    return image_ ? image_->pixels : none;
}
