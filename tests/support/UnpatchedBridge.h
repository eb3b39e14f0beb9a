#pragma once

// The framework's completion path as it was before the project's patches, written
// out again as the reference the patched path is pinned against (tests) and timed
// against (benchmarks): JSON written one character at a time through a String each,
// the event script made with String::replace and String::quoted, and the Linux pipe
// message behind its length. Where the old path was broken (a length in characters
// in front of UTF-8 bytes) the reference is the corrected one: the length in bytes.

#include <juce_core/juce_core.h>

#include <cstring>

namespace unpatched
{
/** The old JSON string writer: one character at a time, each through a String. */
inline void writeJsonString (juce::OutputStream& out, juce::String::CharPointerType t, juce::JSON::Encoding encoding)
{
    const auto writeEscaped = [&] (unsigned short value)
    {
        out << "\\u" << juce::String::toHexString ((int) value).paddedLeft ('0', 4);
    };

    for (;;)
    {
        const auto c = t.getAndAdvance();

        switch (c)
        {
            case 0: return;
            case '\"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b";  break;
            case '\f': out << "\\f";  break;
            case '\t': out << "\\t";  break;
            case '\r': out << "\\r";  break;
            case '\n': out << "\\n";  break;

            default:
                if (juce::CharacterFunctions::isAsciiControlCharacter (c))
                    writeEscaped ((unsigned short) c);
                else if (encoding == juce::JSON::Encoding::utf8 || juce::CharacterFunctions::isAscii (c))
                    out << juce::String::charToString (c);
                else if (juce::CharacterFunctions::isPartOfBasicMultilingualPlane (c))
                    writeEscaped ((unsigned short) c);
                else
                {
                    juce::CharPointer_UTF16::CharType units[2] = {};
                    juce::CharPointer_UTF16 (units).write (c);
                    writeEscaped ((unsigned short) units[0]);
                    writeEscaped ((unsigned short) units[1]);
                }
                break;
        }
    }
}

/** The old JSON writer for the values a completion carries. Numbers are written by
    the framework's own writer, which the patches leave alone.
*/
inline void writeJson (juce::OutputStream& out, const juce::var& v, const juce::JSON::FormatOptions& format)
{
    using Spacing = juce::JSON::Spacing;
    const auto multiLine = format.getSpacing() == Spacing::multiLine;
    const auto inner = format.withIndentLevel (format.getIndentLevel() + 2);

    const auto separator = [&]
    {
        out << ",";
        if (format.getSpacing() == Spacing::singleLine) out << ' ';
        if (multiLine) out << juce::newLine;
    };

    if (v.isString())
    {
        out << '"';
        writeJsonString (out, v.toString().getCharPointer(), format.getEncoding());
        out << '"';
    }
    else if (auto* array = v.getArray())
    {
        out << '[';

        if (! array->isEmpty())
        {
            if (multiLine) out << juce::newLine;

            for (int i = 0; i < array->size(); ++i)
            {
                if (multiLine) out.writeRepeatedByte (' ', (size_t) inner.getIndentLevel());
                writeJson (out, array->getReference (i), inner);

                if (i < array->size() - 1) separator();
                else if (multiLine) out << juce::newLine;
            }

            if (multiLine) out.writeRepeatedByte (' ', (size_t) format.getIndentLevel());
        }

        out << ']';
    }
    else if (auto* object = v.getDynamicObject())
    {
        out << '{';
        if (multiLine) out << juce::newLine;

        const auto& properties = object->getProperties();

        for (int i = 0; i < properties.size(); ++i)
        {
            if (multiLine) out.writeRepeatedByte (' ', (size_t) inner.getIndentLevel());
            out << '"';
            writeJsonString (out, properties.getName (i).toString().getCharPointer(), format.getEncoding());
            out << "\":";
            if (format.getSpacing() != Spacing::none) out << ' ';
            writeJson (out, properties.getValueAt (i), inner);

            if (i < properties.size() - 1) separator();
            else if (multiLine) out << juce::newLine;
        }

        if (multiLine) out.writeRepeatedByte (' ', (size_t) format.getIndentLevel());
        out << '}';
    }
    else
    {
        juce::JSON::writeToStream (out, v, format);
    }
}

inline juce::String jsonText (const juce::var& v, juce::JSON::Spacing spacing,
                              juce::JSON::Encoding encoding = juce::JSON::Encoding::utf8)
{
    juce::MemoryOutputStream out;
    writeJson (out, v, juce::JSON::FormatOptions{}.withSpacing (spacing).withEncoding (encoding));
    return out.toUTF8();
}

/** String::replace's result, in time proportional to the text (for long texts, where
    String::replace itself would take hours).
*/
inline juce::String replaceAll (const juce::String& text, char from, const char* to)
{
    juce::MemoryOutputStream out;
    const auto* p = text.toRawUTF8();

    for (auto* run = p;; ++p)
    {
        if (*p == from || *p == 0)
        {
            out.write (run, (size_t) (p - run));

            if (*p == 0)
                break;

            out << to;
            run = p + 1;
        }
    }

    return out.toUTF8();
}

/** The old emitEvent's script; with useStringReplace, through String::replace itself. */
inline juce::String emitByBackendScript (const juce::Identifier& eventId, const juce::var& object, bool useStringReplace)
{
    const auto objectAsString = jsonText (object, juce::JSON::Spacing::singleLine);
    const auto escaped = useStringReplace ? objectAsString.replace ("\\", "\\\\").replace ("'", "\\'")
                                          : replaceAll (replaceAll (objectAsString, '\\', "\\\\"), '\'', "\\'");

    return "window.__JUCE__.backend.emitByBackend(" + eventId.toString().quoted() + ", "
         + escaped.quoted ('\'') + ");";
}

/** The old Linux pipe message, with the length in bytes. */
inline juce::MemoryBlock pipeMessage (const juce::String& cmd, const juce::var& params)
{
    juce::DynamicObject::Ptr obj = new juce::DynamicObject;
    obj->setProperty ("cmd", cmd);

    if (! params.isVoid())
        obj->setProperty ("params", params);

    const auto json = jsonText (juce::var (obj.get()), juce::JSON::Spacing::multiLine);
    const auto length = json.getNumBytesAsUTF8();

    juce::MemoryBlock message (sizeof (size_t) + length);
    message.copyFrom (&length, 0, sizeof (size_t));
    message.copyFrom (json.toRawUTF8(), sizeof (size_t), length);
    return message;
}
} // namespace unpatched

namespace juce::detail
{
    // The patched framework's functions that these references pin.
    String makeEmitByBackendScript (const Identifier& eventId, const var& object);

    void writeEmitByBackendScript (OutputStream& script, const Identifier& eventId, const var& object);
    size_t estimateEmitByBackendScriptSize (const var& object);

   #if JUCE_LINUX
    // Linux's browser only
    MemoryBlock makeBrowserPipeMessage (const String& cmd, const var& params);
    MemoryBlock makeBrowserPipeScriptMessage (bool requireCallback, size_t scriptSizeEstimate,
                                              const std::function<void (OutputStream&)>& writeScript);
    std::pair<StringRef, const char*> splitBrowserPipeMessage (const char* message, size_t size);
   #endif
}

/** A long text of mostly plain characters, with characters beyond ASCII throughout
    and, here and there, every character that JSON or the script's literal escapes:
    the same text for the same length and seed.
*/
inline juce::String makeLongText (size_t numChars, juce::uint32 seed, int escapesPerMillion)
{
    static const juce::juce_wchar plain[] { 'a', 'b', 'Q', 'z', '0', '9', '+', '/', '=', ' ', 0xe9, 0x65e5, 0x1f600, 0x2028 };
    static const juce::juce_wchar escaped[] { '"', '\\', '\'', '\n', '\r', '\t', '\b', '\f', 1, 0x1f, 0x7f };

    juce::MemoryOutputStream out (numChars + 1024);
    auto state = seed;

    for (size_t i = 0; i < numChars; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const auto pick = state >> 8;
        const auto c = (int) (pick % 1000000u) < escapesPerMillion ? escaped[pick % std::size (escaped)]
                                                                  : plain[pick % std::size (plain)];
        out.appendUTF8Char (c);
    }

    return out.toUTF8();
}

/** A 64-bit FNV-1a digest in hex: enough to pin long outputs recorded elsewhere. */
inline juce::String fnv1a64Of (const std::string& bytes)
{
    juce::uint64 hash = 14695981039346656037ull;

    for (auto b : bytes)
        hash = (hash ^ (juce::uint8) b) * 1099511628211ull;

    return juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16);
}
