// The objects built with AVX2 for the run-time choice: no fused multiply-add of any form in their
// disassembly (it rounds once where the SSE2 path rounds twice), and no weak or shared symbol
// that the linker could pick for code running on CPUs without AVX2.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> avx2Objects()
{
    std::vector<std::string> objects;
    std::stringstream list(VELM_AVX2_OBJECTS);
    std::string path;
    while (std::getline(list, path, ':'))
        if (!path.empty())
            objects.push_back(path);
    return objects;
}

std::string commandOutput(const std::string &command, int *status)
{
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    *status = pclose(pipe);
    return out;
}

TEST(KernelObjects, Avx2ObjectsHoldNoFusedMultiplyAdd)
{
    const std::vector<std::string> objects = avx2Objects();
    ASSERT_FALSE(objects.empty());
    for (const std::string &object : objects) {
        SCOPED_TRACE(object);
        int status = 0;
        const std::string text =
            commandOutput("objdump -d --no-show-raw-insn '" + object + "'", &status);
        ASSERT_EQ(status, 0);
        // The kernels are vector code: a disassembly without one AVX register would mean the
        // object was not built as intended and the check proves nothing.
        EXPECT_NE(text.find("%ymm"), std::string::npos);
        // Instruction lines are "address:<tab>mnemonic operands"; vfmaddsub and vfmsubadd start
        // like vfmadd and vfmsub.
        std::stringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                continue;
            }
            const std::string mnemonic = line.substr(tab + 1, line.find(' ', tab + 1) - tab - 1);
            for (const char *fused : {"vfmadd", "vfmsub", "vfnmadd", "vfnmsub"}) {
                EXPECT_NE(mnemonic.rfind(fused, 0), 0u) << "fused instruction: " << line;
            }
        }
    }
}

TEST(KernelObjects, Avx2ObjectsShareNoSymbolWithBaselineCode)
{
    for (const std::string &object : avx2Objects()) {
        SCOPED_TRACE(object);
        int status = 0;
        const std::string symbols = commandOutput("nm -C '" + object + "'", &status);
        ASSERT_EQ(status, 0);
        std::stringstream lines(symbols);
        std::string line;
        while (std::getline(lines, line)) {
            // "address type name": weak (W, V) and unique (u) definitions are merged across
            // objects by the linker, which may keep the AVX2 copy.
            std::stringstream fields(line);
            std::string address, type;
            fields >> address >> type;
            if (address.size() == 16) {
                EXPECT_TRUE(type != "W" && type != "V" && type != "u") << line;
            }
        }
    }
}

// The lane width is each kernel object's own statement, whatever the target flags: a header
// snippet compiled as an object of each kind, with the flags of the default build and of a build
// for x86-64-v3. A width that does not fit the object must fail to compile.
TEST(KernelObjects, LaneWidthIsStatedAndAMismatchFailsTheBuild)
{
    const struct {
        const char *define;  // the width the object states, "" for none
        const char *flags;
        bool compiles;
        int lanes;  // LANES and the vector's floats when it compiles
    } cases[] = {
        {"#define VELM_LANE_WIDTH 4", "", true, 4},
        {"#define VELM_LANE_WIDTH 4", "-march=x86-64-v3", true, 4},
        {"#define VELM_LANE_WIDTH 8", "-mavx2 -mno-fma -DVELM_AVX2_OBJECT", true, 8},
        {"#define VELM_LANE_WIDTH 8", "-march=x86-64-v3 -DVELM_AVX2_OBJECT", true, 8},
        {"#define VELM_LANE_WIDTH 8", "", false, 0},
        {"#define VELM_LANE_WIDTH 8", "-march=x86-64-v3", false, 0},
        {"#define VELM_LANE_WIDTH 4", "-mavx2 -DVELM_AVX2_OBJECT", false, 0},
        {"#define VELM_LANE_WIDTH 16", "-mavx2 -DVELM_AVX2_OBJECT", false, 0},
        {"", "-march=x86-64-v3", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.define) + " with '" + c.flags + "'");
        std::string source = std::string(c.define) + "\n#include \"lane_vec.h\"\n";
        if (c.compiles) {
            const std::string n = std::to_string(c.lanes);
            source += "static_assert(LANES == " + n + " && sizeof(LaneVec) == " + n +
                      " * sizeof(float), \"lane width\");\n";
        }
        const std::string path = std::string(VELM_BINARY_DIR) + "/lane_width_probe.cpp";
        FILE *file = fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(source.c_str(), file);
        fclose(file);
        int status = 0;
        const std::string output =
            commandOutput(std::string("'") + VELM_CXX_COMPILER + "' -std=c++17 -fsyntax-only " +
                              c.flags + " -I'" + VELM_SOURCE_DIR + "/common' '" + path + "' 2>&1",
                          &status);
        EXPECT_EQ(status == 0, c.compiles) << output;
        remove(path.c_str());
    }
}

}  // namespace
