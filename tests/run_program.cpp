#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "test_support.h"

namespace d88test {

namespace {

constexpr uid_t kNobody = 65534;

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void startProgram(const std::string& program, char** args, const std::string& workDir,
                               const RunOptions& options, const std::string& outPath, const std::string& errPath,
                               int inputEnd, int outputEnd, char** environment) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = options.mergeOutput ? out : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0 || chdir(workDir.c_str()) != 0) _exit(126);
    if (!options.outputPath.empty()) out = ::open(options.outputPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (outputEnd >= 0) out = outputEnd;
    if (out < 0 || dup2(out, 1) != 1 || dup2(err, 2) != 2) _exit(126);
    if (inputEnd >= 0 && dup2(inputEnd, 0) != 0) _exit(126);
    bool limited = options.fileSizeLimit >= 0;
    std::signal(SIGXFSZ, limited && options.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
    std::signal(SIGPIPE, options.ignoreBrokenPipe ? SIG_IGN : SIG_DFL);
    // A shell runs background jobs with SIGINT ignored; the program starts as from a terminal.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF}) std::signal(s, SIG_DFL);
    if (limited) {
        rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(126);
    for (int fd : options.closed) close(fd);
    if (options.inChild) options.inChild();
    alarm(static_cast<unsigned>(options.timeoutSeconds));
    execve(program.c_str(), args, environment);
    _exit(127);
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& argv, const std::string& workDir,
                      const RunOptions& options) {
    if (options.underTerminal) {
        // script gives the program a terminal of its own and copies what it shows.
        std::string command;
        for (const std::string& arg : argv) {
            std::string quoted = "'";
            for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            command += (command.empty() ? "" : " ") + quoted + "'";
        }
        RunOptions plain = options;
        plain.underTerminal = false;
        const std::string script = "/usr/bin/script";
        if (access(script.c_str(), X_OK) != 0) return {};
        return runProgram(script, {script, "-qec", command, "/dev/null"}, workDir, plain);
    }
    TempDir capture;
    std::string outPath = capture.file("out");
    std::string errPath = capture.file("err");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The tests' environment but for the locale, which is the options'.
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
        std::string variable = *v;
        if (variable.rfind("LC_", 0) != 0 && variable.rfind("LANG=", 0) != 0) variables.push_back(variable);
    }
    variables.push_back("LC_ALL=" + options.locale);
    std::vector<char*> environment;
    for (std::string& v : variables) environment.push_back(v.data());
    environment.push_back(nullptr);

    // The test process itself must outlive a reader that goes away.
    std::signal(SIGPIPE, SIG_IGN);
    int input[2] = {-1, -1}, output[2] = {-1, -1};
    if (options.pipedInput != nullptr && pipe2(input, O_CLOEXEC) != 0) return {};
    if (options.outputToClosedPipe) {
        if (pipe2(output, O_CLOEXEC) != 0) return {};
        close(output[0]);
    }

    // As nobody the program must be reachable: a copy beside the captured output.
    std::string start = program;
    if (options.unprivileged && geteuid() == 0) {
        start = capture.file("program");
        std::error_code failed;
        std::filesystem::copy_file(program, start, failed);
        if (failed || chmod(capture.path().c_str(), 0755) != 0 || chmod(start.c_str(), 0755) != 0) return {};
    }

    ProgramRun run;
    pid_t pid = fork();
    if (pid == 0)
        startProgram(start, args.data(), workDir, options, outPath, errPath, input[0], output[1], environment.data());
    if (input[0] >= 0) {
        close(input[0]);
        const Bytes& bytes = *options.pipedInput;
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t wrote = write(input[1], bytes.data() + done, bytes.size() - done);
            if (wrote <= 0) break;  // the program does not read it all
            done += static_cast<std::size_t>(wrote);
        }
        close(input[1]);
    }
    if (output[1] >= 0) close(output[1]);
    if (pid < 0) return run;
    if (options.whileRunning) options.whileRunning(pid);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.peakKib = usage.ru_maxrss;
    }
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

namespace {

const std::string kStrace = "/usr/bin/strace";
// Leak checking would read at exit, among the reads that are slowed or fail.
const std::vector<std::string> kQuiet = {"-E", "ASAN_OPTIONS=detect_leaks=0"};

// Which call of the whole run (a read or a write) is the nth (1-based)
// on a file whose name, as opened, contains opened ("\"IMAGE\""), found
// in a trace of a plain run elsewhere: the loader and the runtime read
// other files first, a sanitizer's checks write to pipes of its own. -1
// when there is none.
int findCallOn(const std::vector<std::string>& argv, const std::string& call, const std::string& opened, int nth) {
    TempDir scratch;
    std::string log = scratch.file("trace");
    std::vector<std::string> traced = {kStrace, "-o", log, "-e", "trace=openat,close," + call};
    traced.insert(traced.end(), kQuiet.begin(), kQuiet.end());
    traced.insert(traced.end(), argv.begin(), argv.end());
    TempDir traceWork;  // the plain run's files must not land in the real one
    runProgram(kStrace, traced, traceWork.path());

    // openat(AT_FDCWD, "IMAGE", O_RDONLY) = FD, read(FD, ...) and close(FD)
    // lines: the calls on every descriptor open on the file count.
    Bytes logBytes = readFile(log);
    std::string text(logBytes.begin(), logBytes.end());
    std::set<std::string> imageFds;
    int calls = 0, fileCalls = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        std::size_t result = line.rfind(" = ");
        if (line.rfind("openat(", 0) == 0 && line.find(opened) != std::string::npos && result != std::string::npos)
            imageFds.insert(line.substr(result + 3));
        std::string fd = line.substr(line.find('(') + 1, line.find_first_of(",)") - line.find('(') - 1);
        if (line.rfind("close(", 0) == 0) imageFds.erase(fd);
        if (line.rfind(call + "(", 0) != 0) continue;
        ++calls;
        if (imageFds.count(fd) != 0 && ++fileCalls == nth) return calls;
    }
    return -1;
}

// Runs argv under strace with one fault injected into a system call.
ProgramRun runInjected(const std::vector<std::string>& argv, const std::string& workDir, const std::string& syscall,
                       const std::string& injection, const RunOptions& options) {
    std::vector<std::string> injected = {kStrace, "-o", "/dev/null", "-e", "trace=" + syscall, "-e",
                                         "inject=" + syscall + ":" + injection};
    injected.insert(injected.end(), kQuiet.begin(), kQuiet.end());
    injected.insert(injected.end(), argv.begin(), argv.end());
    return runProgram(kStrace, injected, workDir, options);
}

}  // namespace

// Injects into the read that is the image's nth, and with onward into
// every read after it too.
ProgramRun injectAtImageRead(const std::vector<std::string>& argv, const std::string& workDir,
                             const std::string& image, int nth, const std::string& injection, bool onward,
                             const RunOptions& options) {
    if (access(kStrace.c_str(), X_OK) != 0) return {};
    int at = findCallOn(argv, "read", "\"" + image + "\"", nth);
    if (at < 0) {
        ProgramRun none;
        none.status = -2;
        return none;
    }
    return runInjected(argv, workDir, "read", injection + ":when=" + std::to_string(at) + (onward ? "+" : ""), options);
}

ProgramRun runWithReadErrors(const std::vector<std::string>& argv,
                             const std::string& workDir, const std::string& image, int nth) {
    return injectAtImageRead(argv, workDir, image, nth, "error=EIO", true, {});
}

ProgramRun runWithSlowImageRead(const std::vector<std::string>& argv, const std::string& workDir,
                                const std::string& image, int nth, int microseconds, const RunOptions& options) {
    return injectAtImageRead(argv, workDir, image, nth, "delay_enter=" + std::to_string(microseconds), false, options);
}

ProgramRun runWithSlowWrite(const std::vector<std::string>& argv, const std::string& workDir, const std::string& file,
                            int microseconds, const RunOptions& options) {
    if (access(kStrace.c_str(), X_OK) != 0) return {};
    int at = findCallOn(argv, "write", "\"" + file, 1);
    if (at < 0) {
        ProgramRun none;
        none.status = -2;
        return none;
    }
    return runInjected(argv, workDir, "write",
                       "delay_enter=" + std::to_string(microseconds) + ":when=" + std::to_string(at), options);
}

pid_t programIn(const std::string& program, const std::string& dir) {
    std::error_code failed;
    std::filesystem::path want = std::filesystem::canonical(dir, failed);
    std::filesystem::path exe = std::filesystem::canonical(program, failed);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path() / "cwd", gone) == want && !gone &&
            std::filesystem::read_symlink(entry.path() / "exe", gone) == exe && !gone)
            return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace d88test
