/*
 * Holds the two out-of-line steps of the state check: one confirms that every UTF-8 sequence in
 * raw bytes is whole and has a usable lead byte, the other reads a block's header and passes its
 * text, up to the first zero byte, to the step-by-step check.
 */
#include "processor/QBStateTextCheck.h"

#include <cstring>

bool QBStateTextCheck::hasWholeUtf8Sequences (const char* bytes, size_t numBytes) noexcept
{
    for (size_t i = 0; i < numBytes;)
    {
        const auto lead = static_cast<unsigned char> (bytes[i++]);

        if (lead < 0x80)
            continue;

        // Lead bytes from 0x80 to 0xc1 and above 0xf4 cannot start a sequence.
        if (lead < 0xc2 || lead > 0xf4)
            return false;

        // For example, 0xe2 needs two following bytes of the form 10xxxxxx; a sequence cut off by
        // the end fails.
        for (auto n = lead >= 0xf0 ? 3 : (lead >= 0xe0 ? 2 : 1); n > 0; --n, ++i)
            if (i >= numBytes || (static_cast<unsigned char> (bytes[i]) & 0xc0) != 0x80)
                return false;
    }

    return true;
}

bool QBStateTextCheck::isReadableBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4));

    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356 || length <= 0)
        return false;

    // The text ends at its first zero byte, as JUCE's string does.
    const auto* text = bytes + 8;
    // The length field may claim more than the block holds: with 20 bytes and a length of 100,
    // only 12 are scanned.
    const auto numBytes = static_cast<size_t> (juce::jmin (sizeInBytes - 8, length));
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, numBytes));

    return QBStateTextCheck (text, zero != nullptr ? static_cast<size_t> (zero - text) : numBytes).isReadable();
}
