#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// A saved state is a few hundred bytes of plain XML. JUCE's XML reader is
// lenient and recursive: it reads past the end of a text whose last UTF-8
// sequence is cut short, recurses once per nesting level and per entity
// expansion, loops for ever on text that follows a processing instruction,
// and some of its steps and those after it grow with the square of the
// text. So a state text is first checked here, and only what this check
// follows step by step the way JUCE's reader will is handed to it.
class QBStateTextCheck final
{
public:
    /** True when the text of a "VC2!" state block is one that JUCE's reader
        will read as this check has followed it; everything else is refused
        like text that is not XML. */
    static bool isReadableBlock (const void* data, int sizeInBytes);

    static constexpr size_t maxStateTextBytes = 64 * 1024;
    static constexpr int maxStateNestingDepth = 256;

    QBStateTextCheck (const char* textToCheck, size_t numBytes) noexcept
        : text (textToCheck), size (numBytes)
    {
    }

    bool isReadable() noexcept
    {
        if (size > maxStateTextBytes || ! hasWholeUtf8Sequences (text, size))
            return false;

        // The declaration, comments and instructions before the root;
        // a document type is refused with everything else unexpected.
        if (! skipSpaceAndMarkup() || at (pos) != '<')
            return false;

        for (;;)
        {
            auto isEmptyElement = false;

            if (! skipStartTag (isEmptyElement))
                return false;

            if (isEmptyElement)
            {
                if (depth == 0)
                    return true;
            }
            else if (++depth > maxStateNestingDepth)
            {
                return false;
            }

            if (! skipContentUpToChild())
                return false;

            if (depth == 0)
                return true;
        }
    }

private:
    static bool hasWholeUtf8Sequences (const char* bytes, size_t numBytes) noexcept;

    char at (size_t i) const noexcept   { return i < size ? text[i] : '\0'; }

    bool startsWith (size_t i, const char* prefix) const noexcept
    {
        for (; *prefix != '\0'; ++prefix, ++i)
            if (at (i) != *prefix)
                return false;

        return true;
    }

    bool startsWithIgnoringCase (size_t i, const char* lowerCasePrefix) const noexcept
    {
        for (; *lowerCasePrefix != '\0'; ++lowerCasePrefix, ++i)
        {
            const auto c = at (i);

            if ((c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c) != *lowerCasePrefix)
                return false;
        }

        return true;
    }

    static bool isSpace (char c) noexcept   { return c == ' ' || (c >= 9 && c <= 13); }

    static bool isNameCharacter (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '_' || c == '-' || c == ':' || c == '.';
    }

    void skipSpace() noexcept
    {
        while (isSpace (at (pos)))
            ++pos;
    }

    bool skipPast (size_t from, const char* terminator) noexcept
    {
        for (auto i = from; i < size; ++i)
        {
            if (startsWith (i, terminator))
            {
                pos = i + std::strlen (terminator);
                return true;
            }
        }

        return false;
    }

    bool skipSpaceAndMarkup() noexcept
    {
        for (;;)
        {
            skipSpace();

            if (startsWith (pos, "<!--"))
            {
                if (! skipPast (pos + 4, "-->"))
                    return false;
            }
            else if (startsWith (pos, "<?"))
            {
                if (! skipPast (pos + 2, "?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    // Names of other than ASCII characters are refused: whether JUCE's
    // reader takes such a character into a name depends on the locale.
    bool skipName() noexcept
    {
        const auto start = pos;

        while (isNameCharacter (at (pos)))
            ++pos;

        return pos != start && static_cast<unsigned char> (at (pos)) < 0x80;
    }

    // Only the references JUCE's reader resolves without a document type.
    bool skipReference() noexcept
    {
        auto i = pos + 1;

        for (auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWithIgnoringCase (i, name))
            {
                pos = i + std::strlen (name);
                return true;
            }
        }

        if (at (i++) != '#')
            return false;

        const auto isHex = at (i) == 'x' || at (i) == 'X';

        if (isHex)
            ++i;

        const auto digitsStart = i;

        while (isHex ? juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (at (i))) >= 0
                     : (at (i) >= '0' && at (i) <= '9'))
            ++i;

        const auto numDigits = i - digitsStart;

        if (at (i) != ';' || numDigits > (isHex ? 8u : 12u) || (! isHex && numDigits == 0))
            return false;

        pos = i + 1;
        return true;
    }

    bool skipStartTag (bool& isEmptyElement) noexcept
    {
        ++pos;
        skipSpace();

        if (! skipName())
            return false;

        for (;;)
        {
            skipSpace();

            if (startsWith (pos, "/>"))
            {
                pos += 2;
                isEmptyElement = true;
                return true;
            }

            if (at (pos) == '>')
            {
                ++pos;
                return true;
            }

            if (! skipName())
                return false;

            skipSpace();

            if (at (pos) != '=')
                return false;

            ++pos;
            skipSpace();

            const auto quote = at (pos);

            if (quote != '"' && quote != '\'')
                return false;

            for (++pos; at (pos) != quote;)
            {
                if (pos >= size)
                    return false;

                if (at (pos) != '&')
                    ++pos;
                else if (! skipReference())
                    return false;
            }

            ++pos;
        }
    }

    // Leaves pos at the '<' of the next child element, or depth at 0 once
    // the root has closed (JUCE's reader stops there).
    bool skipContentUpToChild() noexcept
    {
        for (;;)
        {
            while (pos < size && at (pos) != '<')
            {
                if (at (pos) != '&')
                    ++pos;
                else if (! skipReference())
                    return false;
            }

            if (pos >= size)
                return false;

            if (startsWith (pos, "<!--"))
            {
                if (! skipPast (pos + 4, "-->"))
                    return false;
            }
            else if (startsWith (pos, "<?"))
            {
                // JUCE's reader loops for ever on text after an instruction.
                if (! skipSpaceAndMarkup() || at (pos) != '<')
                    return false;
            }
            else if (startsWith (pos, "<![CDATA["))
            {
                if (! skipPast (pos + 9, "]]>"))
                    return false;
            }
            else if (startsWith (pos, "</"))
            {
                // JUCE's reader takes any closing tag as the one it expects;
                // without its '>' every open element ends there.
                if (! skipPast (pos, ">") || --depth == 0)
                {
                    depth = 0;
                    return true;
                }
            }
            else
            {
                return at (pos + 1) != '!';
            }
        }
    }

    const char* text;
    size_t size;
    size_t pos = 0;
    int depth = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QBStateTextCheck)
};
