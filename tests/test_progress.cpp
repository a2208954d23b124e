// The progress line: drawn, rate-limited and cleared when standard error is a terminal (a
// pseudo-terminal here), not one byte otherwise; and both programs show it under a terminal
// while writing the same outputs as without one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>

#include <cctype>

#include "progress.h"
#include "renderer_test_util.h"

namespace
{

// Everything waiting on a non-blocking descriptor.
std::string drain(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, (size_t)got);
    }
    return bytes;
}

// Runs fn with standard error on fd, then puts standard error back.
template <typename Fn>
void withStandardError(int fd, Fn fn)
{
    fflush(stderr);
    const int saved = dup(2);
    ASSERT_GE(saved, 0);
    dup2(fd, 2);
    fn();
    dup2(saved, 2);
    close(saved);
}

struct Terminal {
    int master;
    int slave;
};

// A pseudo-terminal that passes bytes unchanged (no newline translation).
Terminal openTerminal()
{
    Terminal terminal = {-1, -1};
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&terminal.master, &terminal.slave, nullptr, &raw, nullptr), 0);
    return terminal;
}

// The input: a regular file of the given size, or the read end of a pipe.
FILE *regularInput(const std::string &dir, size_t bytes)
{
    writeFile(dir + "/input.pcm", std::string(bytes, '\0'));
    return fopen((dir + "/input.pcm").c_str(), "rb");
}

// True when text is "<s>.<t>[ of <total>] s[, <x>.<y>x real time]" and blanks after it; an empty
// total stands for none shown.
bool isProgressText(const std::string &text, const std::string &total)
{
    const std::string body = text.substr(0, text.find_last_not_of(' ') + 1);
    size_t i = 0;
    auto number = [&] {
        const size_t start = i;
        while (i < body.size() && isdigit((unsigned char)body[i])) {
            i++;
        }
        if (i == start || i + 1 >= body.size() || body[i] != '.' ||
            !isdigit((unsigned char)body[i + 1])) {
            return false;
        }
        i += 2;
        return true;
    };
    auto literal = [&](const std::string &expected) {
        if (body.compare(i, expected.size(), expected) != 0) {
            return false;
        }
        i += expected.size();
        return true;
    };
    if (!number() || (!total.empty() && !literal(" of " + total)) || !literal(" s")) {
        return false;
    }
    return i == body.size() ||
           (literal(", ") && number() && literal("x real time") && i == body.size());
}

TEST(Progress, LineOnATerminal)
{
    const std::string dir = scratchDir("progress_line");
    struct Input {
        const char *name;
        bool pipe;
        const char *total;  // as shown, "" when unknown
    };
    // 50 frames of 4 channels: one second of input.
    const Input inputs[] = {
        {"regular file", false, "1.0"},
        {"pipe (no total)", true, ""},
    };
    for (const Input &input : inputs) {
        SCOPED_TRACE(input.name);
        int pipeEnds[2] = {-1, -1};
        FILE *in = nullptr;
        if (input.pipe) {
            ASSERT_EQ(pipe(pipeEnds), 0);
            in = fdopen(pipeEnds[0], "rb");
        } else {
            in = regularInput(dir, 50 * 4 * 960 * 2);
        }
        ASSERT_NE(in, nullptr);
        const Terminal terminal = openTerminal();
        ProgressLine line;
        withStandardError(terminal.slave, [&] {
            progressStart(&line, in, 4 * 960 * 2);
            progressUpdate(&line);
        });
        const std::string first = drain(terminal.master);
        EXPECT_EQ(first.rfind("\r0.0 ", 0), 0u) << first;
        EXPECT_TRUE(isProgressText(first.substr(1), input.total)) << first;

        // Redraws come at most four times a second, not once a frame.
        withStandardError(terminal.slave, [&] {
            for (int i = 0; i < 1000; i++) {
                progressUpdate(&line);
            }
        });
        const std::string redraws = drain(terminal.master);
        EXPECT_LE(std::count(redraws.begin(), redraws.end(), '\r'), 2) << redraws;
        EXPECT_EQ(redraws.find('\n'), std::string::npos);

        // The end blanks the line as long as it was drawn and returns to its start, once.
        const std::string shown = redraws.empty() ? first : redraws.substr(redraws.rfind('\r'));
        size_t drawn = shown.size() - 1;
        while (drawn > 0 && shown[drawn] == ' ') {
            drawn--;
        }
        withStandardError(terminal.slave, [&] {
            progressEnd(&line);
            progressEnd(&line);
            progressUpdate(&line);
        });
        EXPECT_EQ(drain(terminal.master), "\r" + std::string(drawn, ' ') + "\r");
        close(terminal.master);
        close(terminal.slave);
        fclose(in);
        if (input.pipe) {
            close(pipeEnds[1]);
        }
    }
}

TEST(Progress, NothingWhenStandardErrorIsNotATerminal)
{
    const std::string dir = scratchDir("progress_none");
    FILE *in = regularInput(dir, 50 * 960 * 2);
    ASSERT_NE(in, nullptr);
    int errorPipe[2];
    ASSERT_EQ(pipe(errorPipe), 0);
    withStandardError(errorPipe[1], [&] {
        ProgressLine line;
        progressStart(&line, in, 960 * 2);
        for (int i = 0; i < 50; i++) {
            progressUpdate(&line);
        }
        progressEnd(&line);
    });
    close(errorPipe[1]);
    EXPECT_EQ(drain(errorPipe[0]), "");
    close(errorPipe[0]);
    fclose(in);
}

// Runs exe with args in dir, standard error (and input) on a pseudo-terminal, standard output
// into a file; returns what reached the terminal.
std::string runOnTerminal(const std::string &dir, const std::string &exe,
                          std::vector<std::string> args, int *status)
{
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, &raw, nullptr);
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        const int out = open("terminal_stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        std::vector<char *> argv;
        argv.push_back((char *)exe.c_str());
        for (std::string &arg : args) {
            argv.push_back((char *)arg.c_str());
        }
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break;  // EIO once the child has gone and the terminal has no other user
        }
        bytes.append(buffer, (size_t)got);
    }
    close(master);
    int raw_status = 0;
    waitpid(child, &raw_status, 0);
    *status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
    return bytes;
}

// "\r<progress>" redraws, then the blanking "\r<blanks>\r" as wide as the last one, nothing else.
void expectProgressOnly(const std::string &terminal, const char *total)
{
    EXPECT_EQ(terminal.rfind(std::string("\r0.0 of ") + total + " s", 0), 0u) << terminal;
    std::vector<std::string> segments;  // the text after each carriage return
    size_t at = terminal.find('\r');
    ASSERT_EQ(at, 0u) << terminal;
    while (at != std::string::npos) {
        const size_t next = terminal.find('\r', at + 1);
        segments.push_back(
            terminal.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    ASSERT_GE(segments.size(), 3u) << terminal;
    EXPECT_EQ(segments.back(), "");
    const std::string &blanking = segments[segments.size() - 2];
    EXPECT_EQ(blanking.find_first_not_of(' '), std::string::npos) << terminal;
    const std::string &last = segments[segments.size() - 3];
    EXPECT_GE(blanking.size(), last.find_last_not_of(' ') + 1) << terminal;
    for (size_t i = 0; i + 2 < segments.size(); i++) {
        EXPECT_TRUE(isProgressText(segments[i], total)) << segments[i];
    }
}

TEST(Progress, ProgramsShowItOnATerminalOnly)
{
    const std::string dir = scratchDir("progress_programs");
    const std::string foaFilters = "eigen_to_foa_cldfb_domain_filters.bin";
    writeFile(dir + "/" + foaFilters, readFile(std::string(VELM_DATA_DIR) + "/" + foaFilters));
    writeSimpleRendererData(dir);
    std::vector<int16_t> foa(50 * 960 * 4);
    for (size_t i = 0; i < foa.size(); i++) {
        foa[i] = (int16_t)((i * 7919) % 2001 - 1000);
    }
    writeFile(dir + "/foa.pcm", pcmBytes(foa));
    MetaScene scene;
    writeMetaFile(dir + "/scene.meta", scene, 50);
    writeFile(dir + "/transport.pcm", pcmBytes(std::vector<int16_t>(50 * 960, 500)));

    struct Program {
        const char *exe;
        std::vector<std::string> args;  // the outputs last
        int outputs;
    };
    const Program programs[] = {
        {VELM_EXE_VELMANALYZER, {"-mono", "-1dir", "-foa", "foa.pcm", "a.pcm", "a.meta"}, 2},
        {VELM_EXE_VELMRENDERER, {"-LS51", "transport.pcm", "scene.meta", "r.pcm"}, 1},
    };
    for (const Program &program : programs) {
        SCOPED_TRACE(program.exe);
        std::string args;
        for (const std::string &arg : program.args) {
            args += arg + " ";
        }
        // Standard error into a pipe: not a byte.
        const RunResult piped =
            runIn(dir, "/bin/sh",
                  "-c \"'" + std::string(program.exe) + "' " + args + "2>&1 >/dev/null | cat\"");
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.out, "");
        std::vector<std::string> outputs;
        for (int i = 0; i < program.outputs; i++) {
            const std::string &name = program.args[program.args.size() - 1 - (size_t)i];
            outputs.push_back(readFile(dir + "/" + name));
            remove((dir + "/" + name).c_str());
        }

        int status = -1;
        const std::string terminal = runOnTerminal(dir, program.exe, program.args, &status);
        EXPECT_EQ(status, 0);
        expectProgressOnly(terminal, "1.0");
        EXPECT_EQ(readFile(dir + "/terminal_stdout.txt"), "");
        for (int i = 0; i < program.outputs; i++) {
            const std::string &name = program.args[program.args.size() - 1 - (size_t)i];
            EXPECT_TRUE(readFile(dir + "/" + name) == outputs[(size_t)i]) << name;
        }
    }
}

}  // namespace

// A fatal message in the middle of a run starts on a clean line: the progress line is blanked
// first. The metadata here ends after 10 of 50 frames.
TEST(Progress, FatalMessageClearsTheLine)
{
    const std::string dir = scratchDir("progress_fatal");
    writeSimpleRendererData(dir);
    writeMetaFile(dir + "/scene.meta", MetaScene(), 10);
    writeFile(dir + "/transport.pcm", pcmBytes(std::vector<int16_t>(50 * 960, 500)));
    int status = -1;
    const std::string terminal = runOnTerminal(
        dir, VELM_EXE_VELMRENDERER, {"-LS51", "transport.pcm", "scene.meta", "r.pcm"}, &status);
    EXPECT_EQ(status, 1);
    const std::string message = "Failed to read descriptive meta\n";
    ASSERT_GE(terminal.size(), message.size());
    EXPECT_EQ(terminal.substr(terminal.size() - message.size()), message);
    const std::string before = terminal.substr(0, terminal.size() - message.size());
    if (!before.empty()) {  // a line was drawn: it ends blanked, the cursor at its start
        ASSERT_EQ(before.back(), '\r') << before;
        const size_t blankStart = before.rfind('\r', before.size() - 2);
        ASSERT_NE(blankStart, std::string::npos);
        const std::string blank = before.substr(blankStart + 1, before.size() - blankStart - 2);
        EXPECT_FALSE(blank.empty());
        EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << before;
    }
}
