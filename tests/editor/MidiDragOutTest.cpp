#include <editor/MidiDragOut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace juce
{
    // Lets failures show the names instead of the array's bytes.
    inline void PrintTo (const StringArray& strings, std::ostream* out)
    {
        *out << "{ \"" << strings.joinIntoString ("\", \"") << "\" }";
    }
}

namespace
{

const std::string midiPrefix = "data:audio/midi;base64,";

// A complete format-0 MIDI file with one note (middle C for a quarter note at 96
// ticks per quarter), and its standard base64 as coreutils' base64 writes it.
const std::string midiFileHex = "4d546864 00000006 0000 0001 0060"
                                "4d54726b 0000000c 00903c40 60803c40 00ff2f00";
const std::string midiBase64 = "TVRoZAAAAAYAAAABAGBNVHJrAAAADACQPEBggDxAAP8vAA==";

std::string bytesFromHex (const std::string& hex)
{
    std::string bytes, digits;

    for (auto c : hex)
        if (c != ' ')
            digits += c;

    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += (char) std::stoi (digits.substr (i, 2), nullptr, 16);

    return bytes;
}

std::string hexFromBytes (const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;

    for (auto c : bytes)
    {
        hex += digits[((unsigned char) c) >> 4];
        hex += digits[((unsigned char) c) & 15];
    }

    return hex;
}

std::optional<std::string> readRegularFile (const fs::path& path)
{
    std::error_code error;

    if (! fs::is_regular_file (fs::symlink_status (path, error)))
        return std::nullopt;

    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

void writeFile (const fs::path& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

void emptyFolder (const fs::path& folder)
{
    for (auto& entry : fs::directory_iterator (folder))
        fs::remove_all (entry.path());
}

std::vector<std::string> namesIn (const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;

    for (auto& entry : fs::directory_iterator (folder, error))
        names.push_back (entry.path().filename().string());

    std::sort (names.begin(), names.end());
    return names;
}

/** True if any descriptor of this process is open on the file at path. */
bool processHasOpen (const fs::path& path)
{
    std::error_code error;

    for (auto& entry : fs::directory_iterator ("/proc/self/fd", error))
    {
        std::error_code linkError;
        const auto opened = fs::read_symlink (entry.path(), linkError);

        if (! linkError && opened == path)
            return true;
    }

    return false;
}

std::optional<std::string> environmentValue (const char* name)
{
    if (const auto* value = std::getenv (name))
        return std::string (value);

    return std::nullopt;
}

void restoreEnvironment (const char* name, const std::optional<std::string>& value)
{
    if (value.has_value())
        ::setenv (name, value->c_str(), 1);
    else
        ::unsetenv (name);
}

/** What the drag seam was handed, and the state of the first file at that moment. */
struct DragCall
{
    juce::StringArray files;
    bool canMoveFiles = true;
    juce::Component* source = nullptr;
    std::optional<std::string> bytesAtDrag;
    bool fileStillOpenAtDrag = false;
};

DragCall recordDrag (const juce::StringArray& files, bool canMoveFiles, juce::Component* source)
{
    DragCall call { files, canMoveFiles, source, {}, false };

    if (! files.isEmpty())
    {
        const fs::path first (files[0].toStdString());
        call.bytesAtDrag = readRegularFile (first);
        call.fileStillOpenAtDrag = processHasOpen (first);
    }

    return call;
}

struct ErrorCall
{
    juce::String title, message;
};

} // namespace

//==============================================================================
/** Each test gets a fresh temporary folder of its own (TMPDIR points into it), and
    seams that record instead of touching the desktop. Everything is put back after.
*/
class MidiDragOutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedTmpDir = environmentValue ("TMPDIR");
        savedStartDrag = MidiDragOutSeams::startDrag;
        savedShowError = MidiDragOutSeams::showError;
        savedWorkingFolder = fs::current_path();

        auto pattern = fs::temp_directory_path().string() + "/vorlune-midi-test-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
        root = fs::canonical (pattern); // as the paths of open files read back from /proc
        tempFolder = root / "tmp";
        fs::create_directory (tempFolder);
        pointTempFolderAt (tempFolder);

        // A relative path would land here, where the test can see it.
        workingFolder = root / "cwd";
        fs::create_directory (workingFolder);
        fs::current_path (workingFolder);

        MidiDragOutSeams::startDrag = [this] (const juce::StringArray& files, bool canMoveFiles, juce::Component* source)
        {
            drags.push_back (recordDrag (files, canMoveFiles, source));
        };

        MidiDragOutSeams::showError = [this] (const juce::String& title, const juce::String& message)
        {
            errors.push_back ({ title, message });
        };
    }

    void TearDown() override
    {
        MidiDragOutSeams::startDrag = savedStartDrag;
        MidiDragOutSeams::showError = savedShowError;
        restoreEnvironment ("TMPDIR", savedTmpDir);

        std::error_code error;
        fs::current_path (savedWorkingFolder, error);
        fs::remove_all (root, error);
    }

    static void pointTempFolderAt (const fs::path& folder)
    {
        ::setenv ("TMPDIR", folder.c_str(), 1);
    }

    /** The one drag that must have been requested, offering exactly the file at path. */
    void expectSingleCopyOnlyDragOf (const fs::path& path)
    {
        ASSERT_EQ (drags.size(), 1u);
        EXPECT_EQ (drags[0].files, juce::StringArray (juce::String (path.string())));
        EXPECT_FALSE (drags[0].canMoveFiles);
        EXPECT_EQ (drags[0].source, &source);
        EXPECT_FALSE (drags[0].fileStillOpenAtDrag);
    }

    void drag (const std::string& dataAddress, const std::string& fileName)
    {
        dragMidiToHost (juce::String::fromUTF8 (dataAddress.data(), (int) dataAddress.size()),
                        juce::String::fromUTF8 (fileName.data(), (int) fileName.size()),
                        &source);
    }

    /** True if the one drag requested found no file at its path. */
    bool dragFoundNoFile() const
    {
        return drags.size() == 1 && ! drags[0].bytesAtDrag.has_value();
    }

    fs::path root, tempFolder, workingFolder;
    juce::Component source;
    std::vector<DragCall> drags;
    std::vector<ErrorCall> errors;

private:
    std::optional<std::string> savedTmpDir;
    fs::path savedWorkingFolder;
    decltype (MidiDragOutSeams::startDrag) savedStartDrag;
    decltype (MidiDragOutSeams::showError) savedShowError;
};

//==============================================================================
TEST_F (MidiDragOutTest, WritesTheDecodedBytesAndClosesTheFileBeforeTheDrag)
{
    const auto b64 = midiBase64;
    const auto midi = bytesFromHex (midiFileHex);
    const auto hex = [] (const char* digits) { return bytesFromHex (digits); };

    struct Case
    {
        const char* what;
        std::string dataAddress;
        std::string expected;
    };

    const Case cases[] =
    {
        { "standard base64",                 b64,                                          midi },
        { "behind the prefix",               midiPrefix + b64,                             midi },
        { "prefix twice",                    midiPrefix + midiPrefix + b64,                midi },
        { "prefix inside a group and at the end",
                                             b64.substr (0, 2) + midiPrefix + b64.substr (2) + midiPrefix, midi },
        { "prefix in other case",            "data:audio/MIDI;base64," + b64,              hex ("75ab5a") },
        { "other media type",                "data:audio/x-midi;base64," + b64,            hex ("75ab5a") },
        { "line break between groups",       b64.substr (0, 8) + "\r\n" + b64.substr (8),  midi.substr (0, 6) },
        { "space inside a group",            b64.substr (0, 10) + " " + b64.substr (10),   midi.substr (0, 6) },
        { "padding left off",                b64.substr (0, b64.size() - 2),               midi.substr (0, 33) },
        { "short last group",                "TVRoZ",                                      hex ("4d5468") },
        { "standard + and /",                "TVRo+/8=",                                   hex ("4d5468 fbff") },
        { "URL-safe - and _",                "TVRo-_8=",                                   hex ("4d5468") },
        { "= in place 4, then more",         "TWE=TWFu",                                   hex ("4d61 4d616e") },
        { "== then =, then more",            "TQ==TWE=TWFu",                               hex ("4d 4d61 4d616e") },
        { "= in place 3 before a letter",    "TQ=ATWFu",                                   hex ("4d 4d616e") },
        { "= in place 2",                    "TVRoT=AATWFu",                               hex ("4d5468") },
        { "= in place 1",                    "TVRo=AAATWFu",                               hex ("4d5468") },
        { "not ASCII",                       "TVRoTW\xc3\xa9" "A",                         hex ("4d5468") },
        { "empty",                           "",                                           "" },
        { "prefix alone",                    midiPrefix,                                   "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        drags.clear();

        drag (c.dataAddress, "song.mid");

        const auto target = tempFolder / "song.mid";
        expectSingleCopyOnlyDragOf (target);

        if (! drags.empty())
        {
            ASSERT_TRUE (drags[0].bytesAtDrag.has_value()) << "no regular file at the drag";
            EXPECT_EQ (hexFromBytes (*drags[0].bytesAtDrag), hexFromBytes (c.expected));
        }

        EXPECT_EQ (namesIn (tempFolder), std::vector<std::string> { "song.mid" });
    }
}

TEST_F (MidiDragOutTest, UsesOnlyTheLastComponentOfTheName)
{
    struct Case
    {
        std::string fileName;
        std::string written; // empty: no file and no drag
    };

    const Case cases[] =
    {
        { "a.mid",                  "a.mid" },
        { "C:\\x\\a.mid",           "a.mid" },
        { "dir/sub/a.mid",          "a.mid" },
        { "/abs/dir\\mixed/a.mid",  "a.mid" },
        { "a:b.mid",                "b.mid" },
        { "...",                    "..." },
        { "~a.mid",                 "~a.mid" },
        { "~",                      "~" },
        { "",                       "" },
        { ".",                      "" },
        { "..",                     "" },
        { "dir/..",                 "" },
        { "C:..",                   "" },
        { "dir/sub/",               "" },
        { "C:\\",                   "" },
        { "C:",                     "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("\"" + c.fileName + "\"");
        drags.clear();

        drag (midiPrefix + midiBase64, c.fileName);

        if (c.written.empty())
        {
            EXPECT_TRUE (drags.empty());
            EXPECT_TRUE (namesIn (tempFolder).empty());
        }
        else
        {
            expectSingleCopyOnlyDragOf (tempFolder / c.written);
            EXPECT_EQ (namesIn (tempFolder), std::vector<std::string> { c.written });
            EXPECT_EQ (readRegularFile (tempFolder / c.written), bytesFromHex (midiFileHex));
        }

        EXPECT_EQ (namesIn (root), (std::vector<std::string> { "cwd", "tmp" }));
        EXPECT_TRUE (namesIn (workingFolder).empty());

        emptyFolder (tempFolder);
        emptyFolder (workingFolder);
    }
}

TEST_F (MidiDragOutTest, NeverWritesIntoAFolderOrThroughALink)
{
    const auto elsewhere = root / "elsewhere";
    fs::create_directory (elsewhere);

    const auto untouched = std::string ("not midi, must stay");
    writeFile (elsewhere / "victim", untouched);

    struct Case
    {
        const char* what;
        std::function<void (const fs::path&)> place;
    };

    const Case cases[] =
    {
        { "folder",                     [] (const fs::path& at) { fs::create_directory (at); } },
        { "link to a file",             [&] (const fs::path& at) { fs::create_symlink (elsewhere / "victim", at); } },
        { "link to nothing",            [&] (const fs::path& at) { fs::create_symlink (elsewhere / "created", at); } },
        { "relative link to a folder",  [] (const fs::path& at) { fs::create_symlink ("../elsewhere", at); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        drags.clear();

        const auto target = tempFolder / "song.mid";
        c.place (target);
        const auto statusBefore = fs::symlink_status (target).type();

        drag (midiPrefix + midiBase64, "song.mid");

        EXPECT_TRUE (drags.empty());
        EXPECT_EQ (fs::symlink_status (target).type(), statusBefore);
        EXPECT_EQ (namesIn (tempFolder), std::vector<std::string> { "song.mid" });
        EXPECT_EQ (readRegularFile (elsewhere / "victim"), untouched);
        EXPECT_EQ (namesIn (elsewhere), std::vector<std::string> { "victim" });

        if (fs::is_directory (fs::symlink_status (target)))
            EXPECT_TRUE (namesIn (target).empty());

        fs::remove (target);
    }
}

TEST_F (MidiDragOutTest, AHardLinkAtTheNameIsReplacedNotWrittenThrough)
{
    const auto elsewhere = root / "elsewhere";
    fs::create_directory (elsewhere);
    const auto untouched = std::string ("not midi, must stay");
    writeFile (elsewhere / "victim", untouched);

    const auto target = tempFolder / "song.mid";
    fs::create_hard_link (elsewhere / "victim", target);

    drag (midiPrefix + midiBase64, "song.mid");

    expectSingleCopyOnlyDragOf (target);
    ASSERT_FALSE (drags.empty());
    EXPECT_EQ (drags[0].bytesAtDrag, bytesFromHex (midiFileHex));
    EXPECT_EQ (readRegularFile (target), bytesFromHex (midiFileHex));
    EXPECT_EQ (fs::hard_link_count (target), 1u);
    EXPECT_EQ (readRegularFile (elsewhere / "victim"), untouched);
    EXPECT_EQ (fs::hard_link_count (elsewhere / "victim"), 1u);
    EXPECT_EQ (namesIn (tempFolder), std::vector<std::string> { "song.mid" });
}

/** Another program keeps putting a symbolic link to a file outside at the name and
    taking it away again, while the page hands over one file after another: whatever
    the moment, the file outside keeps its bytes.
*/
TEST_F (MidiDragOutTest, ALinkSwappedInAtTheNameIsNeverWrittenThrough)
{
    const auto elsewhere = root / "elsewhere";
    fs::create_directory (elsewhere);
    const auto victim = elsewhere / "victim";
    const auto untouched = std::string ("not midi, must stay");
    writeFile (victim, untouched);

    const auto target = tempFolder / "song.mid";
    const auto linkBeingMade = tempFolder / "link";
    int numDrags = 0;
    MidiDragOutSeams::startDrag = [&] (const juce::StringArray&, bool, juce::Component*) { ++numDrags; };

    std::atomic<bool> stop { false };
    std::thread swapper ([&]
    {
        while (! stop.load())
        {
            ::symlink (victim.c_str(), linkBeingMade.c_str());
            ::rename (linkBeingMade.c_str(), target.c_str());
            ::unlink (target.c_str());
        }
    });

    const auto numCalls = 20000;

    for (int i = 0; i < numCalls && readRegularFile (victim) == untouched; ++i)
        drag (midiPrefix + midiBase64, "song.mid");

    stop = true;
    swapper.join();

    EXPECT_EQ (readRegularFile (victim), untouched);
    EXPECT_EQ (namesIn (elsewhere), std::vector<std::string> { "victim" });
    EXPECT_GT (numDrags, 0);

    // Nothing but the name and the other program's link stays in the folder.
    for (const auto& name : namesIn (tempFolder))
        EXPECT_TRUE (name == "song.mid" || name == "link") << name;
}

TEST_F (MidiDragOutTest, PrefixRemovalIsReplacingEveryOccurrenceWithNothing)
{
    const auto p = midiPrefix;
    std::string many;

    for (int i = 0; i < 3000; ++i)
        many += p + "TWFu" + (i % 7 == 0 ? p : "") + "\xc3\xa9";

    const std::string cases[] = {
        "", "TWFu", p, p + p, "TW" + p + "Fu" + p,
        "data" + p + ":audio/midi;base64,TWFu",           // the join makes a prefix in front of where one stood
        "dat" + p + "a:audio/midi;base64,TWFu",
        "DATA:AUDIO/MIDI;BASE64,TWFu", "data:audio/midi;base64", "data:audio/midi;base64,data:audio/midi;base64",
        "\xc3\xa9" + p + "\xe6\x97\xa5" + p,
        many,
    };

    for (const auto& text : cases)
    {
        const auto input = juce::String::fromUTF8 (text.data(), (int) text.size());
        EXPECT_TRUE (withoutMidiDataPrefix (input) == input.replace (juce::String (p), {})) << text.substr (0, 60);
    }
}

TEST_F (MidiDragOutTest, ASecondFileOfTheSameNameReplacesTheFirst)
{
    drag (midiBase64, "song.mid");
    drag ("TWFu", "song.mid");

    ASSERT_EQ (drags.size(), 2u);
    EXPECT_EQ (drags[0].bytesAtDrag, bytesFromHex (midiFileHex));
    EXPECT_EQ (drags[1].bytesAtDrag, std::string ("Man"));
    EXPECT_EQ (drags[1].files, drags[0].files);
    EXPECT_EQ (readRegularFile (tempFolder / "song.mid"), std::string ("Man"));
}

TEST_F (MidiDragOutTest, StillOffersTheDragOfANameTheSystemRefuses)
{
    const auto tooLong = std::string (300, 'm') + ".mid";

    drag (midiPrefix + midiBase64, "dir/" + tooLong);

    expectSingleCopyOnlyDragOf (tempFolder / tooLong);
    EXPECT_TRUE (dragFoundNoFile());
    EXPECT_TRUE (namesIn (tempFolder).empty());
    EXPECT_TRUE (errors.empty());
}

TEST_F (MidiDragOutTest, CreatesAMissingTemporaryFolderOrReportsThatItCannot)
{
    writeFile (root / "blocker", "a file, not a folder");

    struct Case
    {
        const char* what;
        fs::path folder;
        bool canBeCreated;
    };

    const Case cases[] =
    {
        { "missing, two levels deep",   root / "made" / "deeper",   true },
        { "below a regular file",       root / "blocker" / "sub",   false },
        { "a regular file itself",      root / "blocker",           false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        drags.clear();
        errors.clear();
        pointTempFolderAt (c.folder);

        drag (midiPrefix + midiBase64, "song.mid");

        expectSingleCopyOnlyDragOf (c.folder / "song.mid");
        EXPECT_EQ (fs::is_directory (c.folder), c.canBeCreated);

        if (c.canBeCreated)
        {
            EXPECT_TRUE (errors.empty());
            EXPECT_EQ (readRegularFile (c.folder / "song.mid"), bytesFromHex (midiFileHex));
        }
        else
        {
            ASSERT_EQ (errors.size(), 1u);
            EXPECT_EQ (errors[0].title, "Error");
            EXPECT_EQ (errors[0].message, "Temporary directory for midi file failed.");
            EXPECT_TRUE (dragFoundNoFile());
            EXPECT_EQ (readRegularFile (root / "blocker"), std::string ("a file, not a folder"));
        }
    }
}

TEST_F (MidiDragOutTest, AnEmptyTemporaryFolderSettingWritesNothingAnywhere)
{
    const auto name = "vorlune-empty-tmpdir-" + std::to_string (::getpid()) + ".mid";
    ::setenv ("TMPDIR", "", 1);

    drag (midiPrefix + midiBase64, name);

    ASSERT_EQ (errors.size(), 1u);
    EXPECT_EQ (errors[0].message, "Temporary directory for midi file failed.");
    EXPECT_TRUE (drags.empty());
    EXPECT_FALSE (fs::exists (fs::path ("/") / name));
}
