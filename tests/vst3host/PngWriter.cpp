/*
 * Encodes an RgbImage as a PNG file with zlib. writePng builds three chunks in order (the header
 * with the size and pixel format, one data chunk with every row deflated together, and the empty
 * end chunk) after the PNG signature. appendChunk frames each chunk with its length and CRC, and
 * appendBigEndian writes every integer most significant byte first, as PNG requires. The image's
 * rgb must hold width × height × 3 bytes, row after row from the top.
 */
#include "EditorWindow.h"

#include <zlib.h>

#include <fstream>
#include <string>

namespace vst3host
{
    namespace
    {
        // Pushes four bytes, from the high one down: 258 becomes 00 00 01 02.
        void appendBigEndian (std::vector<std::uint8_t>& out, std::uint32_t value)
        {
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back (static_cast<std::uint8_t> (value >> shift));
        }

        // The length counts only the data, and the CRC covers the four type bytes and the data but
        // not the length. That is why typeStart is recorded before the type goes in.
        void appendChunk (std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
        {
            appendBigEndian (out, static_cast<std::uint32_t> (data.size()));

            const auto typeStart = out.size();
            out.insert (out.end(), type, type + 4);
            out.insert (out.end(), data.begin(), data.end());

            // crc32 (0, nullptr, 0) yields zlib's starting value. The sum then runs over
            // everything from typeStart to the end.
            const auto crc = crc32 (crc32 (0L, nullptr, 0), out.data() + typeStart, static_cast<uInt> (out.size() - typeStart));
            appendBigEndian (out, static_cast<std::uint32_t> (crc));
        }
    }

    bool writePng (const RgbImage& image, const char* path)
    {
        std::vector<std::uint8_t> header;
        appendBigEndian (header, static_cast<std::uint32_t> (image.width));
        appendBigEndian (header, static_cast<std::uint32_t> (image.height));
        header.insert (header.end(), { 8, 2, 0, 0, 0 }); // 8 bits, RGB, deflate, no filter, no interlace

        // Each row starts with its filter type, 0: none.
        const auto rowBytes = static_cast<size_t> (image.width) * 3;
        std::vector<std::uint8_t> raw;

        // Builds the stream that deflate compresses: each row is one filter byte followed by width
        // × 3 pixel bytes. A 2 × 2 image gives 2 × (1 + 6) = 14 bytes.
        for (size_t row = 0; row < static_cast<size_t> (image.height); ++row)
        {
            raw.push_back (0);
            raw.insert (raw.end(), image.rgb.begin() + static_cast<std::ptrdiff_t> (row * rowBytes),
                        image.rgb.begin() + static_cast<std::ptrdiff_t> ((row + 1) * rowBytes));
        }

        // compressBound is the largest size deflate can produce for this input. compress2 lowers
        // compressedSize to the size it really used, and the resize below trims the buffer to
        // that.
        auto compressedSize = compressBound (static_cast<uLong> (raw.size()));
        std::vector<std::uint8_t> compressed (compressedSize);

        if (compress2 (compressed.data(), &compressedSize, raw.data(), static_cast<uLong> (raw.size()), Z_BEST_COMPRESSION) != Z_OK)
            return false;

        compressed.resize (compressedSize);

        std::vector<std::uint8_t> file { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        appendChunk (file, "IHDR", header);
        appendChunk (file, "IDAT", compressed);
        appendChunk (file, "IEND", {});

        // A path that cannot be opened leaves the stream failed, so good() reports false and
        // nothing claims success.
        std::ofstream out (path, std::ios::binary);
        out.write (reinterpret_cast<const char*> (file.data()), static_cast<std::streamsize> (file.size()));
        return out.good();
    }
}
