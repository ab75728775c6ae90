#include "engine/platform/Image.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"

namespace engine {

namespace {

// Ancillary chunks kept from one PNG (text, profiles, ...), and the bytes any one of them may
// take once decompressed: a picture needs none, a hostile one must not fill memory with them.
constexpr png_uint_32 kMaxPngChunks = 128;
constexpr png_alloc_size_t kMaxPngChunkBytes = 8u << 20;
// Scans of a progressive JPEG: a camera's has about ten; thousands of tiny scans would make
// one small file cost seconds of decoding.
constexpr int kMaxJpegScans = 256;
// JPEG quality of saved pictures (photos: no visible loss at a third of the size of 100).
constexpr int kJpegQuality = 90;

// A dot before the last slash belongs to a folder: "a.b/c" gives an empty extension, "a/B.PNG"
// gives ".png".
std::string lowerExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool sizeAllowed(long w, long h) {
    return w > 0 && h > 0 && w <= Image::kMaxSide && h <= Image::kMaxSide && w * h <= Image::kMaxPixels;
}

uint32_t bigEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// What a decoder hands back; owned by the caller, so a longjmp out of the decoder unwinds no
// C++ object of its frame.
struct Decoded {
    std::vector<unsigned char> pixels; // RGBA, zero until written: a picture cut short stays defined
    std::vector<unsigned char*> rows;
    int width = 0, height = 0;
    bool alpha = false;
    bool tooLarge = false;
    char error[JMSG_LENGTH_MAX] = "";
};

// ---- PNG -------------------------------------------------------------------------------------

struct PngSource {
    const unsigned char* data;
    size_t size, pos;
    Decoded* out;
};

[[noreturn]] void pngError(png_structp png, png_const_charp msg) {
    if (auto* src = static_cast<PngSource*>(png_get_error_ptr(png)))
        std::snprintf(src->out->error, sizeof src->out->error, "%s", msg ? msg : "");
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep to, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "picture data cut short");
    memcpy(to, src->data + src->pos, n);
    src->pos += n;
}

// Every chunk a PNG claims must lie inside the file. libpng takes the memory for an ancillary
// chunk (a text, a profile) by its claimed length before it reads a byte of it, whatever its
// chunk limit: a 200-byte file claiming a 2 GB text would have it allocate 2 GB. Image data may
// be cut short (the decoder then fills what is missing); nothing else may.
bool pngChunksFit(const unsigned char* data, size_t size, Decoded& out) {
    size_t at = 8; // the signature
    while (at + 8 <= size) {
        const uint32_t length = static_cast<uint32_t>(data[at]) << 24 | static_cast<uint32_t>(data[at + 1]) << 16 |
                                static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3];
        const bool imageData = std::memcmp(data + at + 4, "IDAT", 4) == 0;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
        if (length > size - at - 8) {
            if (imageData) return true;
            std::snprintf(out.error, sizeof out.error, "a chunk claims %u bytes past the end of the file", length);
            return false;
        }
        at += 12 + static_cast<size_t>(length); // length, type, data, CRC
    }
    return true;
}

bool decodePng(const unsigned char* data, size_t size, Decoded& out) {
    if (!pngChunksFit(data, size, out)) return false;
    PngSource src{data, size, 0, &out};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, pngRead);
    png_set_user_limits(png, Image::kMaxSide, Image::kMaxSide);
    png_set_chunk_cache_max(png, kMaxPngChunks);
    png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    if (!sizeAllowed(static_cast<long>(w), static_cast<long>(h))) {
        out.tooLarge = true;
        out.width = static_cast<int>(std::min<png_uint_32>(w, INT_MAX));
        out.height = static_cast<int>(std::min<png_uint_32>(h, INT_MAX));
        png_error(png, "too large");
    }
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    out.alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    // Every kind to 8-bit RGBA. Palette entries past the palette come out opaque black
    // (libpng keeps a full, zeroed palette), never memory past the palette.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((type & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (trns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if (!out.alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) png_error(png, "unexpected row layout");
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.pixels.assign(static_cast<size_t>(w) * h * 4, 0);
    out.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) out.rows[y] = out.pixels.data() + static_cast<size_t>(y) * w * 4;
    png_read_image(png, out.rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

struct PngSink {
    std::string* out;
};

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
    static_cast<PngSink*>(png_get_io_ptr(png))->out->append(reinterpret_cast<const char*>(data), n);
}

void pngFlush(png_structp) {}

[[noreturn]] void pngWriteError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// `rows` are width * comps bytes each, comps 3 (RGB) or 4 (RGBA).
bool encodePng(unsigned char* const* rows, int width, int height, int comps, std::string& out) {
    PngSink sink{&out};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngWriteError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 comps == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegErrors {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    Decoded* out;
};

[[noreturn]] void jpegError(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErrors*>(c->err);
    if (e->out) (*c->err->format_message)(c, e->out->error);
    longjmp(e->jump, 1);
}

// Warnings (data cut short, corrupt data) are not reported: the decoder carries on and fills
// what is missing itself.
void jpegMessage(j_common_ptr, int) {}

void jpegProgress(j_common_ptr c) {
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxJpegScans) {
        auto* e = reinterpret_cast<JpegErrors*>(c->err);
        if (e->out) std::snprintf(e->out->error, sizeof e->out->error, "more than %d scans", kMaxJpegScans);
        longjmp(e->jump, 1);
    }
}

void jpegErrors(JpegErrors& e, Decoded* out) {
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = jpegError;
    e.mgr.emit_message = jpegMessage;
    e.out = out;
}

bool decodeJpeg(const unsigned char* data, size_t size, Decoded& out, bool headerOnly) {
    jpeg_decompress_struct cinfo;
    JpegErrors err;
    jpeg_progress_mgr progress{};
    jpegErrors(err, &out);
    cinfo.err = &err.mgr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = jpegProgress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out.width = static_cast<int>(std::min<JDIMENSION>(cinfo.image_width, INT_MAX));
    out.height = static_cast<int>(std::min<JDIMENSION>(cinfo.image_height, INT_MAX));
    if (headerOnly || !sizeAllowed(out.width, out.height)) {
        out.tooLarge = !sizeAllowed(out.width, out.height);
        jpeg_destroy_decompress(&cinfo);
        return headerOnly && !out.tooLarge;
    }
    // Adobe's CMYK (stored inverted) is turned to RGB below; everything else comes as RGBA.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 4 || cinfo.output_width != cinfo.image_width ||
        cinfo.output_height != cinfo.image_height) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * out.width * 4;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    jpeg_destroy_decompress(&cinfo);
    if (cmyk) {
        for (size_t i = 0; i < out.pixels.size(); i += 4) {
            unsigned char* p = &out.pixels[i];
            const unsigned k = p[3];
            p[0] = static_cast<unsigned char>((p[0] * k + 127) / 255);
            p[1] = static_cast<unsigned char>((p[1] * k + 127) / 255);
            p[2] = static_cast<unsigned char>((p[2] * k + 127) / 255);
            p[3] = 255;
        }
    } else {
        for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255; // rows never reached
    }
    out.alpha = false;
    return true;
}

// `rgb` is width * height * 3 bytes.
bool encodeJpeg(const unsigned char* rgb, int width, int height, std::string& out) {
    jpeg_compress_struct cinfo;
    JpegErrors err;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpegErrors(err, nullptr);
    cinfo.err = &err.mgr;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    out.assign(reinterpret_cast<const char*>(buffer), length);
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return true;
}

} // namespace

Image::Format Image::detectFormat(const unsigned char* data, size_t size) {
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!data) return Format::Unknown;
    if (size >= 8 && memcmp(data, png, 8) == 0) return Format::Png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Format::Jpeg;
    return Format::Unknown;
}

void Image::reset() {
    // clear alone keeps the capacity; shrink_to_fit asks for the pixel memory to be given back.
    pixels_.clear();
    pixels_.shrink_to_fit();
    width_ = height_ = 0;
    format_ = Format::Unknown;
    hasAlpha_ = false;
}

bool Image::readSize(const unsigned char* data, size_t size, int& width, int& height) {
    width = height = 0;
    const Format fmt = detectFormat(data, size);
    if (fmt == Format::Png) {
        // The first chunk is IHDR: its width and height are the two words after the chunk's
        // length and name.
        if (size < 24 || memcmp(data + 12, "IHDR", 4) != 0) return false;
        const uint32_t w = bigEndian32(data + 16), h = bigEndian32(data + 20);
        if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX) return false;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        return true;
    }
    if (fmt == Format::Jpeg) {
        Decoded d;
        decodeJpeg(data, size, d, true);
        width = d.width;
        height = d.height;
        return width > 0 && height > 0;
    }
    return false;
}

bool Image::initWithImageData(const unsigned char* data, size_t size) {
    reset();
    // Only PNG and JPEG, told by their leading bytes, reach a decoder: random bytes are never
    // mistaken for a picture.
    const Format fmt = detectFormat(data, size);
    if (fmt == Format::Unknown) return false;
    // The header's size first: no decoder starts on a picture that could not be kept.
    int w = 0, h = 0;
    if (!readSize(data, size, w, h)) return false;
    if (!sizeAllowed(w, h)) {
        log("image of %d x %d refused: too large", w, h);
        return false;
    }
    Decoded d;
    const bool ok = fmt == Format::Png ? decodePng(data, size, d) : decodeJpeg(data, size, d, false);
    if (d.tooLarge) log("image of %d x %d refused: too large", d.width, d.height);
    if (!ok) return false;
    pixels_ = std::move(d.pixels);
    width_ = d.width;
    height_ = d.height;
    format_ = fmt;
    hasAlpha_ = d.alpha;
    return true;
}

bool Image::initWithImageFile(const std::string& path) {
    std::string bytes;
    if (!FileUtils::getInstance()->getFileData(path, bytes)) {
        reset();
        return false;
    }
    return initWithImageData(bytes);
}

// The source must not be this image's own getData(), because reset empties the pixels before the
// copy is made.
bool Image::initWithRawData(const unsigned char* rgba, int width, int height) {
    reset();
    if (!rgba || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<long>(width) * height > kMaxPixels)
        return false;
    pixels_.assign(rgba, rgba + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    width_ = width;
    height_ = height;
    format_ = Format::Raw;
    hasAlpha_ = true;
    return true;
}

bool Image::saveToFile(const std::string& path, bool toRGB) const {
    if (pixels_.empty() || path.empty()) return false;
    const std::string ext = lowerExtension(path);
    const bool jpeg = ext == ".jpg" || ext == ".jpeg";
    if (!jpeg && ext != ".png") {
        log("cannot save image %s: unknown extension", path.c_str());
        return false;
    }
    const int comps = (jpeg || toRGB) ? 3 : 4;
    std::vector<unsigned char> rgb;
    const unsigned char* src = pixels_.data();
    if (comps == 3) {
        rgb.resize(static_cast<size_t>(width_) * height_ * 3);
        for (size_t i = 0, n = static_cast<size_t>(width_) * height_; i < n; ++i) {
            rgb[i * 3] = pixels_[i * 4];
            rgb[i * 3 + 1] = pixels_[i * 4 + 1];
            rgb[i * 3 + 2] = pixels_[i * 4 + 2];
        }
        src = rgb.data();
    }
    std::string encoded;
    bool ok;
    if (jpeg) {
        ok = encodeJpeg(src, width_, height_, encoded);
    } else {
        std::vector<unsigned char*> rows(static_cast<size_t>(height_));
        for (int y = 0; y < height_; ++y)
            rows[static_cast<size_t>(y)] = const_cast<unsigned char*>(src) + static_cast<size_t>(y) * width_ * comps;
        ok = encodePng(rows.data(), width_, height_, comps, encoded);
    }
    if (!ok || encoded.empty()) {
        log("cannot encode image %s", path.c_str());
        return false;
    }
    return FileUtils::getInstance()->writeFile(path, encoded);
}

} // namespace engine
