// velmRenderer reading streams: metadata from a FIFO or a pipe gives the same run as from a file,
// and a long input streamed through FIFOs renders in the memory of a short one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>

#include "renderer_test_util.h"

namespace
{

// Three frames that differ: one direction, two directions, one direction, all stereo.
void prepareInputs(const std::string &dir)
{
    writeSimpleRendererData(dir, 0.5f);
    std::string meta;
    for (int i = 0; i < 3; i++) {
        MetaScene scene;
        scene.stereo = 1;
        scene.twoDirections = i == 1;
        scene.azimuth[0] = 30.0f * (float)i;
        scene.azimuth[1] = -100.0f;
        scene.directToTotal[0] = 100;
        scene.directToTotal[1] = i == 1 ? 55 : 0;
        scene.diffuseToTotal = i == 1 ? 100 : 155;
        writeMetaFile(dir + "/frame.meta", scene, 1);
        meta += readFile(dir + "/frame.meta");
    }
    writeFile(dir + "/in.meta", meta);
    std::vector<int16_t> pcm(2 * 960 * 3);
    for (size_t n = 0; n < pcm.size(); n++) {
        pcm[n] = (int16_t)(7000.0 * sin(0.003 * (double)n * (double)(1 + n % 2)));
    }
    writeFile(dir + "/in.pcm", pcmBytes(pcm));
}

RunResult runShell(const std::string &dir, const std::string &command)
{
    const int raw = std::system(
        ("cd '" + dir + "' && " + command + " > run_stdout.txt 2> run_stderr.txt").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(dir + "/run_stdout.txt"),
            readFile(dir + "/run_stderr.txt")};
}

std::string exe()
{
    return std::string("'") + VELM_EXE_VELMRENDERER + "'";
}

}  // namespace

// A FIFO cannot be rewound: the frames must still be read whole, from the first byte. The writer
// is bounded in time so that a run that never opens the FIFO cannot leave it waiting.
TEST(RendererStreams, MetadataFromAFifoOrAPipe)
{
    const struct {
        const char *name;
        long metaBytes;  // metadata kept, -1 all
        int status;
        const char *err;
    } cases[] = {
        {"whole", -1, 0, ""},
        {"cut in the second frame's codes", 682 + 20, 1, "Failed to read directional meta\n"},
        {"cut in the first frame's word", 9, 1, "Failed to read initial meta\n"},
    };
    for (const char *mode : {"-LS51", "-LS714", "-BINAURAL"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(mode) + ", " + c.name);
            const std::string dir = scratchDir("renderer_fifo");
            prepareInputs(dir);
            if (c.metaBytes >= 0) {
                writeFile(dir + "/in.meta", readFile(dir + "/in.meta").substr(0, c.metaBytes));
            }
            ASSERT_EQ(mkfifo((dir + "/meta.fifo").c_str(), 0600), 0);
            const RunResult file =
                runIn(dir, VELM_EXE_VELMRENDERER, std::string(mode) + " in.pcm in.meta file.pcm");
            EXPECT_EQ(file.status, c.status);
            EXPECT_EQ(file.err, c.err);
            const RunResult fifo =
                runShell(dir, "{ timeout 60 sh -c 'cat in.meta > meta.fifo' & } && " + exe() + " " +
                                  mode + " in.pcm meta.fifo fifo.pcm");
            const RunResult piped = runShell(
                dir, "bash -c \"" + exe() + " " + mode + " in.pcm <(cat in.meta) piped.pcm\"");
            for (const RunResult *run : {&fifo, &piped}) {
                EXPECT_EQ(run->status, file.status);
                EXPECT_EQ(run->out, file.out);
                EXPECT_EQ(run->err, file.err);
            }
            const std::string expected = readFile(dir + "/file.pcm");
            EXPECT_EQ(readFile(dir + "/fifo.pcm"), expected);
            EXPECT_EQ(readFile(dir + "/piped.pcm"), expected);
        }
    }
}

namespace
{

// A child that writes count copies of unit into the FIFO at path, then ends.
pid_t startWriter(const std::string &path, const std::string &unit, long count)
{
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    const int fd = open(path.c_str(), O_WRONLY);
    for (long i = 0; fd >= 0 && i < count; i++) {
        for (size_t done = 0; done < unit.size();) {
            const ssize_t n = write(fd, unit.data() + done, unit.size() - done);
            if (n <= 0) {
                _exit(1);
            }
            done += (size_t)n;
        }
    }
    _exit(0);
}

// Peak resident memory (kB) of the renderer rendering frames frames streamed through two FIFOs,
// or -1 when the run fails.
long peakMemoryKb(const std::string &dir, long frames, const std::string &pcmFrame,
                  const std::string &metaFrame)
{
    const std::string pcmFifo = dir + "/pcm.fifo", metaFifo = dir + "/meta.fifo";
    remove(pcmFifo.c_str());
    remove(metaFifo.c_str());
    if (mkfifo(pcmFifo.c_str(), 0600) != 0 || mkfifo(metaFifo.c_str(), 0600) != 0) {
        return -1;
    }
    const pid_t pcmWriter = startWriter(pcmFifo, pcmFrame, frames);
    const pid_t metaWriter = startWriter(metaFifo, metaFrame, frames);
    const pid_t renderer = fork();
    if (renderer == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        execl(VELM_EXE_VELMRENDERER, VELM_EXE_VELMRENDERER, "-LS51", "pcm.fifo", "meta.fifo",
              "/dev/null", (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    const bool ran = wait4(renderer, &status, 0, &usage) == renderer && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
    // A writer still waiting for its reader is ours to end.
    for (pid_t writer : {pcmWriter, metaWriter}) {
        if (waitpid(writer, &status, WNOHANG) == 0) {
            kill(writer, SIGKILL);
            waitpid(writer, &status, 0);
        }
    }
    return ran ? usage.ru_maxrss : -1;
}

}  // namespace

// The renderer streams: a long input needs no more memory than ten frames. An hour (180000
// frames) takes minutes even optimised; a minute shows the same, since anything reserved per
// frame would grow by 3000 times its size. Under the sanitizers, six seconds.
TEST(RendererStreams, MemoryDoesNotGrowWithTheInput)
{
#if defined(__SANITIZE_ADDRESS__)
    const long longFrames = 300;
#else
    const long longFrames = 3000;
#endif
    const std::string dir = scratchDir("renderer_streaming");
    prepareInputs(dir);
    const std::string pcm = readFile(dir + "/in.pcm").substr(0, 2 * 960 * 2);
    const std::string meta = readFile(dir + "/in.meta").substr(0, 682);
    const long shortRun = peakMemoryKb(dir, 10, pcm, meta);
    const long longRun = peakMemoryKb(dir, longFrames, pcm, meta);
    ASSERT_GT(shortRun, 0);
    ASSERT_GT(longRun, 0);
    EXPECT_LT(longRun - shortRun, 512) << "short " << shortRun << " kB, long " << longRun << " kB";
}
