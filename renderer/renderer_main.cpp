// velmRenderer: command line, file opening, and the frame loop (read, analyse, render,
// synthesise, decorrelate, binaural or loudspeaker output, write, reset), overflow report.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "file_guard.h"
#include "message_stream.h"
#include "output_samples.h"
#include "pcm.h"
#include "program_info.h"
#include "progress.h"
#include "renderer.h"
#include "stream_buffer.h"

// Carries one zero-filled RendererState from the arguments to the last output frame. The output
// mode is looked up first, so a wrong name ends the run before any file is opened. The metadata
// header is read before set-up, because its transport mode gives the channel count that sizes the
// analysis banks, the input buffer and the frame read. Every full pass of the loop then turns one
// block of transport words and one metadata frame into one block of output words, until the PCM
// input runs short.
static void printUsage()
{
    fputs("VELM renderer\n\n", stdout);
    fputs("velmRenderer outputMode inputPcm inputMeta outputPcm\n", stdout);
    fputs("Valid output modes are -LS51, -LS714, -BINAURAL\n", stdout);
    fputs("Input files are from Velm Analyzer output\n", stdout);
    fputs("Output file is 48 kHz signed 16-bit LEI PCM with interleaved channels\n", stdout);
}

int main(int argc, char **argv)
{
    programAnswerHelpOrVersion(argc, argv, "velmRenderer", printUsage);
    if (argc - 1 != 4) {
        printUsage();
        return 1;
    }
    RendererState *state = (RendererState *)calloc(1, sizeof(RendererState));
    if (state == nullptr) {
        fatalExit("Failed to reserve renderer memory.\n");
    }
    const OutputLayout *layout = outputLayoutFind(argv[1]);
    if (layout == nullptr) {
        printUsage();
        free(state);
        return 1;
    }
    state->outputMode = layout->mode;
    state->numRenderChannels = layout->renderChannels;

    state->pcmIn = fopen(argv[2], "rb");
    if (state->pcmIn == nullptr) {
        fatalExit("Failed to open input pcm file for reading\n");
    }
    // These buffers must outlive their streams, as stdio may use them until fclose; they are freed
    // after the three closes at the end.
    char *streamBuffers[3] = {streamBufferAttach(state->pcmIn), nullptr, nullptr};
    state->metaIn.stream = fopen(argv[3], "rb");
    if (state->metaIn.stream == nullptr) {
        fatalExit("Failed to open input meta file for reading\n");
    }
    streamBuffers[1] = streamBufferAttach(state->metaIn.stream);
    messageStreamAvoidOutput(argv[4]);
    // The output must not truncate either input before it is read.
    fileGuardRefuseSameAsStream(argv[4], state->pcmIn, FILE_GUARD_SAME_AS_INPUT);
    fileGuardRefuseSameAsStream(argv[4], state->metaIn.stream, FILE_GUARD_SAME_AS_INPUT);
    state->pcmOut = fopen(argv[4], "wb");
    if (state->pcmOut == nullptr) {
        fatalExit("Failed to open output pcm file for writing\n");
    }
    streamBuffers[2] = streamBufferAttach(state->pcmOut);
    metaReadHeader(&state->metaIn, &state->meta.descriptive);
    // Any header value other than 1 counts as 0, so the channel count is 1 or 2 whatever the file
    // holds.
    state->transportMode = state->meta.descriptive.transportMode == 1 ? 1 : 0;
    state->numTransportChannels = (uint16_t)(state->transportMode + 1);
    DataFolder folder;
    dataFolderOfProgram(&folder);
    Status status;
    if (!rendererSetup(state, &folder, &status)) {
        fatalExit(status.message);
    }

    OverflowStats overflow = {0, 0, 0.0f};
    // Counted in 16-bit words over all channels: with 960 samples, two channels make 1920 words,
    // or 3840 bytes.
    const size_t frameWords = (size_t)state->numTransportChannels * VELM_FRAME_SAMPLES;
    ProgressLine progress;
    progressStart(&progress, state->pcmIn, (int64_t)(frameWords * sizeof(int16_t)));
    for (;;) {
        const size_t got = pcmReadFrame(state->pcmIn, state->pcmInBuffer, frameWords);
        // A count of 0 is a clean end; 1000 of 1920 words, say, is a cut frame, which is dropped
        // with a warning and not rendered.
        if (got < frameWords) {
            progressEnd(&progress);  // the input has ended: what follows starts on a clean line
            if (got == 0) {
                break;
            }
            fputs(
                "Warning, input file was not aligned with read transports channel count and 960 "
                "time samples.\n",
                messageStream());
            fputs("Truncating the last frame out.\n", messageStream());
            break;
        }
        // Read after the length check, so the PCM input decides how many frames are made and a cut
        // block uses up no metadata. The decoding needs the sphere grid that rendererSetup built.
        metaReadFrame(state);
        const size_t outWords = rendererProcessFrame(state, &overflow);
        if (state->pcmOut == nullptr) {
            fatalExit("Output file not open.\n");
        }
        if (!pcmWriteWords(state->pcmOut, state->pcmOutBuffer, outWords)) {
            fatalExit("Output file write failure.\n");
        }
        progressUpdate(&progress);
    }
    // Closes the banks by the channel counts held in the state, so it has to come before
    // free(state).
    rendererRelease(state);
    // The last frames may still sit in the stream buffer, and a write that fails there (a full
    // disk) only shows when the stream is closed: report it rather than end with success.
    if (fclose(state->pcmOut) != 0) {
        fatalExit("Output file write failure.\n");
    }
    fclose(state->pcmIn);
    fclose(state->metaIn.stream);
    for (char *buffer : streamBuffers) {
        free(buffer);
    }
    outputSampleReport(&overflow, messageStream());
    free(state);
    return 0;
}
