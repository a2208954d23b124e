// The yardstick for velmRenderer -BINAURAL: a linear first-order ambisonic decoder to binaural
// (Debian's libspatialaudio: a virtual loudspeaker decode folded into one HRIR filter pair per
// ambisonic channel, fast convolution in blocks), run as a whole process on the same scene so
// that the two programs' CPU times compare directly. Streams 20 ms blocks like the renderer.
//
// usage: bench_binaural_decoder foaInput outputFile [sofaFile]
//   foaInput: 4 channels of 16-bit little-endian PCM at 48 kHz, ACN/SN3D (velm_scene -foa)
//   outputFile: 2 channels of 16-bit little-endian PCM (left, right); the decoder's latency is
//               kept, the last block's tail is dropped
//   sofaFile: the HRIR set (default: the MIT KEMAR set velm_hrir designs hrir.bin from)
// Prints the CPU time of the set-up (HRIR loading and resampling) and of the decoding loop.
#include <AmbisonicBinauralizer.h>
#include <BFormat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "float_to_int.h"
#include "pcm.h"

namespace
{

constexpr unsigned RATE = 48000;
constexpr unsigned BLOCK = 960;  // samples, the renderer's frame
constexpr int FOA_CHANNELS = 4;
const char *DEFAULT_SOFA = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

double cpuSeconds()
{
    return (double)std::clock() / CLOCKS_PER_SEC;
}

int16_t toPcm(float x)
{
    const float scaled = x * 32768.0f;
    if (!(scaled > -32768.0f))
        return -32768;
    if (scaled > 32767.0f)
        return 32767;
    return (int16_t)floatToIntRound(scaled);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        fputs("usage: bench_binaural_decoder foaInput outputFile [sofaFile]\n", stderr);
        return 1;
    }
    const double start = cpuSeconds();
    CAmbisonicBinauralizer decoder;
    unsigned tail = 0;
    if (!decoder.Configure(1, true, RATE, BLOCK, tail, argc == 4 ? argv[3] : DEFAULT_SOFA)) {
        fprintf(stderr, "bench_binaural_decoder: cannot set up the decoder with %s\n",
                argc == 4 ? argv[3] : DEFAULT_SOFA);
        return 1;
    }
    CBFormat block;
    block.Configure(1, true, BLOCK);
    FILE *in = fopen(argv[1], "rb");
    FILE *out = fopen(argv[2], "wb");
    if (!in || !out) {
        fprintf(stderr, "bench_binaural_decoder: cannot open %s\n", in ? argv[2] : argv[1]);
        return 1;
    }
    std::vector<int16_t> pcmIn((size_t)FOA_CHANNELS * BLOCK), pcmOut((size_t)2 * BLOCK);
    std::vector<float> channel(BLOCK), ears((size_t)2 * BLOCK);
    float *earPointers[2] = {ears.data(), ears.data() + BLOCK};
    const double setUp = cpuSeconds() - start;

    size_t frames = 0;
    for (;;) {
        const size_t got = fread(pcmIn.data(), sizeof(int16_t) * FOA_CHANNELS, BLOCK, in);
        if (got == 0)
            break;
        std::fill(pcmIn.begin() + got * FOA_CHANNELS, pcmIn.end(), 0);
        pcmFromLittleEndian(pcmIn.data(), pcmIn.size());
        for (int c = 0; c < FOA_CHANNELS; c++) {
            for (unsigned n = 0; n < BLOCK; n++)
                channel[n] = pcmIn[(size_t)n * FOA_CHANNELS + c] / 32768.0f;
            block.InsertStream(channel.data(), c, BLOCK);
        }
        decoder.Process(&block, earPointers);
        for (unsigned n = 0; n < BLOCK; n++) {
            pcmOut[2 * n] = toPcm(earPointers[0][n]);
            pcmOut[2 * n + 1] = toPcm(earPointers[1][n]);
        }
        pcmToLittleEndian(pcmOut.data(), 2 * got);
        if (fwrite(pcmOut.data(), sizeof(int16_t) * 2, got, out) != got) {
            fprintf(stderr, "bench_binaural_decoder: cannot write %s\n", argv[2]);
            return 1;
        }
        frames += got;
    }
    fclose(in);
    if (fclose(out) != 0) {
        fprintf(stderr, "bench_binaural_decoder: cannot write %s\n", argv[2]);
        return 1;
    }
    const double loop = cpuSeconds() - start - setUp;
    const double seconds = (double)frames / RATE;
    printf(
        "%.1f s decoded with %u-tap filters: set-up %.1f ms CPU, decoding %.2f ms CPU per "
        "second of audio\n",
        seconds, tail, 1000.0 * setUp, seconds > 0.0 ? 1000.0 * loop / seconds : 0.0);
    return 0;
}
