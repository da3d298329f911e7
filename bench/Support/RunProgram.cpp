/*
 * Starts a program by fork and exec and blocks until it ends, turning its wait status into one
 * number.
 */
#include "Support/RunProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace peers {

int runProgram(const std::vector<std::string>& args, const std::string& out)
{
    pid_t pid = fork();
    if (pid == 0) {
        int sink = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(sink, 1);
        std::vector<char*> argv;
        // execvp takes non-const pointers; they point into args, and a null must end the list.
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

} // namespace peers
