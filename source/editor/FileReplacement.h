#pragma once

#include <juce_core/juce_core.h>

#include <memory>

//==============================================================================
/**
    New content for a file, written so that no link at the file's name can take it
    anywhere else.

    On Linux and the other POSIX systems the content goes into a new file of a
    random name in the target's folder, created exclusively: nothing that stands
    at a name, a link least of all, is ever opened. replaceTarget() then renames
    that file over the target, which replaces whatever stands at the target's name
    (a regular file, a hard link, a symbolic link) and never writes through it. The
    new file gets the permissions a newly created file always gets (0644 less the
    umask), whatever the file it replaces had.

    On Windows the target is opened as it stands and written from its start, as a
    juce::FileOutputStream does.

    A replacement that is not put in place leaves no new file behind.
*/
class FileReplacement
{
public:
    /** Makes the new file for target: the file that replaceTarget() puts in its place. */
    explicit FileReplacement (const juce::File& target);

    /** Removes the new file unless replaceTarget() put it in place. */
    ~FileReplacement();

    /** Where the new content goes, through a buffer of bufferSize bytes. When the new
        file could not be made, every write fails and changes nothing. Not to be used
        after replaceTarget().
    */
    juce::OutputStream& getStream();

    /** Writes out what the buffer holds, closes the new file and puts it at the target's
        name. A file that a failed write cut short is put in place as it stands. False
        when the new file could not be made or could not take the target's name; the
        target is then as it was and no new file is left.
    */
    bool replaceTarget();

    static constexpr size_t bufferSize = 16384;

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE (FileReplacement)
};
