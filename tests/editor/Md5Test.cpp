#include "support/FlacTool.h"

#include <editor/Md5.h>

#include <gtest/gtest.h>

using namespace vorlune::test;

namespace
{
juce::String hexOf (const std::array<juce::uint8, 16>& digest)
{
    return juce::String::toHexString (digest.data(), (int) digest.size(), 0);
}

/** The digest of the bytes handed over in pieces of `piece` bytes. */
juce::String digestInPieces (const juce::MemoryBlock& bytes, size_t piece)
{
    Md5 md5;

    for (size_t at = 0; at < bytes.getSize(); at += piece)
        md5.update (static_cast<const char*> (bytes.getData()) + at, juce::jmin (piece, bytes.getSize() - at));

    return hexOf (md5.finish());
}
} // namespace

TEST (Md5, DigestsOfTheStandardsExamples)
{
    struct Case { const char* text; const char* digest; };

    const Case cases[] =
    {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
    };

    for (const auto& c : cases)
    {
        const juce::MemoryBlock bytes (c.text, std::strlen (c.text));
        EXPECT_EQ (digestInPieces (bytes, 1), c.digest) << c.text;
        EXPECT_EQ (digestInPieces (bytes, 1000), c.digest) << c.text;
    }
}

// Every length around the ends of the first blocks, where the padding spills into a
// block of its own, and pieces that straddle them; md5sum gives the reference.
TEST (Md5, AnyLengthInAnyPiecesAgreesWithMd5sum)
{
    juce::Random random (42);

    for (size_t length = 0; length <= 200; ++length)
    {
        juce::MemoryBlock bytes (length);

        for (size_t i = 0; i < length; ++i)
            bytes[i] = (char) random.nextInt (256);

        juce::TemporaryFile file;
        {
            juce::FileOutputStream out (file.getFile());    // (replaceWithData would delete an empty file)
            ASSERT_TRUE (out.openedOk() && out.write (bytes.getData(), bytes.getSize()));
        }

        const auto reference = runTool ({ "md5sum", file.getFile().getFullPathName() }).output.substring (0, 32);
        ASSERT_EQ (reference.length(), 32);

        for (size_t piece : { (size_t) 1, (size_t) 7, (size_t) 63, (size_t) 64, (size_t) 65, (size_t) 1000 })
            EXPECT_EQ (digestInPieces (bytes, piece), reference) << length << " bytes in pieces of " << piece;
    }
}
