#pragma once
// PNG and JPEG files made field by field, for pictures no encoder would write: palettes too
// short for their indices, huge sizes that compress to nothing, chunks that lie.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <zlib.h>

namespace picturefiles {

inline void be32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// One chunk with its length and CRC; `badCrc` spoils the CRC.
inline std::string chunk(const char* type, const std::string& data, bool badCrc = false) {
    std::string s;
    be32(s, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    s += body;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    be32(s, static_cast<uint32_t>(crc ^ (badCrc ? 1 : 0)));
    return s;
}

inline std::string ihdr(uint32_t w, uint32_t h, int depth, int colorType, int interlace = 0) {
    std::string d;
    be32(d, w);
    be32(d, h);
    d += static_cast<char>(depth);
    d += static_cast<char>(colorType);
    d += '\0';
    d += '\0';
    d += static_cast<char>(interlace);
    return chunk("IHDR", d);
}

inline std::string zlibOf(const std::string& raw) {
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    out.resize(n);
    return out;
}

inline const std::string& signature() {
    static const std::string s("\x89PNG\r\n\x1a\n", 8);
    return s;
}

// A whole PNG: IHDR, the chunks given, one IDAT of `raw` (scanlines with their filter bytes),
// IEND.
inline std::string png(uint32_t w, uint32_t h, int depth, int colorType, const std::string& raw,
                       const std::string& chunksBeforeData = "", int interlace = 0) {
    return signature() + ihdr(w, h, depth, colorType, interlace) + chunksBeforeData + chunk("IDAT", zlibOf(raw)) +
           chunk("IEND", "");
}

// An RGBA picture of w x h transparent black pixels: a few hundred KB however large it is.
inline std::string blankPng(uint32_t w, uint32_t h) {
    z_stream z{};
    deflateInit(&z, 9);
    const std::string row(1 + static_cast<size_t>(w) * 4, '\0');
    std::string out;
    std::vector<unsigned char> buf(1 << 16);
    for (uint32_t y = 0; y <= h; ++y) {
        const bool last = y == h;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return signature() + ihdr(w, h, 8, 6) + chunk("IDAT", out) + chunk("IEND", "");
}

// A JPEG of `comps` components (3: RGB, 4: Adobe CMYK) from interleaved samples.
inline std::string jpeg(int w, int h, int comps, const std::vector<unsigned char>& samples) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&c, &buf, &len);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = comps;
    c.in_color_space = comps == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&samples[static_cast<size_t>(c.next_scanline) * w * comps]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<const char*>(buf), len);
    jpeg_destroy_compress(&c);
    free(buf);
    return out;
}

} // namespace picturefiles
