/*
 * Starts a program from a command line without waiting for it. The line is split into arguments,
 * each converted to UTF-8, and posix_spawnp runs the first argument, looked up through PATH. In
 * the child, descriptors from 3 up are closed and the working folder is entered when one is given.
 * A detached thread reaps each child that started.
 */
#include "Platform/Process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "Common/Array.h"
#include "Common/StringFormatter.h"
#include "Platform/posix/PosixText.h"

extern char** environ;

namespace Nimbo
{

namespace
{
// A limit in bytes on the command line and on the folder after conversion; longer input is refused
// without spawning.
constexpr std::size_t kMaxTextBytes = 1023;

// The launcher does not wait for its programs, yet an exited child stays a
// zombie until someone collects it: a small detached thread does that.
void CollectWhenDone(pid_t child)
{
    std::thread([child]() {
        int status = 0;
        // A waitpid interrupted by a signal is retried; any other failure simply ends the thread.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
}
} // namespace

bool StartProcess(const _char* commandLine, const _char* workingFolder)
{
    if (WideString::TextLength(commandLine) == 0)
        return false;
    std::string folder = ToSystemPath(workingFolder != _null ? workingFolder : u"");
    if (ToSystemText(commandLine).size() > kMaxTextBytes || folder.size() > kMaxTextBytes)
        return false;

    Array<WideString> tokens = StringFormatter::SplitCommandLine(commandLine);
    if (tokens.IsEmpty())
        return false;
    std::vector<std::string> arguments;
    for (const WideString& token : tokens)
        arguments.push_back(ToSystemText(token.Text()));
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(_null);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    // If either file action cannot be added, spawning is not attempted and the call returns false.
    bool ready = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    if (ready && !folder.empty())
        ready = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0;
    pid_t child = 0;
    // environ passes this process's environment to the child unchanged.
    bool started = ready && posix_spawnp(&child, argv[0], &actions, _null, argv.data(), environ) == 0;
    // The actions are destroyed whether or not the spawn succeeded.
    posix_spawn_file_actions_destroy(&actions);
    if (started)
        CollectWhenDone(child);
    return started;
}

} // namespace Nimbo
