/*
 * Checks that FileReplacement writes bytes through its stream and that replaceTarget then puts a
 * new, complete regular file at the target name. Whatever stood at the name before is replaced.
 * Hard and symbolic links are never followed, so a file in the neighbouring "elsewhere" folder
 * must stay byte-for-byte unchanged. A replacement that fails, or that is never committed, must
 * leave the folder as it was, with no new file. The fixture creates a fresh temporary root for
 * each test and deletes it afterwards.
 */
#include <editor/FileReplacement.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
    std::optional<std::string> contentOfRegularFile (const fs::path& path)
    {
        std::error_code error;

        // symlink_status does not follow links, so a link, a folder or a missing name all give
        // nullopt rather than the content of whatever the link points to.
        if (! fs::is_regular_file (fs::symlink_status (path, error)))
            return std::nullopt;

        std::ifstream in (path, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), {});
    }

    void putFile (const fs::path& path, const std::string& bytes)
    {
        // The temporary stream is flushed and closed at the end of the statement.
        std::ofstream (path, std::ios::binary) << bytes;
    }

    std::vector<std::string> entriesOf (const fs::path& folder)
    {
        std::vector<std::string> names;

        for (auto& entry : fs::directory_iterator (folder))
            names.push_back (entry.path().filename().string());

        std::sort (names.begin(), names.end());
        return names;
    }

    juce::File asFile (const fs::path& path)
    {
        return juce::File (juce::String (path.string()));
    }

    /** Writes bytes through the stream in pieces of every size: single bytes, pieces
        smaller than the buffer, and pieces larger than it.
    */
    void writeInPieces (juce::OutputStream& out, const std::string& bytes)
    {
        // The sizes repeat in this order until every byte is written, and the last piece is cut to
        // what remains. This exercises writes just below, at and well above the buffer size.
        const size_t sizes[] = { 1, 3, 100, FileReplacement::bufferSize - 1, FileReplacement::bufferSize,
                                 3 * FileReplacement::bufferSize + 5, 7 };
        size_t done = 0;

        for (size_t i = 0; done < bytes.size(); ++i)
        {
            const auto size = std::min (sizes[i % std::size (sizes)], bytes.size() - done);

            // Single bytes go through writeByte, so that path is covered as well as write.
            if (size == 1)
                out.writeByte (bytes[done]);
            else
                out.write (bytes.data() + done, size);

            done += size;
        }
    }

    std::string someBytes (size_t size)
    {
        std::string bytes;
        // A fixed seed gives the same bytes on every call, so content made twice compares equal.
        juce::Random random (7);

        for (size_t i = 0; i < size; ++i)
            bytes += (char) random.nextInt (256);

        return bytes;
    }
}

class FileReplacementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto pattern = fs::temp_directory_path().string() + "/vorlune-replacement-test-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, which works because the string's buffer is
        // writable.
        ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
        root = pattern;
        folder = root / "folder";
        elsewhere = root / "elsewhere";
        fs::create_directory (folder);
        fs::create_directory (elsewhere);
        putFile (elsewhere / "victim", untouched);
    }

    void TearDown() override
    {
        std::error_code error;
        fs::remove_all (root, error);
    }

    void expectElsewhereUntouched()
    {
        EXPECT_EQ (contentOfRegularFile (elsewhere / "victim"), untouched);
        EXPECT_EQ (entriesOf (elsewhere), std::vector<std::string> { "victim" });
    }

    fs::path root, folder, elsewhere;
    const std::string untouched = "outside the folder, must stay";
};

TEST_F (FileReplacementTest, PutsANewRegularFileAtTheNameWhateverStoodThere)
{
    const auto content = someBytes (200000);

    struct Case
    {
        const char* what;
        std::function<void (const fs::path&)> place;
    };

    const Case cases[] {
        { "nothing",                [] (const fs::path&) {} },
        { "a longer regular file",  [] (const fs::path& at) { putFile (at, std::string (300000, 'x')); ::chmod (at.c_str(), 0600); } },
        { "an empty file",          [] (const fs::path& at) { putFile (at, ""); } },
        { "a hard link",            [this] (const fs::path& at) { fs::create_hard_link (elsewhere / "victim", at); } },
        { "a symbolic link",        [this] (const fs::path& at) { fs::create_symlink (elsewhere / "victim", at); } },
        { "a link to nothing",      [this] (const fs::path& at) { fs::create_symlink (elsewhere / "created", at); } },
        { "a link to a folder",     [this] (const fs::path& at) { fs::create_symlink (elsewhere, at); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto target = folder / "take.mid";
        c.place (target);

        {
            FileReplacement replacement (asFile (target));
            writeInPieces (replacement.getStream(), content);
            EXPECT_TRUE (replacement.replaceTarget());

            // Complete and closed once it is in place.
            EXPECT_TRUE (contentOfRegularFile (target) == content);
            EXPECT_EQ (fs::hard_link_count (target), 1u);
        }

        EXPECT_TRUE (contentOfRegularFile (target) == content);
        // Only the target remains in the folder, so no temporary file is left behind.
        EXPECT_EQ (entriesOf (folder), std::vector<std::string> { "take.mid" });
        expectElsewhereUntouched();

        fs::remove (target);
    }
}

TEST_F (FileReplacementTest, TheNewFileHasTheModeANewFileGets)
{
    const auto target = folder / "take.mid";
    putFile (target, "old");
    ::chmod (target.c_str(), 0600);

    for (const auto mask : { 022, 027, 077 })
    {
        SCOPED_TRACE (mask);
        // With a mask of 022 the expected mode is 0644, with 027 it is 0640, and with 077 it is
        // 0600. The old file's 0600 is therefore not carried over.
        const auto previousMask = ::umask ((mode_t) mask);

        {
            FileReplacement replacement (asFile (target));
            replacement.getStream().writeText ("new", false, false, nullptr);
            EXPECT_TRUE (replacement.replaceTarget());
        }

        ::umask (previousMask);

        struct stat status {};
        ASSERT_EQ (::stat (target.c_str(), &status), 0);
        EXPECT_EQ (status.st_mode & 07777, 0644u & ~(unsigned) mask);
    }
}

TEST_F (FileReplacementTest, AFailedReplacementLeavesTheTargetAndNoNewFile)
{
    const auto nonEmptyFolder = folder / "occupied";
    fs::create_directory (nonEmptyFolder);
    putFile (nonEmptyFolder / "inside", "kept");

    struct Case
    {
        const char* what;
        fs::path target;
        bool commit;
    };

    // Each target is one that replaceTarget must refuse, except the last case, which is never
    // committed and relies on the destructor to discard the written bytes.
    const Case cases[] {
        { "a folder at the name",       nonEmptyFolder,                                 true },
        { "an empty folder at the name", folder / "empty",                              true },
        { "a name the system refuses",  folder / (std::string (300, 'n') + ".mid"),     true },
        { "a missing folder",           folder / "missing" / "take.mid",                true },
        { "never put in place",         folder / "take.mid",                            false },
    };

    // These entries are created once and shared by all cases, which is why each case compares the
    // folder with its state just before.
    fs::create_directory (folder / "empty");
    putFile (folder / "take.mid", "earlier");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = entriesOf (folder);

        {
            FileReplacement replacement (asFile (c.target));
            writeInPieces (replacement.getStream(), someBytes (50000));

            if (c.commit)
                EXPECT_FALSE (replacement.replaceTarget());
        }

        EXPECT_EQ (entriesOf (folder), before);
        EXPECT_EQ (contentOfRegularFile (folder / "take.mid"), std::string ("earlier"));
        EXPECT_EQ (contentOfRegularFile (nonEmptyFolder / "inside"), std::string ("kept"));
        EXPECT_TRUE (fs::is_directory (folder / "empty"));
    }
}
