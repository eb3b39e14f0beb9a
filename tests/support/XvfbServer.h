#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorlune::test
{

/** A private virtual X server for tests that need a real display.

    It takes the first display number from 90 upward that has neither a lock file
    nor a socket, starts "Xvfb :<n>" there and waits until the server is ready.
    Another server that wins a race for the same number makes it try the next one.
    The server is stopped (SIGTERM, so it removes its lock file) when this object
    goes away; every path out of the constructor that gives up a server stops it too.
*/
class XvfbServer
{
public:
    /** The Xvfb program on the PATH, or an empty string when there is none. */
    static std::string findProgram()
    {
        const auto* path = std::getenv ("PATH");

        for (auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "/usr/bin:/bin", ":", ""))
        {
            const auto candidate = folder.toStdString() + "/Xvfb";

            if (! folder.isEmpty() && ::access (candidate.c_str(), X_OK) == 0)
                return candidate;
        }

        return {};
    }

    XvfbServer()
    {
        const auto program = findProgram();

        if (program.empty())
            return;

        for (int number = 90; number < 190 && ! isRunning(); ++number)
        {
            if (pathExists (lockFileOf (number)) || pathExists (socketOf (number)))
                continue;

            if (start (program, number))
                displayNumber = number;
        }
    }

    ~XvfbServer()  { stop(); }

    bool isRunning() const noexcept           { return pid > 0 && displayNumber >= 0; }
    std::string getDisplayName() const        { return ":" + std::to_string (displayNumber); }

private:
    static std::string lockFileOf (int number)  { return "/tmp/.X" + std::to_string (number) + "-lock"; }
    static std::string socketOf (int number)    { return "/tmp/.X11-unix/X" + std::to_string (number); }

    static bool pathExists (const std::string& path)
    {
        struct stat info;
        return ::lstat (path.c_str(), &info) == 0;
    }

    /** Starts a server on the display and waits until it is ready. The server itself says
        so (-displayfd): a socket that answers may belong to another server that won the
        number, while ours gives up on it and ends without a word.
    */
    bool start (const std::string& program, int number)
    {
        int readyPipe[2];

        if (::pipe2 (readyPipe, O_CLOEXEC) != 0)
            return false;

        const auto display = ":" + std::to_string (number);
        const char* arguments[] = { program.c_str(), display.c_str(), "-screen", "0", "1024x768x24",
                                    "-nolisten", "tcp", "-displayfd", "3", nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO,  "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, readyPipe[1], 3);

        const auto spawned = posix_spawn (&pid, program.c_str(), &actions, nullptr,
                                          const_cast<char* const*> (arguments), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        ::close (readyPipe[1]);

        if (! spawned)
        {
            pid = -1;
            ::close (readyPipe[0]);
            return false;
        }

        const auto announced = readLine (readyPipe[0]);
        ::close (readyPipe[0]);

        if (announced == std::to_string (number))
            return true;

        stop();
        return false;
    }

    /** The first line written to fd, or what came before its end (or before a generous deadline). */
    static std::string readLine (int fd)
    {
        std::string line;
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (30);

        while (std::chrono::steady_clock::now() < giveUpAt)
        {
            pollfd waiting { fd, POLLIN, 0 };

            if (::poll (&waiting, 1, 100) <= 0)
                continue;

            char c = 0;

            if (::read (fd, &c, 1) != 1 || c == '\n')
                break;

            line += c;
        }

        return line;
    }

    /** Asks the server to end (SIGTERM, so that it removes its lock file), and kills it
        when it has not ended within a few seconds.
    */
    void stop()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);

            if (! waitForEnd (std::chrono::seconds (10)))
            {
                ::kill (pid, SIGKILL);
                waitForEnd (std::chrono::hours (1));
            }
        }

        pid = -1;
        displayNumber = -1;
    }

    bool waitForEnd (std::chrono::steady_clock::duration patience)
    {
        const auto giveUpAt = std::chrono::steady_clock::now() + patience;

        for (;;)
        {
            int status = 0;
            const auto result = ::waitpid (pid, &status, WNOHANG);

            if (result == pid || (result < 0 && errno != EINTR))
                return true;

            if (std::chrono::steady_clock::now() >= giveUpAt)
                return false;

            ::usleep (10000);
        }
    }

    pid_t pid = -1;
    int displayNumber = -1;

    JUCE_DECLARE_NON_COPYABLE (XvfbServer)
};

} // namespace vorlune::test
