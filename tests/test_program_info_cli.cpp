// "--help" and "--version" of every program and tool, and the programs' own rules for every other
// command line kept as they were.
#include <gtest/gtest.h>

#include "test_util.h"

namespace
{

struct Executable {
    const char *name;
    const char *path;
};

const Executable EXECUTABLES[] = {
    {"velmAnalyzer", VELM_EXE_VELMANALYZER}, {"velmRenderer", VELM_EXE_VELMRENDERER},
    {"velm_scene", VELM_EXE_VELM_SCENE},     {"velm_wav", VELM_EXE_VELM_WAV},
    {"velm_meta", VELM_EXE_VELM_META},       {"velm_hrir", VELM_EXE_VELM_HRIR},
    {"velm_layout", VELM_EXE_VELM_LAYOUT},
};

// --help prints the usage that a bare call shows (wherever that goes) on standard output and
// succeeds; --version is one line with the build's version.
TEST(ProgramInfo, HelpAndVersionAnswerAlone)
{
    const std::string dir = scratchDir("program_info");
    for (const Executable &e : EXECUTABLES) {
        SCOPED_TRACE(e.name);
        const RunResult bare = runIn(dir, e.path, "");
        EXPECT_EQ(bare.status, 1);
        const std::string usage = bare.out + bare.err;
        EXPECT_GT(usage.size(), 40u);
        const RunResult help = runIn(dir, e.path, "--help");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, usage);
        EXPECT_EQ(help.err, "");
        const RunResult version = runIn(dir, e.path, "--version");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(e.name) + " " + VELM_VERSION + "\n");
        EXPECT_EQ(version.err, "");
    }
}

// Anything but the word alone is an ordinary command line: for the two programs the usage text
// and status 1, as for every other bad one.
TEST(ProgramInfo, ProgramsKeepTheirUsageForEverythingElse)
{
    const std::string dir = scratchDir("program_info_usage");
    const struct {
        const char *path;
        const char *args;
    } cases[] = {
        {VELM_EXE_VELMANALYZER, "--help -1dir -foa in.pcm t.pcm m.meta"},
        {VELM_EXE_VELMANALYZER, "--version x"},
        {VELM_EXE_VELMANALYZER, "-help"},
        {VELM_EXE_VELMANALYZER, "--HELP"},
        {VELM_EXE_VELMRENDERER, "--help in.pcm in.meta out.pcm"},
        {VELM_EXE_VELMRENDERER, "--version --help"},
        {VELM_EXE_VELMRENDERER, "-version"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult usage = runIn(dir, c.path, "");
        const RunResult run = runIn(dir, c.path, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, usage.out);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
