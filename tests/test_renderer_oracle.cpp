// The program's arrangement of a frame (gains once per subframe, one diffuse synthesis and one
// pair of block spectra per prototype, the delay-line decorrelator, summed binaural products)
// against the literal stages, frame by frame over changing metadata and noise. Loudspeaker gains
// square with x * x where the literal stage calls powf(x, 2), binaural gains take the program's
// own powers where it calls powf: both differ by one unit in the last place for a few values.
// Frames described as the cardioid pair or as Eigenmike capsules take the level-compensated
// prototypes in both (the same sums in the same order). The output samples agree within 2e-6 of
// full scale.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "renderer_literal.h"
#include "renderer_test_util.h"
#include "transport_description.h"

namespace
{

const uint32_t SEED = 7;

void randomMeta(std::mt19937 *rng, RendererState *a, RendererState *b, int stereo)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int two = (int)((*rng)() % 2);
    // Frames alternate between transports described as nothing in particular, the cardioid
    // pair (stereo) and the Eigenmike capsules (the pair or capsule 1), whose prototypes are
    // level-compensated.
    const TransportDescription kinds[3] = {
        {0, 0, 0},
        stereo ? TRANSPORT_CARDIOID_PAIR : TRANSPORT_EM32_CAPSULE,
        stereo ? TRANSPORT_EM32_PAIR : TRANSPORT_EM32_CAPSULE};
    const TransportDescription kind = kinds[(*rng)() % 3];
    for (RendererState *s : {a, b}) {
        s->meta.descriptive.directionMode = (uint8_t)two;
        s->meta.descriptive.transportMode = (uint8_t)stereo;
        s->meta.descriptive.transportDefinition = kind.transportDefinition;
        s->meta.descriptive.channelAngle = kind.channelAngle;
        s->meta.descriptive.channelDistance = kind.channelDistance;
    }
    for (int sf = 0; sf < 4; sf++) {
        for (int band = 0; band < 24; band++) {
            const float r0 = unit(*rng), r1 = unit(*rng) * (1.0f - r0), psi = 1.0f - r0 - r1;
            const float values[] = {unit(*rng) * 360.0f - 180.0f,
                                    unit(*rng) * 180.0f - 90.0f,
                                    unit(*rng) * 360.0f - 180.0f,
                                    unit(*rng) * 180.0f - 90.0f,
                                    unit(*rng),
                                    unit(*rng),
                                    unit(*rng),
                                    unit(*rng) * 0.1f};
            for (RendererState *s : {a, b}) {
                s->metaAzimuth[0][sf][band] = values[0];
                s->metaElevation[0][sf][band] = values[1];
                s->metaAzimuth[1][sf][band] = values[2];
                s->metaElevation[1][sf][band] = values[3];
                s->metaDirectToTotal[0][sf][band] = r0;
                s->metaDirectToTotal[1][sf][band] = r1;
                s->metaSpreadCoherence[0][sf][band] = values[4];
                s->metaSpreadCoherence[1][sf][band] = values[5];
                s->metaDiffuseToTotal[sf][band] = psi;
                s->metaSurroundCoherence[sf][band] = values[6];
                s->metaRemainderToTotal[sf][band] = values[7];
            }
        }
    }
}

TEST(RendererOracle, FramesAgreeWithTheLiteralStages)
{
    std::mt19937 rng(SEED);
    SCOPED_TRACE("seed " + std::to_string(SEED));
    const std::string dir = scratchDir("renderer_oracle");
    writeSparseGainTables(dir, &rng);
    const std::vector<float> deco = decayingNoise(&rng, 16, 3584, 600.0f, 0.06f);
    const std::vector<float> hrir = decayingNoise(&rng, 32, 256, 40.0f, 0.2f);
    writeFloatFile(dir + "/deco.bin", deco);
    writeFloatFile(dir + "/hrir.bin", hrir);

    for (int32_t mode : {OUTPUT_LS51, OUTPUT_LS714, OUTPUT_BINAURAL}) {
        for (int stereo : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " stereo " << stereo);
            RendererState *fast = newRendererState(dir, mode, stereo);
            RendererState *slow = newRendererState(dir, mode, stereo);
            literal::Decorrelators *oracleDeco =
                (literal::Decorrelators *)calloc(1, sizeof *oracleDeco);
            literal::Binaural *oracleBin = (literal::Binaural *)calloc(1, sizeof *oracleBin);
            literal::decorrelatorsLoad(oracleDeco, deco.data());
            literal::binauralLoad(oracleBin, hrir.data());
            std::normal_distribution<float> gauss(0.0f, 1.0f);
            double worst = 0.0, worstCldfb = 0.0;
            for (int frame = 0; frame < 40; frame++) {
                randomMeta(&rng, fast, slow, stereo);
                const float level = frame % 9 == 4 ? 0.0f : frame % 4 == 0 ? 6000.0f : 1500.0f;
                for (int i = 0; i < fast->numTransportChannels * 960; i++) {
                    const float x = std::fmax(-32768.0f, std::fmin(32767.0f, level * gauss(rng)));
                    fast->pcmInBuffer[i] = slow->pcmInBuffer[i] = (int16_t)x;
                }
                rendererRenderFrame(fast);
                literal::renderFrame(slow, oracleDeco, oracleBin);
                for (int k = 0; k < fast->numRenderChannels; k++) {
                    for (int slot = 0; slot < 16; slot++) {
                        for (int c = 0; c < 60; c++) {
                            worstCldfb =
                                std::max(worstCldfb, (double)fabsf(fast->directRe[k][slot][c] -
                                                                   slow->directRe[k][slot][c]));
                        }
                    }
                }
                for (int n = 0; n < 960; n++) {
                    if (mode == OUTPUT_BINAURAL) {
                        for (int ear = 0; ear < 2; ear++) {
                            worst = std::max(worst, (double)fabsf(fast->binauralOut[ear][n] -
                                                                  slow->binauralOut[ear][n]));
                        }
                    } else {
                        for (int k = 0; k < fast->numRenderChannels; k++) {
                            const float a = fast->directTime[k][n] + fast->diffuseTime[k][n];
                            const float b = slow->directTime[k][n] + slow->diffuseTime[k][n];
                            worst = std::max(worst, (double)fabsf(a - b));
                        }
                    }
                }
                resetFrameBuffers(fast);
                resetFrameBuffers(slow);
            }
            EXPECT_LT(worstCldfb, 1e-6);
            EXPECT_LT(worst, 2e-6);
            printf(
                "mode %d stereo %d: largest difference %.3g in the direct CLDFB signal, %.3g of "
                "full scale in the output\n",
                mode, stereo, worstCldfb, worst);
            freeRendererState(fast);
            freeRendererState(slow);
            free(oracleDeco);
            free(oracleBin);
        }
    }
}

}  // namespace
